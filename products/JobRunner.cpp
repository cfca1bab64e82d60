#include "JobRunner.h"

#include <core/Logging.h>
#include <core/platform/CrashDump.h>

namespace product
{
void JobRunner::add (JobPool& pool, juce::ThreadPoolJob* job)
{
    if (job == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (handlingDepth > 0)
        {
            held.emplace_back (&pool, job);
            return;
        }
    }

    pool.addJob (job, true);
}

void JobRunner::holdBack()
{
    const std::lock_guard<std::mutex> guard (lock);
    ++handlingDepth;
}

void JobRunner::releaseHeld()
{
    std::vector<std::pair<JobPool*, juce::ThreadPoolJob*>> release;

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (--handlingDepth > 0)
            return;

        release.swap (held);
    }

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

void JobRunner::removeAll (int timeoutMs)
{
    std::vector<std::pair<JobPool*, juce::ThreadPoolJob*>> dropped;

    {
        const std::lock_guard<std::mutex> guard (lock);
        dropped.swap (held);
    }

    for (auto& entry : dropped)
        delete entry.second;

    forEachPool ([timeoutMs] (JobPool& pool) { pool.removeAllJobs (true, timeoutMs); });
}

void JobRunner::waitUntilEmpty()
{
    // A pool's destructor would kill a thread whose job does not stop in time; wait instead.
    forEachPool ([] (JobPool& pool)
    {
        while (! pool.removeAllJobs (true, 5000))
            Tavro::Logging::logMessage ("Waiting for a running job to stop: " + pool.getNamesOfAllJobs (true).joinIntoString (", "),
                                        Tavro::LogLevel::warning);
    });
}

void JobRunner::join()
{
    forEachPool ([] (JobPool& pool) { pool.join(); });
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
    if (const auto c = count.lock())
    {
        ++c->units;
        held = true;
    }
}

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

    pending->onDone = std::move (callback);
}

//==============================================================================
void JobRunner::startDrain (std::function<void()> onDrained)
{
    auto done = std::make_shared<std::atomic<bool>> (false);

    // A pool's own wait ends as soon as its running job returns; the job's stop request was sent before.
    std::thread worker ([this, done, onDrained = std::move (onDrained)]
    {
        Tavro::platform::prepareThreadForCrashes();
        waitUntilEmpty();
        onDrained();
        done->store (true);
    });

    drains.push_back ({ std::move (worker), std::move (done) });
}

void JobRunner::joinDrains (bool all)
{
    for (auto it = drains.begin(); it != drains.end();)
    {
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
    if (holdsAny())
        return true;

    return general.getNumJobs() > 0 || download.getNumJobs() > 0 || installer.getNumJobs() > 0;
}
} // namespace product
