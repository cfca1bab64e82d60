// The single-request stream and its wrappers, against the content-service emulator.
#include <Network/AnswerLimits.h>
#include <Network/CurlCommon.h>
#include <Network/CurlInputStream.h>
#include <Network/MultiplexedCurl.h>
#include <Network/TextFetch.h>
#include <core/ServiceConfig.h>
#include <core/Utilities.h>

#include "NetworkTestSupport.h"
#include "support/MessageLoop.h"
#include "support/ThreadState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

using namespace Tavro;
using tavrotest::TestService;

namespace
{
class CurlInputStreamTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (service.isValid()) << service.error(); }

    juce::URL url (const juce::String& path) const { return juce::URL (nettest::testUrl (service, path)); }

    juce::MemoryBlock readAll (const juce::String& path)
    {
        juce::MemoryBlock block;
        EXPECT_TRUE (readEntireBinaryStream (url (path), block));
        return block;
    }

    // The echo helper's answer, read to a clean end.
    static juce::var echo (CurlInputStream& stream, CurlInputStream::Listener* listener = nullptr)
    {
        if (! stream.connect (listener))
            return {};

        const auto text = stream.readEntireStreamAsString();
        EXPECT_TRUE (stream.hasFinishedCleanly());
        return juce::JSON::parse (text);
    }

    TestService service;
};
} // namespace

TEST_F (CurlInputStreamTest, GzipAnswerHasNoLengthAndReadsDecoded)
{
    CurlInputStream stream (url ("gzip"), false);
    ASSERT_TRUE (stream.connect (nullptr));

    EXPECT_EQ (stream.getStatusCode(), 200);
    EXPECT_EQ (stream.getResponseHeaders()["Content-Encoding"], "gzip");
    EXPECT_EQ (stream.getTotalLength(), -1);

    EXPECT_EQ (stream.readEntireStreamAsString(), juce::String::repeatedString ("Tavro gzip test line.\n", 1000));
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_TRUE (stream.hasFinishedCleanly());
}

TEST_F (CurlInputStreamTest, RepeatedHeadersAreJoinedWithCommas)
{
    CurlInputStream stream (url ("headers"), false);
    ASSERT_TRUE (stream.connect (nullptr));
    const auto headers = stream.getResponseHeaders();

    EXPECT_EQ (stream.getStatusCode(), 200);
    EXPECT_EQ (headers["set-cookie"], "a=1; path=/,b=2; expires=Wed, 21 Oct 2026 07:28:00 GMT; path=/,c=3");
    EXPECT_EQ (headers["SET-COOKIE"], headers["set-cookie"]);
    EXPECT_EQ (stream.readEntireStreamAsString(), "ok");
}

// An answer of many distinct header names is read whole, each name with its value: the single requests
// over HTTP/1.1 up to near the cap, the multiplexed client over HTTP/2 up to near the 128 KiB at which
// libcurl ends a header block itself.
TEST_F (CurlInputStreamTest, ManyDistinctHeaderNamesAreEachReadWithTheirValues)
{
    const auto viaStream = [] (const juce::URL& address)
    {
        CurlInputStream stream (address, false);
        const auto connected = stream.connect (nullptr);
        EXPECT_TRUE (connected) << stream.getErrorText();
        return connected ? stream.getResponseHeaders() : juce::StringPairArray();
    };
    const auto viaMultiplexed = [] (const juce::URL& address)
    {
        MultiplexedCurl client (1);
        juce::StringPairArray headers;
        client.addTransfer (address, [&headers] (MultiplexedCurl::Transfer& t)
        {
            if (t.finished && t.ok)
                headers = t.responseHeaders;
        });
        client.perform();
        return headers;
    };

    const struct
    {
        const char* what;
        int names;
        std::function<juce::StringPairArray (const juce::URL&)> fetch;
    } rows[] = {
        { "single request", 22000, viaStream },
        { "multiplexed", 10000, viaMultiplexed },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        ASSERT_TRUE (service.clearFaults());
        ASSERT_GE (service.addFault (nettest::manyHeadersRule ("bytes/10", row.names, [] (int i) { return i % 10; })), 0);

        const auto headers = row.fetch (url ("bytes/10"));
        std::map<juce::String, juce::String> read;

        for (int i = 0; i < headers.size(); ++i)
            read[headers.getAllKeys()[i].toLowerCase()] = headers.getAllValues()[i];

        int found = 0;

        for (int i = 0; i < row.names; ++i)
            found += read["m" + juce::String (i)] == juce::String (i % 10) ? 1 : 0;

        EXPECT_EQ (found, row.names);
    }
}

