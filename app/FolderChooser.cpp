#include "FolderChooser.h"

#include <core/DiskNames.h>
#include <core/DiskWalker.h>
#include <core/platform/Drives.h>

#include <algorithm>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace FolderChooser
{
namespace
{
constexpr int flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories;
constexpr const char* nameField = "Folder Name";

// The longest name in bytes that the folder's file system takes.
long longestName (const juce::File& folder)
{
    const auto limit = ::pathconf (Tavro::names::bytesOf (folder).c_str(), _PC_NAME_MAX);
    return limit > 0 ? limit : NAME_MAX;
}

// Where another file system covers an entry of the folder: its listing shows the folder beneath,
// and any look at it waits on the mount (a share whose server went).
std::vector<std::string> mountPointsIn (int folderFd)
{
    const auto path = Tavro::walk::pathOfOpenFolder (folderFd);
    std::vector<std::string> names;

    if (path.empty())
        return names;

    const auto prefix = path == "/" ? path : path + "/";

    for (auto& point : Tavro::platform::listMountPoints())
        if (point.size() > prefix.size() && point.compare (0, prefix.size(), prefix) == 0
            && point.find ('/', prefix.size()) == std::string::npos)
            names.push_back (point.substr (prefix.size()));

    return names;
}
} // namespace

juce::String createNewFolder (const juce::File& parent, const juce::String& typedName)
{
    // Kept as typed: a Linux name may hold anything but "/" and NUL, and a name the program quietly
    // changed would not be the folder the user looks for afterwards.
    const auto name = typedName.trim();

    if (name.isEmpty() || name == "." || name == "..")
        return "Please enter a name for the new folder.";

    if (name.containsChar ('/'))
        return "A folder name cannot contain \"/\". Please enter a name without it.";

    if ((long) name.getNumBytesAsUTF8() > longestName (parent))
        return "That name is too long for this drive. Please enter a shorter name.";

    // Joined as bytes: the framework would read a name that starts with "~" as the home folder.
    const auto folder = Tavro::names::childOf (parent, name);
    const auto shownName = Tavro::names::shown (name.toStdString());

    if (folder == juce::File())
        return "A folder cannot be called \"" + shownName + "\" here.";

    if (folder.exists())
        return "There is already a " + juce::String (folder.isDirectory() ? "folder" : "file") + " called \"" + shownName + "\".";

    if (const auto result = folder.createDirectory(); result.failed())
        return "The folder \"" + shownName + "\" could not be created: " + result.getErrorMessage();

    return {};
}

std::optional<Names> readNames (const juce::File& folder)
{
    const auto fd = Tavro::walk::openFolder (Tavro::names::bytesOf (folder), true);
    std::vector<Tavro::walk::ListedName> entries;

    if (! fd.valid() || ! Tavro::walk::listNamesAndKinds (fd.get(), entries))
        return std::nullopt;

    auto mountPoints = mountPointsIn (fd.get());
    std::sort (mountPoints.begin(), mountPoints.end());
    Names names;

    for (auto& entry : entries)
    {
        using Listed = Tavro::walk::Listed;

        if (entry.name[0] == '.')
            continue;

        if (std::binary_search (mountPoints.begin(), mountPoints.end(), entry.name))
        {
            // Shown at once, as the folder it is listed as, but chosen only once it answered.
            auto item = itemOf (folder, entry.name);
            item.choosable = false;
            item.state = Item::State::asking;
            names.folders.push_back (std::move (item));
            names.toLook.push_back (std::move (entry.name));
        }
        else if (entry.kind == Listed::folder)
        {
            names.folders.push_back (itemOf (folder, entry.name));
        }
        else if (entry.kind == Listed::link || entry.kind == Listed::unknown)
        {
            names.toLook.push_back (std::move (entry.name));
        }
    }

    return names;
}

bool isFolderEntry (const juce::File& folder, const std::string& name)
{
    struct stat info {};
    return ::stat (Tavro::names::join (Tavro::names::bytesOf (folder), name).c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

Item itemOf (const juce::File& folder, const std::string& name)
{
    Item item;
    item.name = name;
    item.shown = Tavro::names::shown (name);
    item.choosable = Tavro::names::isDecodable (name) && folderOf (folder, item) != juce::File();
    return item;
}

juce::String questionPathOf (const juce::File& folder, const std::string& name)
{
    // The path it is entered by, so that its listing meets the question already out about it.
    const auto path = Tavro::names::join (Tavro::names::bytesOf (folder), name);
    return Tavro::names::decode (path).value_or (Tavro::names::shown (path));
}

std::vector<Item> listFolders (const juce::File& folder)
{
    auto names = readNames (folder);

    if (! names)
        return {};

    auto items = std::move (names->folders);

    for (const auto& name : names->toLook)
    {
        const auto known = std::find_if (items.begin(), items.end(), [&] (const Item& i) { return i.name == name; });

        if (known != items.end())
            items.erase (known);

        if (isFolderEntry (folder, name))
            items.push_back (itemOf (folder, name));
    }

    std::sort (items.begin(), items.end(), [] (const Item& a, const Item& b) { return a.name < b.name; });
    return items;
}

juce::File folderOf (const juce::File& folder, const Item& item)
{
    const auto text = Tavro::names::decode (item.name);
    return text ? Tavro::names::childOf (folder, *text) : juce::File();
}

std::optional<int> rowForKey (const std::vector<Item>& items, int selected, int keyCode, int rowsPerPage)
{
    const int count = (int) items.size();
    const auto choosable = [&] (int row) { return row >= 0 && row < count && items[(size_t) row].choosable; };

    // The first choosable row from `from` stepping by `step` while `until` holds, or -1.
    const auto find = [&] (int from, int step, auto until)
    {
        for (int row = from; row >= 0 && row < count && until (row); row += step)
            if (choosable (row))
                return row;
        return -1;
    };

    const auto always = [] (int) { return true; };
    const auto orSelected = [selected] (int row) { return row >= 0 ? row : selected; };
    const bool up = keyCode == juce::KeyPress::upKey, down = keyCode == juce::KeyPress::downKey;
    const bool pageUp = keyCode == juce::KeyPress::pageUpKey, pageDown = keyCode == juce::KeyPress::pageDownKey;

    if (keyCode == juce::KeyPress::endKey)
        return orSelected (find (count - 1, -1, always));

    if (keyCode != juce::KeyPress::homeKey && ! up && ! down && ! pageUp && ! pageDown)
        return std::nullopt;

    if (keyCode == juce::KeyPress::homeKey || ! choosable (selected))
        return orSelected (find (0, 1, always));

    if (up || down)
        return orSelected (find (selected + (down ? 1 : -1), down ? 1 : -1, always));

    // A page away, or the nearest choosable row short of it, or the first beyond it.
    const int step = pageDown ? 1 : -1;
    const int target = juce::jlimit (0, count - 1, selected + step * juce::jmax (1, rowsPerPage));
    const auto shortOf = find (target, -step, [selected] (int row) { return row != selected; });
    return orSelected (shortOf >= 0 ? shortOf : find (target + step, step, always));
}

//==============================================================================
Browser::Rows::Rows (Browser& owner) : juce::ListBox ("folders", &owner), browser (owner)
{
}

bool Browser::Rows::keyPressed (const juce::KeyPress& key)
{
    const auto rowsPerPage = getViewport() != nullptr ? getViewport()->getHeight() / juce::jmax (1, getRowHeight()) : 1;

    if (const auto row = rowForKey (browser.items, getSelectedRow(), key.getKeyCode(), rowsPerPage))
    {
        if (*row >= 0 && *row != getSelectedRow())
        {
            selectRow (*row);
            scrollToEnsureRowIsOnscreen (*row);
        }

        return true;
    }

    return juce::ListBox::keyPressed (key);
}

//==============================================================================
Browser::Browser (const juce::File& start, product::PathChecks& pathChecks) : checks (&pathChecks)
{
    path.setJustificationType (juce::Justification::centredLeft);
    list.setRowHeight (24);
    list.setColour (juce::ListBox::outlineColourId, juce::Colours::grey);
    list.setOutlineThickness (1);

    upButton.onClick = [this]
    {
        if (root.getParentDirectory() != root)
            setRoot (root.getParentDirectory());
    };

    for (auto* c : std::initializer_list<juce::Component*> { &path, &list, &upButton, &newFolderButton })
        addAndMakeVisible (c);

    // Whether the start is a folder is asked with its listing, not here.
    startGiven = start != juce::File();
    setRoot (startGiven ? start : juce::File ("/"));
}

void Browser::setRoot (const juce::File& folder)
{
    root = folder;
    refresh();
}

void Browser::refresh()
{
    items.clear();
    chosenRow = -1;
    status = readingText;
    reading = true;
    listed = false;
    path.setText (Tavro::names::shown (root), juce::dontSendNotification);
    list.deselectAllRows();
    list.updateContent();
    list.repaint();

    if (onListingChanged)
        onListingChanged();

    const auto asked = ++generation;
    const auto folder = root;

    if (checks == nullptr)
        return;

    // Answers come while the browser lives; the checks outlive it.
    juce::Component::SafePointer<Browser> self (this);
    checks->ask<std::optional<Names>> (folder.getFullPathName(), [folder] { return readNames (folder); }, [self, asked] (auto answer)
    {
        if (self != nullptr)
            self->showListing (asked, std::move (answer));
    });
}

void Browser::showListing (int asked, std::optional<std::optional<Names>> answer)
{
    // The user went on to another folder meanwhile.
    if (asked != generation)
        return;

    if (startGiven && asked == 1 && answer.has_value() && ! answer->has_value())
    {
        setRoot (juce::File ("/"));
        return;
    }

    reading = false;
    listed = answer.has_value() && answer->has_value();
    items = listed ? std::move ((*answer)->folders) : std::vector<Item> {};
    status = answer.has_value() ? juce::String() : juce::String (notAnsweringText);
    list.deselectAllRows();
    list.updateContent();
    list.repaint();

    if (onListingChanged)
        onListingChanged();

    if (! listed || checks == nullptr)
        return;

    // Each on its own: one that waits on a drive holds up no other entry.
    const auto folder = root;
    juce::Component::SafePointer<Browser> self (this);

    for (const auto& name : (*answer)->toLook)
        checks->ask<bool> (questionPathOf (folder, name), [folder, name] { return isFolderEntry (folder, name); },
                           [self, asked, name] (std::optional<bool> isFolder)
        {
            if (self != nullptr)
                self->entryAnswered (asked, name, isFolder);
        });
}

void Browser::entryAnswered (int asked, const std::string& name, std::optional<bool> isFolder)
{
    if (asked != generation)
        return;

    const auto selected = chosenRow >= 0 && chosenRow < (int) items.size() ? items[(size_t) chosenRow].name : std::string();
    const auto at = std::lower_bound (items.begin(), items.end(), name, [] (const Item& i, const std::string& n) { return i.name < n; });
    const bool listedAlready = at != items.end() && at->name == name;

    if (isFolder.has_value() && ! *isFolder)
    {
        // A link to a file or to nothing is not a folder to choose.
        if (! listedAlready)
            return;

        items.erase (at);
    }
    else
    {
        auto item = itemOf (root, name);

        if (! isFolder.has_value())
        {
            item.choosable = false;
            item.state = Item::State::notAnswering;
        }

        if (listedAlready)
            *at = std::move (item);
        else
            items.insert (at, std::move (item));
    }

    // Rows moved: the selection follows its name.
    list.updateContent();
    const auto row = std::find_if (items.begin(), items.end(), [&] (const Item& i) { return ! selected.empty() && i.name == selected; });

    if (row != items.end())
        list.selectRow ((int) (row - items.begin()), true);
    else
        list.deselectAllRows();

    list.repaint();
}

juce::File Browser::chosenFolder() const
{
    const auto row = list.getSelectedRow();

    if (row >= 0 && row < (int) items.size() && items[(size_t) row].choosable)
        return folderOf (root, items[(size_t) row]);

    return isNotAnswering() ? juce::File() : root;
}

bool Browser::selectRow (int row)
{
    list.selectRow (row);
    return list.getSelectedRow() == row;
}

void Browser::openRow (int row)
{
    if (row < 0 || row >= (int) items.size())
        return;

    // One that did not answer is entered as well: its listing then says that its drive is not answering.
    if (const auto folder = folderOf (root, items[(size_t) row]); folder != juce::File())
        setRoot (folder);
}

void Browser::resized()
{
    auto area = getLocalBounds().reduced (8);
    path.setBounds (area.removeFromTop (24));
    auto buttons = area.removeFromBottom (28);
    area.removeFromBottom (8);
    list.setBounds (area);
    upButton.setBounds (buttons.removeFromLeft (80));
    buttons.removeFromLeft (8);
    newFolderButton.setBounds (buttons.removeFromLeft (110));
}

int Browser::getNumRows()
{
    return items.empty() && status.isNotEmpty() ? 1 : (int) items.size();
}

void Browser::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row == 0 && items.empty() && status.isNotEmpty())
    {
        g.setColour (findColour (juce::ListBox::textColourId).withAlpha (0.6f));
        g.setFont ((float) height * 0.6f);
        g.drawText (status, 8, 0, width - 12, height, juce::Justification::centredLeft, true);
        return;
    }

    if (row < 0 || row >= (int) items.size())
        return;

    const auto& item = items[(size_t) row];

    if (selected)
        g.fillAll (findColour (juce::TextEditor::highlightColourId));

    // A name that is not text stays visible, greyed, so the user sees why it cannot be chosen; so does
    // an entry that did not answer, with words saying so.
    const auto text = findColour (juce::ListBox::textColourId);
    const auto alpha = item.choosable ? 1.0f : item.state == Item::State::asking ? 0.7f : 0.45f;
    auto area = juce::Rectangle<int> (8, 0, width - 12, height);
    g.setFont ((float) height * 0.6f);

    if (item.state == Item::State::notAnswering)
    {
        const auto words = juce::String (entryNotAnsweringText);
        g.setColour (text.withAlpha (0.6f));
        g.drawText (words, area.removeFromRight (g.getCurrentFont().getStringWidth (words) + 4), juce::Justification::centredRight, false);
        area.removeFromRight (12);
    }

    g.setColour (text.withAlpha (alpha));
    g.drawText (item.shown, area, juce::Justification::centredLeft, true);
}

void Browser::selectedRowsChanged (int lastRowSelected)
{
    const auto choosable = lastRowSelected >= 0 && lastRowSelected < (int) items.size() && items[(size_t) lastRowSelected].choosable;

    if (choosable || lastRowSelected < 0)
    {
        chosenRow = lastRowSelected;
        return;
    }

    // A click on a row that cannot be chosen leaves the selection as it was.
    if (chosenRow >= 0)
        list.selectRow (chosenRow);
    else
        list.deselectRow (lastRowSelected);
}

void Browser::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    openRow (row);
}

