#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

// One drive's bar on the settings page: how much each family's installed content takes, what other
// files take and what is free, with a legend below. It asks no drive: the section's worker reads the
// drive's figures and hands them over, and the paint draws what it has.
class GUI_DiskSpace : public juce::Component,
                      public juce::TooltipClient
{
public:
    GUI_DiskSpace();

    struct Space { juce::int64 totalBytes = 0, freeBytes = 0; };

    void setSpace (const Space& space);
    void setFamilySize (const juce::String& family, juce::int64 bytes);

    juce::String getTooltip() override;
    void paint (juce::Graphics& g) override;

    const std::map<juce::String, juce::int64>& getFamilySizes() const { return familySizes; }

private:
    juce::int64 totalBytes = 0;
    juce::int64 freeBytes = 0;
    std::map<juce::String, juce::int64> familySizes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_DiskSpace)
};
