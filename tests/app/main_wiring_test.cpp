// The main component as the window of the views: its dialog service in the request form the controller
// and the views use, what it does for the settings page (busy panel with work on a worker, drive
// picker), the check of the library folders after a catalogue load, and page selection with the
// sidebar when the settings page may not be left.
#include "main_support.h"

#include <core/JsonPointer.h>
#include <core/platform/Elevation.h>

#include "support/Files.h"
#include "support/HungMount.h"
#include "support/ProductManagerTestAccess.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace apptest;

namespace
{
class Wiring : public MainComponentFixture
{
protected:
    // Agreement accepted and no session: the start-up chain ends at the sign-in panel, no dialog shows.
    void make() { makeAtSignIn(); }

    // Folders standing for two drives.
    juce::File drive (const juce::String& name) const
    {
        auto f = juce::File (tavrotest::homeFolder()).getChildFile ("drives").getChildFile (name);
        f.createDirectory();
        return f;
    }

    void useDrives (const juce::StringArray& names)
    {
        std::vector<Tavro::platform::Drive> list;
        for (int i = 0; i < names.size(); ++i)
        {
            Tavro::platform::Drive d;
            d.root = drive (names[i]);
            d.label = names[i];
            d.id = (juce::uint64) (200 + i);
            d.totalBytes = 400'000'000'000LL;
            d.freeBytes = 200'000'000'000LL;
            list.push_back (d);
        }
        Tavro::platform::testing::setDrivesForTesting (list);
    }
};
} // namespace

