#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What the settings page's sections share: their panel with its title, and the layout of rows that
// share out the height left below the title.
namespace SettingsSection
{
void paintPanel (juce::Graphics& g, juce::Component& section, const juce::String& title);

// Rows of the given heights at (30, 54), width - 60 wide, with the gaps between them; with less height
// than they need, the space left (height - 84) is shared out in order, row, gap, row ...
std::vector<juce::Rectangle<int>> stackRows (int width, int height, const std::vector<int>& heights,
                                             const std::vector<int>& gaps);
} // namespace SettingsSection