void Browser::returnKeyPressed (int)
{
    if (onReturnKey)
        onReturnKey();
}

//==============================================================================
struct Window::Content : public juce::Component
{
    Content (juce::Component& browserToShow, Window& owner) : browser (browserToShow)
    {
        addAndMakeVisible (browser);
        addAndMakeVisible (owner.chooseButton);
        addAndMakeVisible (owner.cancelButton);
        choose = &owner.chooseButton;
        cancel = &owner.cancelButton;
    }

    void resized() override
    {
        auto area = getLocalBounds();
        auto buttons = area.removeFromBottom (44).reduced (8);
        choose->setBounds (buttons.removeFromRight (100));
        buttons.removeFromRight (8);
        cancel->setBounds (buttons.removeFromRight (100));
        browser.setBounds (area);
    }

    juce::Component& browser;
    juce::Button* choose = nullptr;
    juce::Button* cancel = nullptr;
};

Window::Window (const juce::String& title, juce::Component& content)
    : juce::DialogWindow (title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::AlertWindow::backgroundColourId), true, true)
{
    chooseButton.onClick = [this] { exitModalState (1); };
    cancelButton.onClick = [this] { exitModalState (0); };
    chooseButton.addShortcut (juce::KeyPress (juce::KeyPress::returnKey));

    holder = std::make_unique<Content> (content, *this);
    setContentNonOwned (holder.get(), false);
    setResizable (true, true);
    setResizeLimits (360, 300, 4000, 4000);
}