//==============================================================================
TEST_F (Wiring, RequestsMapOntoTheDialogWithTheirSettingsKeyButtonsAndPlaceholders)
{
    make();
    jsonPointerSet (settings.data, "/confirmOn", true);
    jsonPointerSet (settings.data, "/confirmOff", false);

    struct Case
    {
        const char* name;
        const char* settingsKey;
        const char* buttons;
        int defaultButton;
        bool shown;
        int answerWhenSkipped;
        int expectedDefault;
    };
    const Case cases[] {
        { "no key", nullptr, " Keep | Uninstall ", -1, true, 0, 0 },        // destructive: the safe one
        { "key true", "/confirmOn", " Continue | Stop ", -1, true, 0, 0 },
        { "key missing", "/confirmMissing", "A|B", 1, true, 0, 1 },
        { "key false", "/confirmOff", " Keep | Uninstall ", -1, false, 1, 0 },
        { "empty key", "", "OK", 0, true, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<int> answers;

        DialogService::Request r;
        r.title = "T";
        r.text = "*{name}* costs {size}";
        r.buttons = c.buttons;
        r.settingsKey = c.settingsKey;
        r.defaultButton = c.defaultButton;
        r.replacements = { { "name", "{size}" }, { "size", "2 GB" } };
        r.onResult = [&] (int i) { answers.push_back (i); };

        DialogService& service_ = *main;
        const int id = service_.showDialog (r);
        EXPECT_GT (id, 0);
        ASSERT_TRUE (tavrotest::drainPostedCalls());

        if (! c.shown)
        {
            EXPECT_FALSE (main->dialog.isShowing());
            EXPECT_EQ (answers, std::vector<int> { c.answerWhenSkipped });
            continue;
        }

        ASSERT_TRUE (dialogShows ("T"));
        EXPECT_EQ (main->dialog.message, "*{size}* costs 2 GB") << "replaced in one pass";
        EXPECT_EQ (main->dialog.defaultButton, c.expectedDefault);
        EXPECT_TRUE (answers.empty());
        press (0);
        ASSERT_TRUE (tavrotest::drainPostedCalls());
        EXPECT_EQ (answers, std::vector<int> { 0 });
        EXPECT_FALSE (main->dialog.isShowing());
    }

    // A request replaced by another is answered -1; hiding by an old id does nothing, by the shown id
    // dismisses it.
    std::vector<int> first, second;
    DialogService& dialogs = *main;
    DialogService::Request a;
    a.title = "First";
    a.buttons = "OK";
    a.onResult = [&] (int i) { first.push_back (i); };
    const int idA = dialogs.showDialog (a);
    ASSERT_TRUE (tavrotest::drainPostedCalls());

    DialogService::Request b;
    b.title = "Second";
    b.buttons = "OK";
    b.onResult = [&] (int i) { second.push_back (i); };
    const int idB = dialogs.showDialog (b);
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (first, std::vector<int> { -1 });
    ASSERT_TRUE (dialogShows ("Second"));

    dialogs.hideDialog (idA);
    EXPECT_TRUE (dialogShows ("Second"));
    dialogs.hideDialog (idB);
    EXPECT_FALSE (main->dialog.isShowing());
    EXPECT_EQ (second, std::vector<int> { -1 });
    EXPECT_EQ (dialogs.getDialogParent(), main.get());
    EXPECT_EQ (DialogService::findFor (main->settingsPage.get()), &dialogs);
}

TEST_F (Wiring, BackgroundWorkRunsOffTheMessageThreadBehindItsPanelAndComesBackOnlyWhileTheWindowLives)
{
    make();

    std::mutex lock;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> onWorker { false }, stoppedEarly { false };
    std::atomic<int> workStarted { 0 }, workEnded { 0 };
    int done = 0;

    // Waits for the release, or for the request to stop that a window going makes.
    const auto blockedWork = [&]
    {
        onWorker = ! juce::MessageManager::getInstance()->isThisTheMessageThread();
        ++workStarted;
        std::unique_lock<std::mutex> l (lock);

        while (! cv.wait_for (l, std::chrono::milliseconds (10), [&] { return release; }))
        {
            if (juce::Thread::currentThreadShouldExit())
            {
                stoppedEarly = true;
                break;
            }
        }

        ++workEnded;
    };

    SettingsHost& host = *main;
    host.runInBackground ("Move Content", blockedWork, [&] { ++done; });
    ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("Move Content"); }));
    EXPECT_EQ (main->dialog.buttonTexts, juce::StringArray ("Cancel")) << "a busy panel with only its cancel";
    ASSERT_TRUE (pumpUntil ([&] { return workStarted == 1; }));
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (done, 0) << "the work still waits";

    {
        const std::lock_guard<std::mutex> l (lock);
        release = true;
    }
    cv.notify_all();

    ASSERT_TRUE (pumpUntil ([&] { return done == 1; }));
    EXPECT_TRUE (onWorker.load());
    EXPECT_FALSE (main->dialog.isShowing());

    // An error that replaced the panel meanwhile stays when the work ends.
    release = false;
    host.runInBackground ("Move Content", blockedWork, [&] { ++done; });
    ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("Move Content"); }));
    main->errorOccurred ("Disk gone");
    ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("Error"); }));
    {
        const std::lock_guard<std::mutex> l (lock);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE (pumpUntil ([&] { return done == 2; }));
    EXPECT_TRUE (dialogShows ("Error"));

    // The window goes while the work runs: the work is asked to stop and waited for, so no thread
    // outlives the window; its end is dropped, nothing touches the freed window.
    {
        const std::lock_guard<std::mutex> l (lock);
        release = false;
    }
    main->runInBackground ("Move Content", blockedWork, [&] { ++done; });
    ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("Move Content"); }));
    main.reset();
    EXPECT_EQ (workEnded.load(), 3) << "the window waited for its worker";
    EXPECT_TRUE (stoppedEarly.load());
    ASSERT_TRUE (tavrotest::drainPostedCalls()); // what the stopped work posted finds no window
    EXPECT_EQ (done, 2);
}

