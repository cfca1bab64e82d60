/*
 * Listens for desktop focus changes and moves itself into the focused component's nearest Viewport
 * ancestor, or else its topmost ancestor, sized to a ring around that component. It listens to the
 * focused component and every ancestor, so a move, resize, visibility change or enablement change
 * redoes the placement. The checks in shouldShowRingFor decide visibility. paint draws up to three
 * rounded outlines from colour ids, and only when the outer ring colour is specified somewhere.
 */
#include <ui/FocusHighlighter.h>

#include <ui/KeyboardNavigation.h>
#include <ui/LookAndFeel.h>

namespace Tavro
{
FocusHighlighter::FocusHighlighter()
{
    setInterceptsMouseClicks (false, false);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

FocusHighlighter::~FocusHighlighter()
{
    stopWatching();
    juce::Desktop::getInstance().removeFocusChangeListener (this);

    // Leaves the parent so it holds no pointer to a deleted child.
    if (auto* p = getParentComponent())
        p->removeChildComponent (this);
}

juce::Rectangle<int> FocusHighlighter::getRingBounds (juce::Rectangle<int> r, int focus, int left, int right, int top,
                                                      int bottom)
{
    // Example: r=(10,20,100,30), focus 3, left 2, others 0 gives margin 11, x=-3, y=9, w=124,
    // h=52; each step clamps at zero, so negative side values can shrink the ring to nothing but
    // never below.
    const int margin = focus + 8;
    const int x = r.getX() - margin - left;
    const int y = r.getY() - margin - top;

    int w = juce::jmax (0, r.getWidth() + 2 * margin);
    w = juce::jmax (0, w + left);
    w = juce::jmax (0, w + right);

    int h = juce::jmax (0, r.getHeight() + 2 * margin);
    h = juce::jmax (0, h + top);
    h = juce::jmax (0, h + bottom);

    return { x, y, w, h };
}

bool FocusHighlighter::shouldShowRingFor (juce::Component* focused)
{
    if (focused == nullptr)
        return false;

    // No ring shows while any enclosing drag-and-drop container is dragging.
    for (auto* p = focused->getParentComponent(); p != nullptr; p = p->getParentComponent())
        if (auto* dnd = dynamic_cast<juce::DragAndDropContainer*> (p))
            if (dnd->isDragAndDropActive())
                return false;

    // The ring shows only for a component in the same window as the ring, not a desktop window
    // itself, not named "Options", not a TextEditor, and not opted out through the property.
    return isSeen (*focused)
        && focused->isEnabled()
        && ! focused->isOnDesktop()
        && focused->getPeer() == getPeer()
        && focused->getName() != "Options"
        && (bool) focused->getProperties().getWithDefault ("enableFocusHighlighter", true)
        && dynamic_cast<juce::TextEditor*> (focused) == nullptr;
}

void FocusHighlighter::update (juce::Component* focused)
{
    // A disabled highlighter ignores changes; enablementChanged catches up with the current focus
    // when it is re-enabled.
    if (! isEnabled())
        return;

    if (focused != nullptr)
    {
        juce::Component* container = nullptr;
        // Stops at the first Viewport ancestor; with none, ends at the top-level ancestor.
        for (auto* p = focused->getParentComponent(); p != nullptr; p = p->getParentComponent())
        {
            if (dynamic_cast<juce::Viewport*> (p) != nullptr)
            {
                container = p;
                break;
            }
            container = p;
        }

        // A focused component without a parent is a window itself, so the ring leaves its parent.
        if (container == nullptr)
        {
            if (auto* p = getParentComponent())
                p->removeChildComponent (this);
        }
        else
        {
            if (getParentComponent() != container)
                container->addChildComponent (this);
            // Raises the ring above its siblings without taking the focus.
            toFront (false);

            const auto r = container->getLocalArea (focused, focused->getLocalBounds());
            const auto& props = focused->getProperties();
            setBounds (getRingBounds (r, props.getWithDefault ("focus", 3), props.getWithDefault ("focusLeft", 0),
                                      props.getWithDefault ("focusRight", 0), props.getWithDefault ("focusTop", 0),
                                      props.getWithDefault ("focusBottom", 0)));
        }
    }

    // A ring round all that its parent shows (a window's content, focused when nothing in it is)
    // frames the whole window and tells nothing.
    const auto* parent = getParentComponent();
    const bool fillsParent = focused != nullptr && parent != nullptr
                          && parent->getLocalArea (focused, focused->getLocalBounds()).contains (parent->getLocalBounds());

    setVisible (! fillsParent && shouldShowRingFor (focused));

    // Re-subscribes only when the focused component changes; the whole ancestor chain is watched
    // because moving or hiding an ancestor moves or hides the component.
    if (focused != followed.get())
    {
        stopWatching();
        followed = focused;

        for (auto* c = focused; c != nullptr; c = c->getParentComponent())
        {
            c->addComponentListener (this);
            watched.add (c);
        }
    }
}

void FocusHighlighter::stopWatching()
{
    // Weak references skip components that were deleted while watched.
    for (auto& ref : watched)
        if (auto* c = ref.get())
            c->removeComponentListener (this);

    watched.clear();
}

void FocusHighlighter::globalFocusChanged (juce::Component* focusedComponent)
{
    update (focusedComponent);
}

void FocusHighlighter::componentMovedOrResized (juce::Component&, bool, bool)
{
    update (followed.get());
}

void FocusHighlighter::componentVisibilityChanged (juce::Component&)
{
    update (followed.get());
}

void FocusHighlighter::componentEnablementChanged (juce::Component&)
{
    update (followed.get());
}

void FocusHighlighter::enablementChanged()
{
    if (isEnabled())
        update (juce::Component::getCurrentlyFocusedComponent());
}

bool FocusHighlighter::isOuterRingColourSpecified()
{
    // Searches the ring itself and its ancestors, then the look and feel.
    for (juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (c->isColourSpecified (outerRingColourId))
            return true;

    return getLookAndFeel().isColourSpecified (outerRingColourId);
}

void FocusHighlighter::paint (juce::Graphics& g)
{
    if (dynamic_cast<LookAndFeel*> (&getLookAndFeel()) == nullptr || ! isEnabled() || ! isOuterRingColourSpecified())
        return;

    struct Ring { int colourId; float inset, corner, thickness; };
    // The main ring, at inset 8, sits `focus` px outside the component, because getRingBounds adds
    // focus+8 (3 px by default); the inner ring sits 2 px closer. The main ring is drawn last, on
    // top.
    const Ring rings[] = { { outerRingColourId, 4.0f, 8.5f, 4.0f },
                           { innerRingColourId, 10.0f, 3.0f, 2.0f },
                           { ringColourId, 8.0f, 5.0f, 2.0f } };

    for (const auto& ring : rings)
    {
        const auto colour = findColour (ring.colourId, true);
        if (colour.isTransparent())
            continue;

        drawRoundedOutline (g, getLocalBounds().toFloat().reduced (ring.inset), ring.corner, colour, ring.thickness);
    }
}

} // namespace Tavro
