// Questions about paths on a drive that may not answer (here a mount that never answers): each drive's
// questions run on a thread of its own, no caller waits past the bound, and a drive that did not answer is
// not asked again until its question has ended, when the mount is gone.
#include "ProductTestSupport.h"

#include "support/HungMount.h"

#include <products/PathChecks.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>

using namespace producttest;

namespace
{
// askAndWait never runs on the message thread: a worker asks, as the catalogue's disk worker does.
std::optional<bool> askFromAWorker (product::PathChecks& checks, const juce::File& folder)
{
    std::optional<bool> answer;
    std::thread worker ([&] { answer = checks.askAndWait<bool> (folder.getFullPathName(), [folder] { return folder.isDirectory(); }); });
    worker.join();
    return answer;
}

// ask from the message thread: the answer as it comes back there.
std::optional<std::optional<bool>> askPosted (product::PathChecks& checks, const juce::File& folder)
{
    std::optional<std::optional<bool>> answer;
    checks.ask<bool> (folder.getFullPathName(), [folder] { return folder.isDirectory(); }, [&] (std::optional<bool> a) { answer = a; });

    if (! pumpUntil ([&] { return answer.has_value(); }))
        ADD_FAILURE() << "no answer came back";

    return answer;
}
// A thread that asks and is then told to stop, as a pool job at a cancel or the quit.
struct PathAsker : juce::Thread
{
    std::function<void()> work;
    explicit PathAsker (std::function<void()> w) : juce::Thread ("asker"), work (std::move (w)) {}
    void run() override { work(); }
};

// A question that a test holds, as a drive that stopped answering holds a file check.
struct HeldFileQuestion
{
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    int asked = 0;

    bool ask (const juce::String&)
    {
        std::unique_lock<std::mutex> guard (lock);
        ++asked;
        changed.wait (guard, [this] { return released; });
        return true;
    }

    void release()
    {
        const std::lock_guard<std::mutex> guard (lock);
        released = true;
        changed.notify_all();
    }

    int timesAsked()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return asked;
    }
};

std::vector<std::optional<bool>> askEachFromAWorker (product::PathChecks& checks, const std::vector<juce::String>& paths,
                                                     std::function<bool (const juce::String&)> question, int timeoutMs)
{
    std::vector<std::optional<bool>> answers;
    std::thread worker ([&] { answers = checks.askEachAndWait<bool> (paths, question, timeoutMs); });
    worker.join();
    return answers;
}
} // namespace

// The state save's check of listed files: one answer for each path, links followed.
TEST (PathChecks, AskingEachAnswersForEveryPathThroughLinks)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto file = home().getChildFile ("check/preset.fxp");
    ASSERT_TRUE (file.create().wasOk());
    const auto link = home().getChildFile ("check/linked.fxp");
    ASSERT_EQ (::symlink (file.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    product::PathChecks checks;
    const auto isFile = [] (const juce::String& path) { return path.isNotEmpty() && juce::File (path).existsAsFile(); };
    const std::vector<juce::String> paths { file.getFullPathName(), home().getChildFile ("check").getFullPathName(),
                                            home().getChildFile ("check/missing.fxp").getFullPathName(), {}, link.getFullPathName() };

    EXPECT_EQ (askEachFromAWorker (checks, paths, isFile, 60000),
               (std::vector<std::optional<bool>> { true, false, false, false, true }));

    // No time to wait: nothing is asked.
    EXPECT_EQ (askEachFromAWorker (checks, paths, isFile, 0), std::vector<std::optional<bool>> (paths.size()));
}

// A save's check held up by its drive gives no answer within its wait and piles no second question up
// behind it; once the drive answers, the next save asks again and is answered.
TEST (PathChecks, AHeldCheckIsNotAskedAgainUntilItAnswers)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    HeldFileQuestion held;
    const auto question = [&held] (const juce::String& path) { return held.ask (path); };
    const std::vector<juce::String> paths { home().getChildFile ("on-a-drive-that-hangs.fxp").getFullPathName() };
    product::PathChecks checks (400);

    // A wait shorter than the bound: unanswered, the drive not yet taken as stuck.
    EXPECT_EQ (askEachFromAWorker (checks, paths, question, 200), std::vector<std::optional<bool>> (1));
    EXPECT_EQ (held.timesAsked(), 1);

    // Behind the held question, past the bound: unanswered, and not asked.
    EXPECT_EQ (askEachFromAWorker (checks, paths, question, 2000), std::vector<std::optional<bool>> (1));
    EXPECT_EQ (held.timesAsked(), 1);
    EXPECT_TRUE (checks.isStuck (paths[0]));

    held.release();
    ASSERT_TRUE (pumpUntil ([&] { return ! checks.isStuck (paths[0]); }));
    EXPECT_EQ (askEachFromAWorker (checks, paths, question, 2000), (std::vector<std::optional<bool>> { true }));
    EXPECT_EQ (held.timesAsked(), 2);
}

