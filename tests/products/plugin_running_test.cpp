// Whether a family's plug-in is running, asked of a real second process (tools/fake-plugin) that answers
// its family's question.
#include "ProductTestSupport.h"

#include <core/platform/Broadcast.h>

#include "support/FakePlugin.h"
#include "support/TestEnvironment.h"
#include "support/ProductManagerTestAccess.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>

namespace
{
using namespace producttest;

using tavrotest::FakePlugin;

class PluginRunningTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        static int counter = 0;
        ++counter;
        sharedFolder = home().getChildFile ("shared-" + juce::String (counter));
        sharedFolder.createDirectory();
        ::chmod (sharedFolder.getFullPathName().toRawUTF8(), 01777);
        Tavro::platform::testing::setBroadcastFolderForTesting (sharedFolder);
        recordFile = home().getChildFile ("plugin-" + juce::String (counter) + ".txt");
        makeManager();
    }

    void TearDown() override
    {
        if (plugin != nullptr)
        {
            EXPECT_EQ (plugin->stop(), 0) << "the fake plug-in did not end cleanly";
        }

        ManagerTest::TearDown();
        Tavro::platform::testing::setBroadcastFolderForTesting (juce::File (tavrotest::signalFolder()));
    }

    void startPlugin (const juce::String& family, int answerDelayMs = 0)
    {
        FakePlugin::Options options;
        options.answerDelayMs = answerDelayMs;
        plugin = std::make_unique<FakePlugin> (family, sharedFolder, recordFile, options);
        ASSERT_TRUE (plugin->waitUntilReady()) << "the fake plug-in did not start";
    }

    // The synchronous question, asked as it must be: off the message thread.
    bool askFromWorker (const juce::String& family, int blockMessageThreadMs = 0)
    {
        bool running = false;
        std::thread worker ([&] { running = testAccess (*manager).isPluginRunning (family); });

        if (blockMessageThreadMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (blockMessageThreadMs));

        worker.join(); // the message loop does not run meanwhile either
        return running;
    }

    juce::File sharedFolder, recordFile;
    std::unique_ptr<FakePlugin> plugin;
};
} // namespace

TEST_F (PluginRunningTest, TheSynchronousQuestionIsAnsweredWhileTheMessageThreadIsBlocked)
{
    startPlugin ("Flagship");
    EXPECT_TRUE (askFromWorker ("Flagship", 300));
    EXPECT_EQ (plugin->count ("ask"), 1);
}

TEST_F (PluginRunningTest, AFamilyWithoutARunningPluginIsNotRunning)
{
    startPlugin ("Flagship");
    EXPECT_FALSE (askFromWorker ("Vintrel"));
    EXPECT_EQ (plugin->count ("ask"), 0) << "another family's plug-in was asked";
}

TEST_F (PluginRunningTest, ALateAnswerChangesNothingAndDoesNotCountForTheNextFamily)
{
    startPlugin ("Flagship", 400);

    // Sees the answer being raised, whenever that is.
    Tavro::platform::BroadcastListener watcher ("com.tavro.pellar.is_running_yes");
    ASSERT_TRUE (watcher.isValid());

    EXPECT_FALSE (askFromWorker ("Flagship")) << "the answer came after the question's wait";

    std::mutex lock;
    std::condition_variable seen;
    bool done = false;
    std::thread guard ([&]
    {
        std::unique_lock<std::mutex> l (lock);

        if (! seen.wait_for (l, std::chrono::seconds (30), [&] { return done; }))
            watcher.interrupt(); // no answer at all: end the wait below
    });

    const auto result = watcher.waitForSignal();
    {
        std::lock_guard<std::mutex> l (lock);
        done = true;
    }
    seen.notify_all();
    guard.join();
    ASSERT_EQ (result, Tavro::platform::BroadcastListener::WaitResult::signalled);

    // The answer's pulse is still up while the next family is asked.
    EXPECT_FALSE (askFromWorker ("Vintrel")) << "the late answer counted for the next family";

    // The plug-in is done with the question and its answer's pulse has ended; what the late answer left
    // behind here has run.
    ASSERT_TRUE (pumpUntil ([&] { return plugin->count ("answered") > 0 && plugin->isDoneWithQuestions(); }));
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_EQ (plugin->count ("answered"), 1);
}

TEST_F (PluginRunningTest, TheAsynchronousQuestionCallsBackOnTheMessageThread)
{
    startPlugin ("Flagship");
    std::atomic<int> calls { 0 };
    std::atomic<bool> answer { false }, onMessageThread { false };

    manager->isPluginRunning ("Flagship", [&] (bool running)
    {
        answer = running;
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        ++calls;
    });

    ASSERT_TRUE (pumpUntil ([&] { return calls == 1; }));
    EXPECT_TRUE (answer);
    EXPECT_TRUE (onMessageThread);
}

TEST_F (PluginRunningTest, AnyPluginRunningNamesTheFirstFamilyFoundRunningOnce)
{
    startPlugin ("Flagship");
    testAccess (*manager).setupFamily ("Vintrel");
    testAccess (*manager).setupFamily ("Alpha");
    testAccess (*manager).setupFamily ("Flagship");

    juce::StringArray calls;
    manager->isAnyPluginRunning ([&] (const juce::String& family, bool running)
    {
        calls.add (family + (running ? " running" : " not running"));
    });

    ASSERT_TRUE (pumpUntil ([&] { return calls.size() == 1; }));
    destroyManager(); // waits for the question's thread: whatever else it would post is posted by now
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_EQ (calls, juce::StringArray ("Flagship running"));
}

TEST_F (PluginRunningTest, AnyPluginRunningWithoutFamiliesOrWithoutAnswersIsFalse)
{
    for (const bool withFamilies : { false, true })
    {
        makeManager();

        if (withFamilies)
            testAccess (*manager).setupFamily ("Alpha");

        juce::StringArray calls;
        manager->isAnyPluginRunning ([&] (const juce::String& family, bool running)
        {
            calls.add ("[" + family + "]" + (running ? " running" : " not running"));
        });

        ASSERT_TRUE (pumpUntil ([&] { return calls.size() == 1; }));
        destroyManager(); // waits for the question's thread: whatever else it would post is posted by now
        ASSERT_TRUE (drainPostedCalls());
        EXPECT_EQ (calls, juce::StringArray ("[] not running")) << (withFamilies ? "with a family" : "no family");
    }
}

TEST_F (PluginRunningTest, DestroyingTheManagerWaitsForQuestionsUnderWay)
{
    for (const auto& family : { "Alpha", "Beta", "Gamma", "Delta" })
        testAccess (*manager).setupFamily (family);

    std::atomic<int> calls { 0 };
    manager->isAnyPluginRunning ([&] (const juce::String&, bool) { ++calls; });
    manager->isPluginRunning ("Alpha", [&] (bool) { ++calls; });

    destroyManager(); // the question threads still use it
    ASSERT_TRUE (drainPostedCalls()); // what they posted before they ended
    EXPECT_LE (calls, 2);
}
