/*
 * Builds the pages of the main window's page area over the shared application context. Each family
 * page and the queue page are the same content-area view, told apart only by the family string
 * passed in, which is empty for the queue. The settings page is a settings frame over the
 * context's settings and the given host.
 */
#include <app/views/MainPages.h>

#include <app/AppContext.h>
#include <app/views/GUI_ContentArea.h>
#include <app/settings/GUI_SettingsFrame.h>

namespace MainPages
{
std::unique_ptr<juce::Component> createFamilyPage (AppContext& owner, const juce::String& family)
{
    auto page = std::make_unique<GUI_ContentArea> (owner.productManager, owner.controller, owner.iconLoader,
                                                   owner.progressFormatter, family);
    // The family doubles as the component's name, so each family page can be found by it.
    page->setName (family);
    return page;
}

std::unique_ptr<juce::Component> createQueuePage (AppContext& owner)
{
    // An empty family is the download-queue page.
    auto page = std::make_unique<GUI_ContentArea> (owner.productManager, owner.controller, owner.iconLoader,
                                                   owner.progressFormatter, juce::String());
    page->setName ("Queue");
    return page;
}

std::unique_ptr<juce::Component> createSettingsPage (AppContext& owner, SettingsHost& host)
{
    auto page = std::make_unique<GUI_SettingsFrame> (owner.settings, host, owner.productManager);
    page->setName ("settingsPage");
    return page;
}
} // namespace MainPages
