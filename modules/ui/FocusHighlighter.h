#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tavro
{
/** Draws a ring around the component with the keyboard focus. It places itself in the focused
    component's nearest viewport (or its window) and follows the component while it or any ancestor
    moves, resizes, hides or is disabled. Components tune the ring with the properties "focus",
    "focusLeft", "focusRight", "focusTop", "focusBottom" and "enableFocusHighlighter". */
class FocusHighlighter : public juce::Component,
                         public juce::FocusChangeListener,
                         public juce::ComponentListener
{
public:
    enum ColourIds
    {
        ringColourId = 0x2130000,
        innerRingColourId = 0x2130001,
        outerRingColourId = 0x2130002
    };

    FocusHighlighter();
    ~FocusHighlighter() override;

    /** The ring's bounds around a component at `r` with these property values (sizes never negative). */
    static juce::Rectangle<int> getRingBounds (juce::Rectangle<int> r, int focus, int left, int right, int top, int bottom);

    /** Whether the focused component gets a visible ring from this highlighter. */
    bool shouldShowRingFor (juce::Component* focused);

    void globalFocusChanged (juce::Component* focusedComponent) override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentEnablementChanged (juce::Component&) override;
    void enablementChanged() override;
    void paint (juce::Graphics&) override;

    juce::WeakReference<juce::Component> followed;
    juce::Array<juce::WeakReference<juce::Component>> watched;

private:
    void update (juce::Component* focused);
    void stopWatching();
    bool isOuterRingColourSpecified();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusHighlighter)
};

} // namespace Tavro
