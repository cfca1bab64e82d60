// The thread-per-request download manager, against the content-service emulator, with a message loop.
#include <Network/DownloadManager.h>

#include "NetworkTestSupport.h"
#include "support/MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>

using namespace Tavro;
using tavrotest::TestService;

namespace
{
// Each test gets its own JUCE GUI initialiser and its own emulator. gui is declared before
// service, so it is constructed first and destroyed last.
class DownloadManagerTest : public ::testing::Test
{
protected:
    // A failed ASSERT in SetUp skips the test body and reports the emulator's own error text.
    // Every test here therefore runs against a live service.
    void SetUp() override { ASSERT_TRUE (service.isValid()) << service.error(); }

    // Pumps the message loop until the condition holds; false after a generous time-out.
    static bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 60000)
    {
        // The condition is checked before each pump, so one that already holds returns at once
        // without running the loop. The 10 ms slices let the calls that download threads post run
        // on this thread, and that is where completions arrive.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        return true;
    }

    // Waits, without running the message loop, until the emulator has seen the requests.
    bool serverSeesUntil (const std::function<bool (const juce::Array<juce::var>&)>& condition, int timeoutMs = 60000)
    {
        // This polls the emulator's request log for the "test" route every 20 ms and never runs
        // the message loop. Posted completions stay queued while the server side is being
        // observed.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! condition (service.requests ("test")))
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::Thread::sleep (20);
        }
        return true;
    }

    juce::String url (const juce::String& path) const { return nettest::testUrl (service, path); }

    // No case here is about the connect time-out; a TLS handshake with the shared emulator can take
    // seconds while the whole suite runs on a small machine.
    static constexpr int connectMs = 30000;

    juce::ScopedJuceInitialiser_GUI gui;
    TestService service;
};

// Progress calls with zero bytes since the last call are recorded as "url current/total" lines in
// finalCalls; all others are only counted. The tests expect exactly one such zero call per
// finished download.
struct RecordingListener : DownloadManager::Listener
{
    // This goes into the same events list that the completion callbacks use in the queueing test,
    // so the order of "done" entries and "all finished" can be checked.
    void allDownloadsFinished() override { events.add ("all finished"); }

    void downloadProgress (juce::URL u, juce::int64 current, juce::int64 total, juce::int64 sinceLast) override
    {
        // toString (true) keeps the query parameters, so each recorded line names the exact
        // request, for example "…/text?text=11 2/2".
        if (sinceLast == 0)
            finalCalls.add (u.toString (true) + " " + juce::String (current) + "/" + juce::String (total));
        else
            ++otherCalls;
    }

    juce::StringArray events, finalCalls;
    int otherCalls = 0;
};
} // namespace

