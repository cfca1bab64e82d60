// Ending a job pool's threads: a thread still busy after its job left the pool's list (deleting the job)
// is waited for, never killed, and every thread of a larger pool leaves.
#include <core/PoolThreads.h>

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace
{
// A finished job is deleted by its pool thread after it has left the pool's list: a slow destructor keeps
// the thread busy past the framework's 500 ms grace.
struct SlowToDeleteJob : public juce::ThreadPoolJob
{
    SlowToDeleteJob (std::atomic<int>& started, std::atomic<int>& deleted)
        : juce::ThreadPoolJob ("slow to delete"), started (started), deleted (deleted) {}

    ~SlowToDeleteJob() override
    {
        juce::Thread::sleep (1200);
        ++deleted;
    }

    JobStatus runJob() override
    {
        ++started;
        return jobHasFinished;
    }

    std::atomic<int>& started;
    std::atomic<int>& deleted;
};
} // namespace

TEST (PoolThreads, AThreadStillDeletingItsJobIsWaitedForNotKilled)
{
    for (const int threads : { 1, 3 })
    {
        SCOPED_TRACE (threads);
        std::atomic<int> started { 0 }, deleted { 0 };
        auto pool = std::make_unique<juce::ThreadPool> (threads, 0, juce::Thread::Priority::low);

        for (int i = 0; i < threads; ++i)
            pool->addJob (new SlowToDeleteJob (started, deleted), true);

        ASSERT_TRUE (tavrotest::waitUntil ([&] { return started.load() == threads && pool->getNumJobs() == 0; }))
            << "the jobs did not run";

        Tavro::endPoolThreads (*pool);
        EXPECT_EQ (deleted.load(), threads) << "every job's deletion ran to its end";
        pool.reset();
        EXPECT_EQ (deleted.load(), threads);
    }
}

TEST (PoolThreads, QueuedJobsAreRemovedAndARunningOneIsAskedToStop)
{
    std::atomic<bool> running { false }, sawStop { false };
    std::atomic<int> laterRuns { 0 };
    juce::ThreadPool pool (1, 0, juce::Thread::Priority::low);

    pool.addJob ([&]
    {
        running = true;
        auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        while (! job->shouldExit())
            juce::Thread::sleep (2);
        sawStop = true;
    });

    for (int i = 0; i < 5; ++i)
        pool.addJob ([&] { ++laterRuns; });

    ASSERT_TRUE (tavrotest::waitUntil ([&] { return running.load(); })) << "the job did not start";

    Tavro::endPoolThreads (pool);
    EXPECT_TRUE (sawStop.load());
    EXPECT_EQ (laterRuns.load(), 0);
    EXPECT_EQ (pool.getNumJobs(), 0);
}
