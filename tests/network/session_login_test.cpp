// The account session against the content-service emulator: sign-in requests, the answers and the files
// they write, the cookie rules, authenticated GET requests and stopping.
#include <Network/ServerLogin.h>
#include <core/Logging.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/Files.h"
#include "support/HostileJson.h"
#include "support/MessageLoop.h"
#include "support/TestEnvironment.h"
#include "support/TestService.h"

#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace
{
using Tavro::DownloadManager;
using Tavro::ServerLogin;
using tavrotest::modeOf;
namespace detail = Tavro::ServerLoginDetail;

// The error text expected whenever an answer cannot be read as a sign-in answer. Several tests
// compare against it.
constexpr const char* unexpected = "Unexpected answer from the content service";

// Answers of the service may take long on a loaded machine.
bool pumpLong (const std::function<bool()>& condition, int timeoutMs = 60000)
{
    // Runs the message loop until condition holds or timeoutMs passes. Tests assert on the result,
    // which is true when the condition held.
    return tavrotest::pumpUntil (condition, timeoutMs);
}

// Collects the text of every logged entry, for tests that look for lines or rule them out.
juce::StringArray loggedTexts()
{
    juce::StringArray texts;

    for (auto& e : Tavro::Logging::getInstance()->getEntries())
        texts.add (e.text);

    return texts;
}

class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.isValid()) << service.error();
        Tavro::Logging::getInstance(); // the previous test's shutdown deleted the logger; log calls build none
        // The counter gives each test its own data folder under the test home, numbered 1, 2 and
        // so on, so no test sees another's files.
        static int counter = 0;
        folder = juce::File (juce::String (tavrotest::homeFolder())).getChildFile (".config/Tavro/pellar-" + juce::String (++counter));
        // Builds the session on that folder with the account name and the emulator's base address.
        session = std::make_unique<ServerLogin> (folder, "pellar", service.baseUrl());
    }

    // Destroys the session explicitly, before the service and the JUCE initialiser it depends on.
    void TearDown() override { session.reset(); }

    // Starts a request and runs the message loop until its callback has run.
    DownloadManager::DownloadResult await (std::function<int (ServerLogin::Callback)> start)
    {
        // start receives the callback and returns an int, which is ignored here. The callback
        // stores the result and sets done for the pump.
        bool done = false;
        DownloadManager::DownloadResult result;
        start ([&] (DownloadManager::DownloadResult r)
        {
            result = std::move (r);
            done = true;
        });
        // If no answer comes within the timeout, a failure is recorded and a default-constructed
        // result is returned.
        EXPECT_TRUE (pumpLong ([&] { return done; })) << "no answer";
        return result;
    }

    DownloadManager::DownloadResult signIn (const juce::String& user, const juce::String& password)
    {
        return await ([&] (auto cb) { return session->loginWithCredentials (user, password, cb); });
    }

    DownloadManager::DownloadResult signInWithCookies()
    {
        return await ([&] (auto cb) { return session->loginWithCookies (cb); });
    }

    // A sign-in counts as accepted only when the request succeeded and the session set no error
    // text. A refused sign-in has ok true and an error text.
    bool accepted (const DownloadManager::DownloadResult& r) const { return r.ok && session->getErrorText().empty(); }

    // Returns the last request the emulator logged for route, or a void var when there is none.
    juce::var lastRequest (const juce::String& route)
    {
        auto entries = service.requests (route);
        return entries.isEmpty() ? juce::var() : entries.getLast();
    }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // Declared first, so JUCE is initialised before the service and the session are built.
    juce::ScopedJuceInitialiser_GUI juce;
    tavrotest::TestService service;
    juce::File folder;
    std::unique_ptr<ServerLogin> session;
};
} // namespace

//==============================================================================
TEST (SessionHelpers, FormValuesAreEscapedByteByByte)
{
    // Letters, digits and -_.~ pass unchanged. Every other byte, including each byte of a
    // multi-byte UTF-8 character, becomes % followed by two upper-case hex digits. For example, "a
    // b" becomes "a%20b".
    const std::pair<const char*, const char*> cases[] = {
        { "plain-Text_0.9~", "plain-Text_0.9~" },
        { "a b", "a%20b" },
        { "demo@tavro.example", "demo%40tavro.example" },
        { "p&ss=/+%", "p%26ss%3D%2F%2B%25" },
        { "\xc3\xbc", "%C3%BC" },
        { "", "" },
    };

    for (auto& [in, out] : cases)
        EXPECT_EQ (detail::escapeFormValue (juce::String::fromUTF8 (in)), juce::String (out)) << in;
}

