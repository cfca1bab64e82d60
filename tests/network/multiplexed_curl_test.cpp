// The multiplexed HTTP/2 client, against the content-service emulator.
#include <Network/AnswerLimits.h>
#include <Network/CurlCommon.h>
#include <Network/MultiplexedCurl.h>

#include "NetworkTestSupport.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

using namespace Tavro;
using tavrotest::TestService;
using Transfer = MultiplexedCurl::Transfer;

namespace
{
// What one transfer's callback saw.
struct Record
{
    // Counts every callback call, whether or not the transfer has finished.
    int calls = 0;
    // Number of calls made with finished set. Each test expects one for a transfer that ran to its
    // end and zero for one dropped by a cancel.
    int finals = 0;
    int restarts = 0; // calls with an emptied body before the end (a retry)
    // ok, status, attempts, bytes, error and body are copied only from the finished call, so they
    // hold the last state the client reported.
    bool ok = false;
    int status = 0;
    int attempts = 0;
    juce::int64 bytes = 0;
    juce::String error;
    std::vector<char> body;
};

// Each test gets its own emulator, and SetUp stops the test with the emulator's error text if it
// did not start.
class MultiplexedCurlTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (service.isValid()) << service.error(); }

    // Builds an address on the emulator from a path with its query, such as "bytes/50000?seed=1".
    juce::URL url (const juce::String& path) const { return juce::URL (nettest::testUrl (service, path)); }

    // Returns a callback that fills r. The lambda holds r by reference, so r must outlive every
    // perform() call of the client it is given to.
    std::function<void (Transfer&)> recordInto (Record& r)
    {
        return [&r] (Transfer& t)
        {
            ++r.calls;
            // A call that is not final, with no bytes counted and an empty body, is counted as the
            // client starting the transfer over. The retry tests compare this count against the
            // number of tries they forced.
            if (! t.finished && t.bytesReceived == 0 && t.body.empty())
                ++r.restarts;
            if (t.finished)
            {
                ++r.finals;
                r.ok = t.ok;
                r.status = t.httpStatus;
                r.attempts = t.attempts;
                r.bytes = t.bytesReceived;
                r.error = t.error;
                r.body = t.body;
            }
        };
    }

    // Fetches path through a separate one-stream client. Every caller runs this before adding
    // faults, so the bytes are the ones a faulted transfer must end up with.
    juce::MemoryBlock reference (const juce::String& path)
    {
        MultiplexedCurl client (1);
        Record r;
        client.addTransfer (url (path), recordInto (r));
        client.perform();
        EXPECT_TRUE (r.ok);
        // Copies the body into a MemoryBlock so it can be compared with sameBytes.
        return { r.body.data(), r.body.size() };
    }

    TestService service;
};

// True only when the sizes match and every byte is equal. memcmp with a size of zero compares
// nothing, so two empty buffers match.
bool sameBytes (const std::vector<char>& body, const juce::MemoryBlock& expected)
{
    return body.size() == expected.getSize() && std::memcmp (body.data(), expected.getData(), body.size()) == 0;
}
} // namespace

TEST_F (MultiplexedCurlTest, EightTransfersShareOneConnectionAndNeverExceedEightStreams)
{
    // The bodies start late, so all eight streams are open at once.
    ASSERT_GE (service.addFault (R"({"route":"test","path":"bytes","bodyDelayMs":300})"), 0);

    // Eight streams are allowed and eight transfers are queued, so all of them can be in flight on
    // one connection at once.
    MultiplexedCurl client (8);
    client.userAgent = "pellar/3.1.2";
    std::vector<Record> records (8);
    // The seed makes each path distinct, so the emulator logs eight separate requests.
    for (int i = 0; i < 8; ++i)
        client.addTransfer (url ("bytes/50000?seed=" + juce::String (i + 1)), recordInto (records[(size_t) i]));

    EXPECT_TRUE (client.perform());

    for (auto& r : records)
    {
        EXPECT_EQ (r.finals, 1);
        EXPECT_TRUE (r.ok);
        EXPECT_EQ (r.bytes, 50000);
    }

    // The emulator's log lists each request with its protocol and connection, and each connection
    // with a maxStreams figure that is checked against the client's limit.
    const auto log = service.requestLog();
    const auto* entries = log["entries"].getArray();
    ASSERT_EQ (entries->size(), 8);
    for (auto& e : *entries)
    {
        EXPECT_EQ (e["protocol"].toString(), "h2");
        // Every request must name the same connection as the first, so all eight were carried on
        // one multiplexed connection.
        EXPECT_EQ (e["connection"], (*entries)[0]["connection"]);
        EXPECT_EQ (e["headers"]["user-agent"].toString(), "pellar/3.1.2");
    }

    const auto* connections = log["connections"].getArray();
    ASSERT_EQ (connections->size(), 1);
    // At most eight streams and more than one: the transfers really overlapped rather than running
    // one after another.
    EXPECT_LE ((int) (*connections)[0]["maxStreams"], 8);
    EXPECT_GT ((int) (*connections)[0]["maxStreams"], 1);
}

