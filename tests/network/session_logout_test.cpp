// Signing out: the session is forgotten here at once, whatever the service answers or whether it answers.
#include <Network/ServerLogin.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/MessageLoop.h"
#include "support/TestEnvironment.h"
#include "support/TestService.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using Tavro::DownloadManager;
using Tavro::ServerLogin;

// Answers of the service may take long on a loaded machine.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 60000)
{
    // Callers assert on the result, so a condition that never turns true fails the test instead of
    // leaving it waiting.
    return tavrotest::pumpUntil (condition, timeoutMs);
}

// A loopback address where nothing listens.
juce::String unreachableAddress()
{
    // The address is zero-initialised, so the port is 0 and bind lets the kernel pick a free port;
    // getsockname reads that port back, and close frees it so nothing is listening when the URL is
    // used.
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
    ::close (fd);
    return "https://127.0.0.1:" + juce::String (ntohs (address.sin_port));
}

class SignOutTest : public ::testing::Test
{
protected:
    // Each test gets its own numbered folder, for example pellar-1 and then pellar-2, so cookie
    // and credentials files from one test cannot reach the next.
    void SetUp() override
    {
        ASSERT_TRUE (service.isValid()) << service.error();
        static int counter = 0;
        folder = juce::File (juce::String (tavrotest::homeFolder())).getChildFile (".config/Tavro/pellar-" + juce::String (++counter));

        // Signed in, with a persistent cookie on disk.
        ServerLogin session (folder, "pellar", service.baseUrl());
        bool done = false, ok = false;
        // The callback writes into the captured flags, and pumpUntil keeps the message loop
        // running until it has been called.
        session.loginWithCredentials (service.email(), service.password(), [&] (DownloadManager::DownloadResult r)
        {
            ok = r.ok;
            done = true;
        });
        ASSERT_TRUE (pumpUntil ([&] { return done; }));
        ASSERT_TRUE (ok && session.getErrorText().empty()) << session.getErrorText();
        // This session object is destroyed at the end of SetUp, so each test reaches the signed-in
        // state only through this file, by building a new ServerLogin on the same folder.
        ASSERT_TRUE (cookiesFile().existsAsFile());
    }

    juce::File cookiesFile() const { return folder.getChildFile ("cookies_pellar.json"); }

    // What the next start of the program would do.
    int nextStartSignsInWithCookies()
    {
        ServerLogin nextStart (folder, "pellar", service.baseUrl());
        return nextStart.loginWithCookies ([] (auto) {});
    }

    int logoutRequests() { return service.requests ("logout").size(); }

    // Members are built in declaration order and destroyed in reverse, so JUCE is set up before
    // the service and folder and is torn down after them.
    juce::ScopedJuceInitialiser_GUI juce;
    tavrotest::TestService service;
    juce::File folder;
};
} // namespace

TEST_F (SignOutTest, SigningOutForgetsTheSessionAtOnceAndTellsTheService)
{
    ServerLogin session (folder, "pellar", service.baseUrl());
    ASSERT_TRUE (session.getCookieHeader().contains ("tavro_login="));

    // The checks that follow run before any pumping of the message loop, which proves that logout
    // clears the cookie file and header synchronously.
    session.logout();
    EXPECT_FALSE (cookiesFile().exists());
    EXPECT_TRUE (session.getCookieHeader().isEmpty());
    EXPECT_EQ (session.loginWithCookies ([] (auto) {}), -1);

    // The service hears of it with the cookies it is to forget, and sends back the user name alone.
    ASSERT_TRUE (pumpUntil ([&] { return ! folder.getChildFile ("credentials_pellar.json").loadFileAsString().contains ("firstname"); }));
    // getLast picks the most recent logout request recorded by the service.
    const auto request = service.requests ("logout").getLast();
    EXPECT_EQ (request["method"].toString(), "GET");
    EXPECT_TRUE (request["headers"]["cookie"].toString().contains ("tavro_login="));

    EXPECT_EQ (session.getUserName(), service.email().toStdString()) << "kept to fill in the sign-in panel";
    EXPECT_FALSE (cookiesFile().exists());
    EXPECT_EQ (nextStartSignsInWithCookies(), -1);
}

