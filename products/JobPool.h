#pragma once

#include <core/PoolThreads.h>

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace product
{
// One of the product manager's one-thread job pools. A pool's thread deletes a finished job after it has
// left the pool's list, so an empty pool may still be running a destructor: join() ends the thread, and
// the manager calls it right after its drain, before any state the jobs use goes. After join() a job
// handed in is deleted unrun, also when join() left the thread running.
class JobPool
{
public:
    JobPool() = default;
    ~JobPool()                                              { join(); }

    void addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished)
    {
        if (pool != nullptr)
            pool->addJob (job, deleteJobWhenFinished);
        else if (deleteJobWhenFinished)
            delete job;
    }

    void addJob (std::function<void()> job)
    {
        if (pool != nullptr)
            pool->addJob (std::move (job));
    }

    int getNumJobs() const noexcept                         { return pool != nullptr ? pool->getNumJobs() : 0; }

    bool removeAllJobs (bool interruptRunningJobs, int timeOutMilliseconds,
                        juce::ThreadPool::JobSelector* selectedJobsToRemove = nullptr)
    {
        return pool == nullptr || pool->removeAllJobs (interruptRunningJobs, timeOutMilliseconds, selectedJobsToRemove);
    }

    juce::StringArray getNamesOfAllJobs (bool onlyReturnActiveJobs) const
    {
        return pool != nullptr ? pool->getNamesOfAllJobs (onlyReturnActiveJobs) : juce::StringArray();
    }

    // Waits for the running job to stop (never killing the thread), then ends the thread. With a bound
    // (timeoutMs >= 0), a thread still busy when it passes is left with its pool to the process's end, and
    // the answer is false.
    bool join (int timeoutMs = -1)
    {
        if (pool == nullptr)
            return true;

        if (! Tavro::endPoolThreads (*pool, timeoutMs))
        {
            Tavro::leaveToProcessEnd (std::move (pool));
            return false;
        }

        pool.reset();
        return true;
    }

private:
    std::unique_ptr<juce::ThreadPool> pool = std::make_unique<juce::ThreadPool> (1, 0, juce::Thread::Priority::low);

    JUCE_DECLARE_NON_COPYABLE (JobPool)
};
} // namespace product
