#pragma once

#include "GUI_HeaderWidgets.h"
#include "GUI_IconLoader.h"
#include "HeaderModels.h"
#include "PageEvents.h"
#include "UserActions.h"

#include <products/ProductManager.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The first row of a family page: the family's plug-in with its screenshot, logo, badge, description,
// version, an install button that follows the product's status and a menu of the product actions. It
// shows the first id it is given; the page forwards that product's changes to it. The logo and the
// screenshot come decoded from the icon service; paint only draws what is ready.
class GUI_PluginHeader : public juce::Component,
                         public GUI_IconLoader::Listener,
                         public PageEvents::Target
{
public:
    GUI_PluginHeader (ProductManager& manager, UserActions& actions, GUI_IconLoader& iconLoader, PageEvents& events);
    ~GUI_PluginHeader() override;

    // Binds the header to the first id (none: the unknown look) and reads the record again.
    void update (std::vector<int> productIds);
    int getProductId() const noexcept { return productIds.empty() ? 0 : productIds.front(); }

    void paint (juce::Graphics&) override;
    void resized() override;

    void installClicked();
    void showMenu();
    // The menu as it would show now, and what choosing one of its ids does.
    std::vector<headermodel::MenuEntry> currentMenu() const;
    void runMenuItem (int itemId);

    // What the header shows now (tests and the gallery).
    juce::String getBadge() const;
    const juce::String& getDescription() const noexcept { return description; }

    void productStateChanged (int id) override;
    void productProgressChanged (int id) override;
    void headerMediaLoaded (int id) override;

    GUI_HeaderText title { "Plugin", "Plugin" };
    GUI_Button menuButton { "Menu" };
    GUI_DownloadButton installButton { "Install" };
    juce::Label versionLabel;

    // How "NEW" is decided; the current time unless a test fixes it.
    std::function<juce::Time()> clock;

private:
    std::shared_ptr<product::Instance> record() const;

    ProductManager& productManager;
    UserActions& actions;
    GUI_IconLoader& iconLoader;
    PageEvents& events;
    std::vector<int> productIds;
    juce::String description;

    JUCE_DECLARE_WEAK_REFERENCEABLE (GUI_PluginHeader)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_PluginHeader)
};
