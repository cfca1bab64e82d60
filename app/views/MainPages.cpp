#include <app/views/MainPages.h>

#include <app/MainComponent.h>
#include <app/views/GUI_ContentArea.h>
#include <app/views/GUI_PlaceholderPage.h>

namespace MainPages
{
std::unique_ptr<juce::Component> createFamilyPage (MainComponent& owner, const juce::String& family)
{
    auto page = std::make_unique<GUI_ContentArea> (owner.productManager, owner.pageActions, owner.iconLoader,
                                                   owner.pageFormatter, family);
    page->setName (family);
    return page;
}

std::unique_ptr<juce::Component> createQueuePage (MainComponent& owner)
{
    // An empty family is the download-queue page.
    auto page = std::make_unique<GUI_ContentArea> (owner.productManager, owner.pageActions, owner.iconLoader,
                                                   owner.pageFormatter, juce::String());
    page->setName ("Queue");
    return page;
}

std::unique_ptr<juce::Component> createSettingsPage (MainComponent&)
{
    return std::make_unique<GUI_PlaceholderPage> ("Settings");
}
} // namespace MainPages