// However many paths of a drive that does not answer are asked, and however many callers stop waiting,
// the drive holds one thread; past the cap of drives not answering, a further one holds none. The other
// drives answer all along.
TEST (PathChecks, ADriveThatDoesNotAnswerHoldsOneThreadHoweverManyAsk)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    tavrotest::HungMount mount (home().getChildFile ("share"));
    tavrotest::HungMount second (home().getChildFile ("share two"));
    tavrotest::HungMount third (home().getChildFile ("share three"));

    if (! mount.isMounted() || ! second.isMounted() || ! third.isMounted())
        GTEST_SKIP() << mount.whyNot() << second.whyNot() << third.whyNot();

    const auto hungPath = [&mount] (int i) { return mount.root().getChildFile ("folder " + juce::String (i)).getFullPathName(); };
    const auto isFolder = [] (const juce::String& path) { return juce::File (path).isDirectory(); };

    {
        product::PathChecks checks (300, 2);

        // Fifty callers, each on a path of its own, that stop waiting before the bound.
        std::vector<std::unique_ptr<PathAsker>> askers;
        std::atomic<int> left { 0 };

        for (int i = 0; i < 50; ++i)
        {
            askers.push_back (std::make_unique<PathAsker> ([&, i]
            {
                checks.askAndWait<bool> (hungPath (i), [path = hungPath (i)] { return juce::File (path).isDirectory(); });
                ++left;
            }));
            askers.back()->startThread();
        }

        ASSERT_TRUE (pumpUntil ([&] { return checks.getNumRunning() == 1; }));

        for (auto& asker : askers)
            asker->signalThreadShouldExit();

        for (auto& asker : askers)
            ASSERT_TRUE (asker->waitForThreadToExit (20000));

        EXPECT_EQ (left.load(), 50);
        EXPECT_EQ (checks.getNumThreads(), 1);

        // A hundred more paths: past the bound the drive is not answering, and they hold no thread.
        std::vector<juce::String> paths;

        for (int i = 50; i < 150; ++i)
            paths.push_back (hungPath (i));

        const auto answers = askEachFromAWorker (checks, paths, isFolder, 1000);
        EXPECT_TRUE (std::none_of (answers.begin(), answers.end(), [] (const auto& a) { return a.has_value(); }));
        EXPECT_TRUE (checks.isStuck (hungPath (7)));
        EXPECT_EQ (checks.getNumThreads(), 1);

        // Home's drive answers beside it.
        EXPECT_EQ (askFromAWorker (checks, home()), std::optional<bool> (true));

        // A second drive that does not answer holds a second thread; with the cap of two reached, a third
        // is not asked at all.
        EXPECT_FALSE (askFromAWorker (checks, second.root().getChildFile ("x")).has_value());
        EXPECT_EQ (checks.getNumThreads(), 2);
        EXPECT_FALSE (askFromAWorker (checks, third.root().getChildFile ("x")).has_value());
        EXPECT_EQ (checks.getNumThreads(), 2);
        EXPECT_FALSE (checks.isStuck (third.root().getChildFile ("x").getFullPathName()));

        // The drive gone: its question returns, and nothing is left running.
        mount.end();
        second.end();
        ASSERT_TRUE (pumpUntil ([&] { return checks.getNumThreads() == 0 && checks.getNumRunning() == 0; }));
        EXPECT_EQ (askFromAWorker (checks, mount.root().getChildFile ("folder 1")), std::optional<bool> (false));
    }

    third.end();
}

TEST (PathChecks, APathThatDoesNotAnswerIsUnansweredWithinTheBoundAndAskedAgainOnlyOnceItHasEnded)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    tavrotest::HungMount mount (home().getChildFile ("share"));

    if (! mount.isMounted())
        GTEST_SKIP() << mount.whyNot();

    const auto hung = mount.root().getChildFile ("library");
    product::PathChecks checks (300);

    EXPECT_EQ (askFromAWorker (checks, home()), std::optional<bool> (true));
    EXPECT_EQ (askPosted (checks, home()), std::optional<std::optional<bool>> (true));

    for (const bool posted : { false, true })
    {
        SCOPED_TRACE (posted ? "posted" : "waited for");
        const auto answer = posted ? askPosted (checks, hung).value_or (true) : askFromAWorker (checks, hung);
        EXPECT_FALSE (answer.has_value());
        EXPECT_TRUE (checks.isStuck (hung.getFullPathName()));
        // The first question is still out; the second was never started.
        EXPECT_EQ (checks.getNumRunning(), 1);
    }

    // Another path still answers beside the stuck one.
    EXPECT_EQ (askFromAWorker (checks, home()), std::optional<bool> (true));

    // The mount gone: the stuck question returns with an error, and the path is asked again.
    mount.end();
    ASSERT_TRUE (pumpUntil ([&] { return ! checks.isStuck (hung.getFullPathName()); }));
    EXPECT_EQ (askFromAWorker (checks, hung), std::optional<bool> (false));
}

