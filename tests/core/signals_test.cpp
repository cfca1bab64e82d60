// System-wide signals within one process: the shared-folder rules of the platform layer, and
// GlobalNotifications' pulses, listeners and stops. The cross-process side is in signals_process_test.
#include <core/GlobalNotifications.h>
#include <core/platform/Broadcast.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "signal_watch.h"

#include "support/Files.h"
#include "support/MessageLoop.h"
#include "support/TestEnvironment.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Tavro::GlobalNotifications;
using signaltest::ListenerWatch;
using tavrotest::modeOf;
using tavrotest::pumpUntil;
namespace platform = Tavro::platform;

// Creates a folder under the test home with mode 01777, which the broadcast layer accepts as a
// shared folder.
juce::File makeSharedFolder (const juce::String& name)
{
    auto folder = juce::File (juce::String (tavrotest::homeFolder())).getChildFile (name);
    folder.createDirectory();
    ::chmod (folder.getFullPathName().toRawUTF8(), 01777);
    return folder;
}

// Gives elapsed wall time, which the removal and destruction tests use to show they do not wait
// out a long pulse or rest.
double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// Each test gets a fresh shared folder with the broadcast layer pointed at it. TearDown points the
// layer back at the environment's signal folder.
class SignalsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static int counter = 0;
        folder = makeSharedFolder ("signals-" + juce::String (++counter));
        platform::testing::setBroadcastFolderForTesting (folder);
    }

    void TearDown() override { platform::testing::setBroadcastFolderForTesting (juce::File (tavrotest::signalFolder())); }

    // pulseMs sets how long a post keeps the name raised, and pauseMs how long a listener rests
    // after a delivery; each test sets the one that matters for each side.
    static GlobalNotifications::Timing timing (int pulseMs, int pauseMs)
    {
        GlobalNotifications::Timing t;
        t.pulseMs = pulseMs;
        t.pauseMs = pauseMs;
        return t;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::File folder;
    // A testfamily name, so it never matches the flagship names the fake plug-in listens on.
    const juce::String name { "com.tavro.testfamily.new_content" };
};
} // namespace

//==============================================================================
TEST (SignalNames, AreEscapedToASafeFileName)
{
    struct Case
    {
        const char* name;
        const char* escaped;
    };

    // A leading dot is escaped to %2E, so ".." and ".hidden" cannot name a parent or hidden file,
    // while inner dots stay. Slash, backslash, space and percent become uppercase %XX, each UTF-8
    // byte of a non-ASCII letter is escaped on its own, and an empty name stays empty.
    const Case cases[] = {
        { "com.tavro.pellar.is_running_yes", "com.tavro.pellar.is_running_yes" },
        { "com.tavro.Flag-Ship.new_content", "com.tavro.Flag-Ship.new_content" },
        { "a/b", "a%2Fb" },
        { "..", "%2E." },
        { ".hidden", "%2Ehidden" },
        { "Global\\name", "Global%5Cname" },
        { "two words", "two%20words" },
        { "percent%", "percent%25" },
        { "\xc3\xbc", "%C3%BC" },
        { "", "" },
    };

    for (auto& c : cases)
        EXPECT_EQ (platform::escapeBroadcastName (juce::String::fromUTF8 (c.name)), juce::String (c.escaped)) << c.name;

    // Two 401-character names that differ only in their last character must stay distinct once
    // capped at 200 characters, so the long form cannot be a plain truncation.
    const auto longA = platform::escapeBroadcastName (juce::String::repeatedString ("x", 400) + "a");
    const auto longB = platform::escapeBroadcastName (juce::String::repeatedString ("x", 400) + "b");
    EXPECT_LE (longA.length(), 200);
    EXPECT_NE (longA, longB);
}

TEST_F (SignalsTest, SharedFolderIsCreatedStickyAndWorldWritable)
{
    const auto fresh = folder.getChildFile ("created");
    // A folder that does not exist yet, so the sender itself must create it.
    platform::testing::setBroadcastFolderForTesting (fresh);

    // A umask of 022 would normally strip the group and other write bits; the expected 01777 and
    // 0666 show that the layer sets these modes itself. The umask is restored at once because it
    // is per process.
    const auto oldMask = ::umask (022);
    platform::BroadcastSender sender (name);
    ::umask (oldMask);

    EXPECT_TRUE (sender.isValid());
    EXPECT_EQ (modeOf (fresh), 01777);

    // Every user may pulse a name, whoever created its state file first.
    const auto stateFile = fresh.getChildFile (platform::escapeBroadcastName (name));
    EXPECT_EQ (modeOf (stateFile), 0666);
}

