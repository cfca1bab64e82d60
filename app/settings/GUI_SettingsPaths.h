#pragma once

#include <functional>

#include "SettingsHost.h"

#include <core/JsonFile.h>
#include <products/ProductManager.h>

#include <juce_gui_basics/juce_gui_basics.h>

// The "File Locations" section: the user folder and the VST2 folder, each with "Move" and "Default".
// Both changes ask whether a plug-in runs first; product management moves the files on a job and
// reports the new folders through foldersChanged, which the labels follow.
class GUI_SettingsPaths : public juce::Component,
                          private ProductManager::Listener
{
public:
    GUI_SettingsPaths (Tavro::JsonFile& settings, ProductManager& manager, SettingsHost& host);
    ~GUI_SettingsPaths() override;

    // Shows the folders in force.
    void update();

    class GUI_Path : public juce::Component
    {
    public:
        GUI_Path (GUI_SettingsPaths& owner, const juce::String& name);
        void resized() override;

        GUI_SettingsPaths& owner;
        juce::String name;
        juce::Label titleLabel, pathLabel;
        juce::TextButton moveButton { "Move" }, defaultButton { "Default" };
    };

    void paint (juce::Graphics& g) override;
    void resized() override;

    GUI_Path userRow { *this, "User Folder" };
    GUI_Path vst2Row { *this, "VST2 Folder" };

    void moveUserFolder();
    void defaultUserFolder();
    void moveVst2Folder();
    void defaultVst2Folder();

private:
    void foldersChanged() override;
    void whenNoPluginRuns (std::function<void()> action);
    void applyUserFolder (const juce::File& folder);
    void applyVst2Folder (const juce::File& folder);
    // Makes the folder and asks it on a worker, for it may sit on a slow or stalled mount; `then` follows
    // on the message thread when it passes, the error when not.
    void whenFolderMade (const juce::String& title, const juce::File& folder, bool (*passes) (const juce::File&),
                         const juce::String& error, std::function<void (GUI_SettingsPaths&)> then);

    Tavro::JsonFile& settings;
    ProductManager& manager;
    SettingsHost& host;
    juce::File requestedVst2;   // stored once product management has switched to it
    juce::File requestedUser;   // likewise

    JUCE_DECLARE_WEAK_REFERENCEABLE (GUI_SettingsPaths)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsPaths)
};

// A folder row's children: the title on top, the path at the bottom, "Move" at the right edge and
// "Default" 102 px to its left; the texts end before the buttons. The family rows use it too.
void layoutFolderRow (juce::Component& row, juce::Label& title, juce::Label& path,
                      juce::Button& move, juce::Button& byDefault);

// A row's path text; the whole text is also its tooltip, for a path cut short at the buttons.
void showFolderText (juce::Label& path, const juce::String& text);
