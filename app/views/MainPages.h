#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class AppContext;
class SettingsHost;

// The pages of the main window's page area, made here so that the product and settings views plug in
// without touching the main component: a page per family, the download-queue page and the settings
// page, each over the application context. Each is added hidden; the main component places and shows them.
namespace MainPages
{
std::unique_ptr<juce::Component> createFamilyPage (AppContext& context, const juce::String& family);
std::unique_ptr<juce::Component> createQueuePage (AppContext& context);
std::unique_ptr<juce::Component> createSettingsPage (AppContext& context, SettingsHost& host);
} // namespace MainPages
