/*
 * Paints a translucent panel, rounded only at its two lower corners, with centred text, and keeps
 * a child arc centred in the space left inside fixed margins. The timer only repaints the arc:
 * each paint reads the phase from getSpinnerClock, so the arc's angle does not depend on how many
 * ticks arrived.
 */
#include <ui/Cover.h>

#include <ui/LookAndFeel.h>
#include <ui/Spinner.h>

namespace Tavro
{
void Cover::Spinner::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    // Insets the arc 15 px on every side so the 15 px stroke, centred on the path, stays inside
    // the component; jmax keeps a component under 30 px from getting a negative size.
    const juce::Rectangle<float> area (b.getX() + 15, b.getY() + 15, juce::jmax (0.0f, b.getWidth() - 30),
                                       juce::jmax (0.0f, b.getHeight() - 30));

    g.setColour (owner.textColour);
    g.strokePath (createSpinnerArc (area, getSpinnerPhase (getSpinnerClock())),
                  juce::PathStrokeType (15.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

//==============================================================================
Cover::Cover()
{
    addAndMakeVisible (spinner);
}

Cover::~Cover()
{
    // Stops the ticks before the members, spinner among them, are destroyed.
    stopTimer();
}

juce::Rectangle<int> Cover::getSpinnerBounds (int width, int height)
{
    // The arc is a square whose side is the smaller excess over 240, centred in the a×b box at
    // (120, 80): a 400×300 cover gives a=160, b=60, s=60 and bounds (170, 80, 60, 60); a cover 240
    // or less in either direction gets an empty square.
    const int a = width > 240 ? width - 240 : 0;
    const int b = height > 240 ? height - 240 : 0;
    const int s = juce::jmin (a, b);
    return { 120 + a / 2 - s / 2, 80 + b / 2 - s / 2, s, s };
}

void Cover::paint (juce::Graphics& g)
{
    juce::Path panel;
    panel.addRoundedRectangle (0.0f, 0.0f, (float) getWidth(), (float) getHeight(), cornerRadius, cornerRadius,
                               false, false, true, true);
    g.setColour (panelColour);
    g.fillPath (panel);

    g.setColour (textColour);
    if (auto* kit = dynamic_cast<Tavro::LookAndFeel*> (&getLookAndFeel()))
        g.setFont (kit->getFontForHeight (24.0f));
    else
        g.setFont (24.0f);

    // The text keeps 80 px margins at both sides, and its first baseline sits 80 px above the
    // bottom edge.
    g.drawMultiLineText (text, 80, getHeight() - 80, juce::jmax (0, getWidth() - 160), juce::Justification::centred, 0.0f);
}

void Cover::resized()
{
    spinner.setBounds (getSpinnerBounds (getWidth(), getHeight()));
}

void Cover::timerCallback()
{
    spinner.repaint();
}

} // namespace Tavro
