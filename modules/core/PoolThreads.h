#pragma once

#include <juce_core/juce_core.h>

#include <core/QuitDeadline.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace Tavro
{
/** How long a pool's thread without a job is given to leave (endPoolThreads). */
inline constexpr int idleThreadLeaveMs = 1000;

/** Removes the pool's jobs (running ones are asked to stop and waited for) and ends its threads. The
    framework's own pool destructor gives each thread 500 ms to leave and then kills it, which a
    low-priority thread on a busy machine can miss. Each thread takes one last job that tells it to leave;
    the pool's destructor then finds no thread running. Afterwards the pool runs no job: destroy it. Waits
    as long as that takes, or at most timeoutMs: false when that ran out with a job still running or a
    thread still busy, and then the pool must never be destroyed (see leaveToProcessEnd). Once no job
    runs, the threads are given idleThreadLeaveMs to leave even past timeoutMs, but never past the quit's
    end. Not from one of the pool's own threads. */
inline bool endPoolThreads (juce::ThreadPool& pool, int timeoutMs = -1, const QuitDeadline& quit = programQuit())
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds (std::max (timeoutMs, 0));
    const auto msUntil = [timeoutMs] (Clock::time_point end)
    {
        return timeoutMs < 0 ? -1 : (int) std::max<Clock::rep> (0, std::chrono::duration_cast<std::chrono::milliseconds> (end - Clock::now()).count());
    };

    while (! pool.removeAllJobs (true, timeoutMs < 0 ? 5000 : msUntil (deadline)))
        if (timeoutMs >= 0)
            return false;

    // No job runs now: a thread still deleting a finished one, or idle, leaves within moments, and is
    // given that moment even when the bound has run out (a job that ended just at it), so that an idle
    // pool is not left as if stuck; but a quit ends at its one end, idle threads or not.
    const auto leaveBy = std::max (deadline, Clock::now() + std::chrono::milliseconds (quit.bound (idleThreadLeaveMs)));

    // Shared with the leaving jobs, which may run after a wait that gave up.
    struct Leaving
    {
        std::mutex lock;
        std::condition_variable leftJob;
        std::vector<juce::Thread*> threads;
    };

    const auto count = (size_t) pool.getNumThreads();
    const auto leaving = std::make_shared<Leaving>();

    // A thread told to leave takes no further job, so each of these runs on a thread of its own.
    for (size_t i = 0; i < count; ++i)
    {
        pool.addJob ([leaving]
        {
            auto* thread = juce::Thread::getCurrentThread();
            thread->signalThreadShouldExit();

            const std::lock_guard<std::mutex> guard (leaving->lock);
            leaving->threads.push_back (thread);
            leaving->leftJob.notify_all();
        });
    }

    {
        std::unique_lock<std::mutex> guard (leaving->lock);
        const auto allLeft = [&] { return leaving->threads.size() == count; };

        if (timeoutMs < 0)
            leaving->leftJob.wait (guard, allLeft);
        else if (! leaving->leftJob.wait_until (guard, leaveBy, allLeft))
            return false;
    }

    for (auto* thread : leaving->threads)
        if (! thread->waitForThreadToExit (msUntil (leaveBy)))
            return false;

    return true;
}

/** How many pools and threads were left to the process's end: the program then ends without the
    framework's teardown, which could free what they still use. */
inline std::atomic<int>& leftRunning()
{
    static std::atomic<int> count { 0 };
    return count;
}

/** A pool or thread that did not end in time (endPoolThreads said false, or a thread's wait ran out):
    destroying it would kill the thread, and waiting for it might never end, so it and its work are
    left to the process's end. */
template <typename Owned>
inline void leaveToProcessEnd (std::unique_ptr<Owned> owned)
{
    if (owned != nullptr)
    {
        ++leftRunning();
        (void) owned.release();
    }
}
} // namespace Tavro