TEST_F (Wiring, TheDrivePickerOffersTheEntriesInAComboBoxAndAnswersTheChoice)
{
    make();

    struct Case { int button; int choose; int expected; };
    const Case cases[] { { 1, 1, 1 }, { 1, 0, 0 }, { 0, 1, -1 } };

    for (const auto& c : cases)
    {
        std::vector<int> answers;
        main->chooseDrive ({ "Local Disk (/) - 50 GB free", "Big (/mnt/big) - 900 GB free" }, 0,
                           [&] (int i) { answers.push_back (i); });
        ASSERT_EQ (main->standaloneDialogs.size(), 1u);
        auto picker = main->standaloneDialogs.front();
        ASSERT_TRUE (pumpUntil ([&] { return picker->isShowing(); }));
        EXPECT_EQ (picker->title, "Move Content");
        EXPECT_EQ (picker->message, "Select new drive for content:");
        EXPECT_EQ (picker->buttonTexts, juce::StringArray ("Cancel", "Move"));

        auto* combo = dynamic_cast<juce::ComboBox*> (picker->findChildWithID ("drives"));
        if (combo == nullptr)
            for (auto* child : picker->getChildren())
                if (child->getName() == "drives")
                    combo = dynamic_cast<juce::ComboBox*> (child);
        if (combo == nullptr)
        {
            std::function<juce::ComboBox* (juce::Component&)> search = [&] (juce::Component& parent) -> juce::ComboBox*
            {
                for (auto* child : parent.getChildren())
                {
                    if (auto* box = dynamic_cast<juce::ComboBox*> (child); box != nullptr && box->getName() == "drives")
                        return box;
                    if (auto* inner = search (*child))
                        return inner;
                }
                return nullptr;
            };
            combo = search (*picker);
        }
        ASSERT_NE (combo, nullptr);
        EXPECT_EQ (combo->getNumItems(), 2);
        EXPECT_EQ (combo->getSelectedItemIndex(), 0);
        combo->setSelectedItemIndex (c.choose, juce::dontSendNotification);

        picker->dialogButtons[(size_t) c.button].triggerClick();
        picker.reset();
        ASSERT_TRUE (pumpUntil ([&] { return main->standaloneDialogs.empty(); })) << "released once answered";
        EXPECT_EQ (answers, std::vector<int> { c.expected });
    }

    // One left open is freed with the window.
    main->chooseDrive ({ "A" }, 0, [] (int) {});
    std::weak_ptr<Tavro::ModalDialog> open = main->standaloneDialogs.front();
    main.reset();
    EXPECT_TRUE (open.expired());
}

//==============================================================================
TEST_F (Wiring, ALibraryOnAMissingDriveAsksToQuitOrReset)
{
    useDrives ({ "C" });
    make();

    // The library lives on a drive that is not connected now.
    const auto gone = juce::File (tavrotest::homeFolder()).getChildFile ("unplugged/VINTREL library");
    testAccess (context->productManager).setupFamily ("VINTREL");
    context->productManager.setLibraryFolder ("VINTREL", gone, false);
    ASSERT_TRUE (pumpUntil ([&] { return testAccess (context->productManager).librariesAnswered(); }));
    ASSERT_FALSE (context->productManager.findUnavailableLibraryFolders().ok);

    main->productsUpdated();
    ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("Setup"); }));
    // It names the family and its folder; Return resets nothing.
    EXPECT_EQ (main->dialog.message, "Content drive not available. Please reconnect external drive and restart or reset to default location?\n\n"
                                     "VINTREL: " + gone.getFullPathName());
    EXPECT_EQ (main->dialog.buttonTexts, juce::StringArray ("Quit", "Reset"));
    EXPECT_EQ (main->dialog.defaultButton, 0);

    press (0);
    ASSERT_TRUE (pumpUntil ([&] { return quits == 1; }));
    EXPECT_EQ (context->productManager.getLibraryFolder ("VINTREL"), gone) << "Quit changes nothing";

    main->productsUpdated();
    ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("Setup"); }));
    press (1);
    ASSERT_TRUE (pumpUntil ([&] { return context->productManager.findUnavailableLibraryFolders().ok; }))
        << context->productManager.getLibraryFolder ("VINTREL").getFullPathName();
    EXPECT_EQ (quits, 1);
    EXPECT_TRUE (Tavro::platform::isOnPresentDrive (context->productManager.getLibraryFolder ("VINTREL")));
    EXPECT_NE (context->productManager.getLibraryFolder ("VINTREL"), gone);
}

// A library folder only the administrator can make: the content-folder check after a load comes back
// from its worker with the setup panel, which stays until the job that makes the folder ends it.
TEST_F (Wiring, ALibraryFolderOnlyTheHelperCanMakeShowsTheSetupPanelUntilItsJobEnds)
{
    useDrives ({ "C" });
    make();

    // Its parent is a file, so the folder cannot be made directly.
    const auto blocker = drive ("C").getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    const auto library = blocker.getChildFile ("VINTREL library");

    // No automatic updates, whose own library check would ask the helper first.
    AppSettings::setAutoUpdate (settings, false);
    context->productManager.setAutoUpdate (false);
    testAccess (context->productManager).setupFamily ("VINTREL");
    context->productManager.setLibraryFolder ("VINTREL", library, false);
    ASSERT_TRUE (tavrotest::pumpUntilSettled ([&]
    {
        return testAccess (context->productManager).librariesAnswered() && testAccess (context->productManager).isSettled();
    }));

    // The helper waits until the panel has been seen.
    std::atomic<int> elevations { 0 };
    juce::WaitableEvent seen;
    Tavro::platform::testing::setElevatorForTesting ([&] (const juce::File&, const juce::StringArray&)
    {
        ++elevations;
        seen.wait (30000);
        blocker.deleteFile();
        library.createDirectory();
        return 0;
    });

    main->productsUpdated();
    EXPECT_FALSE (dialogShows ("Setup")) << "the check comes back from its worker";
    ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("Setup"); }));
    EXPECT_EQ (main->dialog.message, "Creating library folders");
    seen.signal();

    ASSERT_TRUE (pumpUntil ([&] { return ! main->dialog.isShowing(); })) << "the job's end hides the panel";
    ASSERT_TRUE (pumpUntil ([&] { return testAccess (context->productManager).jobs().general.getNumJobs() == 0; }));
    Tavro::platform::testing::setElevatorForTesting ({});
    EXPECT_EQ (elevations.load(), 1);
    EXPECT_TRUE (library.isDirectory());
}

