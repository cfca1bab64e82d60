#include <app/views/MainPages.h>

#include <app/views/GUI_PlaceholderPage.h>

#include <app/MainComponent.h>
#include <app/settings/GUI_SettingsFrame.h>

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

std::unique_ptr<juce::Component> createSettingsPage (MainComponent& owner)
{
    auto page = std::make_unique<GUI_SettingsFrame> (owner.settings, owner, owner.productManager);
    page->setName ("settingsPage");
    return page;
}
} // namespace MainPages
