#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Tavro
{
/** Phase of the busy animation, 0 to 359, for a millisecond counter value: one cycle lasts 3.6 s. */
int getSpinnerPhase (juce::uint32 milliseconds) noexcept;

/** Start and end of the arc in degrees, clockwise from 12 o'clock, before rotation. */
juce::Range<float> getSpinnerArcAngles (int phase) noexcept;

/** The arc for `phase`, centred in `area` with radii of half its size, rotated about the centre. */
juce::Path createSpinnerArc (juce::Rectangle<float> area, int phase);

/** The clock that the busy animations read (the millisecond counter unless a test replaced it). */
juce::uint32 getSpinnerClock();

namespace testing
{
/** Replaces the animation clock; an empty function restores the millisecond counter. */
void setSpinnerClockForTesting (std::function<juce::uint32()> clock);
}

/** A free-standing turning arc, or a sweeping bar when much wider than tall; it animates while its
    own visible flag is set. */
class Spinner : public juce::Component,
                private juce::Timer
{
public:
    enum ColourIds
    {
        foregroundColourId = 0x3005400,
        backgroundColourId = 0x3005401
    };

    static constexpr int timerIntervalMs = 60;

    Spinner();
    ~Spinner() override;

    /** Bar mode: the inner area is at least twice as wide as tall. */
    bool isBarMode() const;
    bool isAnimating() const { return isTimerRunning(); }
    int getAnimationInterval() const { return getTimerInterval(); }

    void paint (juce::Graphics&) override;
    void visibilityChanged() override;

    float thickness = 10.0f;

private:
    void timerCallback() override;
    juce::Rectangle<float> getInnerArea() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spinner)
};

} // namespace Tavro
