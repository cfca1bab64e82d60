// Questions about paths on a drive that may not answer (here a mount that never answers): each runs on a
// thread of its own, no caller waits past the bound, and a path that did not answer is not asked again
// until its question has ended, when the mount is gone.
#include "ProductTestSupport.h"

#include "support/HungMount.h"

#include <products/PathChecks.h>

#include <atomic>
#include <future>
#include <thread>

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
} // namespace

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
