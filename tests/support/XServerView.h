#pragma once

// What the X server holds for a window, seen over a connection of the test's own: apart from what the
// framework believes, and able to act as a window manager would.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace tavrotest
{
class XServerView
{
public:
    XServerView();
    ~XServerView();

    bool isOpen() const;

    /** Where the window's content lies on the root window, as the server has it. */
    std::optional<juce::Point<int>> contentPosition (juce::Component& window);
    /** True while the window is not inside a window manager's frame (not yet managed, or withdrawn). */
    bool isUnframed (juce::Component& window);
    /** True while the window and everything around it is mapped: it is on the screen. */
    bool isViewable (juce::Component& window);

    /** Counts the writes of the window's WM_NORMAL_HINTS from now on. */
    void watchHints (juce::Component& window);
    /** Lets everything the program has asked of the server so far happen, then starts counting anew. */
    void forgetHintWrites();
    /** The writes counted since the last start. */
    int hintWrites();

    /** Records from now on every place the server gives any top-level window while no window manager
        frames it (its bounds on the root window): a window made later is seen from its very first. */
    void watchTopLevelPlaces();
    /** The places recorded for this window so far. */
    juce::Array<juce::Rectangle<int>> places (juce::Component& window);

    /** Tells the window it now lies where it lies, as a window manager's ConfigureNotify does. */
    bool sendConfigureNotify (juce::Component& window);

    /** Lets the program, the server and the window manager finish with the window: returns once one
        whole exchange among them leaves the window and its frame untouched. In each, the program
        handles what it has been told and its requests reach the server, then the window manager
        answers a request made after them (so it has handled everything before), then the server's
        notifications since are read. Nothing that any of them had still to do is left to move the
        window afterwards. False when the window manager never answers or they do not come to rest
        within the time-out. Message thread. */
    bool settle (juce::Component& window, int timeoutMs = 30000);

    XServerView (const XServerView&) = delete;
    XServerView& operator= (const XServerView&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace tavrotest
