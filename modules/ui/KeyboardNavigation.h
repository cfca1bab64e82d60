#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tavro
{
/** Whether the component would be seen once scrolled to: showing, of some size, and not wholly
    transparent through itself or any parent. */
bool isSeenOnceInView (const juce::Component&);

/** Whether a person sees the component now: seen once in view, and some of it inside every parent
    and inside the clear area of every viewport it lies in. A key acts only on what is seen. */
bool isSeen (const juce::Component&);

/** Whether a person sees all of the component now: seen once in view, and wholly inside every parent and
    inside the clear area of every viewport it lies in. */
bool isWhollySeen (const juce::Component&);

/** The rows at the top of a viewport's view that its content is not seen in: a header that stays in
    view covers them while the content scrolls under it. A viewport names them with its properties
    "fadeStart" (content above it is hidden) and "fadeHeight" (20 unless given: rows in which it fades
    in); none without "fadeStart". */
int getCoveredTop (const juce::Viewport&);

/** Scrolls every viewport the component lies in, innermost first, by the least amount that brings it
    wholly inside the viewport's clear area (its view below the covered rows, for what is not kept on top
    of the content), with room for its focus ring along each axis where the ring fits; one already wholly
    inside moves nothing, and one larger than the area is brought to its top and left edges. A component
    that lies in one whose property "focusShowsWhole" is true brings that one wholly into view with it,
    where it fits (a header whose texts name what its buttons do). */
void scrollIntoView (juce::Component&);

/** Brings every new keyboard focus into view (see scrollIntoView), wherever it lies: also a move between
    two controls of one grid item or settings row, of which no parent hears. A focus a click gave stays
    where it is (the click landed on what is seen, and a scroll would move the press away from its
    release), and so does a focus given back to the component that had it (a window made active again),
    which the user may have scrolled away on purpose. One is enough for the whole program. */
class FocusFollower : private juce::FocusChangeListener,
                      private juce::MouseListener
{
public:
    FocusFollower();
    ~FocusFollower() override;

private:
    void globalFocusChanged (juce::Component*) override;
    void mouseDown (const juce::MouseEvent&) override;

    juce::WeakReference<juce::Component> last, clicked;

    JUCE_DECLARE_NON_COPYABLE (FocusFollower)
};

/** The framework's keyboard order without what nobody can see even when scrolled to: a button kept at
    zero opacity for screen readers, or one of no size, would take a Tab stop that shows nothing but a
    ring in the wrong place. A component that a viewport has scrolled away keeps its stop. */
class SeenFocusTraverser : public juce::KeyboardFocusTraverser
{
public:
    /** The first component seen now, else the first seen once in view: a component that loses the focus
        by being hidden hands it to one in view rather than scroll the view away. */
    juce::Component* getDefaultComponent (juce::Component* parent) override;
    juce::Component* getNextComponent (juce::Component* current) override;
    juce::Component* getPreviousComponent (juce::Component* current) override;
    std::vector<juce::Component*> getAllComponents (juce::Component* parent) override;
};

/** Space on the focused button presses it, as Return does; for the key handler of a window's content,
    which a button leaves the keys it does not take. True when a button was pressed; never for a button
    that is not seen. */
bool pressFocusedButtonOnSpace (const juce::KeyPress&);

/** Swallows a key that would press a button that is not seen: Return (with any modifiers, as a button
    takes it), Space and Shift+F10. A button acts on Return in its own keyPressed, before any parent could
    refuse it, so the guard is a key listener of every button in the program's windows, which hears each
    key before the button does. Other keys, and every key on what is seen or is not a button (a text field
    keeps its Return), go on as before. One is enough for the whole program. */
class UnseenKeyGuard : private juce::KeyListener,
                       private juce::FocusChangeListener
{
public:
    UnseenKeyGuard();
    ~UnseenKeyGuard() override;

    /** Whether the guard takes this key away from this component. */
    static bool swallows (const juce::KeyPress&, const juce::Component&);

    /** Listens to the buttons made since the last look; done at each change of the keyboard focus. */
    void listenToNewButtons();

private:
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    void globalFocusChanged (juce::Component*) override;

    juce::Array<juce::WeakReference<juce::Component>> buttons;

    JUCE_DECLARE_NON_COPYABLE (UnseenKeyGuard)
};
} // namespace Tavro