TEST_F (CurlInputStreamTest, OnlyTheFinalResponsesHeadersAfterRedirects)
{
    CurlInputStream stream (url ("redirect/3"), false);
    ASSERT_TRUE (stream.withNumRedirectsToFollow (5).connect (nullptr));
    const auto headers = stream.getResponseHeaders();

    EXPECT_EQ (stream.getStatusCode(), 200);
    EXPECT_EQ (headers["x-final"], "yes");
    EXPECT_FALSE (headers.containsKey ("x-hop"));
    EXPECT_FALSE (headers.containsKey ("location"));
    EXPECT_EQ (stream.readEntireStreamAsString(), "final");

    // Without redirects the first answer is the final one.
    CurlInputStream first (url ("redirect/3"), false);
    ASSERT_TRUE (first.withNumRedirectsToFollow (0).connect (nullptr));
    EXPECT_EQ (first.getStatusCode(), 302);
    EXPECT_EQ (first.getResponseHeaders()["x-hop"], "3");
}

// The header cap holds for every block of an answer together, as the multiplexed client's does: redirects
// of 90 KB of header lines each pass two at a time and fail at three, with the reason and no retry.
TEST_F (CurlInputStreamTest, TheHeaderCapHoldsForEveryBlockOfAnAnswerTogether)
{
    const auto value = juce::String::repeatedString ("v", 2000);

    const struct
    {
        const char* what;
        const char* requested;
        bool ok;
        int requests;
    } rows[] = {
        { "two redirects of 90 KB", "redirect/2", true, 3 },
        { "three redirects of 90 KB", "redirect/3", false, 3 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        ASSERT_TRUE (service.clearFaults());
        ASSERT_GE (service.addFault (nettest::manyHeadersRule ("redirect", 45, [&value] (int) { return value; })), 0);
        service.clearLog();

        CurlInputStream stream (url (row.requested), false);
        const auto connected = stream.withNumRedirectsToFollow (5).connect (nullptr);

        EXPECT_EQ (connected && stream.getStatusCode() == 200 && stream.readEntireStreamAsString() == "final", row.ok);
        EXPECT_EQ (stream.getErrorText(), row.ok ? juce::String() : answerLimits::headersTooLongText());
        EXPECT_EQ (service.requests ("test").size(), row.requests);
    }

    ASSERT_TRUE (service.clearFaults());
}

TEST_F (CurlInputStreamTest, PostSendsTheBodyAndReportsUploadProgress)
{
    juce::MemoryOutputStream lines;
    for (int i = 0; i < 200000; ++i)
        lines << "line " << i << "\n";
    const auto text = lines.toString();
    const auto size = (int) text.getNumBytesAsUTF8();

    struct Progress : CurlInputStream::Listener
    {
        bool postDataProgress (CurlInputStream&, int sent, int total) override
        {
            calls.emplace_back (sent, total);
            return true;
        }

        std::vector<std::pair<int, int>> calls;
    } progress;

    CurlInputStream post (url ("echo").withPOSTData (text), true);
    auto answer = echo (post, &progress);
    ASSERT_TRUE (answer.isObject());
    EXPECT_EQ (answer["method"].toString(), "POST");
    EXPECT_EQ ((int) answer["bodyLength"], size);
    const juce::MemoryBlock sent (text.toRawUTF8(), (size_t) size);
    EXPECT_EQ ((juce::int64) answer["bodyCrc32c"], (juce::int64) crc32cOfBlock (sent));
    EXPECT_EQ (answer["headers"]["content-type"].toString(), "application/x-www-form-urlencoded");

    ASSERT_GE (progress.calls.size(), 2u);
    for (size_t i = 1; i < progress.calls.size(); ++i)
        EXPECT_GT (progress.calls[i].first, progress.calls[i - 1].first);
    EXPECT_EQ (progress.calls.back(), std::make_pair (size, size));

    // Parameters of a POST go into the body, not the address.
    CurlInputStream formPost (url ("echo").withParameter ("a", "1").withParameter ("b", "x y"), true);
    auto form = echo (formPost);
    EXPECT_EQ (form["body"].toString(), "a=1&b=x%20y");
    EXPECT_EQ (form["query"].getDynamicObject()->getProperties().size(), 0);
}

TEST_F (CurlInputStreamTest, ListenerAnsweringFalseAbortsThePost)
{
    struct Refuse : CurlInputStream::Listener
    {
        bool postDataProgress (CurlInputStream&, int, int) override { return false; }
    } refuse;

    CurlInputStream stream (url ("echo").withPOSTData ("body"), true);
    const bool connected = stream.connect (&refuse);
    EXPECT_FALSE (connected && stream.isTransferClean());
}

TEST_F (CurlInputStreamTest, SendsTheCurlUserAgentExtraHeadersAndACustomVerb)
{
    CurlInputStream stream (url ("echo"), false);
    stream.withExtraHeaders ("X-One: 1\r\nX-Two: 2").withCustomRequestCommand ("PUT");
    auto answer = echo (stream);
    ASSERT_TRUE (answer.isObject());

    EXPECT_EQ (answer["method"].toString(), "PUT");
    EXPECT_EQ (answer["headers"]["user-agent"].toString(), "curl/" + curlcommon::libcurlVersion());
    EXPECT_EQ (answer["headers"]["x-one"].toString(), "1");
    EXPECT_EQ (answer["headers"]["x-two"].toString(), "2");
    EXPECT_EQ (answer["protocol"].toString(), "http/1.1");
}

// Extra headers are cut into their lines in one pass: a line of half a megabyte (a cookie nobody refused)
// goes out and the request ends, refused by the emulator's own limit (its 431, or the connection it
// closes while the line is still being sent); cut a character at a time it took hours.
TEST_F (CurlInputStreamTest, AHeaderLineOfHalfAMegabyteGoesOutAndTheRequestEnds)
{
    CurlInputStream stream (url ("echo"), false);
    stream.withExtraHeaders ("X-Big: " + juce::String::repeatedString ("a", 512 * 1024) + "\r\nX-After: 1");

    ASSERT_TRUE (stream.connect (nullptr));
    stream.readEntireStreamAsString();
    EXPECT_TRUE (stream.getStatusCode() == 431 || ! stream.isTransferClean()) << stream.getStatusCode();
    EXPECT_TRUE (stream.isExhausted());
}

TEST_F (CurlInputStreamTest, HttpErrorsAreNoFailureAndKeepTheirBody)
{
    CurlInputStream stream (url ("status/404?body=gone"), false);
    ASSERT_TRUE (stream.connect (nullptr));
    EXPECT_EQ (stream.getStatusCode(), 404);
    EXPECT_EQ (stream.readEntireStreamAsString(), "gone");
    EXPECT_TRUE (stream.hasFinishedCleanly());
}

TEST_F (CurlInputStreamTest, SetPositionPassesOverBytesForwardOnly)
{
    const auto whole = readAll ("bytes/300000?seed=5");
    ASSERT_EQ (whole.getSize(), 300000u);

    CurlInputStream stream (url ("bytes/300000?seed=5"), false);
    EXPECT_FALSE (stream.setPosition (100)); // skipping never starts a request
    ASSERT_TRUE (stream.connect (nullptr));
    EXPECT_EQ (stream.getTotalLength(), 300000);

    char head[10];
    ASSERT_EQ (stream.read (head, 10), 10);
    EXPECT_EQ (std::memcmp (head, whole.getData(), 10), 0);

    EXPECT_FALSE (stream.setPosition (5));
    EXPECT_TRUE (stream.setPosition (10));
    EXPECT_TRUE (stream.setPosition (200000));
    EXPECT_EQ (stream.getPosition(), 200000);

    juce::MemoryBlock rest;
    stream.readIntoMemoryBlock (rest);
    ASSERT_EQ (rest.getSize(), 100000u);
    EXPECT_EQ (std::memcmp (rest.getData(), static_cast<const char*> (whole.getData()) + 200000, 100000), 0);
}

TEST_F (CurlInputStreamTest, SkipDistancesBeyondFourGigabytesAreNotTruncated)
{
    CurlInputStream stream (url ("bytes/300000?seed=5"), false);
    ASSERT_TRUE (stream.connect (nullptr));

    // 2^32 + 10 taken as 32 bits would be a skip of 10 bytes that succeeds.
    EXPECT_FALSE (stream.setPosition ((juce::int64 (1) << 32) + 10));
    EXPECT_EQ (stream.getPosition(), 300000);
    EXPECT_TRUE (stream.isExhausted());
}

TEST_F (CurlInputStreamTest, ACutOffBodyEndsTheReadAndReportsTheFailure)
{
    ASSERT_GE (service.addFault (R"({"route":"test","path":"bytes","truncateAfter":100000})"), 0);

    CurlInputStream stream (url ("bytes/500000"), false);
    ASSERT_TRUE (stream.connect (nullptr));
    EXPECT_EQ (stream.getTotalLength(), 500000);

    juce::MemoryBlock block;
    stream.readIntoMemoryBlock (block);
    EXPECT_LE (block.getSize(), 100000u);
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_FALSE (stream.isTransferClean());
    EXPECT_FALSE (stream.hasFinishedCleanly());
    EXPECT_TRUE (stream.getErrorText().isNotEmpty());

    // A reset before the body: no clean transfer at all.
    ASSERT_GE (service.addFault (R"({"route":"test","path":"text","reset":true})"), 0);
    CurlInputStream reset (url ("text?text=x"), false);
    const bool connected = reset.connect (nullptr);
    EXPECT_FALSE (connected && reset.isTransferClean());
}

TEST_F (CurlInputStreamTest, FileUrlsAreRefusedByTheStreamAndBothReaders)
{
    // An address can come from the service; a file on disk is never read through one.
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("stream", ".txt");
    ASSERT_TRUE (file.replaceWithText ("local text"));
    const auto fileUrl = juce::URL (file);

    CurlInputStream stream (fileUrl, false);
    const bool connected = stream.connect (nullptr);
    EXPECT_FALSE (connected && stream.isTransferClean());
    juce::MemoryBlock block ("x", 1);
    EXPECT_FALSE (readEntireBinaryStream (fileUrl, block));
    EXPECT_EQ (block.toString(), "x");
    EXPECT_EQ (readEntireTextStream (fileUrl), "");

    // The program reads its own files by path.
    juce::MemoryBlock local;
    EXPECT_TRUE (file.loadFileAsData (local));
    EXPECT_EQ (local.toString(), "local text");
    EXPECT_TRUE (file.deleteFile());
}

namespace
{
struct WholeBodyCase
{
    const char* name;
    const char* path;  // below /_test/; empty: a file address
    const char* fault; // a rule for the path, or null
    bool succeeds;
};

const WholeBodyCase wholeBodyCases[] = {
    { "complete 200", "bytes/500001?seed=2", nullptr, true },
    { "cut short, full length named", "bytes/500001?seed=2", R"({"route":"test","path":"bytes","truncateAfter":100000})", false },
    { "cut at half, full length named", "bytes/500001?seed=2", R"({"route":"test","path":"bytes","truncateAfter":250000})", false },
    { "cut short, no length named", "bytes/500001?seed=2", R"({"route":"test","path":"bytes","truncateAfter":100000,"omitLength":true})", false },
    { "404 page", "status/404?body=gone", nullptr, false },
    { "500 page", "bytes/500001?seed=2", R"({"route":"test","path":"bytes","status":500,"body":"broken"})", false },
    { "file address", "", nullptr, false },
};
} // namespace

TEST_F (CurlInputStreamTest, WholeBodyReadsSucceedOnlyForACompleteOkAnswer)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("body", ".bin");
    ASSERT_TRUE (file.replaceWithText ("local bytes"));

    for (const auto& c : wholeBodyCases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service.clearFaults());
        if (c.fault != nullptr)
        {
            ASSERT_GE (service.addFault (c.fault), 0); // for every request, so both readers see it
        }

        const auto address = juce::String (c.path).isEmpty() ? juce::URL (file) : url (c.path);

        juce::MemoryBlock block ("x", 1);
        EXPECT_EQ (readEntireBinaryStream (address, block), c.succeeds);
        EXPECT_EQ (block.getSize(), c.succeeds ? 500002u : 1u) << "a failed read leaves the block as it was";

        // Random bytes are no UTF-8 text: they read as none.
        EXPECT_EQ (readEntireTextStream (address), juce::String());
    }
    file.deleteFile();
}

