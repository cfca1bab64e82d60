// The folder chooser's "New Folder": the name field has the keyboard focus, so a name typed on the
// keyboard and Return create the folder; a name that cannot be made is said, never dropped silently.
#include "app_support.h"

#include <app/FolderChooser.h>
#include <products/PathChecks.h>
#include <ui/XInputWaker.h>

#include <core/DiskNames.h>
#include <core/platform/Drives.h>

#include "support/AppHarness.h"
#include "support/ByteNames.h"
#include "support/HungMount.h"

#include <chrono>
#include <climits>
#include <map>
#include <algorithm>
#include <set>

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
        { "~", "", "~" },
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
            EXPECT_TRUE (Tavro::names::childOf (parent, c.created).isDirectory());
    }

    EXPECT_EQ (parent.findChildFiles (juce::File::findDirectories, false).size(), 3);
    EXPECT_TRUE (juce::File (juce::String (tavrotest::pathOf (parent) + "/~")).isDirectory()) << "a typed \"~\" is a name, not the home folder";
}

// A name is kept as typed wherever Linux takes it; one it cannot take is refused with words, never changed
// into another name ("Drums #1" into "Drums 1", "x/y" into "xy").
TEST (FolderChooser, NewFolderNamesAreKeptAsTypedOrRefusedWithWords)
{
    const auto parent = freshFolder ("new-folder-kept");
    const std::string longest (255, 'n');
    const auto slash = "A folder name cannot contain \"/\". Please enter a name without it.";
    const auto tooLong = "That name is too long for this drive. Please enter a shorter name.";

    const struct
    {
        juce::String typed;
        const char* problem;
    } cases[] = {
        { "Drums #1", "" },
        { "Mix: final", "" },
        { "a*b?c<d>e|f\"g", "" },
        { "back\\slash", "" },
        { juce::String::fromUTF8 ("Kl\xC3\xA4nge \xE6\x97\xA5"), "" },
        { "trailing.", "" },
        { juce::String (longest), "" },
        { "x/y", slash },
        { "/", slash },
        { "a/", slash },
        { juce::String (longest + "n"), tooLong },
        // 192 letters, but 257 bytes: the limit counts bytes.
        { juce::String (std::string (127, 'n')) + juce::String::repeatedString (juce::String::fromUTF8 ("\xC3\xA4"), 65), tooLong },
    };

    std::set<std::string> expected;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed.substring (0, 40));
        EXPECT_EQ (FolderChooser::createNewFolder (parent, c.typed), c.problem);

        if (juce::String (c.problem).isEmpty())
            expected.insert (c.typed.toStdString());
    }

    std::set<std::string> made;
    for (const auto& item : FolderChooser::listFolders (parent))
        made.insert (item.name);

    EXPECT_EQ (made, expected) << "exactly the names as typed, and nothing for a refused one";
}

class FolderChooserWindowTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        box.reset();
        tavrotest::drainPostedCalls();
    }

    // Waits until the folder shown has been read (on the chooser's own thread).
    void waitForListing()
    {
        ASSERT_TRUE (apptest::pumpUntil ([&] { return ! box->browser.isReading(); }, 30000));
    }

    // Clicks "New Folder" and waits until its name field has the keyboard focus.
    void askForName()
    {
        waitForListing();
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

    // Shows a box on the folder, its answer in result.
    void showBox (const juce::File& folder)
    {
        box = std::make_unique<FolderChooser::Box> ("Choose a folder", folder, *checks);
        box->dialog.centreWithDefaultSize (nullptr);
        box->dialog.enterModalState (true, juce::ModalCallbackFunction::create ([this] (int r) { result = r; }), false);
    }

    // Whether a call posted now runs within a second: the message thread is not waiting on anything.
    static bool messageThreadAnswers()
    {
        bool ran = false;
        juce::MessageManager::callAsync ([&ran] { ran = true; });
        return apptest::pumpUntil ([&ran] { return ran; }, 1000);
    }

    // The program's one set of path questions, as the caller hands it in; a case may give it a short bound.
    std::unique_ptr<product::PathChecks> checks = std::make_unique<product::PathChecks>();
    std::unique_ptr<FolderChooser::Box> box;
    int result = -1;
};
} // namespace

