/*
 * Measures how long the message thread leaves work waiting. A background thread posts an empty
 * callAsync, times how long it takes to run, and prints waits at or above the threshold. It keeps
 * the longest wait and prints it when a summary is requested. The constructor starts the thread,
 * and the destructor signals it and wakes it before joining.
 */
#include "GapProbe.h"

#include "ProcessClock.h"

#include <cstdio>

namespace
{
// This flag sits at file scope so a signal handler can set it without an instance.
std::atomic<bool> summaryRequested { false };
} // namespace

GapProbe::GapProbe (double mainMs, double threshold)
    : juce::Thread ("GapProbe"), mainEnteredMs (mainMs), thresholdMs (threshold)
{
    startThread();
}

GapProbe::~GapProbe()
{
    alive->store (false);
    signalThreadShouldExit();
    notify();
    stopThread (-1);   // every wait below is short or woken by notify
}

void GapProbe::requestSummary() noexcept
{
    summaryRequested.store (true, std::memory_order_relaxed);
}

void GapProbe::run()
{
    double longest = 0.0, longestAt = 0.0;

    while (! threadShouldExit())
    {
        // The posted lambda holds its own reference, so the event outlives run() if the thread
        // returns before the message is handled.
        auto answered = std::make_shared<juce::WaitableEvent>();
        const auto posted = harness::bootClockMs();

        // When callAsync cannot post the message, the thread ends.
        if (! juce::MessageManager::callAsync ([answered] { answered->signal(); }))
            return;

        // Woken every 100 ms to see whether it should stop; the message thread may be busy for longer.
        while (! answered->wait (100))
            if (threadShouldExit())
                return;

        const auto waited = harness::bootClockMs() - posted;

        if (waited >= thresholdMs)
        {
            std::printf ("tavro-harness gap ms=%d since-main-ms=%d\n", (int) waited, (int) (posted - mainEnteredMs));
            std::fflush (stdout);
        }

        if (waited > longest)
        {
            longest = waited;
            longestAt = posted;
        }

        // exchange reads and clears the flag in one step, so each request gets exactly one gap-max
        // line.
        if (summaryRequested.exchange (false))
        {
            std::printf ("tavro-harness gap-max ms=%d since-main-ms=%d\n", (int) longest, (int) (longestAt - mainEnteredMs));
            std::fflush (stdout);
            longest = 0.0;
        }

        // The thread pauses 5 ms between probes; notify from the destructor cuts the pause short.
        wait (5);
    }
}
