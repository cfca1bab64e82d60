#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace Tavro
{
// Hears what became of one toast. The toast system calls it on its own thread.
class ToastHandler
{
public:
    enum class DismissalReason
    {
        userCanceled,
        applicationHidden,
        timedOut
    };

    ToastHandler() = default;
    virtual ~ToastHandler() = default;

    virtual void toastActivated() {}
    virtual void toastActivated (int actionIndex) {}
    // Removes this toast's id from the list of toasts on screen, whatever the reason.
    virtual void toastDismissed (DismissalReason reason);
    virtual void toastFailed() {}

    juce::int64 id = 0; // the toast's id once shown; -1 when showing failed

private:
    JUCE_DECLARE_NON_COPYABLE (ToastHandler)
};

namespace testing
{
// Tests only: waits (up to the time-out) until the toast work asked for so far has run; false on time-out.
bool waitForToastWork (int timeoutMs = 30000);
// The ids of the toasts still listed, in the order shown.
std::vector<juce::int64> getLiveToastIds();
// How often the application was registered with the notification server, and under which id.
int getToastRegistrationCount();
juce::String getToastApplicationId();
} // namespace testing
} // namespace Tavro

// Shows a two-line toast (title, then text) through the desktop's notification server. Silently nothing
// when the desktop has none. Returns at once; the toast is shown on the toast system's own thread.
void showToast (juce::String appName, juce::String title, juce::String text);

// Hides every toast still listed and empties the list.
void clearToasts();
