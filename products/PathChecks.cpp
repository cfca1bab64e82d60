#include "PathChecks.h"
#include "JobSupport.h"

#include <core/DiskNames.h>
#include <core/Logging.h>
#include <core/PoolThreads.h>
#include <core/QuitDeadline.h>
#include <core/platform/CrashDump.h>
#include <core/platform/Drives.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

namespace product
{
namespace
{
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

juce::String shownPath (const juce::String& path)
{
    return Tavro::names::shownText (path);
}

// A question that is no path ("drives") is a drive of its own.
juce::String driveKeyOf (const juce::String& path)
{
    const auto mountPoint = Tavro::platform::mountPointByText (path);
    return mountPoint.isNotEmpty() ? mountPoint : path;
}

thread_local std::function<void (const juce::String&)>* waitNotice = nullptr;
} // namespace

struct PathChecks::State
{
    juce::String path, drive;
    std::function<void()> work;
    std::function<void (const std::shared_ptr<State>&)> onEnd;
    int hops = 0;           // drives it was handed on to, once its links were followed
    // Guarded by the shared lock.
    bool ended = false;     // the question has returned
    bool dropped = false;   // never to be asked: its drive did not answer, its caller left, or the checks went
    std::atomic<bool> told { false };   // a posted answer has been given
};

struct PathChecks::Shared : std::enable_shared_from_this<PathChecks::Shared>
{
    struct Drive
    {
        std::deque<std::shared_ptr<State>> queue;
        std::shared_ptr<State> current;
        double currentSinceMs = 0.0;
        bool served = false;    // a thread takes its questions
        bool stuck = false;     // its current question went past the bound
        std::vector<juce::String> unanswered;   // told once the stuck question returns
    };

    Shared (int bound, int maxNotAnswering) : boundMs (bound), maxDrivesNotAnswering (maxNotAnswering) {}

    const int boundMs;
    const int maxDrivesNotAnswering;
    mutable std::mutex lock;
    std::condition_variable changed;    // a question ended or was dropped
    std::map<juce::String, Drive> drives;   // entries never erased: a thread may hold one
    std::function<void (const juce::String&)> lateAnswer;  // cleared at destruction
    bool closing = false;
    bool toldCap = false;

    // The drives' threads; one that has ended is destroyed by the next question.
    mutable std::mutex workersLock;
    std::vector<std::unique_ptr<Worker>> workers;

    // Queues the question on its drive's thread, started when it has none; false when the drive is not
    // answering, the cap of drives not answering is reached, or the checks are going.
    bool route (const std::shared_ptr<State>& state);
    void reapEnded();

    bool isPastBound (const Drive& d, double now) const
    {
        return d.current != nullptr && (d.stuck || now - d.currentSinceMs >= boundMs);
    }

    // Under the lock: the drive does not answer, so nothing waits behind its question. The log line is
    // returned, to be written outside the lock.
    juce::String markStuck (Drive& d)
    {
        d.stuck = true;
        noteUnanswered (d, d.current->path);

        for (auto& waiting : d.queue)
        {
            waiting->dropped = true;
            noteUnanswered (d, waiting->path);
        }

        d.queue.clear();
        changed.notify_all();
        return "No answer from " + shownPath (d.current->path) + " within " + juce::String (boundMs / 1000)
             + " s: it is taken as not available";
    }

    // Under the lock: each path once, however often it is asked while the drive hangs.
    static void noteUnanswered (Drive& d, const juce::String& path)
    {
        if (std::find (d.unanswered.begin(), d.unanswered.end(), path) == d.unanswered.end())
            d.unanswered.push_back (path);
    }