TEST_F (CurlInputStreamTest, ACertificateThatDoesNotVerifyIsRefused)
{
    ASSERT_GT (service.untrustedPort(), 0);
    CurlInputStream untrusted (juce::URL (nettest::untrustedUrl (service, "text?text=x")), false);
    const bool connected = untrusted.connect (nullptr);
    EXPECT_FALSE (connected && untrusted.isTransferClean());
    EXPECT_EQ (untrusted.getStatusCode(), 0);

    // The emulator's own certificate without its CA: the system's store does not know it.
    auto config = getServiceConfig();
    ServiceConfig systemStore = config;
    systemStore.caFile = juce::File();
    Tavro::testing::setServiceConfigForTesting (systemStore);
    EXPECT_EQ (readEntireTextStream (url ("text?text=x")), "");
    Tavro::testing::setServiceConfigForTesting (config);

    EXPECT_EQ (readEntireTextStream (url ("text?text=x")), "x");
}

TEST_F (CurlInputStreamTest, PlainHttpIsRefusedDirectlyAndAfterARedirect)
{
    ASSERT_GT (service.plainHttpPort(), 0);
    const auto plain = nettest::plainHttpUrl (service, "final");

    CurlInputStream direct (juce::URL (plain), false);
    const bool connectedDirectly = direct.connect (nullptr);
    EXPECT_FALSE (connectedDirectly && direct.isTransferClean());

    CurlInputStream redirected (url ("redirect").withParameter ("to", plain), false);
    const bool connected = redirected.withNumRedirectsToFollow (5).connect (nullptr);
    EXPECT_FALSE (connected && redirected.isTransferClean());
    EXPECT_EQ (readEntireTextStream (url ("redirect").withParameter ("to", plain)), "");

    for (auto& entry : service.requests())
        EXPECT_NE (entry["scheme"].toString(), "http") << entry["path"].toString();
}

