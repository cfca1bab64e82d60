#pragma once

#include "JobPool.h"

#include <core/QuitDeadline.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace product
{
// Counts work from its hand-over until its last step has run on the message thread, or until it goes
// unrun: the token passes from the job to the call it posts, and the work counts while any copy lives.
// The count outlives its owner, since a posted call may go after it.
class DueWork
{
public:
    std::shared_ptr<void> hold()
    {
        ++*due;
        return std::shared_ptr<void> (nullptr, [count = due] (void*) { --*count; });
    }

    int count() const { return due->load(); }

private:
    std::shared_ptr<std::atomic<int>> due = std::make_shared<std::atomic<int>> (0);
};

// The product manager's three one-thread pools, the jobs held back while a catalogue answer is handled
// (no job reads the catalogue while records are still being added), the drains that wait for the pools
// off the message thread, and the count of pending work. Any thread may hand jobs in.
class JobRunner
{
public:
    JobRunner() = default;
    ~JobRunner();

    //==============================================================================
    // One unit of pending work: a queued first run or a product-details request. While any unit is held
    // the automatic updates wait. A unit goes back when its holder finishes it, or when the holder is
    // destroyed, so work that is deleted unrun (a stop, a cleared pool) never keeps the count up.
    class PendingWork
    {
    public:
        PendingWork() = default;
        ~PendingWork()                                   { release (false); }
        PendingWork (PendingWork&& other) noexcept;
        PendingWork& operator= (PendingWork&& other) noexcept;

        // The work ended as it should: the unit goes back, and when it was the last one the runner's
        // onPendingWorkDone runs (on this thread). Later calls do nothing.
        void finish()                                    { release (true); }
        // The unit goes back; with considerNextStep as finish() does, else nothing else happens.
        void release (bool considerNextStep);
        bool isHeld() const                              { return held.load(); }

    private:
        friend class JobRunner;
        struct Count;
        explicit PendingWork (std::weak_ptr<Count> count);

        // A runner that is gone counts nothing any more.
        std::weak_ptr<Count> count;
        std::atomic<bool> held { false };

        JUCE_DECLARE_NON_COPYABLE (PendingWork)
    };

    // Counts one unit of pending work until the returned holder finishes it or goes.
    PendingWork holdPendingWork();
    int getPendingWork() const;
    // What runs when a finished unit was the last one; set once, before any unit is held.
    void setOnPendingWorkDone (std::function<void()> callback);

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

    // Shows each job of one pool, held, waiting or running, to the look; none leaves the pool. The look
    // runs under the pool's lock: it must not wait.
    void visit (JobPool& pool, std::function<void (juce::ThreadPoolJob*)> look);

    // Deletes the held jobs and removes every pool's jobs, waiting up to timeoutMs in all for running ones.
    void removeAll (int timeoutMs);

    // The quit has begun: from now on no wait for the pools lasts past boundMs from here (nor past the
    // program's quit). Later calls keep the first bound. Any thread.
    void beginQuit (int boundMs);

    // Waits until every pool is empty; a running job is never killed, and what still runs is logged
    // every few seconds. During a quit the wait ends at the quit's bound. True when the pools are empty.
    bool waitUntilEmpty();

    // Ends the pools' threads (after waitUntilEmpty): a finished job still being deleted is waited for.
    void join();

    // The end of a quit (after beginQuit): waits for the running jobs until the quit's end, joins the
    // drains and ends the pools' threads within that same end (endPoolThreads gives a thread without a
    // job its moment to leave). A job still running then is logged and left, with its pool, to the
    // process's end: never killed, and never waited for again. False when one was left; its owner must
    // then end the process before freeing what the job uses (Tavro::endProcessWithWorkLeft). Message
    // thread.
    bool endAll();

    // Waits on a thread of its own until every pool is empty (a running job is never killed), then
    // calls onDrained on that thread; a quit ends the wait without the call. Message thread.
    void startDrain (std::function<void()> onDrained);
    // Joins the drains' threads that have ended, or with all every one, waiting. Message thread.
    void joinDrains (bool all);
    // Held jobs, or jobs in any pool.
    bool hasWork() const;

    template <typename Function>
    void forEachPool (Function&& function)
    {
        for (auto* pool : { &general, &download, &installer })
            function (*pool);
    }

    // The milliseconds a wait of timeoutMs from now may last (-1: without a bound), cut at the quit's
    // end: the program's, or this runner's own when that comes sooner. Any thread.
    int boundedWait (int timeoutMs) const;

private:
    using Clock = std::chrono::steady_clock;

    Tavro::QuitDeadline ownQuit;

    mutable std::mutex lock;
    int handlingDepth = 0;
    std::vector<std::pair<JobPool*, juce::ThreadPoolJob*>> held;

    std::shared_ptr<PendingWork::Count> pending;

    struct Drain
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::vector<Drain> drains;     // message thread

    JUCE_DECLARE_NON_COPYABLE (JobRunner)
};
} // namespace product
