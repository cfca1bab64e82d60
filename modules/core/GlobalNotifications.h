#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace Tavro
{
// Named signals to and from other processes on the machine, of every user (the maker's plug-ins in their
// hosts). A signal carries no data: posting a name pulses it for a moment; a listener's callback runs on
// the message thread once per pulse it sees.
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
    };

    GlobalNotifications();
    explicit GlobalNotifications (Timing timing);
    ~GlobalNotifications();

    // Pulses the name. A post while the same name's pulse still runs is absorbed by that pulse.
    void post (const juce::String& name);

    // Listens for the name, replacing any listener already stored under it.
    void addListener (const juce::String& name, std::function<void()> callback);

    // Stops the listener at once; a callback it posted earlier and that has not run yet never runs.
    void removeListener (const juce::String& name);

    class Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (GlobalNotifications)
};
} // namespace Tavro