TEST_F (DownloadManagerTest, ResultsOfEveryKindOfAnswer)
{
    // Two faults are added. The body of bytes/200001 is cut off after 50000 bytes, and
    // bytes/200002 is sent without a length header.
    ASSERT_GE (service.addFault (R"({"route":"test","path":"bytes/200001","truncateAfter":50000})"), 0);
    ASSERT_GE (service.addFault (R"({"route":"test","path":"bytes/200002","omitLength":true})"), 0);

    // Each case holds the expected result for one address. A size of -1 skips the size check, an
    // error of "*" accepts any non-empty text, and an empty logLine skips the log check.
    struct Case
    {
        juce::String name, address, postData;
        bool ok;
        int httpCode;
        juce::int64 size;     // -1: any
        juce::String error;   // "*": any non-empty text
        juce::String logLine; // "": nothing logged
    };

    // Nothing listens on this port, so no HTTP answer exists: the code is 0, no data arrives and
    // an error text is required.
    const auto unreachable = "https://127.0.0.1:" + juce::String (nettest::closedPort()) + "/x";
    const auto untrusted = nettest::untrustedUrl (service, "text?text=x");
    // The expected log prefix is built from the address without its query. Matching it also shows
    // that the manager logs the path without the query string.
    const auto failed = [] (const juce::String& address) { return "Failed to download: " + address + " "; };

    // The 404 is not ok but keeps its 4-byte body "gone". The 204 and the empty 200 both fail, and
    // only the empty 200 is logged. The answer without a length still succeeds with all 200002
    // bytes.
    const std::vector<Case> cases = {
        { "200", url ("text?text=hello"), {}, true, 200, 5, "", "" },
        { "404", url ("status/404?body=gone"), {}, false, 404, 4, "HTTP 404", failed (url ("status/404")) + "HTTP 404" },
        { "204", url ("status/204"), {}, false, 204, 0, "", "" },
        { "200 empty", url ("text?text="), {}, false, 200, 0, "", failed (url ("text")) },
        { "cut off", url ("bytes/200001"), {}, false, 200, -1, "*", failed (url ("bytes/200001")) },
        { "no length", url ("bytes/200002"), {}, true, 200, 200002, "", "" },
        { "gzip", url ("gzip"), {}, true, 200, 22000, "", "" },
        { "post", url ("echo"), "a=1", true, 200, -1, "", "" },
        { "unreachable", unreachable, {}, false, 0, 0, "*", failed (unreachable) },
        { "untrusted", untrusted, {}, false, 0, 0, "*", failed (nettest::untrustedUrl (service, "text")) },
    };

    nettest::LogWatch log;
    DownloadManager manager (connectMs, 1000);
    std::map<int, DownloadManager::DownloadResult> results;
    std::map<int, const Case*> caseOf;

    for (auto& c : cases)
    {
        // All ten downloads start at once and finish in any order, so results are keyed by
        // downloadId. insert_or_assign keeps one entry per id, so the size check below counts ids
        // and not calls.
        const auto id = manager.startAsyncDownload (c.address, c.postData, [&results] (DownloadManager::DownloadResult r) { results.insert_or_assign (r.downloadId, std::move (r)); });
        // The id that startAsyncDownload returns is the one the result later carries, which is how
        // each result finds its case.
        caseOf[id] = &c;
    }

    // Only pumping the loop delivers completions; nothing is reported without it.
    ASSERT_TRUE (pumpUntil ([&] { return results.size() == cases.size(); }));

    for (auto& [id, r] : results)
    {
        const auto& c = *caseOf[id];
        SCOPED_TRACE (c.name.toStdString());
        EXPECT_EQ (r.ok, c.ok);
        EXPECT_EQ (r.httpCode, c.httpCode);
        if (c.size >= 0)
        {
            EXPECT_EQ ((juce::int64) r.data.getSize(), c.size);
        }
        if (c.error == "*")
        {
            EXPECT_TRUE (r.error.isNotEmpty());
        }
        else
        {
            EXPECT_EQ (r.error, c.error);
        }

        // Only the start of the line is compared, so text after the prefix, such as the error
        // detail, can vary.
        if (c.logLine.isNotEmpty())
        {
            const auto lines = log.errors();
            const auto found = std::any_of (lines.begin(), lines.end(), [&] (auto& l) { return l.startsWith (c.logLine); });
            EXPECT_TRUE (found) << c.logLine << "\nin\n" << lines.joinIntoString ("\n");
        }
    }

    // No log line carries a query string; the 204 and the good answers log nothing.
    for (auto& line : log.all())
    {
        // Query strings must not appear anywhere in a log line, and the 204 answer must leave no
        // line at all, not even one without the error suffix.
        EXPECT_FALSE (line.contains ("?")) << line;
        EXPECT_FALSE (line.contains ("status/204")) << line;
    }

    // This finds the id of the "post" case and parses its body. The echo route answers with the
    // request's method and body as JSON.
    auto post = juce::JSON::parse (results[std::find_if (caseOf.begin(), caseOf.end(), [] (auto& p) { return p.second->name == "post"; })->first].data.toString());
    EXPECT_EQ (post["method"].toString(), "POST");
    EXPECT_EQ (post["body"].toString(), "a=1");
}

TEST_F (DownloadManagerTest, RunsAtMostTheMaximumAndStartsTheNextOnACompletion)
{
    // Each text answer is delayed by 200 ms, so ten requests are surely in flight together before
    // any completes.
    ASSERT_GE (service.addFault (R"({"route":"test","path":"text","delayMs":200})"), 0);

    DownloadManager manager (connectMs, 1000);
    // With 12 requests and a limit of 10, two must wait in the queue.
    manager.setMaxDownloads (10);
    RecordingListener listener;
    manager.addListener (&listener);

    std::vector<int> ids;
    for (int i = 0; i < 12; ++i)
        ids.push_back (manager.startAsyncDownload (url ("text?text=" + juce::String (i)), {},
                                                   [&listener] (DownloadManager::DownloadResult r) { listener.events.add ("done " + juce::String (r.downloadId)); }));

    // Ids are handed out from 1 in start order, one per call, including for the queued ones.
    EXPECT_EQ (ids, (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }));

    // Without the message loop no completion is handled, so ten answers come and no more requests.
    ASSERT_TRUE (serverSeesUntil ([] (auto& entries)
    {
        // This waits until at least ten requests have completed on the server. Their completions
        // are not handled without the loop, so the two queued downloads cannot start yet.
        return entries.size() >= 10 && std::all_of (entries.begin(), entries.end(), [] (auto& e) { return (bool) e["completed"]; });
    }));
    EXPECT_EQ (service.requests ("test").size(), 10);

    // Pumping handles each completion, and each one lets a queued download start.
    ASSERT_TRUE (pumpUntil ([&] { return listener.events.contains ("all finished"); }));
    EXPECT_EQ (service.requests ("test").size(), 12);
    // There are 12 "done" entries plus one "all finished", and the last entry shows the listener
    // fires after every completion callback.
    ASSERT_EQ (listener.events.size(), 13);
    EXPECT_EQ (listener.events[12], "all finished");
    EXPECT_EQ (listener.finalCalls.size(), 12);
    // The body "11" is two bytes long, so the final progress call reads 2/2.
    EXPECT_TRUE (listener.finalCalls.contains (url ("text?text=11") + " 2/2"));
    EXPECT_EQ (listener.otherCalls, 0); // no progress functions, no other progress calls

    manager.removeListener (&listener);
}

