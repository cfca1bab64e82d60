#include "FolderChooser.h"

#include <core/DiskNames.h>
#include <core/DiskWalker.h>

#include <sys/stat.h>

namespace FolderChooser
{
namespace
{
constexpr int flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories;
constexpr const char* nameField = "Folder Name";

} // namespace

juce::String createNewFolder (const juce::File& parent, const juce::String& typedName)
{
    const auto name = juce::File::createLegalFileName (typedName.trim());

    if (name.isEmpty() || name == "." || name == "..")
        return "Please enter a name for the new folder.";

    // Joined as bytes: the framework would read a name that starts with "~" as the home folder.
    const auto folder = Tavro::names::childOf (parent, name);

    if (folder == juce::File())
        return "Please enter a name for the new folder.";

    if (folder.exists())
        return "There is already a " + juce::String (folder.isDirectory() ? "folder" : "file") + " called \"" + name + "\".";

    if (const auto result = folder.createDirectory(); result.failed())
        return "The folder \"" + name + "\" could not be created: " + result.getErrorMessage();

    return {};
}

std::vector<Item> listFolders (const juce::File& folder)
{
    std::vector<Item> items;
    const auto fd = Tavro::walk::openFolder (Tavro::names::bytesOf (folder), true);
    std::vector<Tavro::walk::Entry> entries;

    if (! fd.valid() || ! Tavro::walk::list (fd.get(), entries))
        return items;

    for (const auto& entry : entries)
    {
        // A link counts when it leads to a folder, as the desktop's own choosers list it.
        if (Tavro::walk::kindThroughLink (fd.get(), entry) != Tavro::walk::Kind::folder || entry.name[0] == '.')
            continue;

        Item item;
        item.name = entry.name;
        item.shown = Tavro::names::shown (entry.name);
        item.choosable = Tavro::names::isDecodable (entry.name) && folderOf (folder, item) != juce::File();
        items.push_back (std::move (item));
    }

    return items;
}

juce::File folderOf (const juce::File& folder, const Item& item)
{
    const auto text = Tavro::names::decode (item.name);
    return text ? Tavro::names::childOf (folder, *text) : juce::File();
}

//==============================================================================
Browser::Browser (const juce::File& start)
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

    setRoot (start.isDirectory() ? start : juce::File ("/"));
}

void Browser::setRoot (const juce::File& folder)
{
    root = folder;
    refresh();
}

void Browser::refresh()
{
    items = listFolders (root);
    path.setText (Tavro::names::shown (root), juce::dontSendNotification);
    list.deselectAllRows();
    list.updateContent();
    list.repaint();
}

juce::File Browser::chosenFolder() const
{
    const auto row = list.getSelectedRow();

    if (row >= 0 && row < (int) items.size() && items[(size_t) row].choosable)
        return folderOf (root, items[(size_t) row]);

    return root;
}

bool Browser::selectRow (int row)
{
    list.selectRow (row);
    return list.getSelectedRow() == row;
}

void Browser::openRow (int row)
{
    if (row >= 0 && row < (int) items.size() && items[(size_t) row].choosable)
        setRoot (folderOf (root, items[(size_t) row]));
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
    return (int) items.size();
}

void Browser::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= (int) items.size())
        return;

    const auto& item = items[(size_t) row];

    if (selected)
        g.fillAll (findColour (juce::TextEditor::highlightColourId));

    // A name that is not text stays visible, greyed, so the user sees why it cannot be chosen.
    g.setColour (findColour (juce::ListBox::textColourId).withAlpha (item.choosable ? 1.0f : 0.45f));
    g.setFont ((float) height * 0.6f);
    g.drawText (item.shown, 8, 0, width - 12, height, juce::Justification::centredLeft, true);
}

void Browser::selectedRowsChanged (int lastRowSelected)
{
    if (lastRowSelected >= 0 && lastRowSelected < (int) items.size() && ! items[(size_t) lastRowSelected].choosable)
        list.deselectRow (lastRowSelected);
}

void Browser::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    openRow (row);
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
Box::Box (const juce::String& title, const juce::File& start)
    : browser (start), dialog (title, browser)
{
    browser.newFolderButton.onClick = [this] { askForNewFolder(); };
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

    if (! parent.isDirectory())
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

        lastProblem = createNewFolder (parent, nameWindow->getTextEditorContents (nameField));
        browser.refresh();

        if (lastProblem.isEmpty())
            return;

        messageWindow = std::make_unique<juce::AlertWindow> ("New Folder", lastProblem, juce::MessageBoxIconType::WarningIcon, &dialog);
        messageWindow->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));
        showInside (*messageWindow, [] (int) {});
    });

    field->grabKeyboardFocus();
}

void launch (const juce::String& title, const juce::File& start, std::function<void (const juce::File&)> onChosen)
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

    auto box = std::make_shared<Box> (title, start);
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
