#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "XInputWaker.h"

#include <juce_gui_basics/juce_gui_basics.h>

// JUCE's own way to run the callback of a descriptor it watches (declared only inside its module).
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace Tavro
{
namespace
{
::Display* displayInUse()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr && system->isX11Available() ? system->getDisplay() : nullptr;
}
} // namespace

XInputWaker::XInputWaker (int intervalMs)
{
    JUCE_ASSERT_MESSAGE_THREAD

    active = displayInUse() != nullptr;

    if (active)
        startTimer (intervalMs);
}

XInputWaker::~XInputWaker()
{
    stopTimer();
}

bool XInputWaker::checkNow()
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* display = displayInUse();
    if (display == nullptr || ! active)
        return false;

    auto* x = juce::X11Symbols::getInstance();
    int connection = -1;

    {
        juce::XWindowSystemUtilities::ScopedXLock lock;

        // QueuedAlready counts without reading: this check must not strand anything itself.
        if (x->xEventsQueued (display, QueuedAlready) == 0)
            return false;

        connection = x->xConnectionNumber (display);
    }

    // The reader takes the lock itself and loops until Xlib has nothing more, socket included.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
    ++wakes;
    return true;
}
} // namespace Tavro
