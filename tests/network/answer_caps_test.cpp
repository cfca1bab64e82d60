// Answers read whole into memory end at their cap: each reader refuses an answer that names a longer
// length before its body, cuts one that brings more as soon as it passes, keeps nothing of it, and
// fails the request as any failed request fails. An answer of exactly the cap is read. The emulator's
// log shows how much it could send before the client gave up.
#include <Network/AnswerLimits.h>
#include <Network/DownloadManager.h>
#include <Network/MultiplexedCurl.h>
#include <Network/ServerLogin.h>
#include <Network/TextFetch.h>

#include "NetworkTestSupport.h"
#include "support/CappedAnswers.h"
#include "support/MessageLoop.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <optional>

using namespace Tavro;
using tavrotest::TestService;
using tavrotest::oversizedFor;

namespace
{
struct CappedRead
{
    bool ok = false;
    juce::int64 size = -1; // bytes handed over
    juce::String error;
};

class AnswerCapsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (service.isValid()) << service.error(); }

    juce::String textUrl() const { return nettest::testUrl (service, "text?text=%7B%7D"); }

    juce::ScopedJuceInitialiser_GUI gui;
    TestService service;
};

// Each reader, with a cap of its own, on the same answer.
struct CappedReader
{
    const char* name;
    std::function<CappedRead (const juce::String& url, juce::int64 cap)> read;
};

std::vector<CappedReader> cappedReaders()
{
    return {
        { "download manager", [] (const juce::String& url, juce::int64 cap)
          {
              DownloadManager manager (30000, 30000);
              std::optional<DownloadManager::DownloadResult> result;
              manager.startAsyncDownload (url, {}, [&] (DownloadManager::DownloadResult r) { result = std::move (r); }, {}, {}, cap);
              if (! tavrotest::pumpUntil ([&] { return result.has_value(); }, 120000))
                  return CappedRead { false, -2, "no answer" };
              return CappedRead { result->ok, (juce::int64) result->data.getSize(), result->error };
          } },
        { "text fetch", [] (const juce::String& url, juce::int64 cap)
          {
              TextFetch fetch (30000, cap);
              juce::MemoryBlock body;
              const bool ok = fetch.readBody (juce::URL (url), false, body);
              return CappedRead { ok, (juce::int64) body.getSize(), {} };
          } },
        { "multiplexed client", [] (const juce::String& url, juce::int64 cap)
          {
              MultiplexedCurl curl (4);
              CappedRead outcome;
              curl.addTransfer (juce::URL (url), [&] (MultiplexedCurl::Transfer& t)
              {
                  if (t.finished)
                      outcome = { t.ok, (juce::int64) t.body.size(), t.error };
              }, {}, {}, cap);
              curl.perform();
              return outcome;
          } },
    };
}
} // namespace

TEST_F (AnswerCapsTest, EveryWholeBodyReaderStopsAtItsCap)
{
    constexpr juce::int64 cap = answerLimits::mebibyte;

    struct Case
    {
        const char* name;
        juce::String rule; // the fault on the test route's text answer
        bool ok;
        juce::int64 size;  // of an accepted answer
    };

    const auto padded = [] (juce::int64 length, const char* more = "")
    {
        return R"({"route":"test","path":"^/_test/text$","padTo":)" + juce::String (length) + more + "}";
    };

    std::vector<Case> cases = {
        { "exactly the cap, named", padded (cap), true, cap },
        { "exactly the cap, not named", padded (cap, R"(,"omitLength":true)"), true, cap },
        { "a longer length named", padded (oversizedFor (cap)), false, 0 },
        { "longer, not named", padded (oversizedFor (cap), R"(,"omitLength":true)"), false, 0 },
        { "an error status, longer", padded (oversizedFor (cap), R"(,"status":500,"body":"{}","omitLength":true)"), false, 0 },
    };

    // Compressed: the cap counts the bytes the answer decodes to.
    const juce::String testPath = R"(,"path":"^/_test/text$")";
    for (const auto* encoding : tavrotest::encodings)
    {
        cases.push_back ({ "compressed, exactly the cap", tavrotest::encodedRule ("test", encoding, cap, testPath), true, cap });
        cases.push_back ({ "compressed, a bomb", tavrotest::encodedRule ("test", encoding, tavrotest::bombBytes, testPath), false, 0 });
        cases.push_back ({ "compressed, a bomb with an error status",
                           tavrotest::encodedRule ("test", encoding, tavrotest::bombBytes, testPath + R"(,"status":500,"body":"{}")"), false, 0 });
    }

    for (const auto& reader : cappedReaders())
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (reader.name) + ": " + c.name + " " + c.rule);
            ASSERT_TRUE (service.clearFaults());
            ASSERT_TRUE (service.clearLog());
            ASSERT_GE (service.addFault (c.rule), 0);

            const tavrotest::PeakMemory peak;
            const auto outcome = reader.read (textUrl(), cap);

            EXPECT_EQ (outcome.ok, c.ok) << outcome.error;
            EXPECT_EQ (outcome.size, c.size) << "nothing of a refused answer is kept";

            if (c.ok)
                continue;

            if (juce::String (reader.name) != "text fetch")
            {
                EXPECT_EQ (outcome.error, "Answer too large (more than 1 MB)");
            }

            // A compressed bomb is a burst of a few kilobytes that goes out whole: what counts is what it
            // decodes to.
            if (! c.rule.contains ("\"encoding\""))
                tavrotest::expectStoppedNearCap (service, "test", cap);
            tavrotest::expectPeakNearCap (peak, cap);
        }
    }
}

