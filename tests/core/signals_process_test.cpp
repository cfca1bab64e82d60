// System-wide signals between two real processes: this test and the fake plug-in (tools/fake-plugin),
// which answers its family's is-running question and records the new-content signal.
#include <core/GlobalNotifications.h>
#include <core/platform/Broadcast.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/MessageLoop.h"
#include "support/Process.h"
#include "support/TestEnvironment.h"

#include <atomic>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Tavro::GlobalNotifications;
using tavrotest::pumpUntil;

class FakePlugin
{
public:
    FakePlugin (const juce::String& family, const juce::File& sharedFolder, const juce::File& recordFile)
        : record (recordFile)
    {
        const auto program = juce::String (TAVRO_BINARY_DIR) + "/tools/fake-plugin/fake-plugin";
        pid = tavrotest::startProcess ({ program.toStdString(), "--family", family.toStdString(),
                                         "--record", recordFile.getFullPathName().toStdString(),
                                         "--signal-folder", sharedFolder.getFullPathName().toStdString(),
                                         "--lifetime-ms", "240000" },
                                       tavrotest::currentEnvironment());
    }

    ~FakePlugin() { stop(); }

    bool isRunning() const { return pid > 0; }

    int count (const juce::String& line) const
    {
        juce::StringArray lines;
        lines.addLines (record.loadFileAsString());
        int n = 0;

        for (auto& l : lines)
            n += l == line ? 1 : 0;

        return n;
    }

    // The exit status: 0 when it ended on our request.
    int stop()
    {
        if (pid <= 0)
            return exitStatus;

        const int status = tavrotest::stopProcess (pid);
        exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        return exitStatus;
    }

private:
    juce::File record;
    pid_t pid = -1;
    int exitStatus = -1;
};

class SignalsBetweenProcesses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static int counter = 0;
        const juce::File home (juce::String (tavrotest::homeFolder()));
        sharedFolder = home.getChildFile ("shared-" + juce::String (++counter));
        sharedFolder.createDirectory();
        ::chmod (sharedFolder.getFullPathName().toRawUTF8(), 01777);
        Tavro::platform::testing::setBroadcastFolderForTesting (sharedFolder);

        recordFile = home.getChildFile ("plugin-" + juce::String (counter) + ".txt");
        plugin = std::make_unique<FakePlugin> ("Flagship", sharedFolder, recordFile);
        ASSERT_TRUE (plugin->isRunning());
        ASSERT_TRUE (pumpUntil ([&] { return plugin->count ("ready") == 1; })) << "the fake plug-in did not start";
    }

    void TearDown() override
    {
        if (plugin != nullptr)
        {
            EXPECT_EQ (plugin->stop(), 0) << "the fake plug-in did not end cleanly";
        }

        Tavro::platform::testing::setBroadcastFolderForTesting (juce::File (tavrotest::signalFolder()));
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::File sharedFolder, recordFile;
    std::unique_ptr<FakePlugin> plugin;
};
} // namespace

TEST_F (SignalsBetweenProcesses, ThePluginAnswersTheIsRunningQuestion)
{
    GlobalNotifications notifications;
    std::atomic<int> answers { 0 };
    notifications.addListener ("com.tavro.pellar.is_running_yes", [&] { ++answers; });

    notifications.post ("com.tavro.flagship.ask_is_running");
    ASSERT_TRUE (pumpUntil ([&] { return answers == 1; }));
    EXPECT_EQ (plugin->count ("ask"), 1);
    notifications.removeListener ("com.tavro.pellar.is_running_yes");
}

TEST_F (SignalsBetweenProcesses, OnlyTheReplacingListenerHearsTheAnswer)
{
    GlobalNotifications notifications;
    std::atomic<int> replaced { 0 }, current { 0 };
    notifications.addListener ("com.tavro.pellar.is_running_yes", [&] { ++replaced; });
    notifications.addListener ("com.tavro.pellar.is_running_yes", [&] { ++current; });

    notifications.post ("com.tavro.flagship.ask_is_running");
    ASSERT_TRUE (pumpUntil ([&] { return current == 1; }));
    tavrotest::pumpFor (300);
    EXPECT_EQ (replaced, 0);
}

TEST_F (SignalsBetweenProcesses, NewContentArrivesOncePerPulseAndAPostDuringAPulseIsAbsorbed)
{
    GlobalNotifications notifications;

    notifications.post ("com.tavro.flagship.new_content");
    notifications.post ("com.tavro.flagship.new_content"); // absorbed by the pulse under way
    ASSERT_TRUE (pumpUntil ([&] { return plugin->count ("new_content") == 1; }));

    // Past the pulse and the plug-in's rest after it: nothing more arrives.
    tavrotest::pumpFor (2500);
    EXPECT_EQ (plugin->count ("new_content"), 1);

    notifications.post ("com.tavro.flagship.new_content");
    ASSERT_TRUE (pumpUntil ([&] { return plugin->count ("new_content") == 2; }));
}

TEST_F (SignalsBetweenProcesses, OtherFamiliesAreNotDisturbed)
{
    GlobalNotifications notifications;
    std::atomic<int> answers { 0 };
    notifications.addListener ("com.tavro.pellar.is_running_yes", [&] { ++answers; });

    notifications.post ("com.tavro.otherfamily.ask_is_running");
    notifications.post ("com.tavro.otherfamily.new_content");
    tavrotest::pumpFor (1500);

    EXPECT_EQ (answers, 0);
    EXPECT_EQ (plugin->count ("ask"), 0);
    EXPECT_EQ (plugin->count ("new_content"), 0);
}
