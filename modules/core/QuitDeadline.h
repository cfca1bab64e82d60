#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Tavro
{
/** One end for every wait of a quit: set once, and from then on each wait lasts only until it, so that
    a quit ends within one bound however many parts wait in turn. Any thread. */
class QuitDeadline
{
public:
    /** The quit has begun: no wait lasts past boundMs from here. Later calls keep the first end. */
    void begin (int boundMs) noexcept;
    bool hasBegun() const noexcept;

    /** The milliseconds a wait of timeoutMs from now may last (-1: without a bound), cut at the end once
        the quit has begun; 0 once it has passed. */
    int bound (int timeoutMs) const noexcept;

private:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::rep unset = Clock::time_point::max().time_since_epoch().count();
    std::atomic<Clock::rep> end { unset };
};

/** The program's quit: the application begins it as its shutdown begins. */
QuitDeadline& programQuit();

/** A wait of timeoutMs (-1: without a bound) cut at the program's quit. */
inline int quitBound (int timeoutMs = -1) noexcept { return programQuit().bound (timeoutMs); }

/** Something that must be written before the process ends with work left running (the states), for as
    long as this object lives. The newest runs first; each must not wait on anything a left thread may
    hold without a bound. */
class QuitFinalStep
{
public:
    explicit QuitFinalStep (std::function<void()> step);
    ~QuitFinalStep();

private:
    JUCE_DECLARE_NON_COPYABLE (QuitFinalStep)
};

/** The application's own end with work left (the lock, its exit status): it ends the process. Without
    one the process ends with status 1. */
void setQuitEnding (std::function<void()> ending);

/** Work did not stop within its bound and was logged: the final steps run and the process ends at once,
    before anything that work may still touch is freed (the journals and marks make the next start
    safe). */
[[noreturn]] void endProcessWithWorkLeft();

/** Asks the thread to stop and waits for it, within timeoutMs (-1: without a bound) cut at the program's
    quit. When that runs out during a quit, the thread is logged ("<what> did not stop and is left to end
    with the program: <name>") and the process ends here, before its owner is freed. True when the
    thread ended; false only when a bound of the caller's own ran out before a quit. */
bool stopThreadWithinQuit (juce::Thread& thread, int timeoutMs = -1, const juce::String& what = "A thread");

/** What a std::thread raises as its last step, so that its owner can wait for it within a bound (a join
    has none). Any thread. */
class ThreadEnd
{
public:
    void raise();
    /** True once raised, waiting at most timeoutMs (-1: without a bound). */
    bool waitFor (int timeoutMs);

private:
    std::mutex lock;
    std::condition_variable raised;
    bool done = false;
};

/** Joins the thread once it has raised its end, waiting within the program quit's bound (without one
    before a quit); at a quit that runs out it is logged as stopThreadWithinQuit does and the process
    ends here. The owner asks the thread to stop first. */
void joinWithinQuit (std::thread& thread, ThreadEnd& end, const juce::String& what);
} // namespace Tavro
