/*
 * Builds the loading screen's spinner and retry button as hidden children and picks its text from
 * two fields: a failure text wins over the no-products line, which wins over the waiting line.
 * setNoProducts, setFailure and visibilityChanged all end in updateSpinner. So the spinner runs
 * only while the screen is visible and has nothing to report. On each hide, visibilityChanged logs
 * the milliseconds since construction.
 */
#include <app/views/GUI_LoadingScreen.h>

#include <core/Logging.h>
#include <ui/LookAndFeel.h>

GUI_LoadingScreen::GUI_LoadingScreen()
{
    setName ("loadingScreen");
    spinner.thickness = 4.0f;
    spinner.setColour (Tavro::Spinner::foregroundColourId, juce::Colour (textColour));
    // Added hidden; updateSpinner shows it only once the screen itself is visible.
    addChildComponent (spinner);
    retryButton.setComponentID ("retryCatalogue");
    retryButton.onClick = [this] { if (onRetry) onRetry(); };
    addChildComponent (retryButton);
    // The start of the interval logged on hiding; it is never reset, so every later hide logs the
    // time since construction again.
    startTime = juce::Time::getMillisecondCounterHiRes();
}

void GUI_LoadingScreen::setNoProducts (bool none)
{
    noProducts = none;
    updateSpinner();
    repaint();
}

void GUI_LoadingScreen::setFailure (const juce::String& text)
{
    failure = text;
    setDescription (failure);   // what a screen reader (and a test's dump) tells of the screen
    retryButton.setVisible (failure.isNotEmpty());
    updateSpinner();
    repaint();
}

juce::String GUI_LoadingScreen::getText() const
{
    if (failure.isNotEmpty())
        return failure;

    return noProducts ? "There are no products in your account." : "Updating product catalog...";
}

juce::Rectangle<int> GUI_LoadingScreen::getSpinnerBounds (int width, int height)
{
    // A 250 by 8 bar, centred across and 20 pixels below the middle, under the text; e.g. 800 by
    // 600 gives x 275, y 316.
    return { (width - 250) / 2, (height - 8) / 2 + 20, 250, 8 };
}

juce::String GUI_LoadingScreen::formatStartUpTime (double milliseconds)
{
    return juce::String::formatted ("Start up time: %.1fms", milliseconds);
}

void GUI_LoadingScreen::paint (juce::Graphics& g)
{
    if (auto* kit = dynamic_cast<Tavro::LookAndFeel*> (&getLookAndFeel()))
        g.setFont (kit->getFontForWeight (500, 14.0f));
    else
        g.setFont (14.0f);

    g.setColour (juce::Colour (textColour));
    g.drawText (getText(), getLocalBounds(), juce::Justification::centred, true);
}

void GUI_LoadingScreen::resized()
{
    spinner.setBounds (getSpinnerBounds (getWidth(), getHeight()));
    // The button takes the spinner's row, 120 wide and centred; the two never show together, since
    // any failure hides the spinner.
    retryButton.setBounds ((getWidth() - 120) / 2, getHeight() / 2 + 20, 120, 30);
}

void GUI_LoadingScreen::visibilityChanged()
{
    updateSpinner();

    if (! isVisible())
        Tavro::Logging::logMessage (formatStartUpTime (juce::Time::getMillisecondCounterHiRes() - startTime),
                                    Tavro::LogLevel::info);
}

void GUI_LoadingScreen::updateSpinner()
{
    // A spinner hidden with its screen stops its timer too.
    spinner.setVisible (isVisible() && ! noProducts && failure.isEmpty());
}