TEST_F (DownloadManagerTest, ProgressCarriesTheLengthOrTheLargestValueWithoutOne)
{
    // The second path comes without a length header, so its total is unknown while it downloads.
    ASSERT_GE (service.addFault (R"({"route":"test","path":"bytes/300001","omitLength":true})"), 0);

    struct Seen
    {
        juce::int64 last = 0, total = 0, sum = 0;
        bool done = false;
    };
    std::map<juce::String, Seen> seen;

    DownloadManager manager (connectMs, 1000);
    for (auto path : { "bytes/300000", "bytes/300001" })
    {
        auto& s = seen[path];
        // This overload takes a juce::URL, a completion and a progress function. Each Seen entry
        // lives in the map, so its reference stays valid for the callbacks.
        manager.startAsyncDownload (
            juce::URL (url (path)), [&s] (DownloadManager::DownloadResult) { s.done = true; },
            [&s] (juce::int64 current, juce::int64 total, juce::int64 sinceLast)
            {
                s.last = current;
                s.total = total;
                s.sum += sinceLast;
            });
    }

    ASSERT_TRUE (pumpUntil ([&] { return seen["bytes/300000"].done && seen["bytes/300001"].done; }));

    EXPECT_EQ (seen["bytes/300000"].last, 300000);
    // With a length, the total is that length, and the summed sinceLast values add up to exactly
    // the bytes received.
    EXPECT_EQ (seen["bytes/300000"].total, 300000);
    EXPECT_EQ (seen["bytes/300000"].sum, 300000);
    EXPECT_EQ (seen["bytes/300001"].last, 300001);
    // Without a length, the total is reported as the largest int64, while current still reaches
    // the real byte count.
    EXPECT_EQ (seen["bytes/300001"].total, std::numeric_limits<juce::int64>::max());
}

TEST_F (DownloadManagerTest, CancelEndsRunningRequestsAtOnceAndNothingIsReported)
{
    // Bodies that stall after 1000 bytes on open connections: only the cancel can end them.
    ASSERT_GE (service.addFault (R"({"route":"test","path":"bytes","stallAfter":1000})"), 0);

    DownloadManager manager (connectMs, 1000);
    RecordingListener listener;
    manager.addListener (&listener);
    // One counter is shared by completions and progress calls, so a report of either kind after
    // the cancel fails the test.
    int completions = 0;

    for (int i = 0; i < 3; ++i)
        manager.startAsyncDownload (url ("bytes/100000?seed=" + juce::String (i + 1)), {}, [&completions] (auto) { ++completions; },
                                    [&completions] (auto, auto, auto) { ++completions; });

    ASSERT_TRUE (serverSeesUntil ([] (auto& entries)
    {
        // This waits until all three requests have reached the emulator and each has sent at least
        // 1000 bytes, so every one is stalled mid-body when the cancel comes.
        return entries.size() == 3 && std::all_of (entries.begin(), entries.end(), [] (auto& e) { return (int) e["bytesSent"] >= 1000; });
    }));

    manager.cancelAllDownloads(); // returns once every thread has ended; none is killed

    // This runs whatever the threads posted before they ended. The zero counts below then show
    // those posts are dropped for cancelled downloads, not merely still waiting.
    ASSERT_TRUE (tavrotest::drainPostedCalls()); // what the threads posted before they ended
    EXPECT_EQ (completions, 0);
    EXPECT_TRUE (listener.events.isEmpty());
    EXPECT_TRUE (listener.finalCalls.isEmpty());

    // The manager stays usable.
    std::optional<DownloadManager::DownloadResult> again;
    // A fresh download after the cancel must succeed normally.
    manager.startAsyncDownload (url ("text?text=again"), {}, [&again] (auto r) { again = r; });
    ASSERT_TRUE (pumpUntil ([&] { return again.has_value(); }));
    EXPECT_TRUE (again->ok) << again->error;
    manager.removeListener (&listener);
}

TEST_F (DownloadManagerTest, ACompletionThatCancelsEverythingEndsTheBatchQuietly)
{
    ASSERT_GE (service.addFault (R"({"route":"test","path":"bytes","stallAfter":1000})"), 0);

    DownloadManager manager (connectMs, 1000);
    RecordingListener listener;
    manager.addListener (&listener);
    int stalledCompletions = 0;
    bool first = false;

    // The stalled body can only be ended by the cancel.
    manager.startAsyncDownload (url ("bytes/100000"), {}, [&stalledCompletions] (auto) { ++stalledCompletions; });
    // The fast download's completion cancels everything from inside a callback on the message
    // thread while the other download is still running.
    manager.startAsyncDownload (url ("text?text=first"), {}, [&] (auto)
    {
        first = true;
        manager.cancelAllDownloads();
    });

    ASSERT_TRUE (pumpUntil ([&] { return first; }));
    ASSERT_TRUE (tavrotest::drainPostedCalls()); // the cancel ended every thread; what they posted runs
    EXPECT_EQ (stalledCompletions, 0);
    // A batch ended by a cancel does not announce that all downloads finished.
    EXPECT_FALSE (listener.events.contains ("all finished"));
    manager.removeListener (&listener);
}
