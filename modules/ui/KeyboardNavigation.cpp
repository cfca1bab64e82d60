#include <ui/KeyboardNavigation.h>

namespace Tavro
{
bool isSeen (const juce::Component& component)
{
    if (! component.isShowing() || component.getWidth() <= 0 || component.getHeight() <= 0)
        return false;

    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (c->getAlpha() <= 0.0f)
            return false;

    return true;
}

juce::Component* SeenFocusTraverser::getDefaultComponent (juce::Component* parent)
{
    const auto all = getAllComponents (parent);
    return all.empty() ? nullptr : all.front();
}

juce::Component* SeenFocusTraverser::getNextComponent (juce::Component* current)
{
    auto* next = juce::KeyboardFocusTraverser::getNextComponent (current);

    while (next != nullptr && ! isSeen (*next))
        next = juce::KeyboardFocusTraverser::getNextComponent (next);

    return next;
}

juce::Component* SeenFocusTraverser::getPreviousComponent (juce::Component* current)
{
    auto* previous = juce::KeyboardFocusTraverser::getPreviousComponent (current);

    while (previous != nullptr && ! isSeen (*previous))
        previous = juce::KeyboardFocusTraverser::getPreviousComponent (previous);

    return previous;
}

std::vector<juce::Component*> SeenFocusTraverser::getAllComponents (juce::Component* parent)
{
    auto all = juce::KeyboardFocusTraverser::getAllComponents (parent);
    all.erase (std::remove_if (all.begin(), all.end(), [] (const juce::Component* c) { return ! isSeen (*c); }), all.end());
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
} // namespace Tavro
