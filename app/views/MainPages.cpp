#include <app/views/MainPages.h>

#include <app/MainComponent.h>
#include <app/views/GUI_ContentArea.h>
#include <app/settings/GUI_SettingsFrame.h>

namespace MainPages
{
std::unique_ptr<juce::Component> createFamilyPage (MainComponent& owner, const juce::String& family)
{
    auto page = std::make_unique<GUI_ContentArea> (owner.productManager, owner.controller, owner.iconLoader,
                                                   owner.progressFormatter, family);
    page->setName (family);
    return page;
}

std::unique_ptr<juce::Component> createQueuePage (MainComponent& owner)
{
    // An empty family is the download-queue page.
    auto page = std::make_unique<GUI_ContentArea> (owner.productManager, owner.controller, owner.iconLoader,
                                                   owner.progressFormatter, juce::String());
    page->setName ("Queue");
    return page;
}

std::unique_ptr<juce::Component> createSettingsPage (MainComponent& owner)
{
    auto page = std::make_unique<GUI_SettingsFrame> (owner.settings, owner, owner.productManager);
    page->setName ("settingsPage");
    return page;
}
} // namespace MainPages
