// Cookies within RFC 6265's sizes, from an answer and from the stored jar: a cookie of more than 4096
// bytes and every cookie past the 50th are refused and logged by name, never with their value; the
// header lines of one answer together are capped, so a huge Set-Cookie fails the request with words.
#include <Network/AnswerLimits.h>
#include <Network/ServerLogin.h>

#include "NetworkTestSupport.h"
#include "support/MessageLoop.h"
#include "support/TestEnvironment.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <optional>

using namespace Tavro;

namespace
{
class CookieLimitsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.isValid()) << service.error();
        Logging::getInstance();
        static int counter = 0;
        folder = juce::File (juce::String (tavrotest::homeFolder())).getChildFile (".config/Tavro/cookies-" + juce::String (++counter));
        session = std::make_unique<ServerLogin> (folder, "pellar", service.baseUrl());
    }

    void TearDown() override { session.reset(); }

    DownloadManager::DownloadResult await (std::function<int (ServerLogin::Callback)> start)
    {
        std::optional<DownloadManager::DownloadResult> result;
        start ([&] (DownloadManager::DownloadResult r) { result = std::move (r); });
        EXPECT_TRUE (tavrotest::pumpUntil ([&] { return result.has_value(); }, 120000)) << "no answer";
        return result.has_value() ? std::move (*result) : DownloadManager::DownloadResult {};
    }

    DownloadManager::DownloadResult signIn()
    {
        return await ([&] (auto cb) { return session->loginWithCredentials (service.email(), service.password(), cb); });
    }

    // The Cookie header the service saw on an authenticated request.
    juce::String cookiesSent()
    {
        await ([&] (auto cb) { return session->serverGet (service.baseUrl() + "/products/owned/", cb); });
        const auto entries = service.requests ("catalogue");
        return entries.isEmpty() ? juce::String() : entries.getLast()["headers"]["cookie"].toString();
    }

    static int countOf (const juce::String& cookieHeader)
    {
        return cookieHeader.isEmpty() ? 0 : juce::StringArray::fromTokens (cookieHeader, ";", "").size();
    }

    static void expectNoValueIn (const juce::StringArray& lines)
    {
        for (const auto& line : lines)
            EXPECT_FALSE (line.contains ("vvvv")) << line.substring (0, 300);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    tavrotest::TestService service;
    juce::File folder;
    std::unique_ptr<ServerLogin> session;
};

juce::String rfcLimitText()
{
    return "Refused a cookie of more than " + juce::String (answerLimits::cookieBytes) + " bytes: ";
}
} // namespace

