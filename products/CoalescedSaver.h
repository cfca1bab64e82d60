#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace product
{
// Runs a save on a thread of its own a short while after the first request, so that a burst of changes
// costs one write; an urgent request is saved without that delay, and the number it returns tells when a
// save that began after it has ended. Requests may come from any thread and never wait for a save; stop() ends the
// thread at once (answered within milliseconds) without the pending save. With no delay every request
// is saved at once, those made during a save by one more.
class CoalescedSaver : private juce::Thread
{
public:
    CoalescedSaver (std::function<void()> saveToRun, int delayMilliseconds,
                    juce::Thread::Priority threadPriority = juce::Thread::Priority::low);
    ~CoalescedSaver() override;

    void request();
    std::uint64_t requestNow();
    bool hasSaved (std::uint64_t request) const noexcept    { return saved.load() >= request; }
    // Ends the thread without the pending save, waiting for a save under way for at most timeoutMs
    // (-1: without a bound), cut at the program's quit (whose end is then the process's end). True
    // when the thread has ended; false when the bound ran out, and then the saver must not be destroyed.
    bool stop (int timeoutMs = -1);

private:
    void run() override;

    std::function<void()> save;
    const int delayMs;
    const juce::Thread::Priority priority;
    std::mutex startLock;
    bool stopped = false;
    std::atomic<bool> pending { false };
    std::atomic<bool> urgent { false };
    std::atomic<std::uint64_t> urgentRequests { 0 };   // how many urgent requests were made
    std::atomic<std::uint64_t> saved { 0 };            // the urgent requests a finished save covers
};
} // namespace product
