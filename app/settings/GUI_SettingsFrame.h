#pragma once

#include "GUI_SettingsFamilies.h"
#include "GUI_SettingsOptions.h"
#include "GUI_SettingsPaths.h"
#include "SettingsHost.h"

#include <core/JsonFile.h>
#include <products/ProductManager.h>
#include <app/views/GUI_HeaderWidgets.h>
#include <ui/GridView.h>

// The settings page: a header and three sections stacked in a grid, centred, 35 px apart.
class GUI_SettingsFrame : public juce::Component,
                          public Tavro::GridViewModel,
                          private ProductManager::Listener,
                          private juce::ComponentListener,
                          private juce::AsyncUpdater
{
public:
    GUI_SettingsFrame (Tavro::JsonFile& settings, SettingsHost& host, ProductManager& manager);
    ~GUI_SettingsFrame() override;

    // Runs the "Default" action of each named family's row.
    void resetFamilies (const juce::StringArray& families);

    int getNumItems() override { return 4; }
    juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existing) override;
    bool layoutItems() override;

    void resized() override;
    void productsUpdated() override;

    Tavro::GridView grid;

private:
    void taskStateChanged (Task task, State state, float) override;
    void familyUpdated (const juce::String&) override { grid.updateContent(); }
    void foldersChanged() override { grid.updateContent(); }
    // A section grows when its worker answers (the content rows' drive bars): the grid takes its new height.
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override;
    void handleAsyncUpdate() override { grid.updateContent(); }

    Tavro::JsonFile& settings;
    SettingsHost& host;
    ProductManager& manager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsFrame)
};

// The page header: "Settings", 74 px high.
class GUI_SettingsHeader : public juce::Component
{
public:
    GUI_SettingsHeader();
    void resized() override;

private:
    GUI_HeaderText header;
};
