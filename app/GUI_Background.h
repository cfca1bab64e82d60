#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The soft glow behind the top-left corner of the page area, right of the 168-pixel sidebar. It lies
// behind everything else and never moves.
// The window content's two areas: the sidebar strip and the page area.
void paintContentBackground (juce::Graphics& g, juce::Rectangle<int> bounds);

class GUI_Background : public juce::Component
{
public:
    GUI_Background();

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Background)
};