TEST_F (CurlInputStreamTest, CancelFromAnotherThreadEndsAWaitingRead)
{
    // The body stops after 1000 bytes and the connection stays open: only the cancel can end the read.
    ASSERT_GE (service.addFault (R"({"route":"test","path":"bytes","stallAfter":1000})"), 0);

    CurlInputStream stream (url ("bytes/100000"), false);
    ASSERT_TRUE (stream.connect (nullptr));

    // Small reads, so that the reader shows when all the bytes before the stall are in.
    std::atomic<int> received { 0 };
    std::atomic<pid_t> readerThread { 0 };
    auto reader = std::async (std::launch::async, [&stream, &received, &readerThread]
    {
        readerThread = tavrotest::currentThreadId();
        char buffer[100];
        int total = 0;
        for (int n; (n = stream.read (buffer, (int) sizeof (buffer))) > 0;)
            received = (total += n);
        return total;
    });

    // The reader has every byte before the stall and waits on the stalled socket: cut the request from
    // here while it waits. Nothing but the cancel can end that wait before the stream's own low-speed
    // limit, which would end it with a time-out failure.
    const bool waiting = tavrotest::waitUntil ([&] { return received == 1000 && tavrotest::isBlockedInPoll (readerThread); });
    EXPECT_TRUE (waiting) << "the reader never waited on the stalled socket (" << received << " bytes)";
    EXPECT_EQ (reader.wait_for (std::chrono::seconds (0)), std::future_status::timeout) << "the read ended by itself";
    stream.cancel();

    ASSERT_EQ (reader.wait_for (std::chrono::seconds (60)), std::future_status::ready);
    EXPECT_EQ (reader.get(), 1000);
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_FALSE (stream.isTransferClean());
    const auto error = stream.getErrorText();
    EXPECT_TRUE (error.isEmpty()) << "ended by a failure, not by the cancel: " << error;
}