void Window::centreWithDefaultSize (juce::Component* around)
{
    centreAroundComponent (around, 600, 500);
}

void Window::closeButtonPressed()
{
    exitModalState (0);
}

//==============================================================================
Box::Box (const juce::String& title, const juce::File& start, product::PathChecks& checks)
    : browser (start, checks), dialog (title, browser)
{
    browser.newFolderButton.onClick = [this] { askForNewFolder(); };
    browser.onReturnKey = [this] { dialog.chooseButton.triggerClick(); };
    // A folder that is not answering is not offered.
    browser.onListingChanged = [this] { dialog.chooseButton.setEnabled (! browser.isNotAnswering()); };
}

juce::File Box::chosenFolder (int result) const
{
    return result != 0 ? browser.chosenFolder() : juce::File();
}

juce::AlertWindow* Box::getNameWindow() const
{
    return nameWindow != nullptr && nameWindow->isCurrentlyModal (false) ? nameWindow.get() : nullptr;
}

void Box::showInside (juce::AlertWindow& window, std::function<void (int)> onEnd)
{
    // Inside the dialog box, not as a window of its own: a window manager places a new window that did
    // not take the focus below the focused one, where it would ask out of sight.
    auto& host = *dialog.getContentComponent();
    host.addAndMakeVisible (window);
    window.setCentrePosition (host.getLocalBounds().getCentre());

    // Owned here, so it lives as long as this box; its end reaches this box only while both exist.
    juce::Component::SafePointer<juce::AlertWindow> shown (&window);
    window.enterModalState (true, juce::ModalCallbackFunction::create ([shown, onEnd = std::move (onEnd)] (int result)
    {
        if (shown == nullptr)
            return;

        shown->setVisible (false);
        onEnd (result);
    }), false);
}