    // Under the lock: one waiting that nobody wants any more is never asked.
    void dropWaiting (const std::shared_ptr<State>& state)
    {
        auto& queue = drives[state->drive].queue;
        queue.erase (std::remove (queue.begin(), queue.end(), state), queue.end());
        state->dropped = true;
        changed.notify_all();
    }
};

// A drive's thread: a plain thread, so that one left on a drive that never answers can be let go.
class PathChecks::Worker
{
public:
    Worker (std::shared_ptr<Shared> s, juce::String d) : drive (std::move (d)), flags (std::make_shared<Flags>())
    {
        thread = std::thread ([shared = std::move (s), drive = drive, flags = flags]
        {
            Tavro::platform::prepareThreadForCrashes();
            serve (shared, drive, *flags);

            const std::lock_guard<std::mutex> guard (flags->lock);
            flags->running = false;
            flags->ended.notify_all();
        });
    }

    ~Worker()
    {
        // Only ever destroyed once it has returned, or let go; the last holder of the shared state may
        // be this very thread, on its way out.
        if (thread.joinable() && thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else if (thread.joinable())
            thread.join();
    }

    const juce::String drive;

    bool isRunning() const
    {
        const std::lock_guard<std::mutex> guard (flags->lock);
        return flags->running;
    }

    void signalExit() { flags->exit = true; }

    // At most timeoutMs (-1: as long as it takes); false when it still runs.
    bool waitToExit (int timeoutMs)
    {
        std::unique_lock<std::mutex> guard (flags->lock);
        const auto hasEnded = [this] { return ! flags->running; };

        if (timeoutMs < 0)
            flags->ended.wait (guard, hasEnded);
        else if (! flags->ended.wait_for (guard, std::chrono::milliseconds (timeoutMs), hasEnded))
            return false;

        return true;
    }

    // Held by a drive that never answered: the thread ends with the process, keeping what it holds.
    void letGo()
    {
        thread.detach();
        ++Tavro::leftRunning();
    }

private:
    struct Flags
    {
        std::atomic<bool> exit { false };
        mutable std::mutex lock;
        std::condition_variable ended;
        bool running = true;
    };

    static constexpr int maxHops = 4;

    static void serve (const std::shared_ptr<Shared>& shared, const juce::String& drive, Flags& flags)
    {
        auto& d = [&]() -> Shared::Drive& { const std::lock_guard<std::mutex> guard (shared->lock); return shared->drives[drive]; }();

        for (;;)
        {
            std::shared_ptr<State> next;

            {
                const std::lock_guard<std::mutex> guard (shared->lock);

                if (! d.queue.empty() && ! flags.exit)
                {
                    next = d.queue.front();
                    d.queue.pop_front();
                }

                if (next == nullptr)
                {
                    d.served = false;
                    return;
                }

                d.current = next;
                d.currentSinceMs = nowMs();
            }

            // A path whose links lead to another drive is that drive's question: asked here, it would
            // hold this drive's thread for the other's answer.
            if (next->hops < maxHops)
            {
                const auto resolved = Tavro::platform::mountPointFollowingLinks (next->path, drive);

                if (resolved.isNotEmpty() && resolved != drive)
                {
                    bool given = false;

                    {
                        const std::lock_guard<std::mutex> guard (shared->lock);
                        // Following the links took past the bound: its caller has heard "unanswered".
                        given = ! d.stuck;
                        const auto late = endCurrent (*shared, d);
                        tellLate (shared, late);
                        next->drive = resolved;
                    }

                    ++next->hops;

                    if (! given || ! shared->route (next))
                    {
                        const std::lock_guard<std::mutex> guard (shared->lock);
                        next->dropped = true;
                        shared->changed.notify_all();
                    }

                    continue;
                }
            }

            next->work();

            {
                const std::lock_guard<std::mutex> guard (shared->lock);
                next->ended = true;
                tellLate (shared, endCurrent (*shared, d));
            }

            if (next->onEnd)
                next->onEnd (next);

            // What the question held goes with it, not with the next one.
            next->work = nullptr;
            next->onEnd = nullptr;
        }
    }

    // Under the lock: the drive's question is over; a drive that was not answering answers again, and
    // what was answered "unanswered" meanwhile is to be told.
    static std::vector<juce::String> endCurrent (Shared& shared, Shared::Drive& d)
    {
        std::vector<juce::String> late;
        d.current.reset();

        if (d.stuck)
        {
            d.stuck = false;
            late.swap (d.unanswered);
        }

        shared.changed.notify_all();
        return late;
    }

    // Told on the message thread, where the checks are destroyed: a listener still set there is alive.
    static void tellLate (const std::shared_ptr<Shared>& shared, const std::vector<juce::String>& late)
    {
        if (late.empty())
            return;

        juce::MessageManager::callAsync ([k = shared, late]
        {
            std::function<void (const juce::String&)> listener;

            {
                const std::lock_guard<std::mutex> guard (k->lock);
                listener = k->lateAnswer;
            }

            juce::StringArray toldPaths;

            for (const auto& path : late)
                if (listener && ! toldPaths.contains (path))
                {
                    toldPaths.add (path);
                    listener (path);
                }
        });
    }

    std::shared_ptr<Flags> flags;
    std::thread thread;
};

bool PathChecks::Shared::route (const std::shared_ptr<State>& state)
{
    reapEnded();

    juce::String logLine;
    bool queued = false, newThread = false;

    {
        const std::lock_guard<std::mutex> guard (lock);
        auto& d = drives[state->drive];

        // A question past its bound whose caller stopped waiting holds its drive all the same.
        if (d.current != nullptr && ! d.stuck && isPastBound (d, nowMs()))
            logLine = markStuck (d);

        if (closing)
        {
        }
        else if (d.stuck)
        {
            noteUnanswered (d, state->path);
        }
        else if (! d.served)
        {
            const auto held = std::count_if (drives.begin(), drives.end(),
                                             [] (const auto& other) { return other.second.served && other.second.stuck; });

            if (held >= maxDrivesNotAnswering)
            {
                if (! std::exchange (toldCap, true))
                    logLine = juce::String (maxDrivesNotAnswering) + " drives are not answering: no further drive is asked until one answers";
            }
            else
            {
                d.served = newThread = queued = true;
            }
        }
        else
        {
            queued = true;
        }

        if (queued)
            d.queue.push_back (state);
    }

    if (logLine.isNotEmpty())
        Tavro::Logging::logMessage (logLine, Tavro::LogLevel::error);

    if (newThread)
    {
        auto worker = std::make_unique<Worker> (shared_from_this(), state->drive);
        const std::lock_guard<std::mutex> guard (workersLock);
        workers.push_back (std::move (worker));
    }

    return queued;
}

void PathChecks::Shared::reapEnded()
{
    std::vector<std::unique_ptr<Worker>> ended;

    {
        const std::lock_guard<std::mutex> guard (workersLock);

        for (auto it = workers.begin(); it != workers.end();)
        {
            if (! (*it)->isRunning())
            {
                ended.push_back (std::move (*it));
                it = workers.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }
}

PathChecks::ScopedWaitNotice::ScopedWaitNotice (std::function<void (const juce::String&)> n)
    : notice (std::move (n))
{
    if (waitNotice != nullptr)
        previous = *waitNotice;

    waitNotice = &notice;
}

PathChecks::ScopedWaitNotice::~ScopedWaitNotice()
{
    waitNotice = previous ? &previous : nullptr;
}

std::function<void (const juce::String&)> PathChecks::ScopedWaitNotice::current()
{
    return waitNotice != nullptr ? *waitNotice : std::function<void (const juce::String&)>();
}

PathChecks::PathChecks (int bound, int maxNotAnswering)
    : boundMs (bound), shared (std::make_shared<Shared> (bound, maxNotAnswering))
{
}

PathChecks::~PathChecks()
{
    stopTimer();
    masterReference.clear();

    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        shared->lateAnswer = nullptr;
        shared->closing = true;

        for (auto& [key, d] : shared->drives)
        {
            for (auto& waiting : d.queue)
                waiting->dropped = true;

            d.queue.clear();
        }

        shared->changed.notify_all();
    }

    // At most this long for the questions still within their bound: each is one call on one path.
    const auto deadline = nowMs() + 1000.0;
    std::vector<std::unique_ptr<Worker>> workers;

    {
        const std::lock_guard<std::mutex> guard (shared->workersLock);
        workers.swap (shared->workers);
    }

    for (auto& worker : workers)
    {
        worker->signalExit();
        juce::String asked;
        bool asking = false, pastBound = false;

        {
            const std::lock_guard<std::mutex> sharedGuard (shared->lock);
            const auto& d = shared->drives[worker->drive];
            asking = d.current != nullptr;
            pastBound = shared->isPastBound (d, nowMs());
            asked = asking ? d.current->path : juce::String();
        }

        // One that is between questions has only its last steps left.
        const auto left = ! asking ? Tavro::quitBound (1000)
                        : pastBound ? 0
                                    : Tavro::quitBound (juce::jmax (0, (int) (deadline - nowMs())));

        if (! worker->waitToExit (left))
        {
            Tavro::Logging::logMessage ("A check of " + shownPath (asked) + " did not end and is left to end with the program",
                                        Tavro::LogLevel::error);
            worker->letGo();
        }
    }
}

bool PathChecks::isStuck (const juce::String& path) const
{
    const auto key = driveKeyOf (path);
    const std::lock_guard<std::mutex> guard (shared->lock);

    if (const auto d = shared->drives.find (key); d != shared->drives.end() && shared->isPastBound (d->second, nowMs()))
        return true;

    // A path whose links lead to a drive that is not answering was asked there.
    return std::any_of (shared->drives.begin(), shared->drives.end(), [&path] (const auto& entry)
    {
        const auto& d = entry.second;
        return d.stuck && std::find (d.unanswered.begin(), d.unanswered.end(), path) != d.unanswered.end();
    });
}

void PathChecks::setLateAnswerListener (std::function<void (const juce::String& path)> listener)
{
    const std::lock_guard<std::mutex> guard (shared->lock);
    shared->lateAnswer = std::move (listener);
}

int PathChecks::getNumRunning() const
{
    const std::lock_guard<std::mutex> guard (shared->lock);
    return (int) std::count_if (shared->drives.begin(), shared->drives.end(), [] (const auto& d) { return d.second.current != nullptr; });
}

int PathChecks::getNumThreads() const
{
    const std::lock_guard<std::mutex> guard (shared->workersLock);
    return (int) std::count_if (shared->workers.begin(), shared->workers.end(), [] (const auto& w) { return w->isRunning(); });
}

std::shared_ptr<PathChecks::State> PathChecks::start (const juce::String& path, std::function<void()> work,
                                                      std::function<void (const std::shared_ptr<State>&)> onEnd)
{
    auto state = std::make_shared<State>();
    state->path = path;
    state->drive = driveKeyOf (path);
    state->work = std::move (work);
    state->onEnd = std::move (onEnd);
    return shared->route (state) ? state : nullptr;
}

PathChecks::Settled PathChecks::settle (const std::shared_ptr<State>& state, bool pastBound)
{
    juce::String logLine;
    auto settled = Settled::unanswered;

    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        auto& d = shared->drives[state->drive];

        if (state->ended || state->dropped)
        {
            settled = state->ended ? Settled::answered : Settled::unanswered;
        }
        else if (! pastBound)
        {
            // A caller that stopped leaves its question unasked, or running on.
            if (d.current != state)
                shared->dropWaiting (state);
        }
        else if (shared->isPastBound (d, nowMs()))
        {
            // The drive's question (this one or the one it waits behind) has had its bound.
            if (! d.stuck)
                logLine = shared->markStuck (d);
        }
        else
        {
            // The drive answers, this question's turn or answer is still within the bound: a busy
            // drive is not one that does not answer.
            settled = Settled::waiting;
        }
    }

    if (logLine.isNotEmpty())
        Tavro::Logging::logMessage (logLine, Tavro::LogLevel::error);

    return settled;
}

bool PathChecks::waitUntil (const std::shared_ptr<State>& state, std::chrono::steady_clock::time_point deadline, bool pastBoundAtEnd)
{
    if (state == nullptr)
        return false;

    const auto noticeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds (noticeAfterMs);
    auto* notice = waitNotice;

    // In short steps, so that a caller that is asked to stop (a pool job at the quit) stops waiting.
    for (;;)
    {
        {
            std::unique_lock<std::mutex> guard (shared->lock);
            const auto step = std::min (deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds (50));

            if (shared->changed.wait_until (guard, step, [&] { return state->ended || state->dropped; }))
                return state->ended;
        }

        if (notice != nullptr && std::chrono::steady_clock::now() >= noticeAt)
            (*std::exchange (notice, nullptr)) (state->path);

        // A caller asked to stop leaves its question: one not yet asked never is, one being asked goes on
        // (and holds its drive as stuck once past the bound).
        if (support::callerShouldStop())
            return settle (state, false) == Settled::answered;

        if (std::chrono::steady_clock::now() >= deadline)
        {
            const auto settled = settle (state, pastBoundAtEnd);

            if (settled != Settled::waiting)
                return settled == Settled::answered;

            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (50);
        }
    }
}

bool PathChecks::wait (const std::shared_ptr<State>& state, int timeoutMs)
{
    return waitUntil (state, std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (timeoutMs, 0)),
                      timeoutMs >= boundMs);
}

std::vector<bool> PathChecks::waitForEach (const std::vector<std::shared_ptr<State>>& states, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (timeoutMs, 0));
    std::vector<bool> answered;