TEST_F (SignalsTest, UnsafeSharedFoldersAreRefused)
{
    const auto real = makeSharedFolder ("real-shared");
    const auto link = folder.getChildFile ("link");
    // The link points at a well-formed shared folder, yet it is still refused because the
    // configured path is a link.
    ASSERT_TRUE (real.createSymbolicLink (link, true));

    const auto notSticky = folder.getChildFile ("not-sticky");
    notSticky.createDirectory();
    ::chmod (notSticky.getFullPathName().toRawUTF8(), 0777);

    const auto privateOne = folder.getChildFile ("private");
    privateOne.createDirectory();
    ::chmod (privateOne.getFullPathName().toRawUTF8(), 0700);

    // Three refused cases: a link, a folder open to all but not sticky (0777), and a private
    // folder (0700).
    for (auto& bad : { link, notSticky, privateOne })
    {
        platform::testing::setBroadcastFolderForTesting (bad);
        platform::BroadcastSender sender (name);
        platform::BroadcastListener listener (name);
        EXPECT_FALSE (sender.isValid()) << bad.getFullPathName();
        EXPECT_FALSE (listener.isValid()) << bad.getFullPathName();
        EXPECT_FALSE (sender.raise());
    }

    // The link's target holds no files, so no state file was made through it.
    EXPECT_EQ (real.getNumberOfChildFiles (juce::File::findFiles), 0) << "nothing was written through the link";
}

TEST_F (SignalsTest, StateFileThatIsALinkIsNeverWrittenThrough)
{
    const auto victim = juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("victim.txt");
    ASSERT_TRUE (victim.replaceWithText ("keep me"));
    // Here the state file's own path is a link to a file outside the shared folder.
    ASSERT_TRUE (victim.createSymbolicLink (folder.getChildFile (platform::escapeBroadcastName (name)), true));

    platform::BroadcastSender sender (name);
    EXPECT_FALSE (sender.isValid());
    EXPECT_FALSE (sender.raise());
    // The file behind the link keeps its text, so the sender wrote nothing through it.
    EXPECT_EQ (victim.loadFileAsString(), "keep me");
}

TEST_F (SignalsTest, APulseThatEndsBeforeTheListenerLooksIsStillSeenOnce)
{
    platform::BroadcastListener listener (name);
    platform::BroadcastSender sender (name);
    ASSERT_TRUE (listener.isValid());

    ASSERT_TRUE (sender.raise());
    // The pulse is raised and lowered before the listener waits at all, and it is still reported
    // once.
    ASSERT_TRUE (sender.lower());
    EXPECT_EQ (listener.waitForSignal(), platform::BroadcastListener::WaitResult::signalled);

    // The same pulse is not reported again: the next wait looks, finds nothing and blocks until interrupted.
    int looks = 0;
    // The hook interrupts on the first look, so the second wait returns instead of blocking for
    // good.
    listener.onLookedForTesting = [&] (bool) { ++looks; listener.interrupt(); };
    EXPECT_EQ (listener.waitForSignal(), platform::BroadcastListener::WaitResult::interrupted);
    EXPECT_EQ (looks, 1);
    // pause returns false at once instead of sleeping ten seconds, because the earlier interrupt
    // is still in force.
    EXPECT_FALSE (listener.pause (10000)) << "an interrupted listener stays interrupted";
}

TEST_F (SignalsTest, EveryListenerOfANameWakesOncePerPulse)
{
    // A long pulse and a short rest: the listeners look again while the pulse is still up, and once more
    // when it ends.
    ListenerWatch firstWatch, secondWatch;
    // Listeners pulse 500 ms and rest 50 ms, and the sender's pulse lasts 2000 ms, so each
    // listener looks again while the pulse is still up and must not be called a second time.
    GlobalNotifications first (firstWatch.timing (500, 50)), second (secondWatch.timing (500, 50)), sender (timing (2000, 50));
    std::atomic<int> a { 0 }, b { 0 };
    first.addListener (name, [&] { ++a; });
    second.addListener (name, [&] { ++b; });

    sender.post (name);
    ASSERT_TRUE (pumpUntil ([&] { return a == 1 && b == 1; }));
    ASSERT_TRUE (firstWatch.sawEndOf (1));
    ASSERT_TRUE (secondWatch.sawEndOf (1));
    EXPECT_EQ (a, 1);
    EXPECT_EQ (b, 1);
}