//==============================================================================
// The whole-answer read that a worker behind a busy panel runs, and that "Cancel" or a window that
// goes must be able to end.
TEST_F (CurlInputStreamTest, TextFetchCancelEndsARunningReadAtOnceAndEveryLaterOneBeforeItIsSent)
{
    // 100,000 bytes at 1,000 a second: well above the low-speed limit, so within the bound below
    // only the cancel can end the read.
    ASSERT_GE (service.addFault (R"({"route":"test","path":"bytes","throttle":1000})"), 0);
    const nettest::LogWatch log;
    TextFetch fetch (30000);

    auto reader = std::async (std::launch::async, [&] { return fetch.readText (url ("bytes/100000"), false); });
    ASSERT_TRUE (tavrotest::pumpUntil ([&] { return service.requests ("test").size() == 1; }, 60000));

    fetch.cancel();
    ASSERT_EQ (reader.wait_for (std::chrono::seconds (60)), std::future_status::ready) << "the cancel did not end the read";
    EXPECT_EQ (reader.get(), "");
    EXPECT_TRUE (log.errors().isEmpty()) << "a cancel is no failure: " << log.errors().joinIntoString ("\n");
    EXPECT_TRUE (fetch.isCancelled());

    juce::MemoryBlock block ("x", 1);
    EXPECT_FALSE (fetch.readBody (url ("text?text=x"), false, block));
    EXPECT_EQ (fetch.readText (url ("text?text=x"), true), "");
    EXPECT_EQ (block.getSize(), 1u);
    EXPECT_EQ (service.requests ("test").size(), 1) << "nothing is sent after the cancel";
}

