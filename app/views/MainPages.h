#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MainComponent;

// The pages of the main window's page area, made here so that the product and settings views plug in
// without touching the main component: a page per family, the download-queue page and the settings
// page. Each is added hidden; the main component places and shows them.
namespace MainPages
{
std::unique_ptr<juce::Component> createFamilyPage (MainComponent& owner, const juce::String& family);
std::unique_ptr<juce::Component> createQueuePage (MainComponent& owner);
std::unique_ptr<juce::Component> createSettingsPage (MainComponent& owner);
} // namespace MainPages