TEST_F (FolderChooserWindowTest, ATypedNameAndReturnCreateTheFolderOrSayWhyNot)
{
    // As in the application: keys typed on a busy machine must not wait in Xlib's queue.
    Tavro::XInputWaker waker;
    const auto root = freshFolder ("chooser-root");
    box = std::make_unique<FolderChooser::Box> ("Choose a folder", root, *checks);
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

    // The folder is made before its answer comes back and the list is read again: until then "New
    // Folder" may meet a list being read, which asks for no name.
    ASSERT_TRUE (apptest::pumpUntil ([&]
    {
        const auto& items = box->browser.getItems();
        return ! box->browser.isReading()
               && std::any_of (items.begin(), items.end(), [] (const FolderChooser::Item& i) { return i.name == "Field Recordings"; });
    }, 30000));

    // The same name again, and no name: each is said, on the chooser's window too.
    for (const auto& [typed, problem] : { std::pair<juce::String, juce::String> { "Field Recordings", "There is already a folder called \"Field Recordings\"." },
                                          std::pair<juce::String, juce::String> { "", "Please enter a name for the new folder." },
                                          std::pair<juce::String, juce::String> { "x/y", "A folder name cannot contain \"/\". Please enter a name without it." } })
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

// The chooser lists folders by their bytes: a name that is not text is shown escaped and cannot be
// chosen or entered, never read as another folder ("dir\xE0\xA0" as "dir"); a "~" folder is itself.
TEST (FolderChooserListing, NamesAreListedByTheirBytesAndOnlyTextCanBeChosen)
{
    const auto root = tavrotest::pathOf (freshFolder ("chooser-listing"));
    const std::string stray = std::string ("\x80") + std::string (53, 'a');

    for (const auto& name : { stray, std::string ("dir\xE0\xA0"), std::string ("dir"), std::string ("~"), std::string ("~root"),
                              std::string ("line\nfeed\x1B"), std::string ("evil\xE2\x80\xAEtxt"), std::string (".hidden") })
        ASSERT_TRUE (tavrotest::writeBytesFile (root + "/" + name + "/.keep", "")) << tavrotest::printable (name);

    ASSERT_TRUE (tavrotest::writeBytesFile (root + "/a file", "not a folder"));
    ASSERT_EQ (::symlink ((root + "/dir").c_str(), (root + "/link to dir").c_str()), 0);

    const struct
    {
        std::string name;
        const char* shown;
        bool choosable;
    } expected[] = {
        { "dir", "dir", true },
        { "dir\xE0\xA0", "dir\\xE0\\xA0", false },
        { "evil\xE2\x80\xAEtxt", "evil\\u202Etxt", true },
        { "line\nfeed\x1B", "line\\x0Afeed\\x1B", true },
        { "link to dir", "link to dir", true },
        { "~", "~", true },
        { "~root", "~root", true },
        { stray, nullptr, false },
    };

    const juce::File folder (juce::String::fromUTF8 (root.c_str()));
    const auto items = FolderChooser::listFolders (folder);
    ASSERT_EQ (items.size(), std::size (expected));

    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (tavrotest::printable (e.name));
        EXPECT_EQ (items[i].name, e.name);
        EXPECT_EQ (items[i].shown.toStdString(), e.shown != nullptr ? std::string (e.shown) : "\\x80" + std::string (53, 'a'));
        EXPECT_EQ (items[i].choosable, e.choosable);

        const auto chosen = FolderChooser::folderOf (folder, items[i]);
        EXPECT_EQ (chosen == juce::File() ? std::string() : Tavro::names::bytesOf (chosen), e.choosable ? root + "/" + e.name : std::string());
    }
}