TEST_F (MultiplexedCurlTest, AHundredQueuedWithThirtyStreamsAllCompleteNeverMoreThanThirtyInFlight)
{
    // A 50 ms body delay keeps transfers open long enough for the stream limit to matter.
    ASSERT_GE (service.addFault (R"({"route":"test","path":"bytes","bodyDelayMs":50})"), 0);

    MultiplexedCurl client (30);
    std::vector<Record> records (100);
    int inFlight = 0, maxInFlight = 0;

    for (int i = 0; i < 100; ++i)
    {
        auto record = recordInto (records[(size_t) i]);
        // The wrapper marks a transfer started at its first call that is not final and ends it at
        // its final call. With 100 queued and 30 allowed, the peak must stay at 30 or below.
        client.addTransfer (url ("bytes/" + juce::String (1000 + i)), [&, record, started = false] (Transfer& t) mutable
        {
            if (! started && ! t.finished)
            {
                started = true;
                maxInFlight = std::max (maxInFlight, ++inFlight);
            }
            // A transfer whose only call is the final one was never counted, so it is not
            // subtracted either, and inFlight never drops below the true value.
            if (t.finished && started)
                --inFlight;
            record (t);
        });
    }

    EXPECT_TRUE (client.perform());

    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ (records[(size_t) i].finals, 1) << i;
        EXPECT_TRUE (records[(size_t) i].ok) << i;
        // The sizes run from 1000 to 1099, so a callback mixed up with another transfer would fail
        // this check.
        EXPECT_EQ (records[(size_t) i].bytes, 1000 + i) << i;
    }
    EXPECT_LE (maxInFlight, 30);

    const auto log = service.requestLog();
    EXPECT_EQ (log["entries"].size(), 100);
    for (auto& c : *log["connections"].getArray())
        EXPECT_LE ((int) c["maxStreams"], 30);
}

TEST_F (MultiplexedCurlTest, A404EndsAtOnceWhenTheHookSaysSoAndIsRetriedOtherwise)
{
    nettest::LogWatch log;
    std::vector<int> asked;

    MultiplexedCurl withHook (4);
    // A hook that returns true ends the transfer at once on that status. The hook also records
    // each status it is asked about.
    withHook.onHttpError = [&asked] (int status) { asked.push_back (status); return true; };
    Record once;
    withHook.addTransfer (url ("status/404?body=gone"), recordInto (once));
    withHook.perform();

    EXPECT_EQ (once.finals, 1);
    EXPECT_FALSE (once.ok);
    EXPECT_EQ (once.status, 404);
    EXPECT_EQ (once.attempts, 1);
    // The error text names the status. The body text of the page does not become the error.
    EXPECT_EQ (once.error, "HTTP Error 404");
    EXPECT_EQ (asked, std::vector<int> { 404 });
    // Only one request reached the service, so no retry happened.
    EXPECT_EQ (service.requests ("test").size(), 1);

    // Clears the request log so the second client's count starts at zero.
    service.clearLog();
    MultiplexedCurl withoutHook (4);
    // No hook is set here, so the 404 is retried until all three attempts are used.
    withoutHook.maxAttempts = 3;
    Record retried;
    withoutHook.addTransfer (url ("status/404?secret=1"), recordInto (retried));
    withoutHook.perform();

    EXPECT_EQ (retried.finals, 1);
    EXPECT_FALSE (retried.ok);
    EXPECT_EQ (retried.attempts, 3);
    // Three attempts give two restarts, one before each retry.
    EXPECT_EQ (retried.restarts, 2);
    EXPECT_EQ (service.requests ("test").size(), 3);

    // The log watch began before both clients ran, so it holds one line for the hooked try and
    // three for the retried ones: four in all.
    const auto lines = log.errors();
    EXPECT_EQ (lines.size(), 4);
    for (auto& line : lines)
    {
        EXPECT_TRUE (line.startsWith ("Download failed: HTTP 404 ")) << line;
        // No logged line contains a question mark, so query parameters of the address stay out of
        // the log.
        EXPECT_FALSE (line.contains ("?")) << line;
    }
}

