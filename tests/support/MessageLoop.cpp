#include "support/MessageLoop.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace tavrotest
{
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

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
    juce::MessageManager::callAsync ([done] { *done = true; });
    return pumpUntil ([done] { return done->load(); });
}

bool pumpUntilSettled (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        const auto left = (int) (end - juce::Time::getMillisecondCounter());

        if (left <= 0 || ! pumpUntil (condition, left) || ! drainPostedCalls())
            return false;

        if (condition())
            return true;
    }
}
} // namespace tavrotest
