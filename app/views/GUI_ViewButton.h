#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The icon-view and list-view switch: two toggles of one radio group, icon view on at the start.
class GUI_ViewButton : public juce::Component
{
public:
    class GUI_Button : public juce::TextButton
    {
    public:
        explicit GUI_Button (const juce::Path& iconPath) : icon (iconPath) {}
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    private:
        juce::Path icon;
    };

    GUI_ViewButton();

    GUI_Button iconViewButton, listViewButton;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ViewButton)
};
