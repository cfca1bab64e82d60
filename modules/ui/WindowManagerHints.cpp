#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WindowManagerHints.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <vector>

namespace Tavro::WindowManagerHints
{
namespace
{
using SetHints = juce::X11Symbols::XSetWMNormalHints;
using MoveResize = juce::X11Symbols::XMoveResizeWindow;

// The library's own entry points, as the framework had them before the hooks went in.
SetHints realSetHints = nullptr;
MoveResize realMoveResize = nullptr;

// The windows kept, on the message thread only; a handful at most. Never destroyed: a window owned by a
// process-wide object may go after the program's statics.
std::vector<Keeper*>& keepers()
{
    static auto* const list = new std::vector<Keeper*>();
    return *list;
}

::Display* displayInUse()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr && system->isX11Available() ? system->getDisplay() : nullptr;
}

::Window windowOf (juce::ComponentPeer& peer)
{
    return (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer.getNativeHandle());
}

// The kept window whose peer is this X window. The framework calls from the message thread; anything
// else (another thread's window) is passed on untouched.
Keeper* keeperOf (::Window w)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return nullptr;

    for (auto* keeper : keepers())
        if (auto* peer = keeper->window.isOnDesktop() ? keeper->window.getPeer() : nullptr; peer != nullptr && windowOf (*peer) == w)
            return keeper;

    return nullptr;
}

// The whole set for the window: where it is (the caller's figures when it names a new place, the
// peer's otherwise), the resize limits, and static gravity.
void writeWhole (juce::ResizableWindow& window, juce::ComponentPeer& peer, ::Display* display, ::Window w,
                 const XSizeHints* given)
{
    auto physical = juce::Desktop::getInstance().getDisplays().logicalToPhysical (peer.getBounds());
    if (given != nullptr && (given->flags & (USPosition | PPosition)) != 0 && (given->flags & (USSize | PSize)) != 0)
        physical = { given->x, given->y, given->width, given->height };

    const auto knownFrame = peer.getFrameSizeIfPresent();
    const auto frame = knownFrame ? *knownFrame : juce::BorderSize<int>();
    const auto factor = peer.getPlatformScaleFactor();

    XSizeHints hints {};
    hints.flags = USPosition | PPosition | USSize | PSize | PWinGravity;
    hints.x = physical.getX();
    hints.y = physical.getY();
    hints.width = physical.getWidth();
    hints.height = physical.getHeight();
    hints.win_gravity = StaticGravity;

    if (! window.isResizable())
    {
        hints.min_width = hints.max_width = physical.getWidth();
        hints.min_height = hints.max_height = physical.getHeight();
        hints.flags |= PMinSize | PMaxSize;
    }
    else if (auto* limits = window.getConstrainer())
    {
        // As the framework counts them: the constrainer's limits include the native frame, the hints
        // only what lies inside it.
        hints.min_width = juce::jmax (1, (int) (factor * limits->getMinimumWidth()) - frame.getLeftAndRight());
        hints.min_height = juce::jmax (1, (int) (factor * limits->getMinimumHeight()) - frame.getTopAndBottom());
        hints.max_width = juce::jmax (1, (int) (factor * limits->getMaximumWidth()) - frame.getLeftAndRight());
        hints.max_height = juce::jmax (1, (int) (factor * limits->getMaximumHeight()) - frame.getTopAndBottom());
        hints.flags |= PMinSize | PMaxSize;
    }

    realSetHints (display, w, &hints);
}

void setHintsHook (::Display* display, ::Window w, XSizeHints* given)
{
    if (auto* keeper = keeperOf (w))
        writeWhole (keeper->window, *keeper->window.getPeer(), display, w, given);
    else
        realSetHints (display, w, given);
}

void moveResizeHook (::Display* display, ::Window w, int x, int y, unsigned int width, unsigned int height)
{
    if (auto* keeper = keeperOf (w))
    {
        // The framework took the frame it knows off the content's place, to move the frame's corner;
        // under static gravity a move names the content, so it goes back on.
        auto& peer = *keeper->window.getPeer();
        if (const auto frame = peer.getFrameSizeIfPresent())
        {
            const auto native = frame->multipliedBy (peer.getPlatformScaleFactor());
            x += native.getLeft();
            y += native.getTop();
        }
    }

    realMoveResize (display, w, x, y, width, height);
}

// Into the framework's table of X entry points, once per table (the framework makes a new one when it
// opens the display again).
void installHooks()
{
    if (displayInUse() == nullptr)
        return;

    auto* symbols = juce::X11Symbols::getInstance();

    if (symbols->xSetWMNormalHints != &setHintsHook)
    {
        realSetHints = symbols->xSetWMNormalHints;
        symbols->xSetWMNormalHints = &setHintsHook;
    }

    if (symbols->xMoveResizeWindow != &moveResizeHook)
    {
        realMoveResize = symbols->xMoveResizeWindow;
        symbols->xMoveResizeWindow = &moveResizeHook;
    }
}
} // namespace

Keeper::Keeper (juce::ResizableWindow& w) : window (w)
{
    JUCE_ASSERT_MESSAGE_THREAD
    keepers().push_back (this);
    announce();
}

Keeper::~Keeper()
{
    auto& list = keepers();
    list.erase (std::remove (list.begin(), list.end(), this), list.end());
}

bool Keeper::announce()
{
    JUCE_ASSERT_MESSAGE_THREAD
    installHooks();

    auto* peer = window.isOnDesktop() ? window.getPeer() : nullptr;
    auto* display = displayInUse();

    if (peer == nullptr || display == nullptr || windowOf (*peer) == 0 || realSetHints == nullptr)
        return false;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    writeWhole (window, *peer, display, windowOf (*peer), nullptr);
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
} // namespace Tavro::WindowManagerHints
