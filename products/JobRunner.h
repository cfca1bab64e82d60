#pragma once

#include "JobPool.h"

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace product
{
// The product manager's three one-thread pools, and the jobs held back while a catalogue answer is
// handled: no job reads the catalogue while records are still being added. Any thread may hand jobs in.
class JobRunner
{
public:
    JobRunner() = default;

    JobPool general, download, installer;

    // Hands the job to the pool, which deletes it when finished; while a catalogue answer is handled the
    // job waits here instead.
    void add (JobPool& pool, juce::ThreadPoolJob* job);

    // A catalogue answer is being handled: jobs wait until the last handling ends.
    void holdBack();
    // The handling ended: when it was the last one, the held jobs go to their pools.
    void releaseHeld();
    bool isHoldingBack() const;

    // Whether a job held for the pool matches (every one matches when matches is empty).
    bool holdsFor (const JobPool& pool, const std::function<bool (juce::ThreadPoolJob*)>& matches = {}) const;
    bool holdsAny() const;

    // Drops the jobs of one pool that match, without waiting: a held job (it never ran) is deleted at
    // once, a waiting one leaves the pool, a running one is asked to stop.
    void drop (JobPool& pool, std::function<bool (juce::ThreadPoolJob*)> matches);

    // Deletes the held jobs and removes every pool's jobs, waiting up to timeoutMs for running ones.
    void removeAll (int timeoutMs);

    // Waits until every pool is empty; a running job is never killed.
    void waitUntilEmpty();

    // Ends the pools' threads (after waitUntilEmpty): a finished job still being deleted is waited for.
    void join();

    template <typename Function>
    void forEachPool (Function&& function)
    {
        for (auto* pool : { &general, &download, &installer })
            function (*pool);
    }

private:
    mutable std::mutex lock;
    int handlingDepth = 0;
    std::vector<std::pair<JobPool*, juce::ThreadPoolJob*>> held;

    JUCE_DECLARE_NON_COPYABLE (JobRunner)
};
} // namespace product
