#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Tavro
{
/** A viewport that keeps wheel scrolling from changing the sliders and combo boxes inside it: while
    the wheel scrolls the view, their own wheel handling is off, and the timer gives it back once the
    scrolling has stopped. Of that handling only the giving back exists here. */
class ViewportEx : public juce::Viewport,
                   public juce::Timer
{
public:
    ViewportEx() = default;
    ~ViewportEx() override;

    /** Stops the timer, switches wheel handling back on for every listed slider and combo box that still
        exists, and empties both lists. */
    void restoreWheelHandling();

    /** The controls whose wheel handling was switched off; deleted ones are skipped. */
    std::vector<juce::Component::SafePointer<juce::Slider>> sliders;
    std::vector<juce::Component::SafePointer<juce::ComboBox>> comboBoxes;

private:
    void timerCallback() override { restoreWheelHandling(); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ViewportEx)
};
} // namespace Tavro
