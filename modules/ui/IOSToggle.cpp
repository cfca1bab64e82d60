/*
 * Animates the switch's thumb. When the toggle state changes while the switch is showing, a timer
 * moves `position` one step per tick toward the state until it reaches 0 or 1; while hidden,
 * `position` jumps straight to the end. Whether the switch wants keyboard focus follows the
 * project look-and-feel each time the parent or look-and-feel changes.
 */
#include <ui/IOSToggle.h>

#include <ui/LookAndFeel.h>

#include <cmath>

namespace Tavro
{
IOSToggle::IOSToggle (const juce::String& buttonName) : juce::ToggleButton (buttonName) {}

IOSToggle::~IOSToggle()
{
    stopTimer();
}

void IOSToggle::buttonStateChanged()
{
    juce::ToggleButton::buttonStateChanged();

    const auto target = getToggleState() ? 1.0f : 0.0f;

    if (position == target)
        return;

    if (isShowing())
    {
        // A running timer already heads toward the current state, since each tick reads
        // getToggleState.
        if (! isTimerRunning())
            startTimer (stepMilliseconds);
    }
    else
    {
        stopTimer();
        position = target;
        repaint();
    }
}

void IOSToggle::timerCallback()
{
    // The direction is read on every tick, so flipping the switch mid-slide reverses it from where
    // it is, e.g. 0.6 back to 0.4.
    auto next = juce::jlimit (0.0f, 1.0f, position + (getToggleState() ? step : -step));

    // Keep the steps on the 0.2 grid, so that five of them land exactly on an end.
    const auto snapped = std::round (next / step) * step;
    if (std::abs (next - snapped) < 1.0e-4f)
        next = juce::jlimit (0.0f, 1.0f, snapped);

    position = next;

    if (position <= 0.0f || position >= 1.0f)
        stopTimer();

    repaint();
}

void IOSToggle::parentHierarchyChanged()
{
    juce::ToggleButton::parentHierarchyChanged();
    updateKeyboardFocus();
}

void IOSToggle::lookAndFeelChanged()
{
    juce::ToggleButton::lookAndFeelChanged();
    updateKeyboardFocus();
}

void IOSToggle::updateKeyboardFocus()
{
    if (auto* kit = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        setWantsKeyboardFocus (kit->shouldWantKeyboardFocus());
}

} // namespace Tavro