TEST_F (SignOutTest, AnUnreachableServiceStillLeavesTheUserSignedOut)
{
    // The cookie still comes from the folder written in SetUp, but every request to this address
    // is refused.
    ServerLogin session (folder, "pellar", unreachableAddress());
    ASSERT_TRUE (session.getCookieHeader().isNotEmpty());

    session.logout();
    EXPECT_FALSE (cookiesFile().exists());
    EXPECT_TRUE (session.getCookieHeader().isEmpty());

    ASSERT_TRUE (pumpUntil ([&] { return ! session.getErrorText().empty(); })) << "the failure comes back";
    // Checked again after the failure has been handled, to show that the error path does not bring
    // the cookie back.
    EXPECT_FALSE (cookiesFile().exists());
    EXPECT_EQ (nextStartSignsInWithCookies(), -1);
}

TEST_F (SignOutTest, CookiesTheServiceSendsWithItsSignOutAnswerAreNotKept)
{
    // addFault returns a negative value when the rule is rejected; this rule makes the next logout
    // answer succeed while also setting a long-lived tavro_login cookie.
    ASSERT_GE (service.addFault (juce::String (
                   R"({"route":"logout","times":1,"json":{"status":"success","message":"Signed out"},
                       "headers":{"set-cookie":["tavro_login=still-here; expires=Wed, 21 Oct 2026 07:28:00 GMT; path=/"]}})")),
               0);

    ServerLogin session (folder, "pellar", service.baseUrl());
    session.logout();

    // The answer has been handled once the session's request is done and what it posted has run.
    ASSERT_TRUE (pumpUntil ([&]
    {
        // All three waits are needed before checking: the service finishes its answer, the session
        // drops the request, and the calls the session posted get run.
        auto entries = service.requests ("logout");
        return ! entries.isEmpty() && (bool) entries.getLast()["completed"];
    }));
    ASSERT_TRUE (pumpUntil ([&] { return ! session.hasRequestsUnderWay(); }));
    ASSERT_TRUE (tavrotest::drainPostedCalls());

    EXPECT_TRUE (session.getCookieHeader().isEmpty());
    EXPECT_FALSE (cookiesFile().exists());
    EXPECT_EQ (nextStartSignsInWithCookies(), -1);
}

namespace
{
// A request that is still on its way when the user signs out, and the answer the service holds back
// for it: each answer carries Set-Cookie lines that would sign the user in again.
struct RequestAcrossSignOut
{
    const char* name;
    const char* route;
    const char* fault;
    // Starts the request on the given session and returns what the started call returned; the test
    // requires 0 or more.
    int (*start) (ServerLogin&, const tavrotest::TestService&, ServerLogin::Callback);
};

constexpr const char* revivingAnswer =
    R"("json":{"status":"success"},
       "headers":{"set-cookie":["tavro_login=revived; expires=Wed, 21 Oct 2037 07:28:00 GMT; path=/; secure; HttpOnly"]})";

// The two sign-in cases set only a delay, so the held-back answer is the service's own sign-in
// reply; the other two cases get revivingAnswer added in.
const RequestAcrossSignOut requestsAcrossSignOut[] = {
    { "SignInWithCookies", "login", R"({"route":"login","times":1,"delayMs":2000})",
      [] (ServerLogin& s, const tavrotest::TestService&, ServerLogin::Callback cb) { return s.loginWithCookies (cb); } },
    { "SignInWithPassword", "login", R"({"route":"login","times":1,"delayMs":2000})",
      [] (ServerLogin& s, const tavrotest::TestService& service, ServerLogin::Callback cb)
      { return s.loginWithCredentials (service.email(), service.password(), cb); } },
    { "Catalogue", "catalogue", nullptr,
      [] (ServerLogin& s, const tavrotest::TestService& service, ServerLogin::Callback cb)
      { return s.serverGet (service.baseUrl() + "/products/owned/", cb); } },
    { "Details", "details", nullptr,
      [] (ServerLogin& s, const tavrotest::TestService& service, ServerLogin::Callback cb)
      {
          // Uses the id of the first product in the service's fixture, so the details URL points
          // to a product the service knows.
          const auto id = service.fixture()["products"][0]["id"].toString();
          return s.serverGet (service.baseUrl() + "/products/list/windows/" + id + ".json", cb);
      } },
};

// Lets gtest print the case name instead of the raw bytes of the struct.
void PrintTo (const RequestAcrossSignOut& c, std::ostream* os)
{
    *os << c.name;
}

