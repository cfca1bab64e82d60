/*
 * Queues jobs on the manager's pools, holding them back while handling is in progress, and stops,
 * drains and ends those pools. holdBack and releaseHeld nest; jobs added in between wait in held
 * and go to their pools only when the outermost releaseHeld runs. drop, visit and removeAll act on
 * held jobs and on the pools' own jobs. Waits are capped by boundedWait, so once a quit's bound
 * runs out every wait gives up. PendingWork is a counted handle whose last release may run the
 * onDone callback, and each drain runs on its own thread until joinDrains joins it.
 */
#include "JobRunner.h"

#include <core/Logging.h>
#include <core/QuitDeadline.h>
#include <core/platform/CrashDump.h>

#include <algorithm>

namespace product
{
void JobRunner::add (JobPool& pool, juce::ThreadPoolJob* job)
{
    // A null job is ignored.
    if (job == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> guard (lock);

        // While handling is in progress the job is only recorded with its pool, so it cannot start
        // before the last releaseHeld.
        if (handlingDepth > 0)
        {
            held.emplace_back (&pool, job);
            return;
        }
    }

    // Called outside the lock; after the pool's join() this deletes the job unrun.
    pool.addJob (job, true);
}

void JobRunner::holdBack()
{
    const std::lock_guard<std::mutex> guard (lock);
    // Each holdBack needs exactly one releaseHeld.
    ++handlingDepth;
}

void JobRunner::releaseHeld()
{
    std::vector<std::pair<JobPool*, juce::ThreadPoolJob*>> release;

    {
        const std::lock_guard<std::mutex> guard (lock);

        // Only the outermost release hands jobs over: after two holdBacks, the first release
        // leaves the depth at 1 and returns, and the second brings it to 0.
        if (--handlingDepth > 0)
            return;

        release.swap (held);
    }

    // Handed over in the order they were held, with the lock released.
    for (auto& [pool, job] : release)
        pool->addJob (job, true);
}

bool JobRunner::isHoldingBack() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return handlingDepth > 0;
}

bool JobRunner::holdsFor (const JobPool& pool, const std::function<bool (juce::ThreadPoolJob*)>& matches) const
{
    const std::lock_guard<std::mutex> guard (lock);

    // An empty matches counts every job held for this pool.
    for (const auto& [heldPool, job] : held)
        if (heldPool == &pool && (! matches || matches (job)))
            return true;

    return false;
}

bool JobRunner::holdsAny() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return ! held.empty();
}