TEST_F (SignalsTest, APostDuringAPulseIsAbsorbed)
{
    ListenerWatch watch;
    // The sender's 3000 ms pulse is still up when the second post comes, so that post adds no new
    // pulse.
    GlobalNotifications listener (watch.timing (500, 50)), sender (timing (3000, 1100));
    std::atomic<int> calls { 0 };
    listener.addListener (name, [&] { ++calls; });

    sender.post (name);
    sender.post (name);
    ASSERT_TRUE (pumpUntil ([&] { return calls == 1; }));
    ASSERT_TRUE (watch.sawEndOf (1));
    EXPECT_EQ (calls, 1);
}

TEST_F (SignalsTest, APulseAfterTheFirstHasEndedGivesASecondCallback)
{
    ListenerWatch watch;
    // The listener uses the watch's default 500 ms pulse and 1100 ms rest; the sender's pulse
    // lasts 200 ms.
    GlobalNotifications listener (watch.timing()), sender (timing (200, 1100));
    std::atomic<int> calls { 0 };
    listener.addListener (name, [&] { ++calls; });

    sender.post (name);
    ASSERT_TRUE (pumpUntil ([&] { return calls == 1; }));

    // Past the pulse and the listener's rest after it: the next post is a pulse of its own.
    ASSERT_TRUE (watch.sawEndOf (1));
    sender.post (name);
    ASSERT_TRUE (pumpUntil ([&] { return calls == 2; }));
}

TEST_F (SignalsTest, AddingAListenerReplacesTheOldOne)
{
    ListenerWatch watch;
    // The sender uses the default timing.
    GlobalNotifications notifications (watch.timing()), sender;
    std::atomic<int> oldCalls { 0 }, newCalls { 0 };
    notifications.addListener (name, [&] { ++oldCalls; });
    notifications.addListener (name, [&] { ++newCalls; });

    sender.post (name);
    ASSERT_TRUE (pumpUntil ([&] { return newCalls == 1; }));
    ASSERT_TRUE (watch.sawEndOf (1));
    EXPECT_EQ (oldCalls, 0);
    // watch.posted counts the listener threads' posts for this object, so 1 shows the replaced
    // callback was never queued.
    EXPECT_EQ (watch.posted, 1) << "one listener posted";
}

TEST_F (SignalsTest, RemovingAListenerDuringItsPauseIsImmediate)
{
    // A 60-second rest on the listener shows that removal does not wait it out. A third object
    // sends the later pulse.
    GlobalNotifications listener (timing (500, 60000)), sender (timing (100, 1100)), other (timing (100, 1100));
    std::atomic<int> calls { 0 };
    listener.addListener (name, [&] { ++calls; });

    sender.post (name);
    ASSERT_TRUE (pumpUntil ([&] { return calls == 1; }));

    // The receiver now rests for a minute; removing it must not wait for that.
    const auto start = std::chrono::steady_clock::now();
    listener.removeListener (name);
    // Ten seconds is far below the 60-second rest, so the removal did not wait for the rest to
    // end.
    EXPECT_LT (secondsSince (start), 10.0);

    // Another pulse, seen by a witness that listens from now on, is not the removed listener's.
    GlobalNotifications witness;
    std::atomic<int> witnessed { 0 };
    GlobalNotifications::ListenOptions later;
    // onlyLaterPulses keeps the witness from reporting a pulse that is already up when it starts.
    later.onlyLaterPulses = true;
    witness.addListener (name, [&] { ++witnessed; }, later);

    other.post (name);
    ASSERT_TRUE (pumpUntil ([&] { return witnessed == 1; }));
    // Running every queued call first means a late call to the removed listener would have shown
    // up in calls.
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (calls, 1);
}

