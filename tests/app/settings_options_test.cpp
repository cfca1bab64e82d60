// The "Advanced" section: the three switches start from settings.json (on when missing), each click is
// saved at once, and the notification and update switches are pushed into product management.
#include "app_support.h"

#include <app/AppSettings.h>
#include <app/GUI_LookAndFeel.h>
#include <app/settings/GUI_SettingsOptions.h>

#include <core/Constants.h>
#include <Network/ServerLogin.h>
#include <products/ProductManager.h>

#include "support/ProductManagerTestAccess.h"

using namespace apptest;

namespace
{
struct Fixture
{
    Fixture()
    {
        juce::File (dataFolder.get()).createDirectory();
        settingsFile = juce::File (dataFolder.get()).getChildFile ("settings.json");
        settings.setFile (settingsFile);
        session = std::make_unique<Tavro::ServerLogin> (juce::File (dataFolder.get()), "pellar", "https://127.0.0.1:9");
        manager = std::make_unique<ProductManager> (*session, settings);
    }

    juce::File settingsFile;
    Tavro::JsonFile settings;
    std::unique_ptr<Tavro::ServerLogin> session;
    std::unique_ptr<ProductManager> manager;
};
} // namespace

TEST (SettingsOptions, SwitchesAreSavedAndPushed)
{
    Fixture f;
    f.settingsFile.deleteFile();
    f.settings.load();
    f.manager->setNotifications (false);
    f.manager->setAutoUpdate (false);

    GUI_SettingsOptions options (f.settings, *f.manager);

    // Missing keys read as on, are pushed, and nothing is written until the user acts.
    for (auto* toggle : options.toggles)
        EXPECT_TRUE (toggle->getToggleState());
    EXPECT_TRUE (testAccess (*f.manager).getNotifications());
    EXPECT_TRUE (testAccess (*f.manager).getAutoUpdate());
    EXPECT_FALSE (f.settingsFile.existsAsFile());
    EXPECT_EQ (options.getHeight(), 174);
    EXPECT_EQ (options.toggles[1]->getButtonText(), "Show notifications on download completion");

    options.notificationsToggle.triggerClick();
    tavrotest::drainPostedCalls();
    EXPECT_FALSE (testAccess (*f.manager).getNotifications());

    options.autoUpdateToggle.triggerClick();
    options.confirmToggle.triggerClick();
    tavrotest::drainPostedCalls();
    EXPECT_FALSE (testAccess (*f.manager).getAutoUpdate());

    Tavro::JsonFile reread (f.settingsFile);
    EXPECT_FALSE (AppSettings::getNotifications (reread));
    EXPECT_FALSE (AppSettings::getAutoUpdate (reread));
    EXPECT_FALSE (AppSettings::getConfirmDestructive (reread));

    // A new section reads them back and pushes them.
    f.manager->setAutoUpdate (true);
    GUI_SettingsOptions again (reread, *f.manager);
    EXPECT_FALSE (again.autoUpdateToggle.getToggleState());
    EXPECT_FALSE (testAccess (*f.manager).getAutoUpdate());
}
