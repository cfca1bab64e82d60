#include "QuitHook.h"

#include <juce_events/juce_events.h>

#include <mutex>

namespace Tavro
{
namespace
{
std::mutex hookLock;
QuitHook installedHook;

void defaultQuit()
{
    // The application's quit request belongs on the message thread, whoever asks.
    juce::MessageManager::callAsync ([]
                                     {
                                         if (auto* app = juce::JUCEApplicationBase::getInstance())
                                             app->systemRequestedQuit();
                                     });
}
} // namespace

void setApplicationQuitHook (QuitHook hook)
{
    std::lock_guard<std::mutex> l (hookLock);
    installedHook = std::move (hook);
}

void requestApplicationQuit()
{
    QuitHook hook;
    {
        std::lock_guard<std::mutex> l (hookLock);
        hook = installedHook;
    }

    // Called outside the lock: a hook may set the next hook.
    if (hook)
        hook();
    else
        defaultQuit();
}
} // namespace Tavro
