#include <ui/KeyboardNavigation.h>

#include <ui/FocusHighlighter.h>

#include <functional>
#include <set>

namespace Tavro
{
namespace
{
// The viewport's viewed component when `holder` is the inner component that shows it.
const juce::Component* contentShownBy (const juce::Viewport& viewport, const juce::Component* holder)
{
    auto* content = viewport.getViewedComponent();
    return content != nullptr && content->getParentComponent() == holder ? content : nullptr;
}

// What a viewport's covered rows hide: its content except what stays on top of it (the header that
// covers them is such a child, and so is anything placed with it).
bool isCovered (const juce::Component& content, const juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (c->getParentComponent() == &content)
            return ! c->isAlwaysOnTop();

    return false;
}

// The clear part of a viewport's view, in its content's coordinates, for a component in that content.
juce::Rectangle<int> clearArea (const juce::Viewport& viewport, const juce::Component& content, const juce::Component& component)
{
    const auto view = viewport.getViewArea();
    return isCovered (content, component) ? view.withTrimmedTop (juce::jmin (view.getHeight(), getCoveredTop (viewport))) : view;
}

// How far the view must move along one axis to show [start, end) inside [clearStart, clearEnd): the
// least distance, or to the start when it does not fit.
int shift (int start, int end, int clearStart, int clearEnd)
{
    if (end - start > clearEnd - clearStart || start < clearStart)
        return start - clearStart;

    return end > clearEnd ? end - clearEnd : 0;
}

// Whether some of the component (all of it, when `wholly`) lies inside every parent and outside the
// covered rows of every viewport it lies in.
bool shownPart (const juce::Component& component, bool wholly)
{
    // What is left of the component, in the coordinates of each parent in turn.
    auto area = component.getBounds();
    const juce::Component* child = &component;

    for (auto* parent = component.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
    {
        auto left = area.getIntersection (parent->getLocalBounds());

        if (auto* viewport = dynamic_cast<const juce::Viewport*> (parent))
            if (auto* content = contentShownBy (*viewport, child); content != nullptr && isCovered (*content, component))
                left = left.withTop (juce::jmax (left.getY(), getCoveredTop (*viewport)));

        if (left.isEmpty() || (wholly && left != area))
            return false;

        area = left;

        if (auto* grandParent = parent->getParentComponent())
            area = grandParent->getLocalArea (parent, area);

        child = parent;
    }

    return true;
}

// The outermost component between the content and the component (itself included) that asks to be
// shown whole when something in it has the focus.
juce::Component* shownWholeWith (juce::Component& component, const juce::Component& content)
{
    juce::Component* found = nullptr;

    for (auto* c = &component; c != nullptr && c != &content; c = c->getParentComponent())
        if ((bool) c->getProperties().getWithDefault ("focusShowsWhole", false))
            found = c;

    return found;
}

juce::Rectangle<int> ringArea (const juce::Component& component)
{
    const auto& props = component.getProperties();
    return FocusHighlighter::getRingBounds (component.getLocalBounds(), props.getWithDefault ("focus", 3),
                                            props.getWithDefault ("focusLeft", 0), props.getWithDefault ("focusRight", 0),
                                            props.getWithDefault ("focusTop", 0), props.getWithDefault ("focusBottom", 0));
}
} // namespace

bool isSeenOnceInView (const juce::Component& component)
{
    if (! component.isShowing() || component.getWidth() <= 0 || component.getHeight() <= 0)
        return false;

    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (c->getAlpha() <= 0.0f)
            return false;

    return true;
}

bool isSeen (const juce::Component& component)
{
    return isSeenOnceInView (component) && shownPart (component, false);
}

bool isWhollySeen (const juce::Component& component)
{
    return isSeenOnceInView (component) && shownPart (component, true);
}

int getCoveredTop (const juce::Viewport& viewport)
{
    const auto& props = viewport.getProperties();

    if (! props.contains ("fadeStart"))
        return 0;

    return juce::jmax (0, (int) props["fadeStart"] + (int) props.getWithDefault ("fadeHeight", 20));
}

void scrollIntoView (juce::Component& component)
{
    for (auto* parent = component.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
    {
        auto* viewport = dynamic_cast<juce::Viewport*> (parent);
        auto* content = viewport != nullptr ? viewport->getViewedComponent() : nullptr;

        if (content == nullptr || ! content->isParentOf (&component))
            continue;

        const auto clear = clearArea (*viewport, *content, component);
        auto bounds = content->getLocalArea (&component, component.getLocalBounds());
        auto ring = content->getLocalArea (&component, ringArea (component));

        if (auto* whole = shownWholeWith (component, *content))
        {
            const auto wholeBounds = content->getLocalArea (whole, whole->getLocalBounds()).getUnion (bounds);

            if (wholeBounds.getWidth() <= clear.getWidth() && wholeBounds.getHeight() <= clear.getHeight())
            {
                bounds = wholeBounds;
                ring = ring.getUnion (wholeBounds);
            }
        }

        if (clear.contains (bounds))
            continue;

        // Once it must move, it moves far enough to show its ring too, along each axis where that fits.
        const auto x = ring.getWidth() <= clear.getWidth() ? ring.getHorizontalRange() : bounds.getHorizontalRange();
        const auto y = ring.getHeight() <= clear.getHeight() ? ring.getVerticalRange() : bounds.getVerticalRange();

        viewport->setViewPosition (viewport->getViewPositionX() + shift (x.getStart(), x.getEnd(), clear.getX(), clear.getRight()),
                                   viewport->getViewPositionY() + shift (y.getStart(), y.getEnd(), clear.getY(), clear.getBottom()));
    }
}

FocusFollower::FocusFollower()
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    juce::Desktop::getInstance().addGlobalMouseListener (this);
}

FocusFollower::~FocusFollower()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

// The desktop hears of a press after the pressed component has taken the focus, and tells of the new
// focus only later, from the message loop.
void FocusFollower::mouseDown (const juce::MouseEvent&)
{
    clicked = juce::Component::getCurrentlyFocusedComponent();
}

void FocusFollower::globalFocusChanged (juce::Component* focused)
{
    if (focused == nullptr)
        return;

    const bool moved = focused != last.get() && focused != clicked.get();
    last = focused;
    clicked = nullptr;

    if (moved)
        scrollIntoView (*focused);
}

juce::Component* SeenFocusTraverser::getDefaultComponent (juce::Component* parent)
{
    const auto all = getAllComponents (parent);
    const auto seen = std::find_if (all.begin(), all.end(), [] (const juce::Component* c) { return isSeen (*c); });

    if (seen != all.end())
        return *seen;

    return all.empty() ? nullptr : all.front();
}

juce::Component* SeenFocusTraverser::getNextComponent (juce::Component* current)
{
    auto* next = juce::KeyboardFocusTraverser::getNextComponent (current);

    while (next != nullptr && ! isSeenOnceInView (*next))
        next = juce::KeyboardFocusTraverser::getNextComponent (next);

    return next;
}

juce::Component* SeenFocusTraverser::getPreviousComponent (juce::Component* current)
{
    auto* previous = juce::KeyboardFocusTraverser::getPreviousComponent (current);

    while (previous != nullptr && ! isSeenOnceInView (*previous))
        previous = juce::KeyboardFocusTraverser::getPreviousComponent (previous);

    return previous;
}

std::vector<juce::Component*> SeenFocusTraverser::getAllComponents (juce::Component* parent)
{
    auto all = juce::KeyboardFocusTraverser::getAllComponents (parent);
    all.erase (std::remove_if (all.begin(), all.end(), [] (const juce::Component* c) { return ! isSeenOnceInView (*c); }), all.end());
    return all;
}

bool pressFocusedButtonOnSpace (const juce::KeyPress& key)
{
    if (key != juce::KeyPress (juce::KeyPress::spaceKey))
        return false;

    auto* button = dynamic_cast<juce::Button*> (juce::Component::getCurrentlyFocusedComponent());

    if (button == nullptr || ! button->isEnabled() || ! isSeen (*button))
        return false;

    button->triggerClick();
    return true;
}

UnseenKeyGuard::UnseenKeyGuard()
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    listenToNewButtons();
}

UnseenKeyGuard::~UnseenKeyGuard()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);

    for (auto& button : buttons)
        if (auto* c = button.get())
            c->removeKeyListener (this);
}

