// System-wide signals between two real processes: this test and the fake plug-in (tools/fake-plugin),
// which answers its family's is-running question and records the new-content signal.
#include <core/GlobalNotifications.h>
#include <core/platform/Broadcast.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "signal_watch.h"

#include "support/FakePlugin.h"
#include "support/MessageLoop.h"
#include "support/TestEnvironment.h"

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Tavro::GlobalNotifications;
using tavrotest::FakePlugin;
using tavrotest::pumpUntil;

// Each test gets its own shared folder and record file, with the broadcast layer pointed at that
// folder and a fake Flagship plug-in started on it. TearDown stops the plug-in and points the
// broadcast layer back at the environment's signal folder.
class SignalsBetweenProcesses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The static counter gives each test its own folder and record file, "shared-1" and
        // "plugin-1.txt" and so on, so state files left by an earlier test are never read.
        static int counter = 0;
        const juce::File home (juce::String (tavrotest::homeFolder()));
        sharedFolder = home.getChildFile ("shared-" + juce::String (++counter));
        sharedFolder.createDirectory();
        ::chmod (sharedFolder.getFullPathName().toRawUTF8(), 01777);
        Tavro::platform::testing::setBroadcastFolderForTesting (sharedFolder);

        recordFile = home.getChildFile ("plugin-" + juce::String (counter) + ".txt");
        plugin = std::make_unique<FakePlugin> ("Flagship", sharedFolder, recordFile);
        // A failed ASSERT here skips the test body, but TearDown still runs.
        ASSERT_TRUE (plugin->waitUntilReady()) << "the fake plug-in did not start";
    }

    void TearDown() override
    {
        if (plugin != nullptr)
        {
            // The plug-in's stop result is expected to be 0 for a clean end.
            EXPECT_EQ (plugin->stop(), 0) << "the fake plug-in did not end cleanly";
        }

        Tavro::platform::testing::setBroadcastFolderForTesting (juce::File (tavrotest::signalFolder()));
    }

    // Declared first so JUCE is set up before the other members and torn down after them;
    // pumpUntil needs its message loop.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::File sharedFolder, recordFile;
    std::unique_ptr<FakePlugin> plugin;
};
} // namespace

TEST_F (SignalsBetweenProcesses, ThePluginAnswersTheIsRunningQuestion)
{
    GlobalNotifications notifications;
    std::atomic<int> answers { 0 };
    // The plug-in answers a flagship ask_is_running pulse with a pellar is_running_yes pulse,
    // which this listener counts.
    notifications.addListener ("com.tavro.pellar.is_running_yes", [&] { ++answers; });

    notifications.post ("com.tavro.flagship.ask_is_running");
    ASSERT_TRUE (pumpUntil ([&] { return answers == 1; }));
    // The record file holds one "ask" entry per question the plug-in heard.
    EXPECT_EQ (plugin->count ("ask"), 1);
    notifications.removeListener ("com.tavro.pellar.is_running_yes");
}

TEST_F (SignalsBetweenProcesses, OnlyTheReplacingListenerHearsTheAnswer)
{
    signaltest::ListenerWatch watch;
    GlobalNotifications notifications (watch.timing());
    std::atomic<int> replaced { 0 }, current { 0 };
    notifications.addListener ("com.tavro.pellar.is_running_yes", [&] { ++replaced; });
    // The second addListener on the same name replaces the first one's callback.
    notifications.addListener ("com.tavro.pellar.is_running_yes", [&] { ++current; });

    notifications.post ("com.tavro.flagship.ask_is_running");
    ASSERT_TRUE (pumpUntil ([&] { return current == 1; }));
    // Waits until the answer's pulse has ended, so a late call to the replaced callback can no
    // longer arrive unseen.
    ASSERT_TRUE (watch.sawEndOf (1)) << "the answer's pulse ends";
    EXPECT_EQ (replaced, 0);
    // One posted callback in all shows the replaced listener never posted one.
    EXPECT_EQ (watch.posted, 1);
}

