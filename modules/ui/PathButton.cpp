/*
 * Draws an icon path over an optional rounded background, with colours picked by toggle and
 * mouse-over state through colourIdFor and greyed when disabled. A click first hands its modifier
 * keys to onClickWithModifiers, then runs the base click handling. Whether the button wants
 * keyboard focus follows the LookAndFeel, and is checked again whenever the parent or the
 * look-and-feel changes.
 */
#include <ui/PathButton.h>

#include <ui/LookAndFeel.h>
#include <ui/Resources.h>

namespace Tavro
{
PathButton::PathButton (const juce::String& icon, float inset, bool square)
    : juce::Button ({}), iconName (icon), insetFraction (inset), squareIcon (square)
{
    // It starts without keyboard focus; updateKeyboardFocus changes this once a Tavro LookAndFeel
    // is in use.
    setWantsKeyboardFocus (false);
    repaint();
}

void PathButton::clicked (const juce::ModifierKeys& modifiers)
{
    // This runs before the base class's clicked, so the modifier callback fires ahead of the base
    // handling for the same click.
    if (onClickWithModifiers)
        onClickWithModifiers (modifiers);

    juce::Button::clicked (modifiers);
}

void PathButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // With squareIcon set, the icon and background fill a height-by-height square at the left
    // instead of the whole width.
    const auto bw = squareIcon ? h : w;
    const auto d = insetFraction * h;
    const bool on = getToggleState();
    const bool disabled = ! isEnabled();

    auto stateColour = [&] (int base)
    {
        auto c = findColour (colourIdFor (base, on, shouldDrawButtonAsHighlighted), true);
        return disabled ? greyedColour (c, disabledSaturation, disabledBrightness) : c;
    };

    juce::Path shape;
    // Clamped at zero so a large inset never gives a negative box; with h 20 and inset 0.25, d is
    // 5 and the box is 10 pixels high.
    const juce::Rectangle<float> iconBox (d, d, juce::jmax (0.0f, bw - 2.0f * d), juce::jmax (0.0f, h - 2.0f * d));

    if (on && toggledIconName.isNotEmpty())
    {
        shape = getIconPath (toggledIconName, iconBox, iconPlacement, 0.0f);
    }
    else if (iconName.isNotEmpty())
    {
        shape = getIconPath (iconName, iconBox, iconPlacement, 0.0f);
    }
    else
    {
        shape = fallbackPath;
        // fallbackPath is in unit coordinates, so it is scaled to the inset box and then shifted
        // by the inset; with bw 40, h 20 and inset 0.1 it is scaled to 32 × 16 and moved by 4, 2.
        shape.applyTransform (juce::AffineTransform::scale ((1.0f - 2.0f * insetFraction) * bw, (1.0f - 2.0f * insetFraction) * h)
                                  .translated (insetFraction * bw, insetFraction * h));
    }

    const auto background = stateColour (backgroundColourId);

    if (! background.isTransparent())
    {
        // A negative factor is a size in pixels: -3 gives 3. A factor of 1.0 with h 20 gives 10.
        const auto corner = cornerFactor < 0.0f ? -cornerFactor : h * 0.5f * cornerFactor;
        const auto edges = getConnectedEdgeFlags();
        const bool left = (edges & ConnectedOnLeft) != 0, right = (edges & ConnectedOnRight) != 0;
        const bool top = (edges & ConnectedOnTop) != 0, bottom = (edges & ConnectedOnBottom) != 0;

        juce::Path p;
        // Corners on a connected side stay square, so buttons joined in a row meet flush.
        p.addRoundedRectangle (0.0f, 0.0f, bw, h, corner, corner,
                               ! (left || top), ! (right || top), ! (left || bottom), ! (right || bottom));
        g.setColour (background);
        g.fillPath (p);
    }

    g.setColour (stateColour (iconColourId));

    if (strokeIcon)
        g.strokePath (shape, juce::PathStrokeType (strokeThickness));
    else
        g.fillPath (shape);
}

void PathButton::enablementChanged()
{
    juce::Button::enablementChanged();
    applyDisabledLook (*this);
}

void PathButton::parentHierarchyChanged()
{
    juce::Button::parentHierarchyChanged();
    updateKeyboardFocus();
}

void PathButton::lookAndFeelChanged()
{
    juce::Button::lookAndFeelChanged();
    updateKeyboardFocus();
}

void PathButton::updateKeyboardFocus()
{
    // Only a Tavro LookAndFeel decides this; under any other look-and-feel the focus setting stays
    // as it was.
    if (auto* kit = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        setWantsKeyboardFocus (kit->shouldWantKeyboardFocus());
}

} // namespace Tavro