// Matching held jobs are deleted unrun. Matching pool jobs are removed with a zero wait, so a
// running match is asked to stop but drop does not wait for it.
void JobRunner::drop (JobPool& pool, std::function<bool (juce::ThreadPoolJob*)> matches)
{
    std::vector<juce::ThreadPoolJob*> dropped;

    {
        const std::lock_guard<std::mutex> guard (lock);

        for (auto it = held.begin(); it != held.end();)
        {
            if (it->first == &pool && matches (it->second))
            {
                dropped.push_back (it->second);
                it = held.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    // Deleted after the lock is released.
    for (auto* job : dropped)
        delete job;

    struct Selector : public juce::ThreadPool::JobSelector
    {
        explicit Selector (std::function<bool (juce::ThreadPoolJob*)> f) : test (std::move (f)) {}
        bool isJobSuitable (juce::ThreadPoolJob* job) override { return test (job); }
        std::function<bool (juce::ThreadPoolJob*)> test;
    } selector (std::move (matches));

    pool.removeAllJobs (true, 0, &selector);
}

void JobRunner::visit (JobPool& pool, std::function<void (juce::ThreadPoolJob*)> look)
{
    // A drop that matches nothing.
    drop (pool, [&look] (juce::ThreadPoolJob* job)
    {
        // look sees every held job of the pool and every job the pool offers the selector.
        // Answering false keeps them all.
        look (job);
        return false;
    });
}

void JobRunner::removeAll (int timeoutMs)
{
    std::vector<std::pair<JobPool*, juce::ThreadPoolJob*>> dropped;

    {
        const std::lock_guard<std::mutex> guard (lock);
        // Held jobs never reach a pool; they are deleted unrun.
        dropped.swap (held);
    }

    for (auto& entry : dropped)
        delete entry.second;

    // One deadline for all pools: every running job hears its stop at once.
    const auto until = Clock::now() + std::chrono::milliseconds (std::max (timeoutMs, 0));

    forEachPool ([&] (JobPool& pool)
    {
        // With timeoutMs 1000, if the first pool takes 600 ms the next gets 400 and later pools
        // get 0. A negative timeout means no bound (-1).
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (until - Clock::now()).count();
        pool.removeAllJobs (true, boundedWait (timeoutMs < 0 ? -1 : (int) std::max<Clock::rep> (0, left)));
    });
}

void JobRunner::beginQuit (int boundMs)
{
    ownQuit.begin (boundMs);
}

int JobRunner::boundedWait (int timeoutMs) const
{
    // The program's quit, when it has begun, is the one end of every wait; a manager's own quit (its
    // destruction) may only come sooner.
    return Tavro::quitBound (ownQuit.bound (timeoutMs));
}

bool JobRunner::waitUntilEmpty()
{
    // A pool's destructor would kill a thread whose job does not stop in time; wait instead.
    auto nextReport = Clock::now() + std::chrono::seconds (5);

    for (;;)
    {
        JobPool* busy = nullptr;

        forEachPool ([&busy] (JobPool& pool)
        {
            // The first pool that still has a job after a zero-wait removal is the one waited on.
            if (busy == nullptr && ! pool.removeAllJobs (true, 0))
                busy = &pool;
        });

        if (busy == nullptr)
            return true;

        const auto wait = boundedWait (250);

        // A zero wait means the quit's bound has passed, so the drain gives up.
        if (wait == 0)
            return false;

        if (Clock::now() >= nextReport)
        {
            // Stepping from the last report time keeps reports on a five-second grid.
            nextReport += std::chrono::seconds (5);
            Tavro::Logging::logMessage ("Waiting for a running job to stop: " + busy->getNamesOfAllJobs (true).joinIntoString (", "),
                                        Tavro::LogLevel::warning);
        }

        // Waits on the busy pool for up to the bounded wait, then checks every pool again.
        busy->removeAllJobs (true, wait);
    }
}

void JobRunner::join()
{
    forEachPool ([] (JobPool& pool) { pool.join(); });
}

bool JobRunner::endAll()
{
    // The result is not needed: the bounded joins below cover a job that outlives the quit.
    waitUntilEmpty();

    // Their waits end at the quit's bound too.
    joinDrains (true);

    bool allEnded = true;

    forEachPool ([this, &allEnded] (JobPool& pool)
    {
        // Captured before join, which may free the pool's jobs, so the log can name them.
        const auto running = pool.getNamesOfAllJobs (true);
        const auto wait = boundedWait (-1);

        // Only until the quit's end: a pool without a job still ends its thread (endPoolThreads), and
        // one whose job runs on adds nothing past it.
        if (! pool.join (wait))
        {
            allEnded = false;

            // A pool without a job whose thread had less than its moment to leave (another pool's wait
            // took the quit's time) holds no work: nothing to tell.
            if (running.isEmpty() && wait < Tavro::idleThreadLeaveMs)
                return;

            Tavro::Logging::logMessage ("A job did not stop and is left to end with the program: "
                                            + (running.isEmpty() ? juce::String ("(a finished job's clean-up)") : running.joinIntoString (", ")),
                                        Tavro::LogLevel::error);
        }
    });

    return allEnded;
}
} // namespace product

namespace product
{
struct JobRunner::PendingWork::Count
{
    std::atomic<int> units { 0 };
    std::function<void()> onDone;
};

JobRunner::PendingWork::PendingWork (std::weak_ptr<Count> counter)
    : count (std::move (counter))
{
    // When the counter is gone this handle holds nothing, and release does nothing.
    if (const auto c = count.lock())
    {
        ++c->units;
        held = true;
    }
}

// exchange leaves the source holding nothing, so the unit is released once.
JobRunner::PendingWork::PendingWork (PendingWork&& other) noexcept
    : count (std::move (other.count)),
      held (other.held.exchange (false))
{
    other.count.reset();
}

JobRunner::PendingWork& JobRunner::PendingWork::operator= (PendingWork&& other) noexcept
{
    if (this != &other)
    {
        // The unit held before is dropped without running onDone.
        release (false);
        count = std::move (other.count);
        held = other.held.exchange (false);
        other.count.reset();
    }

    return *this;
}

void JobRunner::PendingWork::release (bool considerNextStep)
{
    if (! held.exchange (false))
        return;

    if (const auto c = count.lock())
        if (--c->units == 0 && considerNextStep && c->onDone)
            c->onDone();
}

JobRunner::~JobRunner()
{
    joinDrains (true);
}

JobRunner::PendingWork JobRunner::holdPendingWork()
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        // Created on first use; handles keep only a weak reference, so the runner owns the
        // counter.
        if (pending == nullptr)
            pending = std::make_shared<PendingWork::Count>();
    }

    return PendingWork (pending);
}

int JobRunner::getPendingWork() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return pending != nullptr ? pending->units.load() : 0;
}

void JobRunner::setOnPendingWorkDone (std::function<void()> callback)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (pending == nullptr)
        pending = std::make_shared<PendingWork::Count>();

    // A later call replaces the earlier callback.
    pending->onDone = std::move (callback);
}

//==============================================================================
void JobRunner::startDrain (std::function<void()> onDrained)
{
    // Shared with the worker, so joinDrains can tell a finished drain without blocking on it.
    auto done = std::make_shared<std::atomic<bool>> (false);

    // A pool's own wait ends as soon as its running job returns; the job's stop request was sent before.
    std::thread worker ([this, done, onDrained = std::move (onDrained)]
    {
        Tavro::platform::prepareThreadForCrashes();

        // onDrained is skipped when the quit's bound ended the wait first.
        if (waitUntilEmpty())
            onDrained();

        done->store (true);
    });

    drains.push_back ({ std::move (worker), std::move (done) });
}

void JobRunner::joinDrains (bool all)
{
    for (auto it = drains.begin(); it != drains.end();)
    {
        // With all set, this blocks on drains still running; otherwise it joins only finished
        // ones.
        if (all || it->done->load())
        {
            if (it->thread.joinable())
                it->thread.join();

            it = drains.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

bool JobRunner::hasWork() const
{
    // Held jobs count as work even when every pool is empty.
    if (holdsAny())
        return true;

    return general.getNumJobs() > 0 || download.getNumJobs() > 0 || installer.getNumJobs() > 0;
}
} // namespace product