TEST_F (SignalsBetweenProcesses, NewContentArrivesOncePerPulseAndAPostDuringAPulseIsAbsorbed)
{
    GlobalNotifications notifications;

    notifications.post ("com.tavro.flagship.new_content");
    notifications.post ("com.tavro.flagship.new_content"); // absorbed by the pulse under way
    ASSERT_TRUE (pumpUntil ([&] { return plugin->count ("new_content") == 1; }));

    // Past the pulse and the plug-in's rest after it: it looked again and found nothing more.
    ASSERT_TRUE (pumpUntil ([&] { return plugin->sawEndOf ("new_content", 1); }));
    // "posted new_content" counts callbacks the plug-in queued and "new_content" those that ran;
    // both being 1 shows the second post made no second callback.
    EXPECT_EQ (plugin->count ("posted new_content"), 1);
    EXPECT_EQ (plugin->count ("new_content"), 1);

    notifications.post ("com.tavro.flagship.new_content");
    // The first pulse has ended, so this post raises a new pulse and gives a second delivery.
    ASSERT_TRUE (pumpUntil ([&] { return plugin->count ("new_content") == 2; }));
}

TEST_F (SignalsBetweenProcesses, OtherFamiliesAreNotDisturbed)
{
    const juce::StringArray own { "ask_is_running", "new_content" };

    // The plug-in's listeners have looked once: a later look is the one the touch below causes.
    ASSERT_TRUE (pumpUntil ([&] { return plugin->sawEndOf (own[0], 0) && plugin->sawEndOf (own[1], 0); }));
    // Snapshots the quiet-look counts so the later check counts only looks made after the touch.
    const int looksBefore[] = { plugin->count ("quiet " + own[0]), plugin->count ("quiet " + own[1]) };

    GlobalNotifications notifications;
    std::atomic<int> answers { 0 };
    notifications.addListener ("com.tavro.pellar.is_running_yes", [&] { ++answers; });

    // Same suffixes as the plug-in's names but another family, so only the family part tells them
    // apart.
    const juce::StringArray others { "com.tavro.otherfamily.ask_is_running", "com.tavro.otherfamily.new_content" };
    for (const auto& name : others)
        notifications.post (name);

    // For each other-family name, generation 0 means it was never raised and raised means it is
    // still up; only when neither holds has its pulse gone up and ended.
    ASSERT_TRUE (pumpUntil ([&]
    {
        for (const auto& name : others)
            if (const auto s = Tavro::platform::testing::readBroadcastStateForTesting (name); s.generation == 0 || s.raised)
                return false;
        return true;
    })) << "the other family's pulses went up and ended";

    // Touching the plug-in's own state files makes each of its listeners look again, after the other
    // family's pulses: whatever those could have caused has happened by then.
    for (const auto& name : own)
        ASSERT_TRUE (sharedFolder.getChildFile (Tavro::platform::escapeBroadcastName ("com.tavro.flagship." + name))
                         .setLastModificationTime (juce::Time::getCurrentTime()));

    // A fresh quiet look on each of the plug-in's names shows both listeners looked after the
    // other family's pulses.
    ASSERT_TRUE (pumpUntil ([&]
    {
        return plugin->count ("quiet " + own[0]) > looksBefore[0] && plugin->count ("quiet " + own[1]) > looksBefore[1];
    }));
    ASSERT_TRUE (tavrotest::drainPostedCalls());

    // No callback was posted, no answer came back, and nothing was recorded for either of the
    // plug-in's names.
    EXPECT_EQ (plugin->count ("posted " + own[0]), 0);
    EXPECT_EQ (plugin->count ("posted " + own[1]), 0);
    EXPECT_EQ (answers, 0);
    EXPECT_EQ (plugin->count ("ask"), 0);
    EXPECT_EQ (plugin->count ("new_content"), 0);
}
