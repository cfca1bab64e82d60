#include "PathChecks.h"
#include "JobSupport.h"

#include <core/DiskNames.h>
#include <core/Logging.h>
#include <core/PoolThreads.h>
#include <core/QuitDeadline.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>

namespace product
{
struct PathChecks::State
{
    juce::String path;
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;                 // the question has returned
    bool expired = false;               // its bound passed first: the path is stuck until it returns
    std::atomic<bool> told { false };   // a posted answer has been given
};

class PathChecks::Check : public juce::Thread
{
public:
    Check (std::shared_ptr<State> s, std::shared_ptr<Stuck> k, std::function<void()> w,
           std::function<void (const std::shared_ptr<State>&)> e)
        : juce::Thread ("Path check"), state (std::move (s)), stuck (std::move (k)), work (std::move (w)), onEnd (std::move (e))
    {
    }

    ~Check() override
    {
        // Only ever destroyed once it has returned (or never: left to the process's end).
        waitForThreadToExit (-1);
    }

    void run() override
    {
        work();
        bool late = false;

        {
            const std::lock_guard<std::mutex> guard (state->lock);
            state->ended = true;
            late = state->expired;

            if (state->expired)
            {
                const std::lock_guard<std::mutex> stuckGuard (stuck->lock);
                stuck->paths.erase (stuck->paths.find (state->path));
            }
        }

        state->changed.notify_all();

        // Told on the message thread, where the checks are destroyed: a listener still set there is alive.
        if (late)
            juce::MessageManager::callAsync ([k = stuck, path = state->path]
            {
                std::function<void (const juce::String&)> listener;

                {
                    const std::lock_guard<std::mutex> guard (k->lock);
                    listener = k->lateAnswer;
                }

                if (listener)
                    listener (path);
            });

        if (onEnd)
            onEnd (state);
    }

private:
    std::shared_ptr<State> state;
    std::shared_ptr<Stuck> stuck;
    std::function<void()> work;
    std::function<void (const std::shared_ptr<State>&)> onEnd;
};

namespace
{
juce::String shownPath (const juce::String& path)
{
    return Tavro::names::shownText (path);
}

thread_local std::function<void (const juce::String&)>* waitNotice = nullptr;
} // namespace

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

PathChecks::PathChecks (int bound) : boundMs (bound)
{
}

PathChecks::~PathChecks()
{
    stopTimer();
    masterReference.clear();

    {
        const std::lock_guard<std::mutex> guard (stuck->lock);
        stuck->lateAnswer = nullptr;
    }

    // At most this long for the questions still within their bound: each is one call on one path.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 1000.0;
    const std::lock_guard<std::mutex> guard (lock);

    for (auto& [check, state] : checks)
    {
        bool expired = false, ended = false;

        {
            const std::lock_guard<std::mutex> stateGuard (state->lock);
            expired = state->expired;
            ended = state->ended;
        }

        check->signalThreadShouldExit();

        // One that has returned from its question has only its last steps left, even past its bound.
        const auto left = ended     ? Tavro::quitBound (1000)
                        : expired   ? 0
                                    : Tavro::quitBound (juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounterHiRes())));

        if (! check->waitForThreadToExit (left))
        {
            Tavro::Logging::logMessage ("A check of " + shownPath (state->path) + " did not end and is left to end with the program",
                                        Tavro::LogLevel::error);
            Tavro::leaveToProcessEnd (std::move (check));
        }
    }

    checks.clear();
}

bool PathChecks::isStuck (const juce::String& path) const
{
    const std::lock_guard<std::mutex> guard (stuck->lock);
    return stuck->paths.count (path) > 0;
}

void PathChecks::setLateAnswerListener (std::function<void (const juce::String& path)> listener)
{
    const std::lock_guard<std::mutex> guard (stuck->lock);
    stuck->lateAnswer = std::move (listener);
}

