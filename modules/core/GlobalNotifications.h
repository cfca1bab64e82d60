#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace Tavro
{
// Named signals to and from other processes on the machine, of every user (the maker's plug-ins in their
// hosts). A signal carries no data: posting a name pulses it for a moment; a listener's callback runs
// once per pulse it sees, on the message thread unless the listener asked for its own thread.
class GlobalNotifications
{
public:
    // How long a pulse lasts and how long a listener rests after one. Tests shorten or stretch them.
    struct Timing
    {
        int pulseMs = 500;
        int pauseMs = 1100; // longer than a pulse, so one pulse is delivered once
        // Tests only: called on the listener's thread once a callback has been posted.
        std::function<void (const juce::String& name)> onCallbackPosted;
        // Tests only: called on the listener's thread each time it has looked at the name and found
        // nothing new to report; raised tells whether the pulse it saw is still up. A test that proves no
        // second callback comes waits for this look instead of a fixed time.
        std::function<void (const juce::String& name, bool raised)> onLooked;
    };

    GlobalNotifications();
    explicit GlobalNotifications (Timing timing);
    ~GlobalNotifications();

    // Pulses the name. A post while the same name's pulse still runs is absorbed by that pulse.
    void post (const juce::String& name);

    struct ListenOptions
    {
        // Call back on the listener's own thread rather than the message thread, so that a question asked
        // from a worker is answered while the message thread is busy. The callback must be quick and must
        // not add or remove listeners of this object.
        bool onListenerThread = false;

        // Ignore a pulse that was already raised when listening began: only later pulses count. Without it
        // a pulse still under way is delivered, as a waiter on a set event would wake at once.
        bool onlyLaterPulses = false;
    };

    // Listens for the name, replacing any listener already stored under it.
    void addListener (const juce::String& name, std::function<void()> callback);
    void addListener (const juce::String& name, std::function<void()> callback, ListenOptions options);

    // Stops the listener at once; a callback it posted earlier and that has not run yet never runs, and
    // once this returns no callback of the listener is still running on the listener's thread.
    void removeListener (const juce::String& name);

    class Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (GlobalNotifications)
};
} // namespace Tavro
