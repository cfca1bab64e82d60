/*
 * Busy indicator whose frame comes from a clock rather than a frame count. A phase of 0–359
 * derived from the millisecond clock, which tests can replace, picks either the arc's angles and
 * rotation or the bar's length. A timer started when the component becomes visible and stopped
 * when it is hidden or destroyed repaints every 60 ms.
 */
#include <ui/Spinner.h>

namespace Tavro
{
namespace
{
std::function<juce::uint32()>& clockOverride()
{
    // An empty function means the real millisecond counter is used.
    static std::function<juce::uint32()> clock;
    return clock;
}
} // namespace

int getSpinnerPhase (juce::uint32 milliseconds) noexcept
{
    // For example, 12345 ms gives 1234 % 360 = 154.
    return (int) ((milliseconds / 10u) % 360u);
}

juce::Range<float> getSpinnerArcAngles (int p) noexcept
{
    const auto fp = (float) p;
    // The three pieces join without jumps. At p = 90 the middle formula also ends at 112.5. At p =
    // 180 the last starts at 180 and ends at 517.5, as the middle would. At p = 359 the arc is
    // back to about 24°, near the 22.5° of p = 0.
    if (p < 90)
        return { fp, fp + 22.5f };
    if (p < 180)
        return { fp, 4.5f * fp - 292.5f };
    return { 2.75f * fp - 315.0f, fp + 337.5f };
}

juce::Path createSpinnerArc (juce::Rectangle<float> area, int phase)
{
    const auto angles = getSpinnerArcAngles (phase);
    const auto centre = area.getCentre();

    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, area.getWidth() / 2, area.getHeight() / 2, 0.0f,
                       juce::degreesToRadians (angles.getStart()), juce::degreesToRadians (angles.getEnd()), true);
    // Each phase step turns the whole arc a further 1.125° about the centre.
    arc.applyTransform (juce::AffineTransform::rotation ((float) phase * juce::MathConstants<float>::pi / 160.0f,
                                                         centre.x, centre.y));
    return arc;
}

juce::uint32 getSpinnerClock()
{
    if (auto& clock = clockOverride())
        return clock();

    return juce::Time::getMillisecondCounter();
}

void testing::setSpinnerClockForTesting (std::function<juce::uint32()> clock)
{
    clockOverride() = std::move (clock);
}

//==============================================================================
Spinner::Spinner()
{
    setColour (foregroundColourId, juce::Colour (0xffff8040));
    setColour (backgroundColourId, juce::Colour (0xdd000000));
}

Spinner::~Spinner()
{
    stopTimer();
}

juce::Rectangle<float> Spinner::getInnerArea() const
{
    const auto b = getLocalBounds().toFloat();
    // The inset is half the stroke, so the stroked track stays within the bounds. A 100 × 40
    // spinner with thickness 10 has a 90 × 30 inner area, which is bar mode.
    const auto t = thickness / 2;
    return { b.getX() + t, b.getY() + t, juce::jmax (0.0f, b.getWidth() - 2 * t), juce::jmax (0.0f, b.getHeight() - 2 * t) };
}

bool Spinner::isBarMode() const
{
    const auto area = getInnerArea();
    // A zero height with some width is as "wide" as it gets.
    return area.getHeight() > 0.0f ? area.getWidth() / area.getHeight() >= 2.0f : area.getWidth() > 0.0f;
}

void Spinner::paint (juce::Graphics& g)
{
    const auto area = getInnerArea();
    const int p = getSpinnerPhase (getSpinnerClock());

    juce::Path track, indicator;
    if (isBarMode())
    {
        const auto y = area.getCentreY();
        track.startNewSubPath (area.getX(), y);
        track.lineTo (area.getRight(), y);
        indicator.startNewSubPath (area.getX(), y);
        // The bar fills phase / 360 of the width, restarting from the left each cycle.
        indicator.lineTo (area.getX() + (float) p / 360.0f * area.getWidth(), y);
    }
    else
    {
        track.addEllipse (area);
        indicator = createSpinnerArc (area, p);
    }

    const juce::PathStrokeType stroke (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (findColour (backgroundColourId));
    g.strokePath (track, stroke);
    g.setColour (findColour (foregroundColourId));
    g.strokePath (indicator, stroke);
}

void Spinner::visibilityChanged()
{
    if (isVisible())
        startTimer (timerIntervalMs);
    else
        stopTimer();
}

void Spinner::timerCallback()
{
    // Paint reads the clock itself, so late or dropped timer ticks change smoothness but not
    // speed.
    repaint();
}

} // namespace Tavro