// A worker asked to stop (a job at a cancel or the quit) stops waiting at once, but its question was
// answered by no drive: the path is not taken as stuck, and the checks wait for that question when they go.
TEST (PathChecks, ACallerAskedToStopLeavesThePathAnswerable)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto folder = home();
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    std::atomic<bool> asking { false };
    std::optional<bool> answer { true };

    {
        product::PathChecks checks (60000);

        struct Asker : juce::Thread
        {
            std::function<void()> work;
            Asker (std::function<void()> w) : juce::Thread ("asker"), work (std::move (w)) {}
            void run() override { work(); }
        } asker ([&]
        {
            answer = checks.askAndWait<bool> (folder.getFullPathName(), [&, opened]
            {
                asking = true;
                opened.wait();
                return folder.isDirectory();
            });
        });

        asker.startThread();
        ASSERT_TRUE (pumpUntil ([&] { return asking.load(); }));
        asker.signalThreadShouldExit();
        ASSERT_TRUE (asker.waitForThreadToExit (10000));

        EXPECT_FALSE (answer.has_value());
        EXPECT_FALSE (checks.isStuck (folder.getFullPathName()));
        EXPECT_EQ (checks.getNumRunning(), 1);

        // Answered after its caller left: the checks' end finds it returned and keeps nothing alive.
        gate.set_value();
        ASSERT_TRUE (pumpUntil ([&] { return checks.getNumRunning() == 0; }));
        EXPECT_EQ (askFromAWorker (checks, folder), std::optional<bool> (true));
    }
}

// A question past its bound that returns at last is told to the listener once, with its path, so that a
// drive slow to wake is used once it answers; one answered within its bound, or one returning after the
// checks went, tells nobody.
TEST (PathChecks, AQuestionPastItsBoundTellsTheListenerWhenItReturnsAtLast)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto slow = home().getChildFile ("slow").getFullPathName();
    juce::StringArray told;

    for (const bool posted : { false, true })
    {
        SCOPED_TRACE (posted ? "posted" : "waited for");
        told.clear();
        std::promise<void> gate;
        auto opened = gate.get_future().share();
        product::PathChecks checks (200);
        checks.setLateAnswerListener ([&told] (const juce::String& path) { told.add (path); });
        const auto question = [opened] { opened.wait(); return true; };

        if (posted)
        {
            std::optional<std::optional<bool>> answer;
            checks.ask<bool> (slow, question, [&] (std::optional<bool> a) { answer = a; });
            ASSERT_TRUE (pumpUntil ([&] { return answer.has_value(); }));
            EXPECT_FALSE (answer->has_value());
        }
        else
        {
            std::optional<bool> answer { true };
            std::thread worker ([&] { answer = checks.askAndWait<bool> (slow, question); });
            worker.join();
            EXPECT_FALSE (answer.has_value());
        }

        EXPECT_TRUE (checks.isStuck (slow));
        ASSERT_TRUE (drainPostedCalls());
        EXPECT_TRUE (told.isEmpty());

        gate.set_value();
        ASSERT_TRUE (pumpUntil ([&] { return ! told.isEmpty(); }));
        ASSERT_TRUE (drainPostedCalls());
        EXPECT_EQ (told, juce::StringArray (slow));
        EXPECT_FALSE (checks.isStuck (slow));
    }

    // Gone before its question returned: the late answer is told to no one.
    told.clear();
    std::promise<void> gate;
    auto opened = gate.get_future().share();

    {
        product::PathChecks checks (200);
        checks.setLateAnswerListener ([&told] (const juce::String& path) { told.add (path); });
        std::thread worker ([&] { checks.askAndWait<bool> (slow, [opened] { opened.wait(); return true; }); });
        worker.join();
        ASSERT_TRUE (checks.isStuck (slow));
        gate.set_value();

        // No message is handled before the checks go, so its late answer comes after.
        while (checks.isStuck (slow))
            std::this_thread::yield();
    }

    ASSERT_TRUE (drainPostedCalls());
    EXPECT_TRUE (told.isEmpty());
}
