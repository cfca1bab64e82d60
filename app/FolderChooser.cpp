#include "FolderChooser.h"

namespace FolderChooser
{
namespace
{
constexpr int flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories;
constexpr const char* nameField = "Folder Name";

// JUCE's dialog box keeps its buttons to itself: its "New Folder" button is found by its text.
juce::Button* findButton (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;

        if (auto* found = findButton (*child, text))
            return found;
    }

    return nullptr;
}
} // namespace

juce::String createNewFolder (const juce::File& parent, const juce::String& typedName)
{
    const auto name = juce::File::createLegalFileName (typedName.trim());

    if (name.isEmpty() || name == "." || name == "..")
        return "Please enter a name for the new folder.";

    const auto folder = parent.getChildFile (name);

    if (folder.exists())
        return "There is already a " + juce::String (folder.isDirectory() ? "folder" : "file") + " called \"" + name + "\".";

    if (const auto result = folder.createDirectory(); result.failed())
        return "The folder \"" + name + "\" could not be created: " + result.getErrorMessage();

    return {};
}

Box::Box (const juce::String& title, const juce::File& start)
    : browser (flags, start, &filter, nullptr),
      dialog (title, {}, browser, false, browser.findColour (juce::AlertWindow::backgroundColourId), nullptr)
{
    newFolderButton = findButton (dialog, "New Folder");

    if (newFolderButton != nullptr)
        newFolderButton->onClick = [this] { askForNewFolder(); };
    else
        jassertfalse; // a JUCE other than 7.0.5: its own "New Folder" would stay
}

juce::File Box::chosenFolder (int result) const
{
    return result != 0 && browser.getNumSelectedFiles() > 0 ? browser.getSelectedFile (0) : juce::File();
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
