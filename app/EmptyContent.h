#pragma once

#include <app/GUI_Background.h>

// A main-window content that starts no network traffic, for the window tests: the sidebar strip, the page
// area and the background glow, at the main component's size.
class EmptyContent : public juce::Component
{
public:
    EmptyContent();

    void paint (juce::Graphics&) override;

private:
    GUI_Background background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmptyContent)
};