void Box::askForNewFolder()
{
    const auto parent = browser.getRoot();

    // Known from its listing: asked again here, the message thread would wait on a drive that went away.
    if (! browser.isListed())
        return;

    nameWindow = std::make_unique<juce::AlertWindow> ("New Folder", "Please enter the name for the folder",
                                                      juce::MessageBoxIconType::NoIcon, &dialog);
    nameWindow->addTextEditor (nameField, {}, {}, false);
    nameWindow->addButton ("Create Folder", 1, juce::KeyPress (juce::KeyPress::returnKey));
    nameWindow->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The window's buttons come first in its focus order, so they took the focus whenever the window
    // got it: the field goes first. Return in the field reaches the window, which presses "Create Folder".
    auto* field = nameWindow->getTextEditor (nameField);
    field->setExplicitFocusOrder (1);

    showInside (*nameWindow, [this, parent] (int result)
    {
        if (result == 0)
            return;

        const auto typed = nameWindow->getTextEditorContents (nameField);
        auto* checks = browser.getChecks();

        if (checks == nullptr)
            return;

        // The box lives while its browser does; the checks outlive both.
        juce::Component::SafePointer<Browser> alive (&browser);
        checks->ask<juce::String> (parent.getFullPathName(), [parent, typed] { return createNewFolder (parent, typed); },
                                   [this, alive] (std::optional<juce::String> problem)
        {
            if (alive != nullptr)
                newFolderAnswered (problem.value_or ("The folder could not be created: its drive did not answer."));
        });
    });

    field->grabKeyboardFocus();
}