TEST_F (MultiplexedCurlTest, ResetsAndCutOffBodiesAreRetriedUntilTheWholeBodyArrives)
{
    const auto whole = reference ("bytes/400000?seed=3");
    ASSERT_EQ (whole.getSize(), 400000u);
    const auto wholeOther = reference ("bytes/400001?seed=4");
    service.clearLog();

    // The first path is reset twice and the second is cut once after 100000 bytes. maxAttempts of
    // 5 leaves room for both to recover.
    ASSERT_GE (service.addFault (R"({"route":"test","path":"bytes/400000","reset":true,"times":2})"), 0);
    ASSERT_GE (service.addFault (R"({"route":"test","path":"bytes/400001","truncateAfter":100000,"times":1})"), 0);

    std::vector<int> asked;
    MultiplexedCurl client (8);
    client.maxAttempts = 5;
    // The hook records any status it is asked about. These faults carry no HTTP status, so it must
    // stay unasked.
    client.onHttpError = [&asked] (int status) { asked.push_back (status); return true; };

    Record reset, cut;
    client.addTransfer (url ("bytes/400000?seed=3"), recordInto (reset));
    client.addTransfer (url ("bytes/400001?seed=4"), recordInto (cut));
    client.perform();

    EXPECT_TRUE (reset.ok);
    EXPECT_EQ (reset.attempts, 2);
    EXPECT_EQ (reset.restarts, 2);
    // Whatever the number of tries, the final body must equal the reference byte for byte, so no
    // bytes of a broken try are kept.
    EXPECT_TRUE (sameBytes (reset.body, whole));

    EXPECT_TRUE (cut.ok);
    EXPECT_EQ (cut.attempts, 1);
    EXPECT_EQ (cut.restarts, 1);
    EXPECT_TRUE (sameBytes (cut.body, wholeOther));

    EXPECT_TRUE (asked.empty()); // no HTTP status, no question
    EXPECT_TRUE (client.getLastError().isNotEmpty());
    EXPECT_TRUE (client.getLastError().isEmpty());
}

TEST_F (MultiplexedCurlTest, AConnectionFailureIsRetriedWithoutAskingTheHook)
{
    MultiplexedCurl client (2);
    client.maxAttempts = 3;
    bool asked = false;
    client.onHttpError = [&asked] (int) { asked = true; return true; };

    Record r;
    // Nothing listens on this port, so the transfer fails to connect with no HTTP status and
    // status stays 0.
    client.addTransfer (juce::URL ("https://127.0.0.1:" + juce::String (nettest::closedPort()) + "/x"), recordInto (r));
    client.perform();

    EXPECT_EQ (r.finals, 1);
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.status, 0);
    // All three attempts are used, yet the hook is never asked, because no status ever arrived.
    EXPECT_EQ (r.attempts, 3);
    EXPECT_FALSE (asked);
    EXPECT_TRUE (r.error.isNotEmpty());
}

TEST_F (MultiplexedCurlTest, ASinkTakesTheBodyAndAFailedWriteIsNotRetried)
{
    const auto whole = reference ("bytes/300000?seed=9");

    MultiplexedCurl client (4);
    std::vector<char> sunk;
    Record streamed, refused;
    // The fourth argument is a sink that receives the body in pieces instead of Transfer::body.
    // Returning true keeps the transfer going.
    client.addTransfer (url ("bytes/300000?seed=9"), recordInto (streamed), {}, [&sunk] (Transfer&, const char* data, size_t size)
    {
        sunk.insert (sunk.end(), data, data + size);
        return true;
    });
    // This sink returns false, which fails the write. The transfer must end after one attempt with
    // one final call.
    client.addTransfer (url ("bytes/300000?seed=10"), recordInto (refused), {}, [] (Transfer&, const char*, size_t) { return false; });
    client.perform();

    EXPECT_TRUE (streamed.ok);
    // With a sink, the body in the final call stays empty while bytesReceived still counts all
    // 300000 bytes.
    EXPECT_TRUE (streamed.body.empty());
    EXPECT_EQ (streamed.bytes, 300000);
    EXPECT_TRUE (sameBytes (sunk, whole));

    EXPECT_FALSE (refused.ok);
    EXPECT_EQ (refused.attempts, 1);
    EXPECT_EQ (refused.finals, 1);
}