TEST_F (SignalsTest, DestroyingASenderEndsItsPulseAtOnce)
{
    // A 60-second pulse, so only the destructor can lower it within the test.
    auto sender = std::make_unique<GlobalNotifications> (timing (60000, 1100));
    sender->post (name);

    const auto start = std::chrono::steady_clock::now();
    sender.reset();
    EXPECT_LT (secondsSince (start), 10.0);
    // The name reads as lowered right after destruction, without waiting out the pulse.
    EXPECT_FALSE (platform::testing::readBroadcastStateForTesting (name).raised);

    // The pulse was lowered, so a listener that comes later looks and finds nothing.
    ListenerWatch watch;
    GlobalNotifications late (watch.timing());
    std::atomic<int> calls { 0 };
    late.addListener (name, [&] { ++calls; });
    // lookedOnce waits for a look that found nothing, after which the callback count can be
    // checked.
    ASSERT_TRUE (watch.lookedOnce());
    EXPECT_EQ (calls, 0);
}

TEST_F (SignalsTest, ACallbackPostedBeforeRemovalNeverRuns)
{
    // Two rounds with the same setup: one keeps the listener, one removes it after its callback is
    // queued.
    for (const bool remove : { false, true })
    {
        std::mutex lock;
        std::condition_variable posted;
        bool wasPosted = false;

        auto t = timing (500, 1100);
        // Runs on the listener's thread when it queues the callback, before the message loop runs
        // it.
        t.onCallbackPosted = [&] (const juce::String&)
        {
            std::lock_guard<std::mutex> l (lock);
            wasPosted = true;
            posted.notify_all();
        };

        GlobalNotifications listener (t);
        auto sender = std::make_unique<GlobalNotifications> (timing (300, 1100));
        std::atomic<int> calls { 0 };
        listener.addListener (name, [&] { ++calls; });
        sender->post (name);

        {
            // The message loop does not run here, so the posted call waits in its queue.
            std::unique_lock<std::mutex> l (lock);
            // The 30-second bound turns a lost post into a failure instead of a hang.
            ASSERT_TRUE (posted.wait_for (l, std::chrono::seconds (30), [&] { return wasPosted; }));
        }

        if (remove)
            listener.removeListener (name);

        ASSERT_TRUE (tavrotest::drainPostedCalls());
        // Removal after queuing must stop the queued callback, while a kept listener runs it once.
        EXPECT_EQ (calls, remove ? 0 : 1) << (remove ? "removed" : "kept");

        sender.reset(); // ends this round's pulse before the next round raises the name again
    }
}

TEST_F (SignalsTest, ACallbackMayRemoveItsOwnListener)
{
    GlobalNotifications notifications, sender;
    std::atomic<int> calls { 0 };
    // The callback removes its own listener from inside its call; the test passes only if this
    // returns and the count reaches 1.
    notifications.addListener (name, [&]
    {
        ++calls;
        notifications.removeListener (name);
    });

    sender.post (name);
    ASSERT_TRUE (pumpUntil ([&] { return calls == 1; }));
}

TEST_F (SignalsTest, PostsAndListenersFromManyThreadsAtOnce)
{
    GlobalNotifications notifications;
    std::atomic<int> calls { 0 };
    std::vector<std::thread> threads;

    // Four threads each add, post and remove 20 times, cycling through three names, so each thread
    // reuses names it has just removed while the others work on the shared object.
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back ([&, t]
        {
            for (int i = 0; i < 20; ++i)
            {
                const auto n = "com.tavro.thread" + juce::String (t) + ".n" + juce::String (i % 3);
                notifications.addListener (n, [&] { ++calls; });
                notifications.post (n);
                notifications.removeListener (n);
            }
        });
    }

    for (auto& th : threads)
        th.join();

    EXPECT_TRUE (tavrotest::drainPostedCalls()); // no crash, no race reported by the sanitizers
}

//==============================================================================
// The two listener options of questions asked from worker threads.
TEST_F (SignalsTest, AListenerOnItsOwnThreadIsCalledWhileTheMessageThreadIsBusy)
{
    // The sender's pulse lasts 200 ms.
    GlobalNotifications notifications, sender (timing (200, 1100));
    std::mutex lock;
    std::condition_variable called;
    bool wasCalled = false, onMessageThread = true;

    GlobalNotifications::ListenOptions options;
    options.onListenerThread = true;
    notifications.addListener (name, [&]
    {
        std::lock_guard<std::mutex> l (lock);
        wasCalled = true;
        // Records which thread ran the callback, under the lock the waiting thread reads it with.
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        called.notify_all();
    }, options);

    // This thread is the message thread and does not run the loop while it waits here.
    sender.post (name);
    {
        std::unique_lock<std::mutex> l (lock);
        // The message thread blocks here without running the loop, so a callback queued to the
        // loop could never run; being called proves the listener's own thread ran it.
        ASSERT_TRUE (called.wait_for (l, std::chrono::seconds (30), [&] { return wasCalled; }));
    }
    EXPECT_FALSE (onMessageThread);
}