class SignOutWhileARequestRuns : public SignOutTest, public ::testing::WithParamInterface<RequestAcrossSignOut>
{
};
} // namespace

TEST_P (SignOutWhileARequestRuns, ItsLateAnswerDoesNotSignTheUserInAgain)
{
    const auto& c = GetParam();
    // For Catalogue, the rule becomes
    // {"route":"catalogue","times":1,"delayMs":2000,"json":{...},"headers":{...}}.
    const auto fault = c.fault != nullptr ? juce::String (c.fault)
                                          : R"({"route":")" + juce::String (c.route) + R"(","times":1,"delayMs":2000,)"
                                                + revivingAnswer + "}";
    ASSERT_GE (service.addFault (fault), 0);

    ServerLogin session (folder, "pellar", service.baseUrl());
    bool done = false;
    DownloadManager::DownloadResult result;
    ASSERT_GE (c.start (session, service, [&] (DownloadManager::DownloadResult r)
    {
        result = std::move (r);
        done = true;
    }), 0);

    // The service has made its answer (the rule holds it back from here on); now the user signs out.
    ASSERT_TRUE (pumpUntil ([&]
    {
        // The service adds a fault field to a request entry once a rule has been applied to it.
        auto entries = service.requests (c.route);
        return ! entries.isEmpty() && ! entries.getLast()["fault"].isVoid();
    }));
    session.logout();

    // The sign-out's own answer comes first and leaves the user name alone; then the late answer.
    const auto credentials = folder.getChildFile ("credentials_pellar.json");
    // The first wait is for the logout answer to be handled and the second is for the delayed
    // request's callback; the drain then runs anything that callback posted.
    ASSERT_TRUE (pumpUntil ([&] { return ! credentials.loadFileAsString().contains ("firstname"); }));
    ASSERT_TRUE (pumpUntil ([&] { return done; }));
    tavrotest::drainPostedCalls();

    // The callback still runs, but the delayed request must be reported as failed.
    EXPECT_FALSE (result.ok) << "an answer for the session that was given up";
    EXPECT_TRUE (session.getCookieHeader().isEmpty());
    EXPECT_FALSE (cookiesFile().exists());
    EXPECT_FALSE (credentials.loadFileAsString().contains ("firstname")) << "account files stay as the sign-out left them";
    // Neither this instance nor a new one built from the folder may find cookies to sign in with.
    EXPECT_EQ (session.loginWithCookies ([] (auto) {}), -1);
    EXPECT_EQ (nextStartSignsInWithCookies(), -1);
}

// Test names come from the case names, for example
// Requests/SignOutWhileARequestRuns.ItsLateAnswerDoesNotSignTheUserInAgain/Catalogue.
INSTANTIATE_TEST_SUITE_P (Requests, SignOutWhileARequestRuns, ::testing::ValuesIn (requestsAcrossSignOut),
                          [] (const ::testing::TestParamInfo<RequestAcrossSignOut>& info) { return std::string (info.param.name); });

TEST_F (SignOutTest, RequestsStartedAfterTheSignOutStoreTheirCookiesAgain)
{
    ServerLogin session (folder, "pellar", service.baseUrl());
    // The sign-in starts right after the logout, while the logout request may still be running.
    session.logout();

    bool done = false, ok = false;
    session.loginWithCredentials (service.email(), service.password(), [&] (DownloadManager::DownloadResult r)
    {
        ok = r.ok;
        done = true;
    });
    ASSERT_TRUE (pumpUntil ([&] { return done; }));
    EXPECT_TRUE (ok && session.getErrorText().empty()) << session.getErrorText();

    // The sign-out's answer may come after the new sign-in's; either way the new session stays.
    ASSERT_TRUE (pumpUntil ([&]
    {
        // Waiting for the logout to complete gives its answer the chance to clear the cookies, if
        // it were going to.
        auto entries = service.requests ("logout");
        return ! entries.isEmpty() && (bool) entries.getLast()["completed"];
    }));
    tavrotest::drainPostedCalls();
    // Cookies stored by a sign-in started after the logout remain both on disk and in the header.
    EXPECT_TRUE (cookiesFile().existsAsFile());
    EXPECT_TRUE (session.getCookieHeader().contains ("tavro_login="));
}