void Box::newFolderAnswered (const juce::String& problem)
{
    lastProblem = problem;
    browser.refresh();

    if (lastProblem.isEmpty())
        return;

    messageWindow = std::make_unique<juce::AlertWindow> ("New Folder", lastProblem, juce::MessageBoxIconType::WarningIcon, &dialog);
    messageWindow->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));
    showInside (*messageWindow, [] (int) {});
}

void launch (const juce::String& title, const juce::File& start, product::PathChecks& checks,
             std::function<void (const juce::File&)> onChosen)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
    {
        // The chooser lives until it answers: its own callback holds it.
        auto chooser = std::make_shared<juce::FileChooser> (title, start);
        chooser->launchAsync (flags, [chooser, onChosen] (const juce::FileChooser& fc)
        {
            if (onChosen)
                onChosen (fc.getResult());
        });
        return;
    }

    auto box = std::make_shared<Box> (title, start, checks);
    box->dialog.centreWithDefaultSize (nullptr);
    box->dialog.enterModalState (true, juce::ModalCallbackFunction::create ([box, onChosen] (int result) mutable
    {
        const auto chosen = box->chosenFolder (result);
        box->dialog.setVisible (false);

        // Released in a later turn, never inside its own dialog's call.
        juce::MessageManager::callAsync ([done = std::move (box)] {});

        if (onChosen)
            onChosen (chosen);
    }), false);
}
} // namespace FolderChooser
