/*
 * Shows the "Advanced" section as three switches driven by a table. Each table entry holds a
 * label, a getter and a setter on the settings file. The switches are built in the table's order,
 * so index i names the same option in both. A click saves the value at once. The notification and
 * auto-update values also go to product management, both on construction and on each change.
 */
#include "GUI_SettingsOptions.h"

#include "SettingsSection.h"

#include <app/AppSettings.h>
#include <products/ProductManager.h>

namespace
{
struct Option
{
    const char* text;
    bool (*get) (const Tavro::JsonFile&);
    bool (*set) (Tavro::JsonFile&, bool);
};

// Order matters: it must match the toggles list and the indices 1 and 2 tested in toggled.
const Option options[] = {
    { "Confirm delete and cancel actions", AppSettings::getConfirmDestructive, AppSettings::setConfirmDestructive },
    { "Show notifications on download completion", AppSettings::getNotifications, AppSettings::setNotifications },
    { "Automatically update products", AppSettings::getAutoUpdate, AppSettings::setAutoUpdate },
};
} // namespace

GUI_SettingsOptions::GUI_SettingsOptions (Tavro::JsonFile& s, ProductManager& m)
    : settings (s), manager (m)
{
    setTitle ("advanced");
    setDescription ("advanced");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    toggles = { &confirmToggle, &notificationsToggle, &autoUpdateToggle };

    for (int i = 0; i < toggles.size(); ++i)
    {
        auto* toggle = toggles[i];
        const bool on = options[i].get (settings);
        toggle->setToggleState (on, juce::dontSendNotification);
        toggle->setButtonText (options[i].text);
        // The index is captured per switch, and toggled reads the state the click has already set.
        toggle->onClick = [this, i] { toggled (i); };
        addAndMakeVisible (toggle);
    }

    manager.setNotifications (notificationsToggle.getToggleState());
    manager.setAutoUpdate (autoUpdateToggle.getToggleState());

    // Gives 174 px: three rows plus the panel's room around them.
    setSize (getWidth(), 35 * 3 + 69);
}

void GUI_SettingsOptions::toggled (int index)
{
    const bool on = toggles[index]->getToggleState();
    options[index].set (settings, on);

    // Index 0, the confirm option, is only saved to the settings, with nothing pushed to product
    // management.
    if (index == 1)
        manager.setNotifications (on);
    else if (index == 2)
        manager.setAutoUpdate (on);
}

void GUI_SettingsOptions::paint (juce::Graphics& g)
{
    SettingsSection::paintPanel (g, *this, "Advanced");
}

void GUI_SettingsOptions::resized()
{
    // Three 20 px rows with 15 px gaps, laid out inside the panel by the shared section helper.
    const auto rows = SettingsSection::stackRows (getWidth(), getHeight(), { 20, 20, 20 }, { 15, 15 });
    for (int i = 0; i < toggles.size(); ++i)
        toggles[i]->setBounds (rows[(size_t) i]);
}
