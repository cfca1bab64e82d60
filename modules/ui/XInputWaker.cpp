#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "XInputWaker.h"

#include <juce_gui_basics/juce_gui_basics.h>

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

    auto* display = displayInUse();
    if (display == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;

    // Unmapped and input-only: a target for our own wake-ups that JUCE knows no peer of and ignores.
    // Creating it needs no answer from the server, so it reads nothing from the socket either.
    XSetWindowAttributes attributes {};
    window = x->xCreateWindow (display, x->xDefaultRootWindow (display), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                               CopyFromParent, 0, &attributes);

    if (window != 0)
        startTimer (intervalMs);
}

XInputWaker::~XInputWaker()
{
    stopTimer();

    if (auto* display = displayInUse(); display != nullptr && window != 0)
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xDestroyWindow (display, window);
        juce::X11Symbols::getInstance()->xFlush (display);
    }
}

bool XInputWaker::checkNow()
{
    auto* display = displayInUse();
    if (display == nullptr || window == 0)
        return false;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;

    // QueuedAlready counts without reading: this check must not strand anything itself. Outside JUCE's
    // reader any queued event is stranded; when the socket is readable as well, the wake-up is merely
    // one event more.
    if (x->xEventsQueued (display, QueuedAlready) == 0)
        return false;

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = window;
    event.xclient.format = 32;
    x->xSendEvent (display, window, False, NoEventMask, &event);
    x->xFlush (display);
    ++wakes;
    return true;
}
} // namespace Tavro
