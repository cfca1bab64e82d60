#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WindowManagerHints.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tavro::WindowManagerHints
{
namespace
{
::Display* displayInUse()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr && system->isX11Available() ? system->getDisplay() : nullptr;
}

::Window windowOf (juce::ComponentPeer& peer)
{
    return (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer.getNativeHandle());
}
} // namespace

bool announce (juce::ResizableWindow& window, bool beforeMapping)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* peer = window.isOnDesktop() ? window.getPeer() : nullptr;
    auto* display = displayInUse();

    if (peer == nullptr || display == nullptr || windowOf (*peer) == 0)
        return false;

    // As the framework places the window: its peer's bounds in physical pixels.
    const auto physical = juce::Desktop::getInstance().getDisplays().logicalToPhysical (peer->getBounds());
    const auto knownFrame = peer->getFrameSizeIfPresent();
    const auto frame = knownFrame ? *knownFrame : juce::BorderSize<int>();
    const auto factor = peer->getPlatformScaleFactor();

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;

    auto* hints = x->xAllocSizeHints();
    if (hints == nullptr)
        return false;

    hints->flags = USPosition | PPosition | USSize | PSize;
    hints->x = physical.getX();
    hints->y = physical.getY();
    hints->width = physical.getWidth();
    hints->height = physical.getHeight();

    if (! window.isResizable())
    {
        hints->min_width = hints->max_width = physical.getWidth();
        hints->min_height = hints->max_height = physical.getHeight();
        hints->flags |= PMinSize | PMaxSize;
    }
    else if (auto* limits = window.getConstrainer())
    {
        // The constrainer counts the whole window, the hints only what lies inside the native frame.
        hints->min_width = juce::jmax (1, (int) (factor * limits->getMinimumWidth()) - frame.getLeftAndRight());
        hints->min_height = juce::jmax (1, (int) (factor * limits->getMinimumHeight()) - frame.getTopAndBottom());
        hints->max_width = juce::jmax (1, (int) (factor * limits->getMaximumWidth()) - frame.getLeftAndRight());
        hints->max_height = juce::jmax (1, (int) (factor * limits->getMaximumHeight()) - frame.getTopAndBottom());
        hints->flags |= PMinSize | PMaxSize;
    }

    // Until the window manager has framed the window, the frame's size is unknown here (the framework
    // takes it from the window manager afterwards): the position then names the content, and the
    // window manager puts the frame around it. With the frame known, the framework moves the window by
    // its frame's corner, which is the default gravity; it is said again, because a window manager keeps
    // the last gravity it was told and would otherwise take those moves for the content's.
    const bool framed = static_cast<bool> (knownFrame);
    hints->flags |= PWinGravity;
    hints->win_gravity = framed ? NorthWestGravity : StaticGravity;

    // An unmapped window is put where the hints say, so that the window manager finds the two agreeing.
    if (beforeMapping)
        x->xMoveResizeWindow (display, windowOf (*peer), physical.getX() - frame.getLeft(), physical.getY() - frame.getTop(),
                              (unsigned int) physical.getWidth(), (unsigned int) physical.getHeight());

    x->xSetWMNormalHints (display, windowOf (*peer), hints);
    x->xFree (hints);
    x->xFlush (display);
    return true;
}

std::optional<Announced> read (juce::Component& window)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* peer = window.isOnDesktop() ? window.getPeer() : nullptr;
    auto* display = displayInUse();

    if (peer == nullptr || display == nullptr || windowOf (*peer) == 0)
        return std::nullopt;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;

    ::Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;

    // The property as the server holds it: 18 longs (ICCCM's WM_SIZE_HINTS).
    if (x->xGetWindowProperty (display, windowOf (*peer), XA_WM_NORMAL_HINTS, 0, 18, False, XA_WM_SIZE_HINTS, &type,
                               &format, &count, &remaining, &data) != Success || data == nullptr)
        return std::nullopt;

    std::optional<Announced> result;

    if (format == 32 && count >= 9)
    {
        const auto* v = reinterpret_cast<const long*> (data);
        const auto flags = v[0];
        Announced a;
        a.programPosition = (flags & (USPosition | PPosition)) == (USPosition | PPosition);
        a.programSize = (flags & (USSize | PSize)) == (USSize | PSize);
        a.bounds = { (int) v[1], (int) v[2], (int) v[3], (int) v[4] };
        if ((flags & PMinSize) != 0)
            a.minimum = { (int) v[5], (int) v[6] };
        if ((flags & PMaxSize) != 0)
            a.maximum = { (int) v[7], (int) v[8] };
        a.placedByContent = (flags & PWinGravity) != 0 && count >= 18 && v[17] == StaticGravity;
        result = a;
    }

    x->xFree (data);
    return result;
}

void PaintWatch::painted (juce::ResizableWindow& window)
{
    // The framework drops the buffer after 3 s without paints: a little less here, so that no such
    // paint goes by unseen.
    constexpr juce::uint32 bufferKeptMs = 2000;

    const auto now = juce::Time::getMillisecondCounter();
    const auto* peer = window.getPeer();

    if (peer != lastPeer || now - lastPaintMs >= bufferKeptMs)
        announce (window, false);

    lastPeer = peer;
    lastPaintMs = now;
}
} // namespace Tavro::WindowManagerHints