    for (const auto& state : states)
        answered.push_back (waitUntil (state, deadline, timeoutMs >= boundMs));

    return answered;
}

void PathChecks::post (const juce::String& path, std::function<void()> work, std::function<void (bool)> done)
{
    juce::WeakReference<PathChecks> weakThis (this);
    auto sharedDone = std::make_shared<std::function<void (bool)>> (std::move (done));

    const auto tell = [weakThis, sharedDone] (const std::shared_ptr<State>& state, bool answered)
    {
        if (weakThis != nullptr && (state == nullptr || ! state->told.exchange (true)))
            (*sharedDone) (answered);
    };

    auto state = start (path, std::move (work), [tell] (const std::shared_ptr<State>& s)
    {
        juce::MessageManager::callAsync ([tell, s] { tell (s, true); });
    });

    if (state == nullptr)
    {
        juce::MessageManager::callAsync ([tell] { tell (nullptr, false); });
        return;
    }

    // Owned, not a self-deleting timer: one still pending when this goes would outlive it.
    posted.push_back ({ state, tell, nowMs() + boundMs });

    if (! isTimerRunning())
        startTimer (100);
}

void PathChecks::timerCallback()
{
    const auto now = nowMs();
    std::vector<Posted> due;

    for (auto it = posted.begin(); it != posted.end();)
    {
        bool ended = false, dropped = false;

        {
            const std::lock_guard<std::mutex> guard (shared->lock);
            ended = it->state->ended;
            dropped = it->state->dropped;
        }

        if (ended || dropped || now >= it->endsAtMs)
        {
            if (! ended)
                due.push_back (std::move (*it));

            it = posted.erase (it);
        }
        else
        {
            ++it;
        }
    }

    if (posted.empty())
        stopTimer();

    // Each answer may ask again.
    for (auto& entry : due)
    {
        const auto settled = settle (entry.state, true);

        if (settled == Settled::unanswered)
            entry.tell (entry.state, false);
        else if (settled == Settled::waiting)
            posted.push_back (std::move (entry));
    }

    if (! posted.empty() && ! isTimerRunning())
        startTimer (100);
}
} // namespace product