// Cookies the service sets along with a real sign-in: each counted with its attributes, the first 50 kept.
TEST_F (CookieLimitsTest, SetCookieLinesPastTheSizesAreRefusedAndTheSignInHolds)
{
    struct Row
    {
        const char* name;
        int count;
        int bytes;           // each, with its attributes
        int refusedBySize;   // lines "Refused a cookie of more than 4096 bytes: x<i>"
        bool countRefusal;   // a line "Refused N cookies past the 50 ..."
    };

    const Row rows[] = {
        { "one of exactly 4096 bytes", 1, answerLimits::cookieBytes, 0, false },
        { "one of 4097 bytes", 1, answerLimits::cookieBytes + 1, 1, false },
        { "three too large among small ones", 3, 5000, 3, false },
        { "60 small ones", 60, 40, 0, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ASSERT_TRUE (service.clearFaults());
        ASSERT_GE (service.addFault (R"({"route":"login","cookies":{"count":)" + juce::String (row.count) + R"(,"bytes":)"
                                     + juce::String (row.bytes) + "}}"), 0);
        const nettest::LogWatch log;

        const auto result = signIn();
        ASSERT_TRUE (result.ok) << result.error;
        EXPECT_TRUE (session->getErrorText().empty()) << session->getErrorText();

        const auto header = session->getCookieHeader();
        EXPECT_LE (countOf (header), answerLimits::cookies);
        EXPECT_EQ (header.contains ("x0="), row.refusedBySize == 0) << header.substring (0, 300);

        int bySize = 0, byCount = 0;
        for (const auto& line : log.errors())
        {
            bySize += line.startsWith (rfcLimitText() + "x") ? 1 : 0;
            byCount += line.startsWith ("Refused ") && line.endsWith (" cookies past the 50 that one site may set") ? 1 : 0;
        }

        EXPECT_EQ (bySize, row.refusedBySize) << log.errors().joinIntoString ("\n");
        EXPECT_EQ (byCount, row.countRefusal ? 1 : 0) << log.errors().joinIntoString ("\n");
        expectNoValueIn (log.all());

        // The session's own cookies come first and still sign the user in; what goes out is what was kept.
        EXPECT_EQ (countOf (cookiesSent()), countOf (header));
        EXPECT_EQ (service.requests ("catalogue").getLast()["status"].toString(), "200");
    }
}

// Header lines that no cookie jar needs fail the request as any failed request fails, with words; no
// account file is written and no cookie kept.
TEST_F (CookieLimitsTest, AHugeSetCookieOrTooManyHeaderBytesFailTheSignInWithWords)
{
    struct Row
    {
        const char* name;
        int count;
        int bytes;
    };

    const Row rows[] = {
        { "one Set-Cookie of 10 MB", 1, 10 * 1000 * 1000 },
        { "one Set-Cookie of 200 KB", 1, 200 * 1000 },
        { "300 KB of Set-Cookie lines", 75, 4000 },
        { "10,000 small cookies", 10000, 40 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        folder.deleteRecursively();
        session = std::make_unique<ServerLogin> (folder, "pellar", service.baseUrl());
        ASSERT_TRUE (service.clearFaults());
        ASSERT_GE (service.addFault (R"({"route":"login","cookies":{"count":)" + juce::String (row.count) + R"(,"bytes":)"
                                     + juce::String (row.bytes) + "}}"), 0);
        const nettest::LogWatch log;

        const auto result = signIn();
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (juce::String (session->getErrorText()), answerLimits::headersTooLongText());
        EXPECT_TRUE (session->getCookieHeader().isEmpty());
        EXPECT_FALSE (folder.getChildFile ("credentials_pellar.json").exists());
        expectNoValueIn (log.all());
    }
}

// The stored jar is held to the same sizes: every request then carries at most 50 cookies of at most
// 4096 bytes, and a cookie of megabytes neither stalls the request nor reaches the wire.
TEST_F (CookieLimitsTest, StoredCookiesPastTheSizesAreRefused)
{
    ASSERT_TRUE (signIn().ok);
    const auto sessionHeader = session->getCookieHeader();
    ASSERT_TRUE (sessionHeader.isNotEmpty());
    session.reset();

    const auto cookieOf = [] (const juce::String& name, int valueBytes)
    {
        return "\"" + name + "\": {\"value\": \"" + juce::String::repeatedString ("v", valueBytes) + "\"}";
    };

    struct Row
    {
        const char* name;
        juce::StringArray cookies;
        int sent;                    // cookies on the next request
        juce::StringArray refused;   // by size, by name
        bool countRefusal;
    };

    juce::StringArray many;
    for (int i = 0; i < 10000; ++i)
        many.add (cookieOf ("m" + juce::String (i), 8));

    const Row rows[] = {
        { "exactly 4096 bytes", { cookieOf ("a", answerLimits::cookieBytes - 2) }, 1, {}, false },
        { "4097 bytes", { cookieOf ("a", answerLimits::cookieBytes - 1), cookieOf ("b", 1) }, 1, { "a" }, false },
        { "a value of 10 MB", { cookieOf ("big", 10 * 1000 * 1000), cookieOf ("b", 1) }, 1, { "big" }, false },
        { "10,000 cookies", many, answerLimits::cookies, {}, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ASSERT_TRUE (folder.getChildFile ("cookies_pellar.json").replaceWithText ("{" + row.cookies.joinIntoString (",") + "}"));
        const nettest::LogWatch log;

        session = std::make_unique<ServerLogin> (folder, "pellar", service.baseUrl());
        const auto sent = cookiesSent();
        EXPECT_EQ (countOf (sent), row.sent) << sent.substring (0, 300);
        EXPECT_LE (sent.length(), answerLimits::cookies * (answerLimits::cookieBytes + 2));

        juce::StringArray refused;
        int byCount = 0;
        for (const auto& line : log.errors())
        {
            if (line.startsWith (rfcLimitText()))
                refused.add (line.fromFirstOccurrenceOf (rfcLimitText(), false, false));
            byCount += line == "Refused 9950 cookies past the 50 that one site may set" ? 1 : 0;
        }

        EXPECT_EQ (refused, row.refused) << log.errors().joinIntoString ("\n").substring (0, 2000);
        EXPECT_EQ (byCount, row.countRefusal ? 1 : 0) << log.errors().joinIntoString ("\n").substring (0, 2000);
        expectNoValueIn (log.all());
        session.reset();
    }
}
