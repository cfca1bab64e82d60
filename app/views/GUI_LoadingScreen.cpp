#include <app/views/GUI_LoadingScreen.h>

#include <core/Logging.h>
#include <ui/LookAndFeel.h>

GUI_LoadingScreen::GUI_LoadingScreen()
{
    setName ("loadingScreen");
    spinner.thickness = 4.0f;
    spinner.setColour (Tavro::Spinner::foregroundColourId, juce::Colour (textColour));
    addChildComponent (spinner);
    startTime = juce::Time::getMillisecondCounterHiRes();
}

void GUI_LoadingScreen::setNoProducts (bool none)
{
    noProducts = none;
    updateSpinner();
    repaint();
}

juce::String GUI_LoadingScreen::getText() const
{
    return noProducts ? "There are no products in your account." : "Updating product catalog...";
}

juce::Rectangle<int> GUI_LoadingScreen::getSpinnerBounds (int width, int height)
{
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
    spinner.setVisible (isVisible() && ! noProducts);
}
