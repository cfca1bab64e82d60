#include <app/views/MainPages.h>

#include <app/views/GUI_PlaceholderPage.h>

namespace MainPages
{
std::unique_ptr<juce::Component> createFamilyPage (MainComponent&, const juce::String& family)
{
    return std::make_unique<GUI_PlaceholderPage> (family);
}

std::unique_ptr<juce::Component> createQueuePage (MainComponent&)
{
    return std::make_unique<GUI_PlaceholderPage> ("Queue");
}

std::unique_ptr<juce::Component> createSettingsPage (MainComponent&)
{
    return std::make_unique<GUI_PlaceholderPage> ("Settings");
}
} // namespace MainPages