// A catalogue load (the first, or a check for updates) shows its page in the same turn as the sidebar's
// family buttons: never a page beside a sidebar without its families.
TEST_F (Wiring, ALoadedCatalogueShowsItsPageTogetherWithTheFamilyButtons)
{
    useDrives ({ "C" });
    make();

    for (const auto* family : { "TORVANE", "VINTREL" })
    {
        testAccess (context->productManager).setupFamily (family);
        context->productManager.setLibraryFolder (family, drive ("C").getChildFile (juce::String (family) + " library"), true);
    }
    AppSettings::setSelectedFamily (settings, "VINTREL");

    for (int load = 0; load < 2; ++load)
    {
        SCOPED_TRACE (load);
        main->productsUpdated();   // no turn of the message loop in between

        ASSERT_EQ (main->familyPages.size(), 2);
        EXPECT_EQ (main->sidebar.getNumFamilyButtons(), 2);
        EXPECT_FALSE (main->familyPages[0]->isVisible());
        EXPECT_TRUE (main->familyPages[1]->isVisible());
        ASSERT_NE (main->sidebar.getFamilyButton (1), nullptr);
        EXPECT_TRUE (main->sidebar.getFamilyButton (1)->getToggleState());
        EXPECT_FALSE (main->loadingScreen.isVisible());
        ASSERT_TRUE (tavrotest::drainPostedCalls());
    }
}

TEST_F (Wiring, TheSettingsPageStaysWhileALibraryIsNotReadyAndTheSidebarKeepsItsMark)
{
    useDrives ({ "C" });
    make();

    const auto library = drive ("C").getChildFile ("VINTREL library");
    testAccess (context->productManager).setupFamily ("VINTREL");
    context->productManager.setLibraryFolder ("VINTREL", library, true);
    // As after a catalogue load: the pages, then the sidebar's buttons.
    main->productsUpdated();
    main->sidebar.refresh();
    ASSERT_TRUE (pumpUntil ([&] { return main->familyPages.size() == 1 && main->sidebar.getNumFamilyButtons() == 1; }));
    ASSERT_TRUE (tavrotest::drainPostedCalls()); // the selection the refresh posted is stored first
    // The new library folder's first run, and the update pass after it, would create the folder again:
    // both are over before it goes.
    ASSERT_TRUE (tavrotest::pumpUntilSettled ([&] { return testAccess (context->productManager).isSettled(); }));
    AppSettings::setSelectedFamily (settings, "none");

    main->sidebar.select (GUI_Sidebar::settingsPage);
    ASSERT_TRUE (main->settingsPage->isVisible());
    EXPECT_TRUE (main->sidebar.settingsButton.getToggleState());

    // The library folder goes away: leaving the settings page is refused with the family named.
    ASSERT_TRUE (library.deleteRecursively());
    ASSERT_FALSE (context->productManager.isLibraryFolderReady ("VINTREL"));

    for (int page : { 0, GUI_Sidebar::queuePage })
    {
        SCOPED_TRACE (page);
        main->sidebar.select (page);
        ASSERT_TRUE (pumpUntil ([&] { return main->getShownRequest() != 0 && main->dialog.title == "Error"; }))
            << main->dialog.title << ": " << main->dialog.message;
        EXPECT_EQ (main->dialog.message, "Please set a valid library folder for VINTREL");
        main->hideDialog (main->getShownRequest());
        ASSERT_TRUE (tavrotest::drainPostedCalls());

        EXPECT_TRUE (main->settingsPage->isVisible());
        EXPECT_FALSE (main->familyPages[0]->isVisible());
        EXPECT_FALSE (main->queuePage->isVisible());
        EXPECT_EQ (main->getSelectedPage(), -2);
        EXPECT_EQ (main->sidebar.getSelectedPage(), GUI_Sidebar::settingsPage);
        EXPECT_TRUE (main->sidebar.settingsButton.getToggleState());
        EXPECT_FALSE (main->sidebar.getFamilyButton (0)->getToggleState());
        EXPECT_EQ (AppSettings::getSelectedFamily (settings), "none") << "nothing stored";
    }

    // Ready again: the family page shows and is stored.
    ASSERT_TRUE (library.createDirectory());
    main->sidebar.select (0);
    ASSERT_TRUE (pumpUntil ([&] { return main->familyPages[0]->isVisible(); }));
    EXPECT_FALSE (main->settingsPage->isVisible());
    EXPECT_TRUE (main->sidebar.getFamilyButton (0)->getToggleState());
    EXPECT_EQ (AppSettings::getSelectedFamily (settings), "VINTREL");
}