// A named length past the cap is refused before any of the body is read; the log says so.
TEST_F (AnswerCapsTest, ANamedLengthIsRefusedBeforeTheBody)
{
    constexpr juce::int64 cap = answerLimits::mebibyte;
    ASSERT_GE (service.addFault (R"({"route":"test","path":"^/_test/text$","padTo":)" + juce::String (oversizedFor (cap)) + "}"), 0);
    const nettest::LogWatch log;

    EXPECT_FALSE (cappedReaders()[0].read (textUrl(), cap).ok);
    EXPECT_FALSE (cappedReaders()[2].read (textUrl(), cap).ok);

    const auto errors = log.errors();
    ASSERT_EQ (errors.size(), 2) << errors.joinIntoString ("\n");
    EXPECT_TRUE (errors[0].endsWith ("Answer too large (more than 1 MB) (" + juce::String (oversizedFor (cap)) + " bytes named)")) << errors[0];
    EXPECT_TRUE (errors[1].startsWith ("Download failed: (0) Answer too large (more than 1 MB) ")) << errors[1];
}

// The sign-in at its own cap: an answer past it is a failed sign-in that writes no account file and
// keeps no cookie; one of exactly the cap (the real answer padded with spaces) signs in.
TEST_F (AnswerCapsTest, TheSignInAnswerHasItsCap)
{
    const auto cap = answerLimits::signIn;
    // The test process has a home of its own.
    const auto account = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("answer-caps-account");

    struct Case
    {
        const char* name;
        juce::String rule;
        bool signedIn;
    };

    std::vector<Case> cases = {
        { "named", R"({"route":"login","padTo":)" + juce::String (oversizedFor (cap)) + "}", false },
        { "not named", R"({"route":"login","omitLength":true,"padTo":)" + juce::String (oversizedFor (cap)) + "}", false },
        { "exactly the cap", R"({"route":"login","omitLength":true,"padTo":)" + juce::String (cap) + "}", true },
    };

    for (const auto* encoding : tavrotest::encodings)
    {
        cases.push_back ({ "compressed, exactly the cap", tavrotest::encodedRule ("login", encoding, cap), true });
        cases.push_back ({ "compressed, a bomb", tavrotest::encodedRule ("login", encoding, tavrotest::bombBytes), false });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " " + c.rule);
        account.deleteRecursively();
        ASSERT_TRUE (service.clearFaults());
        ASSERT_TRUE (service.clearLog());
        ASSERT_GE (service.addFault (c.rule), 0);

        const tavrotest::PeakMemory peak;
        ServerLogin session (account, "pellar", service.baseUrl());
        std::optional<DownloadManager::DownloadResult> result;
        session.loginWithCredentials (service.email(), service.password(), [&] (DownloadManager::DownloadResult r) { result = std::move (r); });
        ASSERT_TRUE (tavrotest::pumpUntil ([&] { return result.has_value(); }, 120000));

        EXPECT_EQ (result->ok, c.signedIn);
        EXPECT_EQ (account.getChildFile ("credentials_pellar.json").existsAsFile(), c.signedIn);
        EXPECT_EQ (session.getCookieHeader().isNotEmpty(), c.signedIn);

        if (c.signedIn)
        {
            EXPECT_TRUE (session.getErrorText().empty()) << session.getErrorText();
            continue;
        }

        // Told as a failed request is told: the error text, for the sign-in panel.
        EXPECT_EQ (juce::String (session.getErrorText()), "Answer too large (more than 16 MB)");
        EXPECT_TRUE (result->data.isEmpty());
        if (! c.rule.contains ("\"encoding\""))
            tavrotest::expectStoppedNearCap (service, "login", cap);
        tavrotest::expectPeakNearCap (peak, cap);
    }
}
