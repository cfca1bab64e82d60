#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A flat close, minimise or maximise button of the main window's own title bar: a glyph in the middle
// third of the button and a fill while the mouse is over it.
class OS_DocumentWindowButton : public juce::Button
{
public:
    OS_DocumentWindowButton (const juce::String& name, juce::Colour hoverColour,
                             const juce::Path& normal, const juce::Path& toggled);

    // Public so that the glyph can be drawn into an image on its own.
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // The square the glyph is fitted into: the middle third of a height-sized square centred in the button.
    static juce::Rectangle<float> getGlyphArea (float width, float height);

    juce::Colour colour;       // fill under the mouse
    juce::Path normalShape;
    juce::Path toggledShape;   // while the toggle state is on (the maximise button of a maximised window)

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OS_DocumentWindowButton)
};