int PathChecks::getNumRunning() const
{
    const std::lock_guard<std::mutex> guard (lock);
    int running = 0;

    for (const auto& [check, state] : checks)
    {
        const std::lock_guard<std::mutex> stateGuard (state->lock);
        running += state->ended ? 0 : 1;
    }

    return running;
}

void PathChecks::reapEnded()
{
    std::vector<std::unique_ptr<Check>> ended;

    {
        const std::lock_guard<std::mutex> guard (lock);

        for (auto it = checks.begin(); it != checks.end();)
        {
            bool hasEnded = false;

            {
                const std::lock_guard<std::mutex> stateGuard (it->second->lock);
                hasEnded = it->second->ended;
            }

            if (hasEnded)
            {
                ended.push_back (std::move (it->first));
                it = checks.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    // Each has returned from its question: only its last steps are left.
    ended.clear();
}

std::shared_ptr<PathChecks::State> PathChecks::start (const juce::String& path, std::function<void()> work,
                                                      std::function<void (const std::shared_ptr<State>&)> onEnd)
{
    reapEnded();

    // A path whose question is stuck is not asked again: the answer would wait as long.
    if (isStuck (path))
        return nullptr;

    auto state = std::make_shared<State>();
    state->path = path;
    auto check = std::make_unique<Check> (state, stuck, std::move (work), std::move (onEnd));
    check->startThread();

    const std::lock_guard<std::mutex> guard (lock);
    checks.emplace_back (std::move (check), state);
    return state;
}

bool PathChecks::expire (const std::shared_ptr<State>& state)
{
    {
        const std::lock_guard<std::mutex> guard (state->lock);

        if (state->ended || state->expired)
            return false;

        state->expired = true;
        const std::lock_guard<std::mutex> stuckGuard (stuck->lock);
        stuck->paths.insert (state->path);
    }

    Tavro::Logging::logMessage ("No answer from " + shownPath (state->path) + " within " + juce::String (boundMs / 1000)
                                    + " s: it is taken as not available",
                                Tavro::LogLevel::error);
    return true;
}

bool PathChecks::wait (const std::shared_ptr<State>& state)
{
    if (state == nullptr)
        return false;

    // In short steps, so that a caller that is asked to stop (a pool job at the quit) stops waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (boundMs);
    const auto noticeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds (noticeAfterMs);
    auto* notice = waitNotice;

    for (;;)
    {
        std::unique_lock<std::mutex> guard (state->lock);
        const auto step = std::min (deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds (50));

        if (state->changed.wait_until (guard, step, [&] { return state->ended; }))
            return true;

        guard.unlock();

        if (notice != nullptr && std::chrono::steady_clock::now() >= noticeAt)
            (*std::exchange (notice, nullptr)) (state->path);

        // A caller asked to stop leaves the question within its bound: the path is not stuck for that.
        if (support::callerShouldStop())
            return false;

        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }

    if (expire (state))
        return false;

    // It returned between the wait and here: its answer counts.
    const std::lock_guard<std::mutex> guard (state->lock);
    return state->ended;
}

void PathChecks::post (const juce::String& path, std::function<void()> work, std::function<void (bool)> done)
{
    juce::WeakReference<PathChecks> weakThis (this);
    auto shared = std::make_shared<std::function<void (bool)>> (std::move (done));

    const auto tell = [weakThis, shared] (const std::shared_ptr<State>& state, bool answered)
    {
        if (weakThis != nullptr && (state == nullptr || ! state->told.exchange (true)))
            (*shared) (answered);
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
    posted.push_back ({ state, tell, juce::Time::getMillisecondCounterHiRes() + boundMs });

    if (! isTimerRunning())
        startTimer (100);
}

void PathChecks::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    std::vector<Posted> due;

    for (auto it = posted.begin(); it != posted.end();)
    {
        bool told = false;

        {
            const std::lock_guard<std::mutex> guard (it->state->lock);
            told = it->state->ended;
        }

        if (told || now >= it->endsAtMs)
        {
            if (! told)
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
        if (expire (entry.state))
            entry.tell (entry.state, false);
}
} // namespace product
