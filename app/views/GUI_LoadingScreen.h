#pragma once

#include <ui/Spinner.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Fills the page area while the catalogue loads or the chosen family's page does not exist yet: one
// centred line of text with a sweeping bar under it. Each time it is hidden it logs the time since it
// was built ("Start up time: ...").
class GUI_LoadingScreen : public juce::Component
{
public:
    static constexpr juce::uint32 textColour = 0xff94aac2;

    GUI_LoadingScreen();

    // The last catalogue held no family: the second text and no spinner.
    void setNoProducts (bool none);
    bool getNoProducts() const noexcept { return noProducts; }

    // The catalogue did not load: this text, no spinner, and "Try again" below it, which calls onRetry.
    // Empty: waiting again.
    void setFailure (const juce::String& text);
    juce::String getFailure() const { return failure; }

    juce::TextButton retryButton { "Try again" };
    std::function<void()> onRetry;

    juce::String getText() const;

    // Where resized() puts the spinner in a screen of this size.
    static juce::Rectangle<int> getSpinnerBounds (int width, int height);

    // The line logged on hiding, for a time in milliseconds.
    static juce::String formatStartUpTime (double milliseconds);

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    Tavro::Spinner spinner;

private:
    // The spinner's timer runs only while the screen is shown and there is something to wait for.
    void updateSpinner();

    double startTime = 0.0;
    bool noProducts = false;
    juce::String failure;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_LoadingScreen)
};
