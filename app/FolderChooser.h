#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// Chooses one folder, or names a new one: the desktop's own dialog where it has one (zenity, kdialog),
// otherwise JUCE's dialog box with its "New Folder" taken over. JUCE's own asks for the name in a window
// of its own, which a window manager may open behind the box, and whose keyboard focus stays on its
// buttons: a typed name and Return made nothing, silently (an empty name is dropped without a word).
namespace FolderChooser
{
// Shows the chooser; onChosen hears the chosen folder, or juce::File() when none was chosen. The chooser
// lives until it answers. Save mode: a new name typed into the chooser is created by the caller once its
// checks passed.
void launch (const juce::String& title, const juce::File& start, std::function<void (const juce::File&)> onChosen);

// Creates the folder of the typed name in the parent: an empty text when it was created, else why not.
juce::String createNewFolder (const juce::File& parent, const juce::String& typedName);

// JUCE's folder dialog box whose "New Folder" asks for the name in a field that has the keyboard focus;
// Return creates the folder or says why it could not, both inside the box.
class Box
{
public:
    Box (const juce::String& title, const juce::File& start);

    // The folder chosen when the dialog ended with the result, or juce::File().
    juce::File chosenFolder (int result) const;

    // What the "New Folder" button does: asks for the name.
    void askForNewFolder();

    // The window asking for the new folder's name while it is up, else null.
    juce::AlertWindow* getNameWindow() const;

    juce::Button* getNewFolderButton() const noexcept { return newFolderButton; }

    // Why the last new folder could not be created (also shown to the user), or empty.
    const juce::String& getLastProblem() const noexcept { return lastProblem; }

    juce::WildcardFileFilter filter { {}, "*", {} };
    juce::FileBrowserComponent browser;
    juce::FileChooserDialogBox dialog;

private:
    void showInside (juce::AlertWindow& window, std::function<void (int)> onEnd);

    juce::Button* newFolderButton = nullptr;
    std::unique_ptr<juce::AlertWindow> nameWindow, messageWindow;
    juce::String lastProblem;

    JUCE_DECLARE_NON_COPYABLE (Box)
};
} // namespace FolderChooser
