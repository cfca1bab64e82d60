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
// The folder, or an entry in it, may be on a drive that stopped answering (a share whose server went, a
// mount point inside): its listing reads the names alone, and each entry that needs a look of its own
// (a link, a mount point) is asked about on its own, through the program's one set of path questions,
// so only the entries that do not answer are marked and the rest can be chosen at once.
namespace FolderChooser
{
// Shows the chooser; onChosen hears the chosen folder, or juce::File() when none was chosen. The chooser
// lives until it answers. A new name typed into the chooser is created by the caller once its checks passed.
// Its questions go through the program's path checks, which outlive it.
void launch (const juce::String& title, const juce::File& start, product::PathChecks& checks,
             std::function<void (const juce::File&)> onChosen);

// Creates the folder of the typed name in the parent, named as typed (spaces around it trimmed): an
// empty text when it was created, else why not.
juce::String createNewFolder (const juce::File& parent, const juce::String& typedName);

// One folder as the chooser lists it.
struct Item
{
    std::string name;    // the bytes of its name
    juce::String shown;  // what the list shows: the name, escaped where it is not text
    bool choosable = false;

    // A folder is known as one; a mount point waits for the answer of its own question, and one whose
    // question had no answer within the bound is marked as not answering. Neither can be chosen.
    enum class State { folder, asking, notAnswering };
    State state = State::folder;
};

// A folder's names as its own listing says them, no entry touched: the visible folders (a mount point
// among them waiting for its look), and the names whose kind needs a look of their own (links, kinds
// the file system does not say). Byte order; hidden ones (".name") left out. Nothing when the folder
// cannot be opened or read.
struct Names
{
    std::vector<Item> folders;
    std::vector<std::string> toLook;   // mount points too
};

std::optional<Names> readNames (const juce::File& folder);

// Whether the entry is a folder, through a link too (as the desktop's own choosers list it): a look
// that may wait on another drive, so each is asked on its own.
bool isFolderEntry (const juce::File& folder, const std::string& name);

// The item of a name known to be a folder.
Item itemOf (const juce::File& folder, const std::string& name);

// The path an entry's own question is asked under (its name escaped where it is not text).
juce::String questionPathOf (const juce::File& folder, const std::string& name);

// The visible folders in a folder (and links to folders), by their bytes through the one walker, in
// byte order; hidden ones (".name") are left out. Empty when the folder cannot be read. Looks at each
// entry that needs it, so it waits on a drive that does not answer: not for the message thread.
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
    Browser (const juce::File& start, product::PathChecks& checks);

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

    // The path checks its questions go through; null once they are gone (at the quit).
    product::PathChecks* getChecks() const noexcept { return checks.get(); }

    static constexpr const char* readingText = "Reading this folder...";
    static constexpr const char* notAnsweringText = "The drive of this folder is not answering.";
    // Beside an entry whose own question had no answer within the bound.
    static constexpr const char* entryNotAnsweringText = "not answering";

    // Whether the folder shown is known not to answer.
    bool isNotAnswering() const noexcept { return ! reading && ! listed && status.isNotEmpty(); }

    // The selected folder when one is selected, else the folder shown; juce::File() when that one is not
    // answering, which is never chosen.
    juce::File chosenFolder() const;

    // Selects the row (the list refuses a name that is not text); false when it cannot be chosen.
    bool selectRow (int row);

    // Enters the folder of the row, as a double click does; an entry that is not answering is entered
    // too, and its listing says so.
    void openRow (int row);

    juce::TextButton upButton { "Up" }, newFolderButton { "New Folder" };

    // Return on a selected row: the box chooses it, as its "Choose" button does.
    std::function<void()> onReturnKey;
    // The folder shown was asked about or answered.
    std::function<void()> onListingChanged;

    void resized() override;

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int row) override;

    void showListing (int asked, std::optional<std::optional<Names>> answer);
    void entryAnswered (int asked, const std::string& name, std::optional<bool> isFolder);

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

    // The program's, shared with every other question about a path: a stuck path is not asked again.
    juce::WeakReference<product::PathChecks> checks;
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
    Box (const juce::String& title, const juce::File& start, product::PathChecks& checks);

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
