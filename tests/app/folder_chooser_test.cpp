// The folder chooser's "New Folder": the name field has the keyboard focus, so a name typed on the
// keyboard and Return create the folder; a name that cannot be made is said, never dropped silently.
#include "app_support.h"

#include <app/FolderChooser.h>
#include <ui/XInputWaker.h>

#include "support/AppHarness.h"

namespace
{
juce::File freshFolder (const char* name)
{
    const auto folder = juce::File (tavrotest::homeFolder()).getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

TEST (FolderChooser, NewFolderNamesAreCreatedOrRefusedWithAReason)
{
    const auto parent = freshFolder ("new-folder-names");
    ASSERT_TRUE (parent.getChildFile ("notes.txt").replaceWithText ("x"));

    const struct
    {
        const char* typed;
        const char* problem;
        const char* created;
    } cases[] = {
        { "Field Recordings", "", "Field Recordings" },
        { "  Drums  ", "", "Drums" },
        { "", "Please enter a name for the new folder.", nullptr },
        { "   ", "Please enter a name for the new folder.", nullptr },
        { "..", "Please enter a name for the new folder.", nullptr },
        { "Drums", "There is already a folder called \"Drums\".", nullptr },
        { "notes.txt", "There is already a file called \"notes.txt\".", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        EXPECT_EQ (FolderChooser::createNewFolder (parent, c.typed), c.problem);

        if (c.created != nullptr)
            EXPECT_TRUE (parent.getChildFile (c.created).isDirectory());
    }

    EXPECT_EQ (parent.findChildFiles (juce::File::findDirectories, false).size(), 2);
}

class FolderChooserWindowTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        box.reset();
        tavrotest::drainPostedCalls();
    }

    // Clicks "New Folder" and waits until its name field has the keyboard focus.
    void askForName()
    {
        ASSERT_NE (box->getNewFolderButton(), nullptr);
        ASSERT_TRUE (box->getNewFolderButton()->isShowing());
        box->getNewFolderButton()->triggerClick();
        ASSERT_TRUE (apptest::pumpUntil ([&] { return box->getNameWindow() != nullptr; }, 30000));

        auto* field = box->getNameWindow()->getTextEditor ("Folder Name");
        ASSERT_NE (field, nullptr);
        EXPECT_TRUE (apptest::pumpUntil ([&] { return field->hasKeyboardFocus (false); }, 30000))
            << "focused: " << (juce::Component::getCurrentlyFocusedComponent() != nullptr
                                   ? juce::Component::getCurrentlyFocusedComponent()->getName() : juce::String ("none"));
    }

    // Types on the display's keyboard, as a user does, then Return.
    static void typeAndReturn (const juce::String& text)
    {
        if (text.isNotEmpty())
            ASSERT_TRUE (tavrotest::xdotool ({ "type", "--delay", "12", "--", text.toStdString() }));

        ASSERT_TRUE (tavrotest::xdotool ({ "key", "Return" }));
    }

    std::unique_ptr<FolderChooser::Box> box;
};
} // namespace

TEST_F (FolderChooserWindowTest, ATypedNameAndReturnCreateTheFolderOrSayWhyNot)
{
    // As in the application: keys typed on a busy machine must not wait in Xlib's queue.
    Tavro::XInputWaker waker;
    const auto root = freshFolder ("chooser-root");
    box = std::make_unique<FolderChooser::Box> ("Choose a folder", root);
    box->dialog.centreWithDefaultSize (nullptr);
    box->dialog.enterModalState (true, nullptr, false);
    ASSERT_TRUE (apptest::pumpUntil ([&] { return box->dialog.isShowing(); }));

    askForName();

    // Asked on the chooser's own window: a window of its own opened behind the chooser, out of sight.
    EXPECT_EQ (box->getNameWindow()->getPeer(), box->dialog.getPeer());

    typeAndReturn ("Field Recordings");
    ASSERT_TRUE (apptest::pumpUntil ([&] { return root.getChildFile ("Field Recordings").isDirectory(); }, 30000));
    EXPECT_TRUE (apptest::pumpUntil ([&] { return box->getNameWindow() == nullptr; }));
    EXPECT_EQ (box->getLastProblem(), "");

    // The same name again, and no name: each is said, on the chooser's window too.
    for (const auto& [typed, problem] : { std::pair<juce::String, juce::String> { "Field Recordings", "There is already a folder called \"Field Recordings\"." },
                                          std::pair<juce::String, juce::String> { "", "Please enter a name for the new folder." } })
    {
        SCOPED_TRACE (typed);
        askForName();
        typeAndReturn (typed);

        juce::AlertWindow* said = nullptr;
        ASSERT_TRUE (apptest::pumpUntil ([&]
        {
            said = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
            return said != nullptr && box->getNameWindow() == nullptr;
        }, 30000));
        EXPECT_EQ (said->getName(), "New Folder");
        EXPECT_EQ (said->getPeer(), box->dialog.getPeer());
        EXPECT_EQ (box->getLastProblem(), problem);

        ASSERT_TRUE (tavrotest::xdotool ({ "key", "Return" }));
        ASSERT_TRUE (apptest::pumpUntil ([&] { return juce::Component::getCurrentlyModalComponent() == &box->dialog; }, 30000));
    }

    EXPECT_EQ (root.findChildFiles (juce::File::findDirectories, false).size(), 1);
}