// A folder is read by its names alone: what its listing says is a folder is one; a link and a mount point
// (from the mount table, never from a look at the entry) are each left to a question of their own.
TEST (FolderChooserListing, NamesAloneAreReadAndEntriesThatNeedALookAreLeftToTheirOwnQuestions)
{
    const auto home = freshFolder ("chooser-names");
    char real[PATH_MAX];
    ASSERT_NE (::realpath (tavrotest::pathOf (home).c_str(), real), nullptr);
    const std::string root = real;

    for (const auto* name : { "Alpha", "my share", "nas\xFF", ".hidden" })
        ASSERT_TRUE (tavrotest::writeBytesFile (root + "/" + name + "/.keep", ""));

    ASSERT_TRUE (tavrotest::writeBytesFile (root + "/notes.txt", "x"));
    ASSERT_EQ (::symlink ((root + "/Alpha").c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ (::symlink ((root + "/notes.txt").c_str(), (root + "/link to notes").c_str()), 0);

    Tavro::platform::testing::DriveSources sources;
    sources.mountInfo = juce::String::fromUTF8 (("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                 "2 1 0:50 / " + root + "/my\\040share rw - fuse share rw\n"
                                                 "3 1 0:51 / " + root + "/Alpha/inner rw - fuse deeper rw\n").c_str());
    Tavro::platform::testing::setDriveSourcesForTesting (sources);

    const juce::File folder (juce::String::fromUTF8 (root.c_str()));
    const auto names = FolderChooser::readNames (folder);
    ASSERT_TRUE (names.has_value());

    std::vector<std::string> folders, asking;
    for (const auto& item : names->folders)
        (item.state == FolderChooser::Item::State::asking ? asking : folders).push_back (item.name);

    EXPECT_EQ (folders, (std::vector<std::string> { "Alpha", "nas\xFF" }));
    EXPECT_EQ (asking, (std::vector<std::string> { "my share" })) << "a mount point is listed, waiting for its answer";
    EXPECT_EQ (names->toLook, (std::vector<std::string> { "link", "link to notes", "my share" }));

    for (const auto& item : names->folders)
        EXPECT_EQ (item.choosable, item.name == "Alpha") << item.name;

    // Looked at, the link to a folder and the mount point (a plain folder here) are folders.
    std::vector<std::string> listed;
    for (const auto& item : FolderChooser::listFolders (folder))
        listed.push_back (item.name);
    EXPECT_EQ (listed, (std::vector<std::string> { "Alpha", "link", "my share", "nas\xFF" }));
}

// In the box, a row whose name is not text cannot be selected or entered; the rows that can name
// exactly their own folders, and the folder shown is chosen when none is selected.
TEST_F (FolderChooserWindowTest, ARowThatIsNotTextCannotBeChosenAndTheOthersNameThemselves)
{
    const auto root = tavrotest::pathOf (freshFolder ("chooser-rows"));

    for (const auto* name : { "dir\xE0\xA0", "dir", "~" })
        ASSERT_TRUE (tavrotest::writeBytesFile (root + "/" + name + "/inner/.keep", ""));

    const juce::File folder (juce::String::fromUTF8 (root.c_str()));
    box = std::make_unique<FolderChooser::Box> ("Choose a folder", folder, *checks);
    box->dialog.centreWithDefaultSize (nullptr);
    box->dialog.enterModalState (true, nullptr, false);
    ASSERT_TRUE (apptest::pumpUntil ([&] { return box->dialog.isShowing(); }));
    waitForListing();

    auto& browser = box->browser;
    ASSERT_EQ (browser.getItems().size(), 3u);
    EXPECT_EQ (browser.chosenFolder(), folder) << "nothing selected: the folder shown";

    // "dir", "dir\xE0\xA0", "~" in byte order.
    EXPECT_FALSE (browser.selectRow (1));
    EXPECT_EQ (browser.chosenFolder(), folder);
    browser.openRow (1);
    EXPECT_EQ (browser.getRoot(), folder) << "a name that is not text is not entered";

    for (const auto& [row, name] : { std::pair { 0, "dir" }, std::pair { 2, "~" } })
    {
        EXPECT_TRUE (browser.selectRow (row));
        EXPECT_EQ (Tavro::names::bytesOf (box->chosenFolder (1)), root + "/" + name);
        EXPECT_EQ (box->chosenFolder (0), juce::File()) << "cancelled";
    }

    browser.openRow (2);
    EXPECT_EQ (Tavro::names::bytesOf (browser.getRoot()), root + "/~");
    waitForListing();
    ASSERT_EQ (browser.getItems().size(), 1u);
    EXPECT_EQ (browser.getItems().front().name, "inner");
}

// Keys move the selection over rows whose names are not text and keep it: a row after a greyed one is
// reached, and Return chooses the row the keys selected, never the folder shown instead.
TEST_F (FolderChooserWindowTest, KeysPassOverRowsThatAreNotTextAndReturnChoosesTheSelectedRow)
{
    Tavro::XInputWaker waker;
    const auto root = tavrotest::pathOf (freshFolder ("chooser-keys"));

    // In byte order: a greyed row first, between choosable ones, and last.
    for (const auto* name : { "0\x80", "alpha", "b\xFF", "charlie", "d\xFE", "echo", "f\xFD" })
        ASSERT_TRUE (tavrotest::writeBytesFile (root + "/" + name + "/.keep", ""));

    const juce::File folder (juce::String::fromUTF8 (root.c_str()));
    showBox (folder);
    ASSERT_TRUE (apptest::pumpUntil ([&] { return box->dialog.isShowing(); }));
    waitForListing();
    ASSERT_EQ (box->browser.getItems().size(), 7u);

    juce::ListBox* list = nullptr;
    for (auto* child : box->browser.getChildren())
        if (auto* l = dynamic_cast<juce::ListBox*> (child))
            list = l;
    ASSERT_NE (list, nullptr);

    const struct
    {
        const char* keys;
        const char* chosen;
    } cases[] = {
        { "Down", "alpha" },
        { "Down Down", "charlie" },
        { "Down Down Down", "echo" },
        { "Down Down Down Down", "echo" },
        { "End", "echo" },
        { "End Up", "charlie" },
        { "End Up Up Up", "alpha" },
        { "Home", "alpha" },
        { "Up", "alpha" },
        { "Next", "alpha" },
        { "Next Next", "echo" },
        { "Next Next Prior", "alpha" },
    };

    const std::map<juce::String, int> codes { { "Down", juce::KeyPress::downKey }, { "Up", juce::KeyPress::upKey },
                                              { "Home", juce::KeyPress::homeKey }, { "End", juce::KeyPress::endKey },
                                              { "Next", juce::KeyPress::pageDownKey }, { "Prior", juce::KeyPress::pageUpKey } };

    // The window manager activates a new window a moment after it shows it; asked again until it has.
    ASSERT_TRUE (apptest::pumpUntil ([&]
    {
        if (! box->dialog.getPeer()->isFocused())
            box->dialog.toFront (true);
        else if (! list->hasKeyboardFocus (true))
            list->grabKeyboardFocus();
        return list->hasKeyboardFocus (true) && box->dialog.getPeer()->isFocused();
    }, 30000));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.keys);
        list->deselectAllRows();

        // Through the window's own key handling, as the keyboard's keys arrive.
        for (const auto& key : juce::StringArray::fromTokens (c.keys, " ", {}))
            box->dialog.getPeer()->handleKeyPress (juce::KeyPress (codes.at (key)));

        EXPECT_EQ (Tavro::names::bytesOf (box->browser.chosenFolder()), root + "/" + c.chosen);
    }

    // Return on the keyboard chooses the row the keys selected.
    list->deselectAllRows();
    box->dialog.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::downKey));
    box->dialog.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::downKey));
    ASSERT_EQ (list->getSelectedRow(), 3);
    ASSERT_TRUE (tavrotest::xdotool ({ "key", "Return" }));
    ASSERT_TRUE (apptest::pumpUntil ([&] { return result >= 0; }, 30000));
    EXPECT_EQ (result, 1);
    EXPECT_EQ (Tavro::names::bytesOf (box->chosenFolder (result)), root + "/charlie") << list->getSelectedRow();
}

