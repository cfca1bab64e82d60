#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace Tavro
{
/** Tells the X window manager where a top-level window goes and how far it may be resized
    (WM_NORMAL_HINTS), in the window's own terms.

    JUCE writes these hints only as a side effect of moving a window, and each time it writes them anew
    without the size limits or the gravity, so a window without a native title bar never announces a
    minimum size, and a window manager that reads the hints a moment late places a new window by its
    own policy or by its frame's corner. Call this before a window is mapped and after every move and
    resize: the position is the program's own and, until the window is framed, names the window's
    content (the frame goes around it); the limits are the same as the window's own border enforces.
    Without an X display, or for a component that is not on the desktop, it does nothing. */
namespace WindowManagerHints
{
/** Announces the window's present bounds, and its resize limits: the constrainer's when it is resizable,
    its present size when it is not. `beforeMapping` also puts the window where the hints say. False when there was nothing to announce to. */
bool announce (juce::ResizableWindow& window, bool beforeMapping);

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

/** Keeps the hints after the framework's paints. To paint a window the framework keeps a back buffer,
    which it drops after a few seconds without paints; the paint that makes a new one (the window's
    first, and the first after such a pause) moves the window to where it is, which writes the hints
    anew without the limits, the gravity or the program size, and no moved or resized call follows.
    Call `painted` from the window's paintOverChildren, which ends every paint pass: after such a
    paint it announces again, in the same batch of requests as the framework's, before the window
    manager can act on the hints without limits. */
class PaintWatch
{
public:
    void painted (juce::ResizableWindow& window);

private:
    const juce::ComponentPeer* lastPeer = nullptr;
    juce::uint32 lastPaintMs = 0;
};
} // namespace WindowManagerHints
} // namespace Tavro