TEST_F (MultiplexedCurlTest, ACancelTakesEffectWithinOnePass)
{
    // Eight bodies stall; two more are quick and may finish before the cancel.
    ASSERT_GE (service.addFault (R"({"route":"test","path":"bytes/200000","stallAfter":1000})"), 0);

    // Ten streams, so the eight stalled transfers and the two quick ones can all be in flight
    // together.
    MultiplexedCurl client (10);
    std::vector<Record> stalled (8), quick (2);
    for (auto& r : stalled)
        client.addTransfer (url ("bytes/200000"), recordInto (r));
    for (auto& r : quick)
        client.addTransfer (url ("text?text=quick"), recordInto (r));

    // Cancel once every stalled body has started and the quick ones are done; after that the hook
    // must not be asked again.
    int asked = 0, askedAfterCancel = 0;
    bool cancelled = false;
    // perform() asks shouldCancel as it runs. This hook turns true once every stalled record has
    // had a call and every quick one has finished, and it stays true after that.
    client.shouldCancel = [&]
    {
        if (cancelled)
            ++askedAfterCancel;
        ++asked;
        cancelled = cancelled
                 || (std::all_of (stalled.begin(), stalled.end(), [] (auto& r) { return r.calls > 0; })
                     && std::all_of (quick.begin(), quick.end(), [] (auto& r) { return r.finals == 1; }));
        return cancelled;
    };
    client.perform();

    EXPECT_TRUE (cancelled);
    // Once the hook has returned true, perform() must not call it again.
    EXPECT_EQ (askedAfterCancel, 0);
    for (auto& r : stalled)
        EXPECT_EQ (r.finals, 0); // deleted without a final call
    for (auto& r : quick)
        EXPECT_EQ (r.finals, 1);

    // The client runs the next batch.
    Record next;
    // Clearing the hook and adding a new transfer shows the same client is usable after a
    // cancelled perform().
    client.shouldCancel = nullptr;
    client.addTransfer (url ("text?text=next"), recordInto (next));
    client.perform();
    EXPECT_TRUE (next.ok);
}

TEST_F (MultiplexedCurlTest, AWakeUpFromAnotherThreadEndsTheWaitForTheCancel)
{
    ASSERT_GE (service.addFault (R"({"route":"test","path":"bytes","stallAfter":1000})"), 0);

    MultiplexedCurl client (2);
    Record r;
    client.addTransfer (url ("bytes/100000"), recordInto (r));

    std::atomic<bool> stop { false };
    // The flag is atomic because the canceller thread sets it while perform() reads it through the
    // hook on this thread.
    client.shouldCancel = [&stop] { return stop.load(); };

    std::atomic<bool> stalled { false };
    // The canceller polls the emulator until the first request has sent at least 1000 bytes,
    // giving up after 120000 ms. It then sets the flag and wakes the client either way, so the
    // test cannot hang.
    std::thread canceller ([&]
    {
        // Once the stalled body has begun, ask for the stop and wake the waiting client (also when it
        // never begins, so that the client ends and the test fails instead of hanging).
        stalled = tavrotest::waitUntil ([&]
        {
            const auto requests = service.requests ("test");
            return requests.size() > 0 && (int) requests[0]["bytesSent"] >= 1000;
        }, 120000, 20);
        stop = true;
        // wakeUp ends the client's wait on the stalled connection, so the client asks shouldCancel
        // without further network activity.
        client.wakeUp();
    });

    client.perform();
    canceller.join();
    EXPECT_TRUE (stalled) << "the stalled body never began";
    // A cancelled transfer gets no final call.
    EXPECT_EQ (r.finals, 0);
}

