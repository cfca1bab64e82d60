/*
 * Runs the "File Locations" section: a row each for the user data folder and the VST2 folder, with
 * "Move" and "Default". A change goes through steps in order. First product management confirms
 * that no plug-in runs, then the host asks for a folder or a confirmation. Next a background job
 * creates and tests the folder within the path checks' time bound. Last, the folder goes to
 * product management on the message thread. A folder is saved to the settings only when
 * foldersChanged sees product management using it. Every delayed callback carries a weak
 * reference, so an answer that arrives after the section is gone is dropped.
 */
#include "GUI_SettingsPaths.h"

#include <core/DiskNames.h>

#include "SettingsRules.h"
#include "SettingsSection.h"

#include <app/AppSettings.h>
#include <core/SystemInfo.h>

#include <atomic>
#include <memory>

namespace
{
// Appended to the family name that product management reports as running.
const juce::String runningText (" is currently running. Please exit your DAW before moving content.");
} // namespace

void layoutFolderRow (juce::Component& row, juce::Label& title, juce::Label& path,
                      juce::Button& move, juce::Button& byDefault)
{
    // Centred on the band between the two labels, half a pixel rounded down the row (5 in 35).
    const auto top = juce::jmax (0, (row.getHeight() - 25) / 2);
    move.setBounds (row.getWidth() - 87, top, 87, 26);
    // Both buttons are 87 px wide with a 15 px gap; in a 610 px row "Move" starts at 523 and
    // "Default" at 421.
    byDefault.setBounds (move.getX() - 102, top, 87, 26);

    // Long paths stop short of the buttons instead of running under them.
    auto area = row.getLocalBounds().withRight (juce::jmax (0, byDefault.getX() - 8));
    // Title on the top 17 px and path on the bottom 17 px, so a 35 px row leaves 1 px between
    // them.
    title.setBounds (area.removeFromTop (17));
    path.setBounds (area.removeFromBottom (17));
}

void showFolderText (juce::Label& path, const juce::String& text)
{
    path.setText (text, juce::dontSendNotification);
    // The tooltip keeps the whole path readable when the label cuts it short.
    path.setTooltip (text);
}

GUI_SettingsPaths::GUI_Path::GUI_Path (GUI_SettingsPaths& o, const juce::String& n)
    : owner (o), name (n)
{
    titleLabel.setText (name, juce::dontSendNotification);
    pathLabel.setColour (juce::Label::textColourId, juce::Colour (0x8094aac2));

    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel, &pathLabel, &moveButton, &defaultButton })
        addAndMakeVisible (child);
}

void GUI_SettingsPaths::GUI_Path::resized()
{
    layoutFolderRow (*this, titleLabel, pathLabel, moveButton, defaultButton);
}

//==============================================================================
GUI_SettingsPaths::GUI_SettingsPaths (Tavro::JsonFile& s, ProductManager& m, SettingsHost& h)
    : settings (s), manager (m), host (h)
{
    setTitle ("paths");
    setDescription ("paths");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    // The stored folders reach product management before the rows first show them.
    manager.setUserFolder (AppSettings::getUserFolder (settings), false);
    userRow.moveButton.onClick = [this] { moveUserFolder(); };
    userRow.defaultButton.onClick = [this] { defaultUserFolder(); };

    manager.setVst2Folder (AppSettings::getVst2Folder (settings), false);
    vst2Row.moveButton.onClick = [this] { moveVst2Folder(); };
    vst2Row.defaultButton.onClick = [this] { defaultVst2Folder(); };

    addAndMakeVisible (userRow);
    addAndMakeVisible (vst2Row);
    manager.addListener (this);
    update();
}

GUI_SettingsPaths::~GUI_SettingsPaths()
{
    manager.removeListener (this);
}

void GUI_SettingsPaths::update()
{
    const auto shown = [] (juce::File inForce, juce::File stored)
    {
        // An empty file means product management has no folder in force, so the stored setting is
        // shown instead.
        return (inForce != juce::File() ? inForce : stored).getFullPathName();
    };

    showFolderText (userRow.pathLabel, shown (manager.getUserFolderSetting(), AppSettings::getUserFolder (settings)));
    showFolderText (vst2Row.pathLabel, shown (manager.getVst2Folder(), AppSettings::getVst2Folder (settings)));
    setSize (getWidth(), 169);
}

void GUI_SettingsPaths::foldersChanged()
{
    // A folder setting is kept only once the files were moved and product management switched to it:
    // a refused or dropped move leaves the old folder in force and in the settings, where the next start
    // reads it.
    if (requestedVst2 != juce::File() && manager.getVst2Folder() == requestedVst2)
    {
        AppSettings::setVst2Folder (settings, requestedVst2);
        requestedVst2 = juce::File();
    }

    if (requestedUser != juce::File() && manager.getUserFolderSetting() == requestedUser)
    {
        AppSettings::setUserFolder (settings, requestedUser);
        requestedUser = juce::File();
    }

    update();
}

void GUI_SettingsPaths::paint (juce::Graphics& g)
{
    SettingsSection::paintPanel (g, *this, "File Locations");
}

void GUI_SettingsPaths::resized()
{
    const auto rows = SettingsSection::stackRows (getWidth(), getHeight(), { 35, 35 }, { 15 });
    userRow.setBounds (rows[0]);
    vst2Row.setBounds (rows[1]);
}

