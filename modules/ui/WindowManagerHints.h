#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace Tavro
{
/** Lets the X window manager put a top-level window where the program puts it, from the first moment.

    The framework (JUCE 7.0.5 on X11) speaks to the window manager in two ways that do not fit together:
    - it writes WM_NORMAL_HINTS piecemeal, each write replacing the whole property: a move writes the
      position and size without the limits, and every ConfigureNotify or ReparentNotify of a window with a
      native title bar writes the limits without the position. A window manager that reads the hints
      between such a write and the window's mapping (a busy machine is enough) finds no program position
      and places the window by its own policy, or no limits, and resizes it below them;
    - it moves a window by its frame's corner once it knows the frame, but by its content before then
      (the first mapping), and never names a gravity, so one of the two lands off by the frame.

    A Keeper makes both whole for one window, at the point where the framework speaks to the server:
    every hints write for the window carries the program's position and size, the resize limits and
    static gravity, and every move the framework makes names the content's position, which is what
    static gravity means. The window's own root position is then the content's at all times (mapped,
    hidden, framed or not), so nothing needs correcting afterwards. Without an X display it does nothing. */
namespace WindowManagerHints
{
class Keeper
{
public:
    /** Keeps the hints and moves of this window from now until the Keeper is destroyed; a member of the
        window, so that it goes before the window does. */
    explicit Keeper (juce::ResizableWindow& window);
    ~Keeper();

    /** Writes the whole hints now: after the window first goes onto the desktop or gets a new peer, before
        the framework has written any. False when there was nothing to announce to. */
    bool announce();

    juce::ResizableWindow& window;

    JUCE_DECLARE_NON_COPYABLE (Keeper)
    JUCE_DECLARE_NON_MOVEABLE (Keeper)
};

/** What the window manager was last told, as read back from the server. */
struct Announced
{
    bool programPosition = false;   // USPosition and PPosition
    bool programSize = false;       // USSize and PSize
    bool placedByContent = false;   // static gravity: the position is the content's
    juce::Rectangle<int> bounds;
    juce::Point<int> minimum, maximum; // 0 when not announced
};

/** Reads the hints of the component's window; nothing without an X peer or hints. */
std::optional<Announced> read (juce::Component& window);
} // namespace WindowManagerHints
} // namespace Tavro