TEST_F (SignalsTest, RemovingAListenerOnItsOwnThreadWaitsForARunningCallback)
{
    GlobalNotifications notifications, sender (timing (200, 1100));
    std::atomic<bool> inside { false }, finished { false };

    GlobalNotifications::ListenOptions options;
    options.onListenerThread = true;
    notifications.addListener (name, [&]
    {
        inside = true;
        // Sleeps 300 ms so the removal below arrives while the callback is still running.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        finished = true;
    }, options);

    sender.post (name);

    // Polls every 10 ms for up to 3000 rounds, about 30 seconds, until the callback has started.
    for (int i = 0; i < 3000 && ! inside; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    ASSERT_TRUE (inside);
    notifications.removeListener (name);
    // Removal must return only after the running callback has finished.
    EXPECT_TRUE (finished) << "the callback still ran after its listener was removed";
}

TEST_F (SignalsTest, APulseRaisedBeforeListeningIsDeliveredUnlessOnlyLaterPulsesCount)
{
    for (const bool onlyLater : { false, true })
    {
        SCOPED_TRACE (onlyLater ? "only later pulses" : "default");
        // A 3000 ms pulse, so it is still up when the listener below starts.
        auto sender = std::make_unique<GlobalNotifications> (timing (3000, 1100));
        sender->post (name);

        // The pulse is up (it lasts three seconds) before anyone listens.
        platform::BroadcastListener watcher (name);
        // The platform-level watcher confirms the pulse is up before the GlobalNotifications
        // listener is added.
        ASSERT_EQ (watcher.waitForSignal(), platform::BroadcastListener::WaitResult::signalled);

        GlobalNotifications::ListenOptions options;
        options.onlyLaterPulses = onlyLater;
        ListenerWatch watch;
        GlobalNotifications notifications (watch.timing());
        std::atomic<int> calls { 0 };
        notifications.addListener (name, [&] { ++calls; }, options);

        if (onlyLater)
            ASSERT_TRUE (watch.lookedOnce()) << "the first look finds the pulse up and nothing to report";
        else
            ASSERT_TRUE (pumpUntil ([&] { return calls == 1; }));

        EXPECT_EQ (calls, onlyLater ? 0 : 1);

        // A pulse raised after listening began is delivered either way.
        // It lasts past the listener's rest after the first delivery.
        sender.reset(); // ends the long pulse
        GlobalNotifications later (timing (2000, 1100));
        later.post (name);
        // The later pulse adds one call in each case: 1 with onlyLaterPulses, 2 by default.
        ASSERT_TRUE (pumpUntil ([&] { return calls == (onlyLater ? 1 : 2); }));
        notifications.removeListener (name);
    }
}

TEST_F (SignalsTest, OnlyLaterPulsesStillSeesAPulseThatEndsBeforeTheFirstWait)
{
    platform::BroadcastSender sender (name);
    ASSERT_TRUE (sender.raise());
    // Passing true makes it a listener that does not report the pulse already up.
    platform::BroadcastListener listener (name, true); // the raised pulse is not its to report
    ASSERT_TRUE (sender.lower());

    ASSERT_TRUE (sender.raise()); // raised and lowered again before the listener looks
    ASSERT_TRUE (sender.lower());
    // The second pulse began after the listener existed, so it is reported even though it ended
    // before the first wait.
    EXPECT_EQ (listener.waitForSignal(), platform::BroadcastListener::WaitResult::signalled);

    // Reported once: the next wait looks, finds nothing and blocks until interrupted.
    int looks = 0;
    listener.onLookedForTesting = [&] (bool) { ++looks; listener.interrupt(); };
    EXPECT_EQ (listener.waitForSignal(), platform::BroadcastListener::WaitResult::interrupted);
    EXPECT_EQ (looks, 1);
}