// A start that is not a folder (a file, a folder gone) opens the chooser at the top, once its listing said so.
TEST_F (FolderChooserWindowTest, AStartThatIsNotAFolderOpensAtTheTop)
{
    const auto parent = freshFolder ("chooser-start");
    ASSERT_TRUE (parent.getChildFile ("notes.txt").replaceWithText ("x"));

    for (const auto& start : { parent.getChildFile ("notes.txt"), parent.getChildFile ("gone") })
    {
        SCOPED_TRACE (start.getFullPathName());
        box = std::make_unique<FolderChooser::Box> ("Choose a folder", start, *checks);
        ASSERT_TRUE (apptest::pumpUntil ([&] { return box->browser.getRoot() == juce::File ("/") && ! box->browser.isReading(); }, 30000));
        EXPECT_TRUE (box->browser.isListed());
        EXPECT_FALSE (box->browser.getItems().empty());
    }
}

// A folder on a drive that stopped answering: the chooser opens on it at once and says it is being
// read, the message thread goes on answering, Cancel closes the box at once, and once the wait is over
// the folder shows as not answering.
TEST_F (FolderChooserWindowTest, AFolderThatDoesNotAnswerIsShownAsBeingReadAndTheBoxStillCloses)
{
    tavrotest::HungMount mount (freshFolder ("chooser-hung").getChildFile ("share"));

    if (! mount.isMounted())
        GTEST_SKIP() << mount.whyNot();

    tavrotest::HungMountWatchdog watchdog (mount);
    const auto hung = mount.root().getChildFile ("library");
    showBox (hung);

    EXPECT_TRUE (messageThreadAnswers()) << "a posted call runs while the folder is read";
    EXPECT_EQ (box->browser.getRoot(), hung);
    EXPECT_EQ (box->browser.getStatus(), FolderChooser::Browser::readingText);
    EXPECT_TRUE (box->browser.getItems().empty());

    // Nothing to make a new folder in until the folder answered.
    box->askForNewFolder();
    EXPECT_EQ (box->getNameWindow(), nullptr);

    box->dialog.cancelButton.triggerClick();
    EXPECT_TRUE (apptest::pumpUntil ([&] { return result >= 0; }, 1000)) << "Cancel closes the box at once";
    EXPECT_EQ (result, 0);
    EXPECT_EQ (box->chosenFolder (result), juce::File());

    EXPECT_FALSE (watchdog.finish()) << "the message thread waited on the mount";

    // Past the checks' bound the folder is taken as not answering.
    EXPECT_TRUE (apptest::pumpUntil ([&] { return ! box->browser.isReading(); }, 30000));
    EXPECT_EQ (box->browser.getStatus(), FolderChooser::Browser::notAnsweringText);
    EXPECT_FALSE (box->browser.isListed());

    // The mount's end wakes the check; the box goes once it has ended (one still stuck would be left
    // to the process's end).
    mount.end();
    EXPECT_TRUE (apptest::pumpUntil ([&] { return checks->getNumRunning() == 0; }, 30000));
    box.reset();
}

