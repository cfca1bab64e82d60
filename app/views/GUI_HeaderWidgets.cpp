/*
 * Paints the header widgets in the view colours: the one-line title, small rounded buttons that
 * show an icon path or else their text, the download button whose green fill follows its progress,
 * and a pill-shaped progress bar. The painting reads the widgets' public fields (colours, icon,
 * progress), so a caller sets those and repaints. Progress goes through ViewDrawing::clampProgress
 * before it is drawn.
 */
#include "GUI_HeaderWidgets.h"

#include "ViewDrawing.h"

#include <app/ViewColours.h>
#include <ui/IconPaths.h>

void GUI_HeaderText::paint (juce::Graphics& g)
{
    g.setColour (ViewColours::text);
    g.setFont (ViewDrawing::font (*this, 500, 40.0f));
    g.drawText (getText(), getLocalBounds(), juce::Justification::centredLeft, true);
}

//==============================================================================
GUI_Button::GUI_Button (const juce::String& name)
    : juce::Button (name),
      backgroundColour (ViewColours::headerButtonFill),
      iconColour (ViewColours::headerIcon)
{
}

juce::Rectangle<float> GUI_Button::iconArea (juce::Rectangle<float> b)
{
    // The side is the smallest of 20 and the button's two sides. For example, a 30x16 button gives
    // a 16x16 square at x 7, y 0.
    const auto s = juce::jmin (20.0f, b.getWidth(), b.getHeight());
    return { b.getX() + (b.getWidth() - s) / 2.0f, b.getY() + (b.getHeight() - s) / 2.0f, s, s };
}

void GUI_Button::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (backgroundColour);
    g.fillRoundedRectangle (bounds, 4.0f);

    // A translucent background grows denser under the mouse.
    if (highlighted || down)
        g.fillRoundedRectangle (bounds, 4.0f);

    g.setColour (iconColour);

    // An empty path means there is no icon, so the text is drawn centred and the icon step is
    // skipped.
    if (icon.isEmpty())
    {
        g.setFont (ViewDrawing::font (*this, 500, 15.0f));
        g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);
        return;
    }

    ViewDrawing::fillIcon (g, icon, iconArea (bounds));
}

//==============================================================================
GUI_DownloadButton::GUI_DownloadButton (const juce::String& text)
    : juce::TextButton (text),
      icon (IconPaths.download)
{
    setToggleable (true);
}

bool GUI_DownloadButton::showsProgress (double p)
{
    const auto clamped = ViewDrawing::clampProgress (p);
    // The clamp runs first, so values past either end count as that end, and exactly 0 or 1 shows
    // no fill.
    return clamped > 0.0 && clamped < 1.0;
}

void GUI_DownloadButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto enabled = isEnabled();
    // Hover and press lower the alpha from 0.5 to 0.2. A disabled button ignores hover and is
    // darkened below.
    auto background = (enabled && (highlighted || down)) ? ViewColours::buttonFill.withAlpha (0.2f)
                                                         : ViewColours::buttonFill.withAlpha (0.5f);

    if (! enabled)
        background = background.withMultipliedBrightness (0.375f);

    g.setColour (background);
    g.fillRoundedRectangle (bounds, 6.0f);

    const auto p = ViewDrawing::clampProgress (progress);
    auto textColour = ViewColours::text;

    // A faint green covers the whole button, and a denser green covers the left part in proportion
    // to the progress.
    if (showsProgress (progress))
    {
        const juce::Colour green (0xff01e789);
        g.setColour (green.withAlpha (0.1f));
        g.fillRoundedRectangle (bounds, 6.0f);

        {
            juce::Graphics::ScopedSaveState state (g);
            // For example, 200 px wide at p 0.25 clips to the left 50 px, so only the fill's left
            // corners stay rounded.
            g.reduceClipRegion (0, 0, juce::jmax (0, (int) (bounds.getWidth() * p)), getHeight());
            g.setColour (green.withAlpha (0.3f));
            g.fillRoundedRectangle (bounds, 6.0f);
        }

        textColour = green;
    }

    if (! enabled)
        textColour = textColour.withMultipliedBrightness (0.375f);

    g.setColour (textColour);
    g.setFont (ViewDrawing::font (*this, 500, 14.0f));
    // The text box stops 40 px short of the right edge, which leaves room for the 20 px icon drawn
    // at width minus 30.
    g.drawText (getButtonText(), juce::Rectangle<int> (10, getHeight() / 2 - 10, getWidth() - 40, 20),
                juce::Justification::centredLeft, false);

    // With no colour set, the icon follows the text, including its green and its dimming.
    g.setColour (iconColour.value_or (textColour));
    ViewDrawing::fillIcon (g, icon, { (float) getWidth() - 30.0f, (float) getHeight() / 2.0f - 10.0f, 20.0f, 20.0f });
}

//==============================================================================
GUI_ProgressBar::GUI_ProgressBar()
{
    // The bar takes no clicks, so they reach the components beneath it.
    setInterceptsMouseClicks (false, false);
}

void GUI_ProgressBar::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const auto p = (float) ViewDrawing::clampProgress (progress);
    const auto corner = b.getHeight() / 2.0f;

    juce::Graphics::ScopedSaveState state (g);
    juce::Path pill;
    pill.addRoundedRectangle (b, corner);
    // Clipping to the pill rounds the ends of both the track and the fill.
    g.reduceClipRegion (pill);

    g.setColour (trackColour);
    // The track covers only what lies right of the progress point. For example, 100 px at p 0.4
    // gives a track from x 40 that is 60 px wide.
    g.fillRect (juce::Rectangle<float> (b.getX() + b.getWidth() * p, b.getY(), juce::jmax (0.0f, b.getWidth() - b.getWidth() * p), b.getHeight()));

    g.setColour (juce::Colour (fillColour));
    g.fillRoundedRectangle ({ b.getX(), b.getY(), juce::jmax (0.0f, b.getWidth() * p), b.getHeight() }, corner);
}