TEST (SessionHelpers, Md5MatchesTheReferenceVectors)
{
    // Known digests: an empty input, short texts, and two longer inputs that span more than one
    // 64-byte block.
    const std::pair<std::string, const char*> cases[] = {
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6" },
        { std::string (1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890", "57edf4a22be3c955ac49da2e2107b67a" },
    };

    for (auto& [in, out] : cases)
        EXPECT_EQ (detail::md5Hex (in.data(), in.size()), juce::String (out)) << in.size();
}

TEST (SessionHelpers, SetCookieTextsSplitOnlyWhereANewCookieBegins)
{
    // A comma starts a new cookie only where a name and = follow it. The comma inside an expires
    // date stays in its cookie.
    EXPECT_EQ (detail::splitSetCookie ("a=1; path=/,b=2; expires=Wed, 21 Oct 2026 07:28:00 GMT; path=/"),
               juce::StringArray ("a=1; path=/", "b=2; expires=Wed, 21 Oct 2026 07:28:00 GMT; path=/"));
    EXPECT_EQ (detail::splitSetCookie ("a=1, b=2"), juce::StringArray ("a=1", "b=2"));
    EXPECT_EQ (detail::splitSetCookie ("a=1; expires=Thu, 01 Jan 1970 00:00:00 GMT"),
               juce::StringArray ("a=1; expires=Thu, 01 Jan 1970 00:00:00 GMT"));
    // A comma followed by an empty piece, or by one with no name before =, starts no cookie, so
    // the text stays whole.
    EXPECT_EQ (detail::splitSetCookie ("a=1,, =x"), juce::StringArray ("a=1,, =x"));
}

//==============================================================================
TEST_F (SessionTest, WithoutCredentialsTheSessionIsSignedOut)
{
    EXPECT_TRUE (session->getUserName().empty());
    EXPECT_TRUE (session->getCookieHeader().isEmpty());
    // With no stored cookies, loginWithCookies returns -1 and sends nothing to the service.
    EXPECT_EQ (session->loginWithCookies ([] (auto) {}), -1);
    EXPECT_TRUE (service.requests ("login").isEmpty());
    // The constructor creates the data folder with mode 0700.
    EXPECT_EQ (modeOf (folder), 0700);
}

TEST_F (SessionTest, ASuccessfulSignInWritesTheAccountFilesPrivately)
{
    // With umask 0, new files would be readable by all unless the session sets their mode itself.
    const auto oldMask = ::umask (0); // the files must be private whatever the umask
    const auto result = signIn (service.email(), service.password());
    ::umask (oldMask);

    ASSERT_TRUE (accepted (result)) << session->getErrorText();
    EXPECT_EQ (session->getUserName(), service.email().toStdString());
    EXPECT_FALSE (session->getFirstName().empty());
    EXPECT_FALSE (session->getFullName().empty());

    const auto request = lastRequest ("login");
    EXPECT_EQ (request["method"].toString(), "POST");
    EXPECT_TRUE (request["path"].toString().endsWith ("/login/pellar/")) << request["path"].toString();
    // The body starts with & and carries both fields, each escaped with escapeFormValue.
    EXPECT_EQ (request["body"].toString(), "&username=" + detail::escapeFormValue (service.email())
                                               + "&password=" + detail::escapeFormValue (service.password()));

    const auto credentials = juce::JSON::parse (file ("credentials_pellar.json"));
    EXPECT_EQ (credentials["username"].toString(), service.email());

    juce::MemoryBlock avatar;
    ASSERT_TRUE (file ("avatar.png").loadFileAsData (avatar));
    ASSERT_GT (avatar.getSize(), 8u);
    // The answer carries the picture as Base64. The stored file must hold the decoded bytes, so
    // its first four bytes are compared.
    EXPECT_EQ (std::memcmp (avatar.getData(), "\x89PNG", 4), 0) << "the decoded picture, not its Base64 text";

    for (auto name : { "credentials_pellar.json", "avatar.png", "cookies_pellar.json" })
        EXPECT_EQ (modeOf (file (name)), 0600) << name;

    // Only the persistent cookie reaches the file, with its value alone; the session cookie lives in memory.
    const auto cookies = juce::JSON::parse (file ("cookies_pellar.json"));
    ASSERT_NE (cookies.getDynamicObject(), nullptr);
    // The file holds one cookie, and that cookie's object holds one member, its value.
    EXPECT_EQ (cookies.getDynamicObject()->getProperties().size(), 1);
    EXPECT_EQ (cookies["tavro_login"].getDynamicObject()->getProperties().size(), 1);
    EXPECT_TRUE (session->getCookieHeader().startsWith ("Cookie: tavro_session="));
    // The header lists the session cookie first, then the persistent one with exactly the value
    // stored in the file.
    EXPECT_TRUE (session->getCookieHeader().contains ("; tavro_login=" + cookies["tavro_login"]["value"].toString()));
}

// Account files are 0600 whatever stood there: a looser one an older run or a user left is replaced by
// a private one.
TEST_F (SessionTest, LooserAccountFilesArePrivateAfterTheirNextWrite)
{
    const char* const names[] = { "credentials_pellar.json", "cookies_pellar.json", "avatar.png" };

    for (auto name : names)
    {
        ASSERT_TRUE (file (name).replaceWithText ("{}"));
        // Each file exists with mode 0644 before the sign-in.
        ASSERT_EQ (::chmod (file (name).getFullPathName().toRawUTF8(), 0644), 0);
    }

    ASSERT_TRUE (accepted (signIn (service.email(), service.password()))) << session->getErrorText();

    for (auto name : names)
        EXPECT_EQ (modeOf (file (name)), 0600) << name;
}

TEST_F (SessionTest, TheSignInBodyDecidesBetweenGetAndPost)
{
    struct Case
    {
        const char* user;
        const char* password;
        const char* method;
        juce::String body;
    };

    // An empty user name sends a GET with no body. Any other sends a POST whose body holds only
    // the fields that are not empty.
    const Case cases[] = {
        { "", "secret", "GET", "" },
        { "user only", "", "POST", "&username=user%20only" },
        { "n\xc3\xa4me", "p&ss w", "POST", "&username=n%C3%A4me&password=p%26ss%20w" },
    };

    for (auto& c : cases)
    {
        signIn (juce::String::fromUTF8 (c.user), juce::String::fromUTF8 (c.password));
        const auto request = lastRequest ("login");
        EXPECT_EQ (request["method"].toString(), c.method) << c.user;
        EXPECT_EQ (request["body"].toString(), c.body) << c.user;
    }

    // Signed in with a picture: the stored cookies alone, with the picture's checksum, go as a POST.
    ASSERT_TRUE (accepted (signIn (service.email(), service.password())));
    juce::MemoryBlock avatar;
    ASSERT_TRUE (file ("avatar.png").loadFileAsData (avatar));

    ASSERT_TRUE (accepted (signInWithCookies()));
    const auto request = lastRequest ("login");
    EXPECT_EQ (request["method"].toString(), "POST");
    // A sign-in with cookies sends the MD5 of the stored picture as the avatar field, together
    // with the stored cookie.
    EXPECT_EQ (request["body"].toString(), "&avatar=" + detail::md5Hex (avatar.getData(), avatar.getSize()));
    EXPECT_TRUE (request["headers"]["cookie"].toString().contains ("tavro_login="));
}

TEST_F (SessionTest, CookiesFollowTheRulesOfExpiresAndDeleted)
{
    ASSERT_TRUE (accepted (signIn (service.email(), service.password())));

    // answerWith makes the next login answer carry the given Set-Cookie values and status once,
    // then signs in with cookies and expects the request to succeed.
    auto answerWith = [&] (const juce::var& setCookie, const char* status = "success")
    {
        auto* rule = new juce::DynamicObject();
        rule->setProperty ("route", "login");
        rule->setProperty ("times", 1);
        auto* body = new juce::DynamicObject();
        body->setProperty ("status", status);
        body->setProperty ("message", "refused");
        rule->setProperty ("json", juce::var (body));

        if (! setCookie.isVoid())
        {
            auto* headers = new juce::DynamicObject();
            headers->setProperty ("set-cookie", setCookie);
            rule->setProperty ("headers", juce::var (headers));
        }

        EXPECT_GE (service.addFault (juce::var (rule)), 0);
        EXPECT_TRUE (signInWithCookies().ok);
    };

    // Re-serialises the cookie file on one line, so it can be compared as exact text.
    auto storedCookies = [&] { return juce::JSON::toString (juce::JSON::parse (file ("cookies_pellar.json")), true); };

    // Two cookies, one of them persistent: both in memory, only the persistent one in the file.
    answerWith (juce::Array<juce::var> { "a=1; path=/", "b=2; expires=Wed, 21 Oct 2026 07:28:00 GMT; path=/" });
    // Both cookies are in memory in answer order. Only b, which has an expires attribute, reaches
    // the file.
    EXPECT_EQ (session->getCookieHeader(), "Cookie: a=1; b=2");
    EXPECT_EQ (storedCookies(), "{\"b\": {\"value\": \"2\"}}");

    // An answer without Set-Cookie changes nothing.
    answerWith ({}, "error");
    EXPECT_EQ (session->getCookieHeader(), "Cookie: a=1; b=2");
    EXPECT_EQ (storedCookies(), "{\"b\": {\"value\": \"2\"}}");

    // A session cookie lives in memory until the files are read again, as after every accepted sign-in.
    answerWith ({});
    // After an accepted sign-in the session rereads its files, so the session cookie a is gone and
    // only b remains.
    EXPECT_EQ (session->getCookieHeader(), "Cookie: b=2");

    // One cookie alone replaces the store.
    answerWith (juce::Array<juce::var> { "c=3; expires=Wed, 21 Oct 2026 07:28:00 GMT" });
    // An answer's cookies replace the whole store, so c alone remains in memory and in the file.
    EXPECT_EQ (session->getCookieHeader(), "Cookie: c=3");
    EXPECT_EQ (storedCookies(), "{\"c\": {\"value\": \"3\"}}");

    // "deleted" removes a cookie whatever its other attributes; an empty store still signs in.
    answerWith (juce::Array<juce::var> { "c=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/", "d=deleted" });
    EXPECT_TRUE (session->getCookieHeader().isEmpty());
    EXPECT_EQ (storedCookies(), "{}");

    const auto before = service.requests ("login").size();
    EXPECT_TRUE (signInWithCookies().ok);
    EXPECT_EQ (service.requests ("login").size(), before + 1);
    // With an empty store, the sign-in request goes out without any Cookie header.
    EXPECT_FALSE (lastRequest ("login")["headers"].hasProperty ("cookie"));
}

TEST_F (SessionTest, ARefusalKeepsTheServiceMessageAndWritesNothing)
{
    const auto result = signIn (service.email(), "wrong password");
    // The request itself succeeded, so ok is true; the refusal shows only in the error text.
    EXPECT_TRUE (result.ok);
    EXPECT_EQ (session->getErrorText(), "Invalid e-mail address or password.");
    EXPECT_FALSE (accepted (result));
    // Nothing is written into the data folder on a refusal, not even the folder's usual files.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// The service's words reach the sign-in panel, and its names the avatar, escaped as every outside text
// is: no control, line separator or direction change of theirs goes on as it came; a refusal keeps its
// lines for the panel. The user name, which goes back to the service, is kept as it came beside its
// escaped copy.
TEST_F (SessionTest, TheServicesWordsAreEscapedWhereTheyEnter)
{
    const struct
    {
        const char* what;
        const char* text;
        const char* shown;      // as the sign-in panel shows a refusal: its lines kept
        const char* shownName;  // as a name shows, on one line
    } rows[] = {
        { "escape sequence", "No\x1B[31m red", "No\\x1B[31m red", "No\\x1B[31m red" },
        { "bell", "No\a", "No\\x07", "No\\x07" },
        { "next line (C1)", "No\xC2\x85" "12:00: INFO - forged", "No\\u008512:00: INFO - forged", "No\\u008512:00: INFO - forged" },
        { "line separator", "No\xE2\x80\xA8" "forged", "No\\u2028forged", "No\\u2028forged" },
        { "right-to-left override", "No \xE2\x80\xAEtxt.exe", "No \\u202Etxt.exe", "No \\u202Etxt.exe" },
        { "isolate and mark", "\xE2\x81\xA6No\xE2\x81\xA9\xE2\x80\x8F", "\\u2066No\\u2069\\u200F", "\\u2066No\\u2069\\u200F" },
        { "lines", "No.\r\nTry again\tlater.", "No.\r\nTry again\\x09later.", "No.\\x0D\\x0ATry again\\x09later." },
    };

    // Builds a login answer with the given JSON body, used once.
    const auto answer = [] (const juce::var& json)
    {
        auto* rule = new juce::DynamicObject();
        rule->setProperty ("route", "login");
        rule->setProperty ("times", 1);
        rule->setProperty ("json", json);
        return juce::var (rule);
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto text = juce::String::fromUTF8 (row.text);

        auto* refusal = new juce::DynamicObject();
        refusal->setProperty ("status", "error");
        refusal->setProperty ("message", text);
        ASSERT_GE (service.addFault (answer (juce::var (refusal))), 0);
        EXPECT_FALSE (accepted (signIn (service.email(), service.password())));
        // A refusal's message keeps CR and LF so the panel can show its lines. Every other control
        // or direction character is escaped, as in the tab of the last row.
        EXPECT_EQ (session->getErrorText(), std::string (row.shown));

        auto* credentials = new juce::DynamicObject();
        credentials->setProperty ("username", "someone" + text);
        credentials->setProperty ("firstname", text);
        credentials->setProperty ("fullname", text + " Doe");
        auto* success = new juce::DynamicObject();
        success->setProperty ("status", "success");
        success->setProperty ("credentials_pellar_json", juce::var (credentials));
        ASSERT_GE (service.addFault (answer (juce::var (success))), 0);
        EXPECT_TRUE (accepted (signIn (service.email(), service.password()))) << session->getErrorText();
        // The raw user name is kept as it came, because it goes back to the service.
        // getShownUserName returns the escaped copy.
        EXPECT_EQ (session->getUserName(), ("someone" + text).toStdString());
        EXPECT_EQ (session->getShownUserName(), "someone" + std::string (row.shownName));
        // Names shown on one line escape CR and LF too.
        EXPECT_EQ (session->getFirstName(), std::string (row.shownName));
        EXPECT_EQ (session->getFullName(), std::string (row.shownName) + " Doe");
    }
}

TEST_F (SessionTest, OnlyASuccessStatusSignsIn)
{
    // None of these answers has the exact lower-case status success: one has another word, one has
    // an error status, one has no status, one differs in case, and one is not JSON. Each must end
    // with the unexpected-answer text.
    const char* answers[] = {
        R"({"route":"login","times":1,"json":{"status":"weird"}})",
        R"({"route":"login","times":1,"json":{"status":"error"}})",
        R"({"route":"login","times":1,"json":{"message":"hello"}})",
        R"({"route":"login","times":1,"json":{"status":"Success","credentials_pellar_json":{"username":"x"}}})",
        R"({"route":"login","times":1,"body":"this is not JSON"})",
    };

    for (auto answer : answers)
    {
        ASSERT_GE (service.addFault (juce::String (answer)), 0) << answer;
        const auto result = signIn (service.email(), service.password());
        EXPECT_FALSE (accepted (result)) << answer;
        EXPECT_EQ (session->getErrorText(), unexpected) << answer;
        EXPECT_TRUE (session->getUserName().empty()) << answer;
        // No credentials file is written for any of these answers.
        EXPECT_FALSE (file ("credentials_pellar.json").exists()) << answer;
    }
}

TEST_F (SessionTest, HostileMembersOfTheAnswerAreRefusedAndLogged)
{
    // The emulator adds answer members with these names. Each must be refused and logged, while
    // the sign-in itself still succeeds.
    ASSERT_GE (service.addFault (juce::String (
                   R"({"route":"login","times":1,"hostilePaths":["../../tavro-escape_json","..\\..\\tavro-escape_png",
                       "/tmp/tavro-escape_json","sub/dir_json","credentials_other_json","settings_json",
                       "cookies_pellar_json"]})")),
               0);
    const auto result = signIn (service.email(), service.password());
    ASSERT_TRUE (accepted (result)) << session->getErrorText();

    juce::StringArray names;

    for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        names.add (f.getRelativePathFrom (folder));

    // Sorted so that the comparison does not depend on directory order.
    names.sort (false);
    // Only the three account files exist, and nothing was created in a subfolder.
    EXPECT_EQ (names, juce::StringArray ("avatar.png", "cookies_pellar.json", "credentials_pellar.json"));

    const juce::File home (juce::String (tavrotest::homeFolder()));

    // No file with escape in its name exists anywhere under the test home.
    for (auto& f : home.findChildFiles (juce::File::findFilesAndDirectories, true, "*escape*"))
        ADD_FAILURE() << "written outside: " << f.getFullPathName();

    EXPECT_FALSE (juce::File ("/tmp/tavro-escape.json").exists());

    // The cookie file is the session's own: the answer's member of that name is not written over it.
    const auto cookies = juce::JSON::parse (file ("cookies_pellar.json"));
    // The cookie file still holds the session's own cookie, not the answer's member of that name.
    EXPECT_TRUE (cookies.hasProperty ("tavro_login")) << file ("cookies_pellar.json").loadFileAsString();

    const auto logged = loggedTexts();

    // (A backslash doubles in the log, so that no name reads like an escape.)
    for (auto name : { "../../tavro-escape_json", "..\\\\..\\\\tavro-escape_png", "/tmp/tavro-escape_json", "sub/dir_json",
                       "credentials_other_json", "settings_json", "cookies_pellar_json" })
        EXPECT_TRUE (logged.contains ("Refused a file in the sign-in answer: " + juce::String (name))) << name;
}

TEST_F (SessionTest, AnAnswerWithANulInANameIsRefusedWhole)
{
    // The emulator's default hostile names include "nul\u0000name_png", which no JSON reader here accepts.
    ASSERT_GE (service.addFault (juce::String (R"({"route":"login","times":1,"hostilePaths":true})")), 0);
    const auto result = signIn (service.email(), service.password());

    // The whole answer is refused: the sign-in fails and no account file is written.
    EXPECT_FALSE (accepted (result));
    EXPECT_EQ (session->getErrorText(), unexpected);
    EXPECT_FALSE (file ("credentials_pellar.json").exists());

    for (auto& f : juce::File (juce::String (tavrotest::homeFolder())).findChildFiles (juce::File::findFilesAndDirectories, true, "*escape*"))
        ADD_FAILURE() << "written outside: " << f.getFullPathName();
}

TEST_F (SessionTest, AMemberThatIsNotBase64WritesNoFile)
{
    ASSERT_GE (service.addFault (juce::String (
                   R"({"route":"login","times":1,"json":{"status":"success","avatar_png":"not*base64!",
                       "credentials_pellar_json":{"username":"someone"}}})")),
               0);
    ASSERT_TRUE (accepted (signIn (service.email(), service.password())));

    // The undecodable avatar is skipped and logged, while the rest of the answer still signs in.
    EXPECT_FALSE (file ("avatar.png").exists());
    EXPECT_EQ (session->getUserName(), "someone");
    EXPECT_TRUE (loggedTexts().contains ("Could not decode avatar.png in the sign-in answer"));
}

TEST_F (SessionTest, AnHttpFailureKeepsTheFilesAndReportsTheError)
{
    ASSERT_TRUE (accepted (signIn (service.email(), service.password())));
    const auto credentials = file ("credentials_pellar.json").loadFileAsString();
    const auto header = session->getCookieHeader();

    // The next login gets a 500 once.
    ASSERT_GE (service.addFault (juce::String (R"({"route":"login","times":1,"status":500,"body":"broken"})")), 0);
    const auto result = signInWithCookies();
    EXPECT_FALSE (result.ok);
    EXPECT_FALSE (session->getErrorText().empty());
    // The credentials file and the cookie header are the same as before the failure.
    EXPECT_EQ (file ("credentials_pellar.json").loadFileAsString(), credentials);
    EXPECT_EQ (session->getCookieHeader(), header);
}

TEST_F (SessionTest, AuthenticatedGetsCarryTheCookies)
{
    ASSERT_TRUE (accepted (signIn (service.email(), service.password())));

    const auto result = await ([&] (auto cb) { return session->serverGet (service.baseUrl() + "/products/owned/", cb); });
    EXPECT_TRUE (result.ok) << result.error;
    EXPECT_EQ (result.httpCode, 200);
    // The GET carries the session cookie from the sign-in.
    EXPECT_TRUE (lastRequest ("catalogue")["headers"]["cookie"].toString().contains ("tavro_session="));
}

TEST_F (SessionTest, NothingIsDeliveredAfterStop)
{
    // Delays the login answer by 2000 ms, leaving time to stop while it is pending.
    ASSERT_GE (service.addFault (juce::String (R"({"route":"login","times":1,"delayMs":2000})")), 0);

    bool called = false;
    session->loginWithCredentials (service.email(), service.password(), [&] (auto) { called = true; });
    // Waits until the request has reached the emulator before stopping.
    ASSERT_TRUE (pumpLong ([&] { return service.requests ("login").size() == 1; }));
    session->stop();

    // The request ends at the service before its answer: the stop closed it. Anything it still posted
    // runs before the check.
    ASSERT_TRUE (pumpLong ([&]
    {
        const auto entry = service.requests ("login")[0];
        return (bool) entry["completed"] || ! entry["aborted"].isVoid();
    }));
    // The emulator recorded that the client closed the request.
    EXPECT_EQ (service.requests ("login")[0]["aborted"].toString(), "client");
    // drainPostedCalls runs whatever the session still posted to the message loop, so a late
    // callback would set called before the check.
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_FALSE (called);

    // The session stays usable.
    EXPECT_TRUE (accepted (signIn (service.email(), service.password()))) << session->getErrorText();
}

TEST_F (SessionTest, WorkerThreadsReadTheCookieHeaderWhileAnswersReplaceTheStore)
{
    std::atomic<bool> running { true };
    std::atomic<int> malformed { 0 };

    // The reader calls getCookieHeader in a loop on another thread while sign-ins on this thread
    // replace the cookie store. Any header that is not empty and lacks the prefix counts as
    // malformed.
    std::thread reader ([&]
    {
        while (running)
        {
            const auto header = session->getCookieHeader();

            if (header.isNotEmpty() && ! header.startsWith ("Cookie: "))
                ++malformed;
        }
    });

    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (accepted (signIn (service.email(), service.password())));

    running = false;
    reader.join();
    EXPECT_EQ (malformed, 0);
}

TEST_F (SessionTest, PasswordsAndCookiesNeverReachTheLog)
{
    ASSERT_TRUE (accepted (signIn (service.email(), service.password())));
    const auto cookies = juce::JSON::parse (file ("cookies_pellar.json"));
    const auto persistent = cookies["tavro_login"]["value"].toString();
    ASSERT_TRUE (persistent.isNotEmpty());

    // Failures are logged with their address: make some.
    ASSERT_GE (service.addFault (juce::String (R"({"route":"any","times":2,"status":503})")), 0);
    signInWithCookies();
    // This address has a query. The loop below checks that no logged line holds the stored cookie
    // value, the password or the session cookie's name.
    await ([&] (auto cb) { return session->serverGet (service.baseUrl() + "/products/owned/?token=secret", cb); });

    for (auto& text : loggedTexts())
    {
        EXPECT_FALSE (text.contains (persistent)) << text;
        EXPECT_FALSE (text.contains (service.password())) << text;
        EXPECT_FALSE (text.contains ("tavro_session=")) << text;
    }
}

TEST_F (SessionTest, AnExistingDataFolderIsMadePrivate)
{
    // Destroys the session so the folder can be loosened and a new session built on it.
    session.reset();
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    session = std::make_unique<ServerLogin> (folder, "pellar", service.baseUrl());
    // The constructor sets an existing folder back to 0700.
    EXPECT_EQ (modeOf (folder), 0700);
}

TEST_F (SessionTest, ARefusedSignInKeepsNoCookieOfItsAnswer)
{
    // refusal builds a one-time login answer. It has a status and a message, or a raw body when
    // status is null, and always a Set-Cookie with one persistent cookie and one session cookie.
    const auto refusal = [] (const char* status, const char* body)
    {
        auto* rule = new juce::DynamicObject();
        rule->setProperty ("route", "login");
        rule->setProperty ("times", 1);
        if (status != nullptr)
        {
            auto* answer = new juce::DynamicObject();
            answer->setProperty ("status", status);
            answer->setProperty ("message", "No.");
            rule->setProperty ("json", juce::var (answer));
        }
        else
        {
            rule->setProperty ("body", body);
        }
        auto* headers = new juce::DynamicObject();
        headers->setProperty ("set-cookie", juce::Array<juce::var> { "forged=1; expires=Wed, 21 Oct 2037 07:28:00 GMT; path=/",
                                                                     "tavro_session=forged; path=/" });
        rule->setProperty ("headers", juce::var (headers));
        return juce::var (rule);
    };

    // Signed out: a refusal leaves no cookie behind.
    ASSERT_GE (service.addFault (refusal ("error", nullptr)), 0);
    EXPECT_FALSE (accepted (signIn (service.email(), "wrong password")));
    EXPECT_EQ (session->getErrorText(), "No.");
    // Signed out, a refusal leaves neither a cookie header nor a cookie file.
    EXPECT_TRUE (session->getCookieHeader().isEmpty());
    EXPECT_FALSE (file ("cookies_pellar.json").exists());

    // Signed in: refusals of every kind keep the session's cookies as they were.
    ASSERT_TRUE (accepted (signIn (service.email(), service.password())));
    const auto header = session->getCookieHeader();
    const auto stored = file ("cookies_pellar.json").loadFileAsString();
    ASSERT_TRUE (header.isNotEmpty());

    // An error status, an unknown status and a body that is not JSON each leave the header and the
    // file unchanged.
    for (const auto& rule : { refusal ("error", nullptr), refusal ("weird", nullptr), refusal (nullptr, "not JSON") })
    {
        ASSERT_GE (service.addFault (rule), 0);
        EXPECT_FALSE (accepted (signIn (service.email(), "wrong password")));
        EXPECT_EQ (session->getCookieHeader(), header);
        EXPECT_EQ (file ("cookies_pellar.json").loadFileAsString(), stored);
    }

    EXPECT_TRUE (accepted (signInWithCookies()));
    // The next sign-in with cookies sends no cookie from any refused answer.
    EXPECT_FALSE (lastRequest ("login")["headers"]["cookie"].toString().contains ("forged"));
}

TEST_F (SessionTest, DeepJsonInAnswersAndAccountFilesIsRefusedNotACrash)
{
    // Each hostile text is tried as a login answer, as a logout answer, and as the bytes of each
    // account file.
    for (const auto& c : tavrotest::hostileJsonTexts())
    {
        SCOPED_TRACE (c.name);

        ASSERT_GE (service.addFault (c.answerRule ("login")), 0);
        EXPECT_FALSE (accepted (signIn (service.email(), service.password())));
        EXPECT_EQ (session->getErrorText(), unexpected);

        // The sign-out's answer. Its handling clears the error text a refused sign-in left.
        {
            // A second session in a sibling folder, so its sign-out does not touch the fixture's
            // session.
            ServerLogin other (folder.getSiblingFile (folder.getFileName() + "-out"), "pellar", service.baseUrl());
            const auto signInAs = [&] (const juce::String& password)
            {
                bool done = false;
                other.loginWithCredentials (service.email(), password, [&] (DownloadManager::DownloadResult) { done = true; });
                return pumpLong ([&] { return done; });
            };

            // Signing in and then failing once leaves an error text and cookies behind, both of
            // which the logout must clear.
            ASSERT_TRUE (signInAs (service.password()));
            ASSERT_TRUE (signInAs ("wrong password"));
            ASSERT_FALSE (other.getErrorText().empty());
            ASSERT_TRUE (other.getCookieHeader().isNotEmpty());

            const int rule = service.addFault (c.answerRule ("logout"));
            ASSERT_GE (rule, 0);
            other.logout();
            // The logout's handling clears the error text even though its answer is hostile, so
            // waiting for that shows the answer was handled.
            ASSERT_TRUE (pumpLong ([&] { return other.getErrorText().empty(); }));
            // The last logout request was answered by this rule.
            EXPECT_EQ ((int) service.requests ("logout").getLast()["fault"], rule);
            EXPECT_TRUE (other.getCookieHeader().isEmpty());
            // The user name stays after the logout; only the cookies are cleared.
            EXPECT_EQ (other.getUserName(), service.email().toStdString());
        }

        // The account files as a later start reads them.
        const auto saved = folder.getSiblingFile (folder.getFileName() + "-files");
        ASSERT_TRUE (saved.createDirectory());
        const auto write = [&] (const juce::String& name, const std::string& bytes)
        { return saved.getChildFile (name).replaceWithData (bytes.data(), bytes.size()); };

        ASSERT_TRUE (write ("credentials_pellar.json", c.bytes));
        // A hostile credentials file gives a session with no user name.
        EXPECT_TRUE (ServerLogin (saved, "pellar", service.baseUrl()).getUserName().empty());

        ASSERT_TRUE (write ("credentials_pellar.json", R"({"username":"someone"})"));
        ASSERT_TRUE (write ("cookies_pellar.json", c.bytes));
        ServerLogin reader (saved, "pellar", service.baseUrl());
        EXPECT_EQ (reader.getUserName(), "someone");
        // With valid credentials and hostile cookies, the user name is read and the cookie header
        // is empty.
        EXPECT_TRUE (reader.getCookieHeader().isEmpty());
    }
}

//==============================================================================
// Account files that cannot be read are kept aside with their bytes and logged; the session starts
// signed out (a damaged credentials file) or without cookies (a damaged cookies file). A byte that is
// not UTF-8 in a stored user name is no character of another code page.
TEST_F (SessionTest, UnreadableAccountFilesAreKeptAsideNotReadLeniently)
{
    const std::string credentials = R"({"username":"someone@example.com","firstname":"Some","fullname":"Some One"})";
    const std::string cookies = R"({"tavro_login":{"value":"abc123"}})";

    struct Case
    {
        const char* name;
        const char* file;
        std::string bytes;
    };

    // Each case damages one of the two files while the other stays valid.
    const Case cases[] = {
        { "credentials cut by one byte", "credentials_pellar.json", credentials.substr (0, credentials.size() - 1) },
        { "credentials not JSON", "credentials_pellar.json", "username=someone" },
        { "credentials an array", "credentials_pellar.json", "[\"someone\"]" },
        { "credentials without a user name", "credentials_pellar.json", R"({"firstname":"Some"})" },
        { "a byte 0xFF in the user name", "credentials_pellar.json", "{\"username\":\"j\xffrg@example.com\"}" },
        { "a \\u0000 in the user name", "credentials_pellar.json", R"({"username":"some\u0000one@example.com"})" },
        { "cookies cut by one byte", "cookies_pellar.json", cookies.substr (0, cookies.size() - 1) },
        { "cookies an array", "cookies_pellar.json", "[1]" },
        { "cookies with a byte 0xFF", "cookies_pellar.json", "{\"tavro_login\":{\"value\":\"\xff\"}}" },
        { "cookies with a \\u0000", "cookies_pellar.json", R"({"tavro_login":{"value":"a\u0000b"}})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto saved = folder.getSiblingFile (folder.getFileName() + "-kept");
        // Starts each case from an empty folder, so only this case's kept-aside copy can be found.
        saved.deleteRecursively();
        ASSERT_TRUE (saved.createDirectory());

        // Private, as the session writes them.
        const auto write = [&] (const char* name, const std::string& bytes)
        {
            const auto f = saved.getChildFile (name);
            return f.replaceWithData (bytes.data(), bytes.size()) && ::chmod (f.getFullPathName().toRawUTF8(), 0600) == 0;
        };

        ASSERT_TRUE (write ("credentials_pellar.json", credentials));
        ASSERT_TRUE (write ("cookies_pellar.json", cookies));
        // The damaged bytes replace one of the two valid files.
        ASSERT_TRUE (write (c.file, c.bytes));

        const nettest::LogWatch log;
        ServerLogin reader (saved, "pellar", service.baseUrl());
        const bool credentialsDamaged = juce::String (c.file).startsWith ("credentials");

        // A damaged credentials file leaves no user name, while a damaged cookies file keeps the
        // user name.
        EXPECT_EQ (reader.getUserName(), credentialsDamaged ? std::string() : std::string ("someone@example.com"));
        // The cookie header is empty in every case, and loginWithCookies refuses to start.
        EXPECT_TRUE (reader.getCookieHeader().isEmpty());
        EXPECT_EQ (reader.loginWithCookies ([] (auto) {}), -1) << "no sign-in with cookies of an unread account";

        const auto damaged = saved.getChildFile (c.file);
        // keptAsideOf finds copies placed beside the damaged file. There must be exactly one, with
        // the same bytes and mode 0600.
        const auto kept = tavrotest::keptAsideOf (damaged);
        ASSERT_EQ (kept.size(), 1);
        EXPECT_EQ (tavrotest::bytesOf (kept[0]), c.bytes);
        EXPECT_EQ (tavrotest::modeOf (kept[0]), 0600);
        // The error log names both the damaged file and its kept copy.
        EXPECT_TRUE (log.errors().joinIntoString ("\n").contains (damaged.getFullPathName() + " could not be read"));
        EXPECT_TRUE (log.errors().joinIntoString ("\n").contains (kept[0].getFullPathName()));
    }
}

// A stored cookie whose name or value holds what a cookie cannot carry (CR and LF above all) is
// refused whole; the others go out, and nothing of the refused ones reaches the wire or the log.
TEST_F (SessionTest, StoredCookiesThatACookieCannotCarryAreRefused)
{
    // Signs in so the folder holds the account files, then drops the session so its cookie file
    // can be replaced.
    ASSERT_TRUE (accepted (signIn (service.email(), service.password())));
    session.reset();

    // Thirteen cookies, of which only a, h and m can be carried. The rest hold CR or LF, a space,
    // a semicolon, a number, a bare string, a character past ASCII or a lone quote. The
    // secretvalue markers must never show up.
    const auto cookies = juce::String::fromUTF8 (R"({
        "a": { "value": "1" },
        "b": { "value": "x\r\nX-Injected: secretvalue1" },
        "c\r\nX-Evil: 2": { "value": "3" },
        "d": { "value": "has secretvalue2 space" },
        "e": { "value": "semi;secretvalue3" },
        "f": { "value": 5 },
        "g": "secretvalue4",
        "h": { "value": "\"quoted\"" },
        "n\u00e4me": { "value": "1" },
        "i": { "value": "caf\u00e9secretvalue5" },
        "j k": { "value": "1" },
        "l": { "value": "q\"secretvalue6" },
        "m": { "value": "" }
    })");
    ASSERT_TRUE (file ("cookies_pellar.json").replaceWithText (cookies));

    const nettest::LogWatch log;
    session = std::make_unique<ServerLogin> (folder, "pellar", service.baseUrl());
    // The header holds only a, h and m, in file order.
    EXPECT_EQ (session->getCookieHeader(), "Cookie: a=1; h=\"quoted\"; m=");

    // (Refused by the service: the session cookie lived in memory only.)
    await ([&] (auto cb) { return session->serverGet (service.baseUrl() + "/products/owned/", cb); });
    const auto headers = lastRequest ("catalogue")["headers"];
    // The same three cookies reach the wire, and no injected header line appears.
    EXPECT_EQ (headers["cookie"].toString(), "a=1; h=\"quoted\"; m=");
    EXPECT_FALSE (headers.hasProperty ("x-injected"));
    EXPECT_FALSE (headers.hasProperty ("x-evil"));

    int refused = 0;

    for (const auto& line : log.errors())
    {
        // One error line per refused cookie, with no marker text and no CR or LF in it.
        refused += line.startsWith ("Refused a stored cookie") ? 1 : 0;
        EXPECT_FALSE (line.contains ("secretvalue")) << line;
        EXPECT_FALSE (line.containsAnyOf ("\r\n")) << line;
    }

    // Ten of the thirteen cookies are refused.
    EXPECT_EQ (refused, 10) << log.errors().joinIntoString ("\n");
}