TEST_F (Wiring, TheSettingsPageIsPageMinusTwoAndPushesTheStoredSettingsOnce)
{
    AppSettings::setNotifications (settings, false);
    AppSettings::setAutoUpdate (settings, false);
    make();

    EXPECT_NE (dynamic_cast<GUI_SettingsFrame*> (main->settingsPage.get()), nullptr);
    EXPECT_FALSE (testAccess (context->productManager).getNotifications());
    EXPECT_FALSE (testAccess (context->productManager).getAutoUpdate());
    EXPECT_EQ (context->productManager.getVst2Folder(), AppSettings::getVst2Folder (settings));

    // The views' actions are the controller's.
    UserActions& actions = context->controller;
    EXPECT_EQ (dynamic_cast<Controller*> (&actions), &context->controller);
    EXPECT_EQ (main->sidebar.getBounds(), juce::Rectangle<int> (0, 0, 168, 800));
}

TEST_F (Wiring, TheContextsQuestionsGoToTheWindowWhileItShowsAndAreDismissedInALaterTurnWithout)
{
    make();

    int answer = -2;
    DialogService::Request r;
    r.title = "Asked";
    r.buttons = "No | Yes";
    r.onResult = [&] (int index) { answer = index; };
    EXPECT_GT (context->getDialogs().showDialog (r), 0);
    ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("Asked"); }));
    EXPECT_EQ (context->getDialogs().getDialogParent(), main.get());
    press (1);
    ASSERT_TRUE (pumpUntil ([&] { return answer == 1; }));

    // The controller's questions take the same way.
    context->controller.showError ("Broken");
    ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("Error"); }));
    press (0);

    // Without a window nothing is shown and nothing is left waiting; twice, as a closing window may ask.
    main.reset();
    EXPECT_EQ (context->getDialogs().getDialogParent(), nullptr);

    for (int round = 0; round < 2; ++round)
    {
        answer = -2;
        EXPECT_EQ (context->getDialogs().showDialog (r), 0);
        EXPECT_EQ (answer, -2) << "never within the asking call";
        ASSERT_TRUE (pumpUntil ([&] { return answer == -1; }));
    }

    context->getDialogs().hideDialog (1);
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (answer, -1);
}

// Settings that could not be read are reset: the user is told so once, with where the file was kept,
// before the agreement is asked again; a start on readable settings says nothing.
TEST_F (Wiring, UnreadableSettingsAreToldOnceWithWhereTheyWereKeptBeforeTheAgreement)
{
    const auto file = dataFolder.getChildFile ("settings.json");
    const std::string cut = "{\n  \"eula_version\": 1,\n  \"userpath\": \"/home/moved/User Content\"\n";
    ASSERT_TRUE (file.replaceWithData (cut.data(), cut.size()));
    settings.setFile (file);

    const auto kept = tavrotest::keptAsideOf (file);
    ASSERT_EQ (kept.size(), 1);
    const auto notice = AppSettings::describeUnreadable (settings);
    EXPECT_TRUE (notice.contains ("kept as " + kept[0].getFullPathName())) << notice;
    EXPECT_TRUE (notice.contains ("user folder is " + AppSettings::getDefaultUserFolder().getFullPathName())) << notice;

    MainComponentFixture::make();
    ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("Settings reset"); }));
    EXPECT_EQ (main->dialog.message, notice);
    press (0);
    ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("EULA"); })) << "the start goes on";

    // Told once: the next start, on the settings this one saved, says nothing of it.
    main.reset();
    context.reset();
    settings.setFile (file);
    EXPECT_FALSE (settings.wasUnreadable());
    EXPECT_TRUE (AppSettings::describeUnreadable (settings).isEmpty());
    makeAtSignIn();
    EXPECT_FALSE (dialogShows ("Settings reset"));
}

