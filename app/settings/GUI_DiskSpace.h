#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>

// One drive's bar on the settings page: how much each family's installed content takes, what other
// files take and what is free, with a legend below. The drive's figures are read only in the first
// paint after the root or a size changed.
class GUI_DiskSpace : public juce::Component,
                      public juce::TooltipClient
{
public:
    GUI_DiskSpace();

    void setRoot (const juce::String& path);
    void setFamilySize (const juce::String& family, juce::int64 bytes);

    juce::String getTooltip() override;
    void paint (juce::Graphics& g) override;

    // Where the drive's figures come from; tests replace it.
    struct Space { juce::int64 totalBytes = 0, freeBytes = 0; };
    std::function<Space (const juce::String& root)> readSpace;

    const std::map<juce::String, juce::int64>& getFamilySizes() const { return familySizes; }

private:
    void refreshFigures();

    bool dirty = true;
    juce::String root;
    juce::int64 totalBytes = 0;
    juce::int64 freeBytes = 0;
    std::map<juce::String, juce::int64> familySizes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_DiskSpace)
};