// A healthy folder that holds a mount point whose server went (a stale "~/nas"), and a link into it: the
// other folders are listed and can be chosen at once, only the entries that do not answer are marked and
// never chosen, entering one says so in words, and its question, asked once through the caller's checks,
// is not asked again when the folder is listed again.
TEST_F (FolderChooserWindowTest, AHungMountPointInsideAFolderIsMarkedAndTheOtherFoldersCanBeChosen)
{
    const auto home = freshFolder ("chooser-holds-mount");
    tavrotest::HungMount mount (home.getChildFile ("nas"));

    if (! mount.isMounted())
        GTEST_SKIP() << mount.whyNot();

    // Short, so that the marks come soon; a question that never ends is waited for below.
    checks = std::make_unique<product::PathChecks> (2000);
    tavrotest::HungMountWatchdog watchdog (mount);

    // However the case ends, no question is left on the mount to the process's end.
    const struct EndMountFirst
    {
        tavrotest::HungMount& m;
        product::PathChecks& c;
        ~EndMountFirst() { m.end(); apptest::pumpUntil ([this] { return c.getNumRunning() == 0; }, 30000); }
    } endMountFirst { mount, *checks };
    const auto root = tavrotest::pathOf (home);

    for (const auto* name : { "Alpha", "Beta" })
        ASSERT_TRUE (tavrotest::writeBytesFile (root + "/" + name + "/.keep", ""));

    ASSERT_TRUE (tavrotest::writeBytesFile (root + "/notes.txt", "not a folder"));
    ASSERT_EQ (::symlink ((root + "/Beta").c_str(), (root + "/link to Beta").c_str()), 0);
    ASSERT_EQ (::symlink ((root + "/nas/share").c_str(), (root + "/link to nas").c_str()), 0);
    ASSERT_EQ (::symlink ((root + "/notes.txt").c_str(), (root + "/link to notes").c_str()), 0);

    using State = FolderChooser::Item::State;
    showBox (home);
    EXPECT_TRUE (messageThreadAnswers()) << "a posted call runs while the folder is read";

    const auto find = [&] (const std::string& name) -> const FolderChooser::Item*
    {
        for (const auto& item : box->browser.getItems())
            if (item.name == name)
                return &item;
        return nullptr;
    };

    const auto rowOf = [&] (const std::string& name)
    {
        const auto& items = box->browser.getItems();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].name == name)
                return (int) i;
        return -1;
    };

    // The listing answers although the mount point inside it never will: it read names alone.
    ASSERT_TRUE (apptest::pumpUntil ([&] { return ! box->browser.isReading(); }, 30000));
    ASSERT_TRUE (box->browser.isListed()) << box->browser.getStatus();
    ASSERT_NE (find ("Alpha"), nullptr);
    ASSERT_NE (find ("nas"), nullptr) << "the mount point is listed as the folder it is";
    EXPECT_TRUE (find ("Alpha")->choosable);
    EXPECT_FALSE (find ("nas")->choosable);
    EXPECT_EQ (find ("notes.txt"), nullptr);

    EXPECT_TRUE (box->browser.selectRow (rowOf ("Alpha")));
    EXPECT_EQ (box->browser.chosenFolder(), home.getChildFile ("Alpha"));

    // A link to a folder answers and is listed; one to a file is not; the entries on the mount are
    // marked once their bound has passed. The selection stays on its folder meanwhile.
    ASSERT_TRUE (apptest::pumpUntil ([&]
    {
        return find ("link to Beta") != nullptr && find ("nas")->state == State::notAnswering
               && find ("link to nas") != nullptr && find ("link to nas")->state == State::notAnswering;
    }, 30000));
    EXPECT_TRUE (messageThreadAnswers());
    EXPECT_TRUE (find ("link to Beta")->choosable);
    EXPECT_EQ (find ("link to notes"), nullptr);
    EXPECT_FALSE (find ("nas")->choosable);
    EXPECT_FALSE (find ("link to nas")->choosable);
    EXPECT_TRUE (checks->isStuck (home.getChildFile ("nas").getFullPathName())) << "asked through the caller's checks";
    EXPECT_EQ (box->browser.chosenFolder(), home.getChildFile ("Alpha"));

    for (const auto* name : { "nas", "link to nas" })
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (box->browser.selectRow (rowOf (name)));
        EXPECT_EQ (box->browser.chosenFolder(), home.getChildFile ("Alpha"));
    }

    // Entered, the mount point says that its drive is not answering, at once: its question is still out.
    box->browser.openRow (rowOf ("nas"));
    EXPECT_EQ (box->browser.getRoot(), home.getChildFile ("nas"));
    ASSERT_TRUE (apptest::pumpUntil ([&] { return ! box->browser.isReading(); }, 30000));
    EXPECT_EQ (box->browser.getStatus(), FolderChooser::Browser::notAnsweringText);
    EXPECT_EQ (box->browser.chosenFolder(), juce::File()) << "a folder that is not answering is never chosen";
    EXPECT_FALSE (box->dialog.chooseButton.isEnabled());
    EXPECT_TRUE (messageThreadAnswers());

    // Back up, the mount point is marked from its question still out, with no new one.
    const auto running = checks->getNumRunning();
    box->browser.upButton.triggerClick();
    ASSERT_TRUE (apptest::pumpUntil ([&]
    {
        return ! box->browser.isReading() && find ("nas") != nullptr && find ("nas")->state == State::notAnswering
               && find ("link to Beta") != nullptr;
    }, 30000));
    EXPECT_LE (checks->getNumRunning(), running);
    EXPECT_TRUE (box->dialog.chooseButton.isEnabled());

    EXPECT_TRUE (box->browser.selectRow (rowOf ("link to Beta")));
    box->dialog.chooseButton.triggerClick();
    EXPECT_TRUE (apptest::pumpUntil ([&] { return result >= 0; }, 1000)) << "the box closes at once";
    EXPECT_EQ (result, 1);
    EXPECT_EQ (box->chosenFolder (result), home.getChildFile ("link to Beta"));

    EXPECT_FALSE (watchdog.finish()) << "the message thread waited on the mount";

    // Every question on the mount ends with it; the box goes once they have.
    mount.end();
    EXPECT_TRUE (apptest::pumpUntil ([&] { return checks->getNumRunning() == 0; }, 30000));
    box.reset();
}

