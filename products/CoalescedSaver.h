#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace product
{
// Runs a save on a thread of its own a short while after the first request, so that a burst of changes
// costs one write. Requests may come from any thread; stop() ends the thread at once (answered within
// milliseconds) without the pending save.
class CoalescedSaver : private juce::Thread
{
public:
    CoalescedSaver (std::function<void()> saveToRun, int delayMilliseconds);
    ~CoalescedSaver() override;

    void request();
    void stop();

private:
    void run() override;

    std::function<void()> save;
    const int delayMs;
    std::mutex startLock;
    bool stopped = false;
    std::atomic<bool> pending { false };
};
} // namespace product