TEST_F (CurlInputStreamTest, TextFetchGivesUpOnAHostThatNeverAnswersAtItsConnectTimeOut)
{
    // The kernel completes the connection to a listener that never accepts; the TLS handshake
    // never gets an answer.
    juce::StreamingSocket silent;
    ASSERT_TRUE (silent.createListener (0, "127.0.0.1"));
    const juce::URL address ("https://127.0.0.1:" + juce::String (silent.getBoundPort()) + "/version/");

    TextFetch fetch (2000);
    auto reader = std::async (std::launch::async, [&] { return fetch.readText (address, true); });
    const auto inTime = reader.wait_for (std::chrono::seconds (60)) == std::future_status::ready;
    fetch.cancel(); // ends it anyway, so that a failure here does not hang the test
    EXPECT_TRUE (inTime) << "still waiting for the host";
    EXPECT_EQ (reader.get(), "");
}

TEST_F (CurlInputStreamTest, TextFetchSendsAPostsParametersAsFormDataAndReadsTheAnswerAsText)
{
    TextFetch fetch (30000);
    const auto answer = juce::JSON::parse (fetch.readText (url ("echo").withParameter ("family", "vintrel").withParameter ("version", "1.2.0"), true));

    ASSERT_TRUE (answer.isObject());
    EXPECT_EQ (answer["method"].toString(), "POST");
    EXPECT_EQ (answer["body"].toString(), "family=vintrel&version=1.2.0");
    EXPECT_EQ (answer["query"].getDynamicObject()->getProperties().size(), 0);

    // A text with characters beyond ASCII comes back as it was sent.
    const auto text = juce::String (juce::CharPointer_UTF8 ("## 1.2.0 \xe2\x80\x94 Gr\xc3\xbc\xc3\x9f" "e"));
    EXPECT_EQ (fetch.readText (url ("text").withParameter ("text", text), false), text);
}
