#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <products/PathChecks.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Chooses one folder, or names a new one: the desktop's own dialog where it has one (zenity, kdialog),
// otherwise a dialog box of our own. The framework's file browser is not used: it lists folders through
// its own directory iteration, which misreads names that are not UTF-8 text (a name of a stray byte and
// 53 more overflowed its text buffer; "dir\xE0\xA0" was listed, and chosen, as "dir"). Here a folder is
// listed through the one walker, as bytes; a name that is not text is shown escaped and cannot be chosen
// or entered. A new folder's name is asked in a field that has the keyboard focus, inside the box.
// The folder may be on a drive that stopped answering: its listing, and the creation of a new folder,
// run on the chooser's own check threads; meanwhile the list says the folder is being read.
namespace FolderChooser
{
// Shows the chooser; onChosen hears the chosen folder, or juce::File() when none was chosen. The chooser
// lives until it answers. A new name typed into the chooser is created by the caller once its checks passed.
void launch (const juce::String& title, const juce::File& start, std::function<void (const juce::File&)> onChosen);

// Creates the folder of the typed name in the parent, named as typed (spaces around it trimmed): an
// empty text when it was created, else why not.
juce::String createNewFolder (const juce::File& parent, const juce::String& typedName);

// One folder as the chooser lists it.
struct Item
{
    std::string name;    // the bytes of its name
    juce::String shown;  // what the list shows: the name, escaped where it is not text
    bool choosable = false;
};

// The visible folders in a folder (and links to folders), by their bytes through the one walker, in
// byte order; hidden ones (".name") are left out. Empty when the folder cannot be read.
std::vector<Item> listFolders (const juce::File& folder);

// The folder an item names inside the folder, or juce::File() when it cannot be chosen.
juce::File folderOf (const juce::File& folder, const Item& item);

// The row a navigation key (Up, Down, Page Up, Page Down, Home, End) selects from the selected row
// (-1: none), passing over rows that cannot be chosen; the selected row when no choosable row lies that
// way. Nothing for any other key.
std::optional<int> rowForKey (const std::vector<Item>& items, int selected, int keyCode, int rowsPerPage);

// The list of folders with its path, "Up" and "New Folder" buttons.
class Browser : public juce::Component, private juce::ListBoxModel
{
public:
    explicit Browser (const juce::File& start);

    const juce::File& getRoot() const noexcept { return root; }
    void setRoot (const juce::File& folder);
    // Lists the folder on a check thread; the list shows it once it answered.
    void refresh();

    const std::vector<Item>& getItems() const noexcept { return items; }

    // What the list says instead of folders: that the folder is being read, or did not answer; else empty.
    const juce::String& getStatus() const noexcept { return status; }
    bool isReading() const noexcept { return reading; }
    // Whether the folder shown answered as a folder.
    bool isListed() const noexcept { return listed; }

    // Asks about a path of the folders shown on a thread of the chooser's own: answered while it lives.
    product::PathChecks& getChecks() noexcept { return *checks; }

    static constexpr const char* readingText = "Reading this folder...";
    static constexpr const char* notAvailableText = "This folder is not available.";

    // The selected folder when one is selected, else the folder shown.
    juce::File chosenFolder() const;

    // Selects the row (the list refuses a name that is not text); false when it cannot be chosen.
    bool selectRow (int row);

    // Enters the folder of the row, as a double click does.
    void openRow (int row);

    juce::TextButton upButton { "Up" }, newFolderButton { "New Folder" };

    // Return on a selected row: the box chooses it, as its "Choose" button does.
    std::function<void()> onReturnKey;

    void resized() override;

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int row) override;

    void showListing (int asked, std::optional<std::optional<std::vector<Item>>> answer);

    // The list's own keys would select a row that cannot be chosen, which then drops the selection.
    struct Rows : public juce::ListBox
    {
        explicit Rows (Browser& owner);
        bool keyPressed (const juce::KeyPress&) override;

        Browser& browser;
    };

    juce::File root;
    std::vector<Item> items;
    int chosenRow = -1;   // the last selected row that can be chosen
    juce::String status;
    bool reading = false, listed = false;
    bool startGiven = false;   // a start was given: "/" instead when its first listing finds no folder
    int generation = 0;         // of the last listing asked for: an earlier answer is dropped
    juce::Label path;
    Rows list { *this };

    // Last, so its answers end before the rest goes; a check stuck on a drive is left running.
    std::unique_ptr<product::PathChecks> checks = std::make_unique<product::PathChecks>();
};

// The dialog box around the browser: "Choose" ends it with 1, "Cancel" and the close button with 0.
class Window : public juce::DialogWindow
{
public:
    Window (const juce::String& title, juce::Component& content);

    void centreWithDefaultSize (juce::Component* around);
    void closeButtonPressed() override;

    juce::TextButton chooseButton { "Choose" }, cancelButton { "Cancel" };

private:
    struct Content;
    std::unique_ptr<juce::Component> holder;
};

// The chooser's box, whose "New Folder" asks for the name in a field that has the keyboard focus;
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

    juce::Button* getNewFolderButton() noexcept { return &browser.newFolderButton; }

    // Why the last new folder could not be created (also shown to the user), or empty.
    const juce::String& getLastProblem() const noexcept { return lastProblem; }

    Browser browser;
    Window dialog;

private:
    void showInside (juce::AlertWindow& window, std::function<void (int)> onEnd);
    void newFolderAnswered (const juce::String& problem);

    std::unique_ptr<juce::AlertWindow> nameWindow, messageWindow;
    juce::String lastProblem;

    JUCE_DECLARE_NON_COPYABLE (Box)
};
} // namespace FolderChooser
