#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Tavro
{
/** A button that draws a single-colour icon (an embedded SVG or an "inline:" text) on an optional
    rounded background, with colours by toggle and mouse-over state. */
class PathButton : public juce::Button
{
public:
    /** Icon ids start at iconColourId, background ids at backgroundColourId; + 4 when toggled on,
        + 1 under the mouse. */
    enum ColourIds
    {
        iconColourId = 0x3000300,
        iconOverColourId = 0x3000301,
        backgroundColourId = 0x3000302,
        backgroundOverColourId = 0x3000303,
        iconOnColourId = 0x3000304,
        iconOnOverColourId = 0x3000305,
        backgroundOnColourId = 0x3000306,
        backgroundOnOverColourId = 0x3000307
    };

    PathButton (const juce::String& iconName, float insetFraction, bool squareIcon);

    /** The colour id for a state: base iconColourId or backgroundColourId. */
    static int colourIdFor (int base, bool on, bool over) noexcept { return base + (on ? 4 : 0) + (over ? 1 : 0); }

    std::function<void (const juce::ModifierKeys&)> onClickWithModifiers;
    juce::String iconName;
    juce::String toggledIconName;
    float insetFraction;
    float cornerFactor = 1.0f;       // corner = height / 2 × factor; a negative value is a size in pixels
    juce::Path fallbackPath;         // in unit coordinates, drawn when both icon names are empty
    bool squareIcon;
    bool strokeIcon = false;
    float strokeThickness = 1.0f;
    float disabledBrightness = 0.375f;
    float disabledSaturation = 0.0f;
    juce::RectanglePlacement iconPlacement { 0 };

protected:
    void clicked (const juce::ModifierKeys&) override;
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void enablementChanged() override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;

private:
    void updateKeyboardFocus();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PathButton)
};

} // namespace Tavro