bool UnseenKeyGuard::swallows (const juce::KeyPress& key, const juce::Component& component)
{
    const bool acts = key.isKeyCode (juce::KeyPress::returnKey) || key == juce::KeyPress (juce::KeyPress::spaceKey)
                   || key == juce::KeyPress (juce::KeyPress::F10Key, juce::ModifierKeys::shiftModifier, 0);

    return acts && dynamic_cast<const juce::Button*> (&component) != nullptr && ! isSeen (component);
}

// The desktop tells of a new focus only after it has moved, and a key may come before that: the guard
// is on every button already, not only on the one with the focus.
void UnseenKeyGuard::listenToNewButtons()
{
    // Only live ones are kept, so an address names one button here.
    buttons.removeIf ([] (const juce::WeakReference<juce::Component>& b) { return b == nullptr; });
    std::set<const juce::Component*> known;

    for (auto& button : buttons)
        known.insert (button.get());

    std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        if (dynamic_cast<juce::Button*> (&c) != nullptr && known.insert (&c).second)
        {
            c.addKeyListener (this);
            buttons.add (&c);
        }

        for (auto* child : c.getChildren())
            visit (*child);
    };

    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        visit (*desktop.getComponent (i));
}

bool UnseenKeyGuard::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    return origin != nullptr && swallows (key, *origin);
}

void UnseenKeyGuard::globalFocusChanged (juce::Component*)
{
    listenToNewButtons();
}
} // namespace Tavro
