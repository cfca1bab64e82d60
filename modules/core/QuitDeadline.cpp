/*
 * Keeps one process-wide quit end, stored as a steady-clock tick count in an atomic, and every
 * bounded wait of the shutdown clips its timeout to that end. QuitFinalStep objects register
 * callbacks in a registry that is never freed, guarded by its mutex. endProcessWithWorkLeft copies
 * those callbacks newest first, runs them and the application's ending outside the lock, then
 * calls _Exit(1). stopThreadWithinQuit and joinWithinQuit wait within quitBound. Once the quit has
 * begun and a wait runs out, they log the thread and end the process instead of returning.
 */
#include <core/QuitDeadline.h>

#include <core/Logging.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

namespace Tavro
{
void QuitDeadline::begin (int boundMs) noexcept
{
    auto expected = unset;
    // A negative bound counts as 0, which puts the end at now.
    const auto when = (Clock::now() + std::chrono::milliseconds (std::max (boundMs, 0))).time_since_epoch().count();
    // Only the first call swaps unset for its end. A later call fails the exchange and keeps the
    // earlier end, even when its own would come sooner.
    end.compare_exchange_strong (expected, when);
}

bool QuitDeadline::hasBegun() const noexcept
{
    return end.load() != unset;
}

int QuitDeadline::bound (int timeoutMs) const noexcept
{
    const auto e = end.load();

    if (e == unset)
        return timeoutMs;

    // The stored tick count is turned back into a time point; the difference is negative once the
    // end has passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::time_point (Clock::duration (e)) - Clock::now()).count();
    // Example: a timeout of 500 with 200 ms left gives 200, and -1 also gives 200. A passed end
    // gives 0.
    const auto leftMs = (int) std::clamp<decltype (left)> (left, 0, std::numeric_limits<int>::max());
    return timeoutMs < 0 ? leftMs : std::min (timeoutMs, leftMs);
}

QuitDeadline& programQuit()
{
    static QuitDeadline deadline;
    return deadline;
}

namespace
{
struct Ending
{
    std::mutex lock;
    // Each callback is paired with its QuitFinalStep's address, so the destructor removes exactly
    // its own entry.
    std::vector<std::pair<const QuitFinalStep*, std::function<void()>>> steps;
    std::function<void()> ending;
};

Ending& ending()
{
    // Never destroyed: a left thread may end the process while static objects go.
    static auto* e = new Ending();
    return *e;
}
} // namespace

QuitFinalStep::QuitFinalStep (std::function<void()> step)
{
    auto& e = ending();
    const std::lock_guard<std::mutex> guard (e.lock);
    e.steps.emplace_back (this, std::move (step));
}

QuitFinalStep::~QuitFinalStep()
{
    auto& e = ending();
    const std::lock_guard<std::mutex> guard (e.lock);
    e.steps.erase (std::remove_if (e.steps.begin(), e.steps.end(), [this] (const auto& s) { return s.first == this; }), e.steps.end());
}

void setQuitEnding (std::function<void()> end)
{
    auto& e = ending();
    const std::lock_guard<std::mutex> guard (e.lock);
    e.ending = std::move (end);
}

void endProcessWithWorkLeft()
{
    auto& e = ending();
    // The callbacks are copied under the lock and run after it is released, so a step that makes
    // or destroys a QuitFinalStep cannot lock the mutex a second time.
    std::vector<std::function<void()>> steps;
    std::function<void()> end;

    {
        const std::lock_guard<std::mutex> guard (e.lock);

        // Reverse order of registration, so the newest step runs first.
        for (auto it = e.steps.rbegin(); it != e.steps.rend(); ++it)
            steps.push_back (it->second);

        end = e.ending;
    }

    for (auto& step : steps)
        step();

    // The log file is written line by line, without a buffer: nothing of it is lost here.
    if (end)
        end();

    // _Exit skips static destructors and atexit handlers, so nothing a left thread still uses is
    // torn down.
    std::_Exit (1);
}

namespace
{
[[noreturn]] void endWithThreadLeft (const juce::String& what, const juce::String& name)
{
    Logging::logMessage (what + " did not stop and is left to end with the program: " + name, LogLevel::error);
    endProcessWithWorkLeft();
}
} // namespace

bool stopThreadWithinQuit (juce::Thread& thread, int timeoutMs, const juce::String& what)
{
    thread.signalThreadShouldExit();
    thread.notify();

    // quitBound clips the caller's timeout to what is left of the quit; before a quit the timeout
    // is unchanged.
    if (thread.waitForThreadToExit (quitBound (timeoutMs)))
        return true;

    // Before a quit, a caller's own timeout running out is only reported, never fatal.
    if (! programQuit().hasBegun())
        return false;

    endWithThreadLeft (what, thread.getThreadName());
}

void ThreadEnd::raise()
{
    const std::lock_guard<std::mutex> guard (lock);
    done = true;
    raised.notify_all();
}

bool ThreadEnd::waitFor (int timeoutMs)
{
    std::unique_lock<std::mutex> guard (lock);

    if (timeoutMs < 0)
    {
        raised.wait (guard, [this] { return done; });
        return true;
    }

    return raised.wait_for (guard, std::chrono::milliseconds (timeoutMs), [this] { return done; });
}

void joinWithinQuit (std::thread& thread, ThreadEnd& end, const juce::String& what)
{
    if (! thread.joinable())
        return;

    // Before a quit the bound is none, and the wait always ends raised.
    if (! end.waitFor (quitBound()))
        endWithThreadLeft (what, "std::thread");

    // Raised as its last step: the join is short.
    thread.join();
}
} // namespace Tavro
