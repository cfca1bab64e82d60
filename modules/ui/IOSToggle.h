#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tavro
{
/** An on/off switch whose thumb slides between its ends in 60 ms steps of 0.2; the look-and-feel's
    drawToggleButton draws it from `position`. */
class IOSToggle : public juce::ToggleButton,
                  private juce::Timer
{
public:
    enum ColourIds
    {
        trackColourId = 0x2000300,
        thumbOutlineOnColourId = 0x2000301,
        thumbOutlineOffColourId = 0x2000302
    };

    explicit IOSToggle (const juce::String& buttonName = {});
    ~IOSToggle() override;

    static constexpr int stepMilliseconds = 60;
    static constexpr float step = 0.2f;

    float position = 0.0f;   // 0 off, 1 on

    bool isMoving() const noexcept { return isTimerRunning(); }

protected:
    void buttonStateChanged() override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;

private:
    void timerCallback() override;
    void updateKeyboardFocus();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IOSToggle)
};

} // namespace Tavro
