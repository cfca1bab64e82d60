#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace Tavro
{
/** Removes the pool's jobs (running ones are asked to stop and waited for) and ends its threads, waiting
    as long as that takes. The framework's own pool destructor gives each thread 500 ms to leave and then
    kills it, which a low-priority thread on a busy machine can miss. Each thread takes one last job that
    tells it to leave; the pool's destructor then finds no thread running. Afterwards the pool runs no
    job: destroy it. Not from one of the pool's own threads. */
inline void endPoolThreads (juce::ThreadPool& pool)
{
    while (! pool.removeAllJobs (true, 5000))
    {
    }

    const auto count = (size_t) pool.getNumThreads();
    std::mutex lock;
    std::condition_variable leftJob;
    std::vector<juce::Thread*> leaving;

    // A thread told to leave takes no further job, so each of these runs on a thread of its own.
    for (size_t i = 0; i < count; ++i)
    {
        pool.addJob ([&]
        {
            auto* thread = juce::Thread::getCurrentThread();
            thread->signalThreadShouldExit();

            // Notified under the lock: the waiter cannot return (and take these objects with it) before.
            const std::lock_guard<std::mutex> guard (lock);
            leaving.push_back (thread);
            leftJob.notify_all();
        });
    }

    {
        std::unique_lock<std::mutex> guard (lock);
        leftJob.wait (guard, [&] { return leaving.size() == count; });
    }

    for (auto* thread : leaving)
        thread->waitForThreadToExit (-1);
}
} // namespace Tavro