TEST_F (MultiplexedCurlTest, SpeedIsReportedAndEndsAtZero)
{
    MultiplexedCurl client (4);
    std::vector<double> speeds;
    // onSpeed receives a bytes-per-second figure during perform().
    client.onSpeed = [&speeds] (double bytesPerSecond) { speeds.push_back (bytesPerSecond); };

    Record a, b;
    client.addTransfer (url ("bytes/2000000?seed=1"), recordInto (a));
    client.addTransfer (url ("bytes/2000000?seed=2"), recordInto (b));
    client.perform();

    EXPECT_TRUE (a.ok && b.ok);
    ASSERT_FALSE (speeds.empty());
    // The last report is exactly zero once the transfers are done, and no report is negative.
    EXPECT_EQ (speeds.back(), 0.0);
    EXPECT_TRUE (std::all_of (speeds.begin(), speeds.end(), [] (double s) { return s >= 0.0; }));
}

// Header bytes are not UTF-8 text: one past ASCII is read as the byte it is, never through a UTF-8
// decoder (which would read past it).
TEST_F (MultiplexedCurlTest, AHeaderValuePastAsciiIsReadByteForByte)
{
    // The fault adds a header whose value has a character past ASCII. The expected value below is
    // that same text built from its UTF-8 bytes.
    ASSERT_GE (service.addFault (R"({"route":"test","path":"bytes/100","headers":{"x-odd":"caf\u00e9"}})"), 0);

    MultiplexedCurl client (1);
    Record r;
    juce::StringPairArray headers;
    // The recording callback is moved into the capture, so r is still filled. The headers are
    // copied only from the final call.
    client.addTransfer (url ("bytes/100"), [&r, &headers, record = recordInto (r)] (Transfer& t)
    {
        record (t);

        if (t.finished)
            headers = t.responseHeaders;
    });
    client.perform();

    EXPECT_TRUE (r.ok);
    EXPECT_EQ (headers["x-odd"], juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9")));
}

TEST_F (MultiplexedCurlTest, AnEmptyBatchReturnsAtOnce)
{
    MultiplexedCurl client (4);
    int asked = 0;
    // With no transfers queued, perform() returns true without ever calling shouldCancel.
    client.shouldCancel = [&asked] { ++asked; return false; };
    EXPECT_TRUE (client.perform());
    EXPECT_EQ (asked, 0);
}

TEST_F (MultiplexedCurlTest, UntrustedCertificatesAndPlainHttpRedirectsAreRefused)
{
    MultiplexedCurl client (4);
    // One attempt, so each refusal fails straight away instead of being retried.
    client.maxAttempts = 1;
    Record untrusted, redirected, plain;
    client.addTransfer (juce::URL (nettest::untrustedUrl (service, "text?text=x")), recordInto (untrusted));
    // Three refusals: an https address with an untrusted certificate, an https redirect that
    // points to plain http, and a plain http address given directly.
    client.addTransfer (url ("redirect").withParameter ("to", nettest::plainHttpUrl (service, "final")), recordInto (redirected));
    client.addTransfer (juce::URL (nettest::plainHttpUrl (service, "final")), recordInto (plain));
    client.perform();

    for (auto* r : { &untrusted, &redirected, &plain })
    {
        EXPECT_EQ (r->finals, 1);
        EXPECT_FALSE (r->ok);
        EXPECT_TRUE (r->error.isNotEmpty());
        EXPECT_TRUE (r->body.empty());
    }

    // No request in the log used plain http, so neither the redirect nor the direct address was
    // followed over it.
    for (auto& entry : service.requests())
        EXPECT_NE (entry["scheme"].toString(), "http") << entry["path"].toString();
}

TEST_F (MultiplexedCurlTest, TheDefaultUserAgentNamesLibcurl)
{
    MultiplexedCurl client (1);
    Record r;
    // The third argument holds extra request headers, one per line.
    client.addTransfer (url ("echo"), recordInto (r), "X-Extra: yes\nX-Other: 2");
    client.perform();
    ASSERT_TRUE (r.ok);

    const auto answer = juce::JSON::parse (juce::String::fromUTF8 (r.body.data(), (int) r.body.size()));
    // Without userAgent set, the client sends "curl/" followed by the libcurl version.
    EXPECT_EQ (answer["headers"]["user-agent"].toString(), "curl/" + curlcommon::libcurlVersion());
    EXPECT_EQ (answer["headers"]["x-extra"].toString(), "yes");
    EXPECT_EQ (answer["headers"]["x-other"].toString(), "2");
    EXPECT_EQ (answer["protocol"].toString(), "h2");
}

// A streaming sink must know the status before it stores anything, and must hear clearly when a retry
// starts the body again: error pages and failed tries would otherwise end up in the stored file.
TEST_F (MultiplexedCurlTest, ASinkSeesTheStatusFirstAndARetryIsAnnounced)
{
    // The reference body is fetched before the fault, which cuts the next request for this path
    // once, after 50000 bytes.
    const auto whole = reference ("bytes/200000?seed=5");
    ASSERT_GE (service.addFault (R"({"route":"test","path":"bytes/200000","truncateAfter":50000,"times":1})"), 0);

    MultiplexedCurl client (4);
    client.maxAttempts = 3;

    // Seen is filled by both the sink and the callback of one transfer.
    struct Seen
    {
        std::vector<int> statuses;      // the status of every sink call
        std::vector<char> kept;         // what a sink keeping only 200 bodies holds at the end
        int restarts = 0;
        bool ok = false;
    };

    // keepOnly200 stores bytes only while the status is 200, as a sink writing a file would. Every
    // call records the status it saw.
    const auto keepOnly200 = [] (Seen& seen)
    {
        return [&seen] (Transfer& t, const char* data, size_t size)
        {
            seen.statuses.push_back (t.httpStatus);
            if (t.httpStatus == 200)
                seen.kept.insert (seen.kept.end(), data, data + size);
            return true;
        };
    };
    // watch drops everything kept whenever the callback reports restarting, and checks that a
    // restart never comes together with finished.
    const auto watch = [] (Seen& seen)
    {
        return [&seen] (Transfer& t)
        {
            if (t.restarting)
            {
                ++seen.restarts;
                seen.kept.clear();
                EXPECT_FALSE (t.finished);
            }
            if (t.finished)
                seen.ok = t.ok;
        };
    };

    Seen notFound, cut;
    client.addTransfer (url ("status/404?body=NOT-FOUND-PAGE"), watch (notFound), {}, keepOnly200 (notFound));
    client.addTransfer (url ("bytes/200000?seed=5"), watch (cut), {}, keepOnly200 (cut));
    client.perform();

    // The 404 page has a body, so the sink is called. Every call sees 404, so nothing is kept.
    ASSERT_FALSE (notFound.statuses.empty()) << "the emulator sends the error page's body";
    for (auto status : notFound.statuses)
        EXPECT_EQ (status, 404);
    EXPECT_TRUE (notFound.kept.empty());
    // There is no hook and maxAttempts is 3: three tries give two restarts.
    EXPECT_EQ (notFound.restarts, 2) << "three tries, two restarts";
    EXPECT_FALSE (notFound.ok);

    for (auto status : cut.statuses)
        EXPECT_EQ (status, 200);
    EXPECT_EQ (cut.restarts, 1);
    EXPECT_TRUE (cut.ok);
    // The kept bytes equal the reference, so the cut try's first 50000 bytes were dropped at the
    // restart.
    EXPECT_TRUE (sameBytes (cut.kept, whole)) << "the cut try's bytes were thrown away at the restart";
}

// Finished transfers' handles serve the next transfers: nothing of one transfer's request may reach
// the next, over two batches of the same client.
TEST_F (MultiplexedCurlTest, AHandleServingTheNextTransferCarriesNoneOfTheLastOnesHeaders)
{
    // One stream, so each finished transfer's handle is reused for the next one within a batch and
    // across both batches.
    MultiplexedCurl client (1);

    for (int batch = 0; batch < 2; ++batch)
    {
        std::vector<Record> records (4);
        // Only the first and third transfers carry extra headers. The others must go out without
        // them.
        client.addTransfer (url ("bytes/1000?seed=1"), recordInto (records[0]), "x-first: 1\ncookie: session=abc");
        client.addTransfer (url ("bytes/1001?seed=2"), recordInto (records[1]));
        client.addTransfer (url ("bytes/1002?seed=3"), recordInto (records[2]), "x-third: 3");
        client.addTransfer (url ("bytes/1003?seed=4"), recordInto (records[3]));
        client.perform();

        for (int i = 0; i < 4; ++i)
        {
            EXPECT_TRUE (records[(size_t) i].ok) << i;
            EXPECT_EQ (records[(size_t) i].bytes, 1000 + i) << i;
        }
    }

    const auto entries = service.requests ("test");
    ASSERT_EQ (entries.size(), 8);
    int withHeaders = 0;

    for (const auto& e : entries)
    {
        const auto path = e["path"].toString();
        // Counts requests that carry x-first: one per batch, two in all.
        withHeaders += e["headers"].hasProperty ("x-first") ? 1 : 0;
        const auto& headers = e["headers"];
        // Each extra header appears exactly on the requests for the path it was added to, and on
        // no other.
        EXPECT_EQ (headers.hasProperty ("x-first"), path.contains ("bytes/1000")) << path;
        EXPECT_EQ (headers.hasProperty ("cookie"), path.contains ("bytes/1000")) << path;
        EXPECT_EQ (headers.hasProperty ("x-third"), path.contains ("bytes/1002")) << path;
    }

    EXPECT_EQ (withHeaders, 2);
}

// An answer refused for its headers fails at once with the reason, never retried as a passing network
// fault: one block past what the HTTP/2 layer holds (refused inside libcurl before any line reaches us),
// also after an informational block that did reach us, and blocks that each pass but together go past
// the answer's cap (three redirects of 90 KB each).
TEST_F (MultiplexedCurlTest, AnAnswerRefusedForItsHeadersFailsOnceWithItsReason)
{
    // Each row gives the path to fault, the path to request, the number of header names and the
    // size of each value, the expected error, how many requests reach the emulator, and whether an
    // informational block comes first.
    const struct
    {
        const char* what;
        const char* path;
        const char* requested;
        int names;
        int valueBytes;
        juce::String error;
        int requests;
        bool earlyHints;
    } rows[] = {
        { "30,000 names in one block", "bytes/10", "bytes/10", 30000, 1, answerLimits::headersRefusedText(), 1, false },
        { "one block of 300 KB", "bytes/10", "bytes/10", 150, 2000, answerLimits::headersRefusedText(), 1, false },
        { "30,000 names after a 103 Early Hints block", "bytes/10", "bytes/10", 30000, 1, answerLimits::headersRefusedText(), 1, true },
        { "three redirects of 90 KB", "redirect", "redirect/3", 45, 2000, answerLimits::headersTooLongText(), 3, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Each value is valueBytes copies of one letter. 150 names of 2000 bytes give about 300000
        // bytes in one block, and 45 names of 2000 give about 90000 bytes per redirect.
        const auto value = juce::String::repeatedString ("v", row.valueBytes);
        // Faults and the request log are cleared for each row, so each row's request count starts
        // at zero.
        ASSERT_TRUE (service.clearFaults());
        auto rule = nettest::manyHeadersRule (row.path, row.names, [&value] (int) { return value; });

        if (row.earlyHints)
            rule.getDynamicObject()->setProperty ("earlyHints", juce::JSON::parse (R"({"link": "</style.css>; rel=preload; as=style"})"));

        ASSERT_GE (service.addFault (rule), 0);
        service.clearLog();
        const nettest::LogWatch log;

        MultiplexedCurl client (4);
        client.maxAttempts = 5;
        Record r;
        client.addTransfer (url (row.requested), recordInto (r));
        client.perform();

        EXPECT_EQ (r.finals, 1);
        EXPECT_FALSE (r.ok);
        EXPECT_EQ (r.error, row.error);
        // A header refusal is never retried, even with maxAttempts at 5, so there is no restart.
        EXPECT_EQ (r.restarts, 0);
        // Single-block rows reach the emulator once. The redirect row reaches it three times,
        // because only the blocks together pass the cap.
        EXPECT_EQ (service.requests ("test").size(), row.requests);
        // Exactly one error line, made of the fixed prefix, the reason, and the URL as urlForLog
        // writes it.
        EXPECT_EQ (log.errors(), juce::StringArray ("Download failed: (0) " + row.error + " " + curlcommon::urlForLog (url (row.requested))));
        EXPECT_TRUE (client.getLastError().isEmpty());
    }

    // Clears the last row's fault.
    ASSERT_TRUE (service.clearFaults());
}