void GUI_SettingsPaths::whenNoPluginRuns (std::function<void()> action)
{
    juce::WeakReference<GUI_SettingsPaths> self (this);

    // The answer may come later; only a "not running" answer runs the action, and a running
    // plug-in is named in the error.
    manager.isAnyPluginRunning ([self, action] (const juce::String& family, bool running)
    {
        if (self == nullptr)
            return;

        if (running)
            self->host.showError (family + runningText);
        else
            action();
    });
}

//==============================================================================
void GUI_SettingsPaths::moveUserFolder()
{
    juce::WeakReference<GUI_SettingsPaths> self (this);

    whenNoPluginRuns ([self]
    {
        // The picker opens at the folder in force, and an empty choice ends the move.
        self->host.chooseFolder ("Set user data folder", self->manager.getUserFolderSetting(), [self] (const juce::File& chosen)
        {
            if (self == nullptr || chosen == juce::File())
                return;

            const auto folder = SettingsRules::userFolderFromChoice (chosen);

            // For the user folder, existing as a directory is enough once it is created; the VST2
            // folder must also be writable.
            self->whenFolderMade ("User Folder", folder, [] (const juce::File& f) { return f.isDirectory(); },
                                  "Can not create folder " + folder.getFullPathName() + ".",
                                  [folder] (GUI_SettingsPaths& paths) { paths.applyUserFolder (folder); });
        });
    });
}

void GUI_SettingsPaths::defaultUserFolder()
{
    juce::WeakReference<GUI_SettingsPaths> self (this);

    // Only answer 1, "Move", goes on; the plug-in check runs only after that confirmation.
    host.ask ("User Folder", "Move your user files to the default folder?", { "Cancel", "Move" }, 0, [self] (int answer)
    {
        if (self == nullptr || answer != 1)
            return;

        self->whenNoPluginRuns ([self] { self->applyUserFolder (AppSettings::getDefaultUserFolder()); });
    });
}

void GUI_SettingsPaths::applyUserFolder (const juce::File& folder)
{
    // Stored by foldersChanged once product management reports the folder in force (at once when
    // nothing has to move); the row shows the folder in force meanwhile.
    requestedUser = folder;
    manager.setUserFolder (folder, true);

    // Nothing had to move: the folder is in force already.
    foldersChanged();
}

//==============================================================================
void GUI_SettingsPaths::moveVst2Folder()
{
    juce::WeakReference<GUI_SettingsPaths> self (this);

    whenNoPluginRuns ([self]
    {
        self->host.chooseFolder ("Set VST2 folder", self->manager.getVst2Folder(), [self] (const juce::File& chosen)
        {
            if (self != nullptr && chosen != juce::File())
                self->applyVst2Folder (chosen);
        });
    });
}

void GUI_SettingsPaths::defaultVst2Folder()
{
    juce::WeakReference<GUI_SettingsPaths> self (this);
    // Unlike the user folder, the VST2 default asks no question before the plug-in check.
    whenNoPluginRuns ([self] { self->applyVst2Folder (AppSettings::getDefaultVst2Folder()); });
}

void GUI_SettingsPaths::applyVst2Folder (const juce::File& folder)
{
    // A VST2 folder equal to or inside any family's library is refused before anything is created;
    // families with no library folder are skipped.
    for (const auto& family : manager.getFamilies())
    {
        const auto library = manager.getContentFolder (family);

        if (library.isNotEmpty() && SettingsRules::isSameOrInside (folder, juce::File (library)))
        {
            host.showError ("VST2 plugins can not be installed into the library folder");
            return;
        }
    }

    whenFolderMade ("VST2 Folder", folder, [] (const juce::File& f) { return isFolderWritable (f); },
                    "Unable to set the VST2 folder to: '" + folder.getFullPathName() + "'. Unable to write to folder.",
                    [folder] (GUI_SettingsPaths& paths)
                    {
                        // The request is set before the switch, so the foldersChanged that product
                        // management raises can save it.
                        paths.requestedVst2 = folder;
                        paths.manager.setVst2Folder (folder, true);
                    });
}

void GUI_SettingsPaths::whenFolderMade (const juce::String& title, const juce::File& folder, bool (*passes) (const juce::File&),
                                        const juce::String& error, std::function<void (GUI_SettingsPaths&)> then)
{
    // Written by the worker and read by the completion on the message thread; shared ownership
    // keeps them alive for both.
    auto passed = std::make_shared<std::atomic<bool>> (false);
    auto answered = std::make_shared<std::atomic<bool>> (false);
    juce::WeakReference<GUI_SettingsPaths> self (this);

    // Within the path questions' bound: a drive that does not answer is told, not waited on.
    host.runInBackground (title, [folder, passed, answered, passes, paths = &manager.getPathChecks()]
    {
        // An empty result means the drive did not answer within the bound, which leaves both flags
        // false.
        const auto made = paths->askAndWait<bool> (folder.getFullPathName(), [folder, passes]
        {
            folder.createDirectory();
            return passes (folder);
        });

        *answered = made.has_value();
        *passed = made.value_or (false);
    },
    [self, passed, answered, folder, error, then = std::move (then)]
    {
        if (self == nullptr)
            return;

        if (! passed->load())
        {
            // A drive that answered but failed the test gets the caller's message; a silent drive
            // gets its own message.
            self->host.showError (answered->load() ? error : "The drive of " + Tavro::names::shown (folder) + " is not answering.");
            return;
        }

        // Runs only when the folder passed and the section still exists.
        then (*self);
    });
}