TEST_F (Wiring, TheStopBeforeRePointingALibraryNeverWaitsOnTheMessageThreadAndKeepsTheCatalogue)
{
    make();
    testAccess (context->productManager).setupFamily ("VINTREL");

    // A job that runs until told to stop: a synchronous stop would wait for it here.
    struct Stubborn : juce::ThreadPoolJob
    {
        Stubborn() : juce::ThreadPoolJob ("stubborn") {}
        JobStatus runJob() override
        {
            started = true;
            while (! shouldExit())
                juce::Thread::sleep (5);
            return jobHasFinished;
        }
        std::atomic<bool> started { false };
    };
    auto* job = new Stubborn();
    testAccess (context->productManager).jobs().general.addJob (job, true);
    ASSERT_TRUE (pumpUntil ([&] { return job->started.load(); }));

    int called = 0;
    context->productActions.stopAllThen ([&] { ++called; });
    EXPECT_EQ (called, 0) << "the end comes in a later turn";
    ASSERT_TRUE (pumpUntil ([&] { return called == 1; }));
    EXPECT_EQ (testAccess (context->productManager).jobs().general.getNumJobs(), 0);
    EXPECT_EQ (context->productManager.getFamilies().size(), 1u) << "the catalogue stays";
    EXPECT_FALSE (testAccess (context->productManager).isClearing());

    // A reload that follows still clears as before.
    bool cleared = false;
    context->productManager.clearAndStopAsync ([&] { cleared = true; });
    ASSERT_TRUE (pumpUntil ([&] { return cleared; }));
    EXPECT_TRUE (context->productManager.getFamilies().empty());
}

// Work behind the busy panel that waits on a drive that stops answering (a Move onto it asks the
// destination's drive): the panel says which drive it waits for, and Escape (its Cancel) leaves it at
// once; what the work would have done never follows, and the message thread answers throughout.
TEST_F (Wiring, BusyWorkOnADriveThatDoesNotAnswerSaysSoAndIsCancelledAtOnce)
{
    tavrotest::HungMount mount (juce::File (tavrotest::homeFolder()).getChildFile ("share"));
    if (! mount.isMounted())
        GTEST_SKIP() << mount.whyNot();

    const struct EndMount { tavrotest::HungMount& m; ~EndMount() { m.end(); } } endMountLast { mount };
    make();
    auto* checks = &context->productManager.getPathChecks();

    // A question about the destination, as Move asks it, and a walk of a whole library, as Move sizes it.
    for (const bool walk : { false, true })
    {
        SCOPED_TRACE (walk ? "a walk" : "a question");
        const auto destination = mount.root().getChildFile (walk ? "Other library" : "VINTREL library");
        bool done = false;
        auto returned = std::make_shared<std::atomic<bool>> (false);

        main->runInBackground ("Move Content", [checks, destination, returned, walk]
        {
            if (walk)
                getFolderSize (destination);
            else
                checks->askAndWait<bool> (destination.getFullPathName(), [destination] { return destination.isDirectory(); });

            *returned = true;
        }, [&done] { done = true; });

        const auto said = "The drive of " + destination.getFullPathName() + " is not answering.";
        ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("Move Content") && main->dialog.message == said; }, 20000))
            << main->dialog.message;
        EXPECT_EQ (main->dialog.buttonTexts, juce::StringArray ("Cancel"));

        main->dialog.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        EXPECT_TRUE (pumpUntil ([&] { return main->getShownRequest() == 0; })) << "the panel went with the press";

        // A walk held in the kernel returns only with the drive.
        if (walk)
            mount.end();

        EXPECT_TRUE (pumpUntil ([&] { return returned->load(); })) << "the work did not stop";
        ASSERT_TRUE (tavrotest::drainPostedCalls());
        EXPECT_FALSE (done);
    }

    // A question left on the mount ends with it, not with the process (a loaded machine is slow to).
    mount.end();
    EXPECT_TRUE (pumpUntil ([&] { return checks->getNumRunning() == 0; }, 30000));
}