// Where the keys go from each row, over rows that cannot be chosen; a page is three rows.
TEST (FolderChooserKeys, EachKeyFindsTheNearestRowThatCanBeChosen)
{
    const auto itemsOf = [] (const char* pattern)
    {
        std::vector<FolderChooser::Item> items;
        for (const auto* p = pattern; *p != 0; ++p)
        {
            FolderChooser::Item item;
            item.choosable = *p == 'o';
            items.push_back (item);
        }
        return items;
    };

    const int up = juce::KeyPress::upKey, down = juce::KeyPress::downKey, home = juce::KeyPress::homeKey,
              end = juce::KeyPress::endKey, pageUp = juce::KeyPress::pageUpKey, pageDown = juce::KeyPress::pageDownKey;

    const struct
    {
        const char* rows;   // "o" can be chosen, "x" cannot
        int selected, key, expected;
    } cases[] = {
        { "xoxoxox", -1, down, 1 },       // nothing selected: the first that can be chosen
        { "xoxoxox", -1, up, 1 },
        { "xoxoxox", -1, pageDown, 1 },
        { "xoxoxox", 1, down, 3 },        // over the greyed row
        { "xoxoxox", 5, down, 5 },        // none below: kept
        { "xoxoxox", 3, up, 1 },
        { "xoxoxox", 1, up, 1 },          // none above: kept
        { "xoxoxox", 3, home, 1 },
        { "xoxoxox", 1, end, 5 },
        { "oxxxxxo", 0, pageDown, 6 },    // nothing within a page: the first beyond
        { "oxoxxxo", 0, pageDown, 2 },    // the nearest short of a page
        { "oxxoxxo", 0, pageDown, 3 },    // exactly a page
        { "oxxoxxo", 6, pageUp, 3 },
        { "oxxxxxo", 6, pageUp, 0 },
        { "xxxx", -1, down, -1 },         // nothing can be chosen: nothing selected
        { "xxxx", -1, end, -1 },
        { "", -1, down, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rows) + " from " + juce::String (c.selected) + " key " + juce::String (c.key));
        const auto row = FolderChooser::rowForKey (itemsOf (c.rows), c.selected, c.key, 3);
        ASSERT_TRUE (row.has_value());
        EXPECT_EQ (*row, c.expected);
    }

    EXPECT_FALSE (FolderChooser::rowForKey (itemsOf ("oxo"), 0, juce::KeyPress::returnKey, 3).has_value());
    EXPECT_FALSE (FolderChooser::rowForKey (itemsOf ("oxo"), 0, 'a', 3).has_value());
}
