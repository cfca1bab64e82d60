#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tavro
{
/** Whether a person can see the component: showing, of some size, and not wholly transparent through
    itself or any parent. */
bool isSeen (const juce::Component&);

/** The framework's keyboard order without what nobody can see: a button kept at zero opacity for screen
    readers, or one of no size, would take a Tab stop that shows nothing but a ring in the wrong place. */
class SeenFocusTraverser : public juce::KeyboardFocusTraverser
{
public:
    juce::Component* getDefaultComponent (juce::Component* parent) override;
    juce::Component* getNextComponent (juce::Component* current) override;
    juce::Component* getPreviousComponent (juce::Component* current) override;
    std::vector<juce::Component*> getAllComponents (juce::Component* parent) override;
};

/** Space on the focused button presses it, as Return does; for the key handler of a window's content,
    which a button leaves the keys it does not take. True when a button was pressed. */
bool pressFocusedButtonOnSpace (const juce::KeyPress&);
} // namespace Tavro
