/*
 * Runs the JUCE message loop in 5 ms slices while checking a condition, so callbacks posted by the
 * code under test arrive during a wait; waitUntil checks without pumping. pumpUntilSettled
 * alternates pumpUntil and drainPostedCalls, and pumpUntilTimersHaveFired uses pumpUntil with a
 * one-shot timer as its witness.
 */
#include "support/MessageLoop.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace tavrotest
{
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        // Without a message manager nothing is pumped, and the loop only sleeps between checks.
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
            mm->runDispatchLoopUntil (5);
        else
            juce::Thread::sleep (5);
    }

    return true;
}

void pumpFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

bool drainPostedCalls()
{
    auto done = std::make_shared<std::atomic<bool>> (false);
    // The flag is shared so it outlives this call if the posted call runs late; that call runs
    // only after everything posted before it.
    juce::MessageManager::callAsync ([done] { *done = true; });
    return pumpUntil ([done] { return done->load(); });
}

bool pumpUntilSettled (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        // Time left is measured from one deadline, so all the rounds together stay within
        // timeoutMs.
        const auto left = (int) (end - juce::Time::getMillisecondCounter());

        if (left <= 0 || ! pumpUntil (condition, left) || ! drainPostedCalls())
            return false;

        // Posted work may have made the condition false again; another round then waits for it and
        // drains once more.
        if (condition())
            return true;
    }
}

bool pumpUntilTimersHaveFired (int periodMs, int timeoutMs)
{
    struct Witness : juce::Timer
    {
        void timerCallback() override
        {
            fired = true;
            // Stopping here makes the witness fire only once.
            stopTimer();
        }
        bool fired = false;
    } witness;

    // Added behind every running timer whose countdown is no longer than its own.
    witness.startTimer (juce::jmax (1, periodMs));
    return pumpUntil ([&witness] { return witness.fired; }, timeoutMs);
}

bool waitUntil (const std::function<bool()>& condition, int timeoutMs, int pollMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (pollMs));
    }

    return true;
}
} // namespace tavrotest
