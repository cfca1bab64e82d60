#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A page that names what it stands for, until the product and settings pages exist.
class GUI_PlaceholderPage : public juce::Component
{
public:
    explicit GUI_PlaceholderPage (const juce::String& pageName);

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_PlaceholderPage)
};
