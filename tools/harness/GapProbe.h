#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

// The responsiveness measurement (TAVRO_HARNESS_GAPS=1): a thread posts a small message to the message
// thread every few milliseconds and waits until it runs; a message that waited at least 50 ms is one
// line on standard output:
//   tavro-harness gap ms=143 since-main-ms=5230
// "ms" is how long the message thread left it waiting (input, paints and timers waited as long), and
// "since-main-ms" when it was posted. SIGUSR2 prints the longest wait since the last such line:
//   tavro-harness gap-max ms=37 since-main-ms=9120
class GapProbe : private juce::Thread
{
public:
    GapProbe (double mainEnteredMs, double thresholdMs = 50.0);
    ~GapProbe() override;

    // From a signal handler: only sets a flag.
    static void requestSummary() noexcept;

private:
    void run() override;

    const double mainEnteredMs, thresholdMs;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
};
