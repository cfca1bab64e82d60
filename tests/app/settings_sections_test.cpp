// The settings page's folder sections driven through a scripted host: which questions are asked with
// which safe default, what is stored, and what reaches the controller's folder actions.
#include "app_support.h"

#include <app/AppSettings.h>
#include <app/GUI_LookAndFeel.h>
#include <app/settings/GUI_SettingsFamilies.h>
#include <app/settings/GUI_SettingsFrame.h>
#include <app/settings/GUI_SettingsPaths.h>

#include <core/Constants.h>
#include <core/platform/Drives.h>
#include <core/platform/Folders.h>
#include <Network/ServerLogin.h>
#include <products/ProductManager.h>

#include "support/FakePlugin.h"
#include "support/HungMount.h"
#include "support/LogLines.h"
#include "support/TestEnvironment.h"
#include "support/ManagerWaits.h"

#include <core/platform/Broadcast.h>

#include <atomic>
#include <deque>
#include <sys/stat.h>

using namespace apptest;

namespace
{
juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

// Answers from scripts, records everything asked.
struct ScriptedHost : public SettingsHost
{
    void showError (const juce::String& text) override { log.add ("error: " + text); }

    void ask (const juce::String& title, const juce::String& text, const juce::StringArray& buttons,
              int defaultButton, std::function<void (int)> onAnswer) override
    {
        log.add ("ask: " + title + " | " + text + " | " + buttons.joinIntoString ("/") + " | default " + juce::String (defaultButton));
        const auto answer = answers.empty() ? -1 : answers.front();
        if (! answers.empty())
            answers.pop_front();
        onAnswer (answer);
    }

    void chooseFolder (const juce::String& title, const juce::File&, std::function<void (const juce::File&)> onChosen) override
    {
        log.add ("chooser: " + title);
        if (beforeChoice)
            beforeChoice();
        const auto folder = folders.empty() ? juce::File() : folders.front();
        if (! folders.empty())
            folders.pop_front();
        onChosen (folder);
    }

    void chooseDrive (const juce::StringArray& entries, int selected, std::function<void (int)> onChosen) override
    {
        log.add ("drives: " + entries.joinIntoString (" ; ") + " | selected " + juce::String (selected));
        onChosen (driveChoice);
    }

    void runInBackground (const juce::String& title, std::function<void()> work, std::function<void()> done) override
    {
        ++backgroundRuns;
        std::thread worker (work);   // really off the message thread, like the real host
        worker.join();
        done();
    }

    void moveContentFolder (const juce::String& family, const juce::String& folder) override { log.add ("move " + family + " -> " + folder); }
    void setContentFolder (const juce::String& family, const juce::String& folder) override  { log.add ("set " + family + " -> " + folder); }
    juce::ModifierKeys modifierKeys() override { return modifiers; }

    juce::StringArray log;
    std::deque<int> answers;
    std::deque<juce::File> folders;
    int driveChoice = -1;
    int backgroundRuns = 0;
    std::function<void()> beforeChoice;   // while the chooser is open
    juce::ModifierKeys modifiers;
};

// Runs the work on a thread of its own and brings its end back through the message loop, as the
// window's busy panel does: the message thread never waits for the work.
struct PostingHost : public ScriptedHost
{
    ~PostingHost()
    {
        for (auto& worker : workers)
            worker.join();
    }

    void runInBackground (const juce::String&, std::function<void()> work, std::function<void()> done) override
    {
        ++backgroundRuns;
        workers.emplace_back ([work, done] { work(); juce::MessageManager::callAsync (done); });
    }

    std::vector<std::thread> workers;
};

// Posts calls to the message thread from a thread of its own, one after another. One that has not run
// within the bound means the message thread waits on the mount: the mount is ended then, so that what
// waits on it wakes and the test goes on to fail.
class MessageThreadWatch : private juce::Thread
{
public:
    explicit MessageThreadWatch (tavrotest::HungMount& m) : juce::Thread ("message thread watch"), mount (m)
    {
        startThread();
    }

    ~MessageThreadWatch() override
    {
        signalThreadShouldExit();
        notify();
        waitForThreadToExit (-1);
    }

    bool sawAWait() const { return late; }
    int answered() const { return calls->load(); }

private:
    void run() override
    {
        // A message thread waiting on the mount waits for good; one held up by a loaded machine (a suite
        // beside busy cores held one for over 5 s) does not. As long as the other hung-mount cases allow.
        constexpr int boundMs = 30000;

        while (! threadShouldExit())
        {
            auto ran = std::make_shared<juce::WaitableEvent>();
            juce::MessageManager::callAsync ([ran, counted = calls] { ++*counted; ran->signal(); });

            if (! ran->wait (boundMs))
            {
                late = true;
                mount.end();
                return;
            }

            wait (20);
        }
    }

    tavrotest::HungMount& mount;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>> (0);
    std::atomic<bool> late { false };
};

class SettingsSections : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::File (dataFolder.get()).deleteRecursively();
        juce::File (dataFolder.get()).createDirectory();
        Tavro::platform::documentsFolder().getChildFile ("Tavro").deleteRecursively();
        home().getChildFile ("drives").deleteRecursively();
        settingsFile = juce::File (dataFolder.get()).getChildFile ("settings.json");
        settings.setFile (settingsFile);
        session = std::make_unique<Tavro::ServerLogin> (juce::File (dataFolder.get()), "pellar", "https://127.0.0.1:9");
        manager = std::make_unique<ProductManager> (*session, settings);
        driveC = home().getChildFile ("drives/C");
        driveD = home().getChildFile ("drives/D");
        driveC.createDirectory();
        driveD.createDirectory();
    }

    void TearDown() override
    {
        manager.reset();
        session.reset();
        Tavro::platform::testing::setDrivesForTesting (std::nullopt);
        Tavro::platform::testing::setDriveSourcesForTesting ({});
    }

    void setDrives (int count)
    {
        std::vector<Tavro::platform::Drive> list;
        const juce::File roots[] = { driveC, driveD };
        for (int i = 0; i < count; ++i)
        {
            Tavro::platform::Drive drive;
            drive.root = roots[i];
            drive.label = i == 0 ? juce::String() : juce::String ("Big");
            drive.id = (juce::uint64) (100 + i);
            drive.totalBytes = 400'000'000'000LL;
            drive.freeBytes = 200'000'000'000LL;
            list.push_back (drive);
        }
        Tavro::platform::testing::setDrivesForTesting (list);
    }

    void addFamily (const juce::String& family, const juce::File& library)
    {
        testAccess (*manager).setupFamily (family);
        library.createDirectory();
        manager->setLibraryFolder (family, library, true);
        // Its folders are made on the disk worker; the family's checks and first run follow once they
        // are, and the first run makes the library again: all of it is over before a case changes it.
        ASSERT_TRUE (pumpUntil ([this] { return testAccess (*manager).foldersSettled(); }));
        ASSERT_TRUE (tavrotest::pumpUntilSettled ([this] { return testAccess (*manager).isSettled(); }));
    }

    juce::File settingsFile, driveC, driveD;
    Tavro::JsonFile settings;
    std::unique_ptr<Tavro::ServerLogin> session;
    std::unique_ptr<ProductManager> manager;
    ScriptedHost host;
};
} // namespace

TEST_F (SettingsSections, UserFolderDefaultAsksWithCancelAsTheSafeButton)
{
    GUI_SettingsPaths paths (settings, *manager, host);
    EXPECT_EQ (paths.getHeight(), 169);
    EXPECT_FALSE (settingsFile.existsAsFile());   // the default is shown, not written

    host.answers = { 0 };
    paths.userRow.defaultButton.triggerClick();
    tavrotest::drainPostedCalls();
    EXPECT_EQ (host.log, juce::StringArray ("ask: User Folder | Move your user files to the default folder? | Cancel/Move | default 0"));
    EXPECT_FALSE (settingsFile.existsAsFile());

    host.log.clear();
    host.answers = { 1 };
    paths.userRow.defaultButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return settingsFile.existsAsFile(); }));
    Tavro::JsonFile reread (settingsFile);
    EXPECT_EQ (AppSettings::getUserFolder (reread), AppSettings::getDefaultUserFolder());
    EXPECT_TRUE (reread.data.getDynamicObject()->hasProperty ("userpath"));
    EXPECT_EQ (manager->getUserFolderSetting(), AppSettings::getDefaultUserFolder());
}

TEST_F (SettingsSections, UserFolderMoveNamesTheChosenFolder)
{
    GUI_SettingsPaths paths (settings, *manager, host);
    const auto data = home().getChildFile ("data");
    const auto mine = home().getChildFile ("My User Content");
    data.createDirectory();
    mine.createDirectory();

    struct Case { juce::File chosen, expected; };
    const Case cases[] = {
        { data, data.getChildFile ("Tavro User Content") },   // a folder of another name gets the sub-folder
        { mine, mine },                                       // the name test ignores case
    };

    for (const auto& c : cases)
    {
        host.folders = { c.chosen };
        paths.userRow.moveButton.triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return manager->getUserFolderSetting() == c.expected; }));
        EXPECT_TRUE (c.expected.isDirectory());
        EXPECT_EQ (AppSettings::getUserFolder (Tavro::JsonFile (settingsFile)), c.expected);
        EXPECT_EQ (paths.userRow.pathLabel.getText(), c.expected.getFullPathName());
        EXPECT_EQ (paths.userRow.pathLabel.getTooltip(), c.expected.getFullPathName()) << "a path cut short shows whole";
    }

    // The texts end before the buttons, whatever the width.
    for (const int width : { 300, 620, 900 })
    {
        paths.setSize (width, paths.getHeight());
        for (auto* row : { &paths.userRow, &paths.vst2Row })
        {
            EXPECT_LT (row->pathLabel.getRight(), row->defaultButton.getX()) << width;
            EXPECT_LT (row->titleLabel.getRight(), row->defaultButton.getX()) << width;
            EXPECT_LT (row->defaultButton.getRight(), row->moveButton.getX()) << width;
        }
    }

    // Cancelled: nothing changes; a folder that can not be made: the error, nothing stored.
    host.folders = { juce::File() };
    paths.userRow.moveButton.triggerClick();
    host.folders = { juce::File ("/proc/none") };
    host.log.clear();
    paths.userRow.moveButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return host.log.size() >= 2; }));
    EXPECT_EQ (host.log[1], "error: Can not create folder /proc/none/Tavro User Content.");
    EXPECT_EQ (manager->getUserFolderSetting(), mine);
}

TEST_F (SettingsSections, AUserFolderMoveThatIsRefusedOrDroppedKeepsTheStoredFolderForTheNextStart)
{
    const auto oldRoot = home().getChildFile ("Old User Content");
    const auto newRoot = home().getChildFile ("New User Content");
    const auto familyFile = product::FamilyFolders::getFamilySettingsFile ("VINTREL");
    const auto storedUserFolder = [&] { return Tavro::JsonFile (familyFile).getString ("/user_folder", {}); };
    const auto storedUserPath = [&] { return AppSettings::getUserFolder (Tavro::JsonFile (settingsFile)); };

    ASSERT_TRUE (AppSettings::setUserFolder (settings, oldRoot));
    oldRoot.getChildFile ("vintrel").createDirectory();
    ASSERT_TRUE (oldRoot.getChildFile ("vintrel/likes.csv").replaceWithText ("mine"));

    // A plug-in that starts while the folder chooser is open: the move itself refuses.
    const auto shared = home().getChildFile ("shared-signals");
    shared.createDirectory();
    ::chmod (shared.getFullPathName().toRawUTF8(), 01777);
    Tavro::platform::testing::setBroadcastFolderForTesting (shared);
    std::unique_ptr<tavrotest::FakePlugin> plugin;

    host.beforeChoice = [&]
    {
        plugin = std::make_unique<tavrotest::FakePlugin> ("VINTREL", shared, home().getChildFile ("plugin-record.txt"));
        // The question before the chooser must have faded and the plug-in be done with it, or the next
        // question would be absorbed or go unanswered.
        const auto end = juce::Time::getMillisecondCounter() + 30000;
        while (! (plugin->count ("ready") > 0 && plugin->isDoneWithQuestions()) && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (20);
    };

    struct Case { const char* name; bool drop; };

    for (const auto& c : { Case { "refused", false }, Case { "dropped", true } })
    {
        SCOPED_TRACE (c.name);
        auto paths = std::make_unique<GUI_SettingsPaths> (settings, *manager, host);
        addFamily ("VINTREL", driveC.getChildFile ("VINTREL library"));
        ASSERT_EQ (storedUserFolder(), oldRoot.getChildFile ("vintrel").getFullPathName());

        struct Errors : ProductManager::Listener
        {
            explicit Errors (ProductManager& m) : manager (m) { manager.addListener (this); }
            ~Errors() override { manager.removeListener (this); }
            void errorOccurred (const juce::String& message) override { errors.add (message); }
            ProductManager& manager;
            juce::StringArray errors;
        };
        auto errors = std::make_unique<Errors> (*manager);

        host.folders = { newRoot };
        host.log.clear();
        paths->userRow.moveButton.triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return host.log.contains ("chooser: Set user data folder"); }, 30000));

        if (c.drop)
        {
            // Signed out or quitting right after the choice: the move goes with the other work.
            manager->stopAll();
        }
        else
        {
            ASSERT_TRUE (plugin != nullptr);
            ASSERT_TRUE (pumpUntil ([&] { return errors->errors.size() == 1; }, 30000));
            EXPECT_TRUE (errors->errors[0].contains ("close VINTREL")) << errors->errors[0];
        }

        ASSERT_TRUE (waitUntilJobsSettle (*manager));
        EXPECT_EQ (manager->getUserFolderSetting(), oldRoot);
        EXPECT_EQ (storedUserPath(), oldRoot);
        EXPECT_EQ (storedUserFolder(), oldRoot.getChildFile ("vintrel").getFullPathName());
        EXPECT_EQ (oldRoot.getChildFile ("vintrel/likes.csv").loadFileAsString(), "mine");
        EXPECT_EQ (paths->userRow.pathLabel.getText(), oldRoot.getFullPathName());

        errors.reset();
        paths.reset();

        plugin.reset();
        host.beforeChoice = nullptr;

        // The next start: the stored folder is pushed, the family set up again; its files are there.
        manager.reset();
        Tavro::JsonFile reread (settingsFile);
        manager = std::make_unique<ProductManager> (*session, reread);
        {
            GUI_SettingsPaths again (reread, *manager, host);
            addFamily ("VINTREL", driveC.getChildFile ("VINTREL library"));
            EXPECT_EQ (juce::File (storedUserFolder()).getChildFile ("likes.csv").loadFileAsString(), "mine");
        }
        manager.reset();
        manager = std::make_unique<ProductManager> (*session, settings);
    }

    Tavro::platform::testing::setBroadcastFolderForTesting (juce::File (tavrotest::signalFolder()));
}

TEST_F (SettingsSections, Vst2FolderInsideALibraryOrNotWritableIsRefused)
{
    addFamily ("VINTREL", driveC.getChildFile ("VINTREL library"));
    GUI_SettingsPaths paths (settings, *manager, host);
    const auto before = manager->getVst2Folder();

    host.folders = { driveC.getChildFile ("VINTREL library/Plugins") };
    paths.vst2Row.moveButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return host.log.size() >= 2; }));
    EXPECT_EQ (host.log[1], "error: VST2 plugins can not be installed into the library folder");

    host.log.clear();
    host.folders = { juce::File ("/proc/vst") };
    paths.vst2Row.moveButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return host.log.size() >= 2; }));
    EXPECT_EQ (host.log[1], "error: Unable to set the VST2 folder to: '/proc/vst'. Unable to write to folder.");
    EXPECT_EQ (manager->getVst2Folder(), before);
    EXPECT_FALSE (settingsFile.existsAsFile());
}

TEST_F (SettingsSections, FamilyRowsShareDriveBarsAndShowTheirState)
{
    addFamily ("TORVANE", driveC.getChildFile ("TORVANE library"));
    addFamily ("VINTREL", driveC.getChildFile ("VINTREL library"));
    GUI_SettingsFamilies section (host, *manager);
    // The folders and their drives are asked on the rows' worker.
    ASSERT_TRUE (pumpUntil ([&] { return ! section.isCheckingFolders(); }));

    ASSERT_EQ (section.familyRows.size(), 2);
    ASSERT_EQ (section.driveRows.size(), 1);   // both libraries on one device
    EXPECT_EQ (section.driveRows[0]->families, juce::StringArray ("TORVANE", "VINTREL"));
    EXPECT_EQ (section.getHeight(), 99 + 50 * 2 + 55);
    EXPECT_EQ (section.familyRows[1]->titleLabel.getText(), "VINTREL Content Folder");
    EXPECT_EQ (section.familyRows[1]->pathLabel.getText(), driveC.getChildFile ("VINTREL library").getFullPathName());

    driveC.getChildFile ("VINTREL library").deleteRecursively();
    section.rebuildRows();
    ASSERT_TRUE (pumpUntil ([&] { return ! section.isCheckingFolders(); }));
    EXPECT_TRUE (section.familyRows[1]->pathLabel.getText().startsWith ("Folder does not exist: "));
}

// A catalogue answer makes a missing library folder on its disk worker after its families were told: the
// rows checked before that show the folder once the answer is finished, not "Folder does not exist".
TEST_F (SettingsSections, ALibraryFolderTheCatalogueAnswerMadeShowsAsThere)
{
    const auto library = driveC.getChildFile ("VINTREL library");
    addFamily ("VINTREL", library);
    GUI_SettingsFamilies section (host, *manager);
    // The rows' check writes its probe into the library.
    ASSERT_TRUE (pumpUntil ([&] { return ! section.isCheckingFolders(); }));

    ASSERT_TRUE (library.deleteRecursively());
    section.rebuildRows();
    ASSERT_TRUE (pumpUntil ([&] { return ! section.isCheckingFolders(); }));
    ASSERT_TRUE (section.familyRows[0]->pathLabel.getText().startsWith ("Folder does not exist: "));

    const auto body = juce::File (TAVRO_SOURCE_DIR).getChildFile ("tests/products/fixtures/catalogue_two_families.json").loadFileAsString();
    Tavro::DownloadManager::DownloadResult answer;
    answer.ok = true;
    answer.httpCode = 200;
    answer.data.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
    testAccess (*manager).parseCatalogue (answer);

    ASSERT_TRUE (pumpUntil ([&] { return ! testAccess (*manager).jobs().isHoldingBack() && ! section.isCheckingFolders(); }));
    ASSERT_TRUE (library.isDirectory());

    const auto* row = [&section]() -> GUI_SettingsFamilies::GUI_Family*
    {
        for (auto* r : section.familyRows)
            if (r->family == "VINTREL")
                return r;
        return nullptr;
    }();
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->pathLabel.getText(), library.getFullPathName());
}

// A library whose share stops answering after its check answered, and a mount in the drive list that
// never answers: the bars' figures and the drives "Move" offers are asked on workers, and the message
// thread runs what is posted to it all along, with the page painted and "Move" clicked.
TEST_F (SettingsSections, TheBarsAndTheMoveAskTheirDrivesOnWorkers)
{
    tavrotest::HungMount mount (home().getChildFile ("share"));
    if (! mount.isMounted())
        GTEST_SKIP() << mount.whyNot();

    addFamily ("VINTREL", driveC.getChildFile ("VINTREL library"));
    PostingHost postingHost;
    GUI_SettingsFamilies section (postingHost, *manager);
    const struct EndMount { tavrotest::HungMount& m; ~EndMount() { m.end(); } } endMountFirst { mount };
    MessageThreadWatch watch (mount);

    std::atomic<bool> spaceAsked { false };
    section.readSpaceForTesting = [&spaceAsked, share = mount.root()] (const auto&)
    {
        spaceAsked = true;
        const auto space = Tavro::platform::getVolumeSpace (share.getChildFile ("VINTREL library"));
        return GUI_DiskSpace::Space { space.totalBytes, space.freeBytes };
    };
    section.rebuildRows();
    ASSERT_TRUE (pumpUntil ([&] { return spaceAsked || ! section.isCheckingFolders(); }));

    section.setSize (600, 400);
    section.createComponentSnapshot (section.getLocalBounds());
    EXPECT_FALSE (watch.sawAWait()) << "the bar read its drive on the message thread";

    // The drive list now comes from a mount table that holds the mount as a block device's drive.
    const auto noDevices = home().getChildFile ("no devices");
    noDevices.createDirectory();
    Tavro::platform::testing::DriveSources sources;
    sources.mountInfo = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:17 / "
                        + mount.root().getFullPathName().replace (" ", "\\040") + " rw - ext4 /dev/sdb1 rw\n";
    sources.labelFolder = noDevices;
    sources.blockDeviceFolder = noDevices;
    Tavro::platform::testing::setDriveSourcesForTesting (sources);

    section.familyRows[0]->moveButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return postingHost.backgroundRuns > 0 || ! postingHost.log.isEmpty() || watch.sawAWait(); }));
    const auto before = watch.answered();
    ASSERT_TRUE (pumpUntil ([&] { return watch.answered() >= before + 3 || watch.sawAWait(); }));
    EXPECT_FALSE (watch.sawAWait()) << "the drives were listed on the message thread";
    EXPECT_TRUE (postingHost.log.isEmpty()) << "nothing is offered before the drives answered";

    // "Default" finds the drive with the most room on a worker too.
    const auto runs = postingHost.backgroundRuns;
    section.familyRows[0]->defaultButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return postingHost.backgroundRuns > runs || watch.sawAWait(); }));
    const auto answeredBefore = watch.answered();
    ASSERT_TRUE (pumpUntil ([&] { return watch.answered() >= answeredBefore + 3 || watch.sawAWait(); }));
    EXPECT_FALSE (watch.sawAWait()) << "the drives' room was read on the message thread";

    // The questions left on the mount end with it, not with the process (a loaded machine is slow to).
    mount.end();
    EXPECT_TRUE (pumpUntil ([&] { return manager->getPathChecks().getNumRunning() == 0; }, 30000));
}

// A user folder chosen on a drive that does not answer: the folder is made within the path questions'
// bound, the error says which drive, the setting stays, and the message thread answers throughout.
TEST_F (SettingsSections, AUserFolderOnADriveThatDoesNotAnswerIsRefusedInWords)
{
    tavrotest::HungMount mount (home().getChildFile ("share"));
    if (! mount.isMounted())
        GTEST_SKIP() << mount.whyNot();

    PostingHost postingHost;

    {
        GUI_SettingsPaths paths (settings, *manager, postingHost);
        const auto before = manager->getUserFolderSetting();
        MessageThreadWatch watch (mount);
        postingHost.folders = { mount.root() };
        paths.userRow.moveButton.triggerClick();

        const auto folder = mount.root().getChildFile ("Tavro User Content");
        const auto said = "error: The drive of " + folder.getFullPathName() + " is not answering.";
        ASSERT_TRUE (pumpUntil ([&] { return postingHost.log.contains (said) || watch.sawAWait(); }, 20000)) << postingHost.log.joinIntoString ("\n");
        EXPECT_FALSE (watch.sawAWait());
        EXPECT_EQ (manager->getUserFolderSetting().getFullPathName(), before.getFullPathName()) << postingHost.log.joinIntoString ("\n");
    }

    mount.end();
    EXPECT_TRUE (pumpUntil ([&] { return manager->getPathChecks().getNumRunning() == 0; }, 30000));
}

// A library whose drive stopped answering after its check answered: the rows' check asks it through the
// path questions, so it ends at their bound (the row keeps what the library check said) and the page's
// end waits for nothing.
TEST_F (SettingsSections, TheRowsCheckOfALibraryThatStoppedAnsweringEndsWithinTheBound)
{
    tavrotest::HungMount mount (home().getChildFile ("share"));
    if (! mount.isMounted())
        GTEST_SKIP() << mount.whyNot();

    addFamily ("VINTREL", driveC.getChildFile ("VINTREL library"));
    const struct EndMount { tavrotest::HungMount& m; ~EndMount() { m.end(); } } endMountLast { mount };
    testAccess (*manager).folders().setContentFolder ("VINTREL", mount.root().getChildFile ("VINTREL library"));
    const auto logStart = Tavro::Logging::getInstance()->getEntries().size();

    {
        GUI_SettingsFamilies section (host, *manager);
        MessageThreadWatch watch (mount);
        EXPECT_TRUE (pumpUntil ([&] { return ! section.isCheckingFolders() || watch.sawAWait(); }, 20000))
            << "the check still waits on the mount";
        EXPECT_FALSE (watch.sawAWait());
        ASSERT_EQ (section.familyRows.size(), 1);
        EXPECT_EQ (section.familyRows[0]->pathLabel.getText(), mount.root().getChildFile ("VINTREL library").getFullPathName());
    }

    EXPECT_EQ (tavrotest::linesLoggedWith (logStart, { "A folder check did not stop" }), 0);

    // The question left on the mount ends with it, not with the process (a loaded machine is slow to).
    mount.end();
    EXPECT_TRUE (pumpUntil ([&] { return manager->getPathChecks().getNumRunning() == 0; }, 30000));
}

// A notice that comes while the user presses "Move" (a size or a download answered late, as a loaded
// machine has it) keeps the row and the button the press is on, so the release still clicks it.
TEST_F (SettingsSections, ANoticeThatKeepsTheFamiliesKeepsTheRowsAndTheButtonUnderAPress)
{
    addFamily ("TORVANE", driveC.getChildFile ("TORVANE library"));
    addFamily ("VINTREL", driveC.getChildFile ("VINTREL library"));
    GUI_SettingsFamilies section (host, *manager);
    juce::Component::SafePointer<GUI_SettingsFamilies::GUI_Family> row (section.familyRows[1]);
    row->moveButton.setState (juce::Button::buttonDown);

    driveC.getChildFile ("VINTREL library").deleteRecursively();
    section.rebuildRows();
    ASSERT_TRUE (pumpUntil ([&] { return ! section.isCheckingFolders(); }));
    ASSERT_EQ (section.familyRows.size(), 2);
    ASSERT_EQ (section.familyRows[1], row.getComponent());
    EXPECT_EQ (row->moveButton.getState(), juce::Button::buttonDown);
    EXPECT_TRUE (row->pathLabel.getText().startsWith ("Folder does not exist: ")) << "the row shows the new state";

    // Another family: the rows follow the catalogue.
    addFamily ("ARKADE", driveC.getChildFile ("ARKADE library"));
    section.rebuildRows();
    ASSERT_TRUE (pumpUntil ([&] { return ! section.isCheckingFolders(); }));
    ASSERT_EQ (section.familyRows.size(), 3);
    EXPECT_EQ (section.familyRows[0]->family, manager->getFamilies().front());
    EXPECT_EQ (section.driveRows.size(), 1);
    EXPECT_EQ (section.driveRows[0]->families.size(), 3);
}

TEST_F (SettingsSections, FamilyMoveGoesThroughThePickerOrTheChooser)
{
    const auto library = driveC.getChildFile ("VINTREL library");
    addFamily ("VINTREL", library);
    GUI_SettingsFamilies section (host, *manager);
    auto& row = *section.familyRows[0];

    // One drive: no picker to offer anything, so the folder chooser opens for a move (a new folder
    // chosen there is created once the checks passed).
    setDrives (1);
    host.folders = { driveC.getChildFile ("New place") };
    row.moveButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return host.log.size() == 2; }));
    EXPECT_EQ (host.log[0], "chooser: Move library folder for VINTREL");
    EXPECT_EQ (host.log[1], "move VINTREL -> " + driveC.getChildFile ("New place/VINTREL library").getFullPathName());
    EXPECT_TRUE (driveC.getChildFile ("New place/VINTREL library").isDirectory());

    // Two drives: the picker preselects the current drive; "Move" on the second moves the content.
    setDrives (2);
    host.log.clear();
    host.driveChoice = 1;
    row.moveButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return host.log.size() == 2; }));
    EXPECT_EQ (host.log[0], "drives: Local Disk (" + driveC.getFullPathName() + ") - 200 GB free ; Big ("
                                + driveD.getFullPathName() + ") - 200 GB free | selected 0");
    EXPECT_EQ (host.log[1], "move VINTREL -> " + driveD.getChildFile ("Tavro/VINTREL library").getFullPathName());
    EXPECT_TRUE (driveD.getChildFile ("Tavro/VINTREL library").isDirectory());

    // Cancel in the picker: nothing at all.
    host.log.clear();
    host.driveChoice = -1;
    row.moveButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return host.log.size() == 1; }));
    ASSERT_TRUE (tavrotest::drainPostedCalls()); // the answer was given at once; what it posted has run
    EXPECT_EQ (host.log.size(), 1);

    // Shift: the chooser, and the family is only pointed at the folder.
    host.log.clear();
    host.modifiers = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    host.folders = { driveD };
    row.moveButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return host.log.size() == 2; }));
    EXPECT_EQ (host.log[0], "chooser: Set library folder for VINTREL");
    EXPECT_EQ (host.log[1], "set VINTREL -> " + driveD.getChildFile ("VINTREL library").getFullPathName());

    // Ctrl: the chooser with a move; an unsuitable place is refused with the text, nothing created.
    host.log.clear();
    host.modifiers = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    host.folders = { juce::File ("/usr") };
    row.moveButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return host.log.size() == 2; }));
    EXPECT_EQ (host.log[0], "chooser: Move library folder for VINTREL");
    EXPECT_EQ (host.log[1], "error: Unable to set library to: '/usr/VINTREL library'. Not a suitable location for content.");

    // Inside the current library.
    host.log.clear();
    host.folders = { library.getChildFile ("sub VINTREL") };
    row.moveButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return host.log.size() == 2; }));
    EXPECT_EQ (host.log[1], "error: Destination folder can not be inside source folder.");
    EXPECT_FALSE (library.getChildFile ("sub VINTREL").exists());
}

TEST_F (SettingsSections, AMoveWhoseRowIsRebuiltBeforeThePluginCheckAnswersStillGoesOn)
{
    // Every catalogue change rebuilds the rows; the plug-in check answers later, to the family's new row.
    const auto library = driveC.getChildFile ("VINTREL library");
    addFamily ("VINTREL", library);
    GUI_SettingsFamilies section (host, *manager);
    setDrives (1);
    host.folders = { driveC.getChildFile ("New place") };

    section.familyRows[0]->move();      // what the button's click calls, at once
    section.rebuildRows();
    section.rebuildRows();

    ASSERT_TRUE (pumpUntil ([&] { return host.log.size() == 2; })) << host.log.joinIntoString ("\n");
    EXPECT_EQ (host.log[0], "chooser: Move library folder for VINTREL");
    EXPECT_EQ (host.log[1], "move VINTREL -> " + driveC.getChildFile ("New place/VINTREL library").getFullPathName());
}

TEST_F (SettingsSections, FamilyMoveTakesTheKeysHeldAtTheClick)
{
    setDrives (2);
    const auto library = driveC.getChildFile ("VINTREL library");
    addFamily ("VINTREL", library);
    GUI_SettingsFamilies section (host, *manager);
    auto& row = *section.familyRows[0];

    // Ctrl let go before the plug-in check answers: still the chooser, with a move. (The click itself,
    // not triggerClick, which would only post it.)
    host.modifiers = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    host.folders = { driveD };
    row.moveButton.onClick();
    host.modifiers = {};
    ASSERT_TRUE (pumpUntil ([&] { return host.log.size() == 2; })) << host.log.joinIntoString ("\n");
    EXPECT_EQ (host.log[0], "chooser: Move library folder for VINTREL");
    EXPECT_EQ (host.log[1], "move VINTREL -> " + driveD.getChildFile ("VINTREL library").getFullPathName());

    // Shift pressed only after the click: the drive picker, as for a plain click.
    host.log.clear();
    host.driveChoice = -1;
    row.moveButton.onClick();
    host.modifiers = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    ASSERT_TRUE (pumpUntil ([&] { return host.log.size() == 1; }));
    EXPECT_TRUE (host.log[0].startsWith ("drives: ")) << host.log[0];
}

TEST_F (SettingsSections, FolderRowButtonsSitCentredBetweenTheLabels)
{
    addFamily ("VINTREL", driveC.getChildFile ("VINTREL library"));
    GUI_SettingsFamilies families (host, *manager);
    GUI_SettingsPaths paths (settings, *manager, host);

    struct Case { int height, top; };
    for (const auto c : { Case { 35, 5 }, Case { 36, 5 }, Case { 46, 10 }, Case { 20, 0 } })
    {
        for (auto* row : std::initializer_list<juce::Component*> { families.familyRows[0], &paths.userRow })
            row->setSize (600, c.height);

        auto& familyRow = *families.familyRows[0];
        SCOPED_TRACE ("row height " + juce::String (c.height));
        EXPECT_EQ (familyRow.moveButton.getBounds(), juce::Rectangle<int> (600 - 87, c.top, 87, 26));
        EXPECT_EQ (familyRow.defaultButton.getBounds(), juce::Rectangle<int> (600 - 87 - 102, c.top, 87, 26));
        EXPECT_EQ (paths.userRow.moveButton.getBounds(), juce::Rectangle<int> (600 - 87, c.top, 87, 26));
        EXPECT_EQ (familyRow.titleLabel.getBounds(), juce::Rectangle<int> (0, 0, 600 - 87 - 102 - 8, 17));
    }
}

TEST_F (SettingsSections, DefaultAndResetPointAtTheDefaultLibrary)
{
    setDrives (2);
    addFamily ("VINTREL", driveD.getChildFile ("elsewhere"));   // a folder without the family's name: never moved
    GUI_SettingsFamilies section (host, *manager);
    const auto expected = manager->getDefaultLibraryFolder ("VINTREL", false);

    section.resetFamilies ({ "VINTREL", "UNKNOWN" });
    ASSERT_TRUE (pumpUntil ([&] { return host.log.size() == 1; }));
    EXPECT_EQ (host.log[0], "set VINTREL -> " + expected.getFullPathName());
    EXPECT_TRUE (expected.isDirectory());
}

TEST_F (SettingsSections, FrameStacksItsRowsCentred)
{
    addFamily ("VINTREL", driveC.getChildFile ("VINTREL library"));
    GUI_LookAndFeel laf;
    auto frame = std::make_unique<GUI_SettingsFrame> (settings, host, *manager);
    frame->setLookAndFeel (&laf);

    struct Case { int width, rowWidth; };
    for (const auto c : { Case { 500, 480 }, Case { 1000, 650 } })
    {
        frame->setSize (c.width, 700);
        // The content section takes its height once its worker answered; the grid follows it.
        auto* families = dynamic_cast<GUI_SettingsFamilies*> (frame->grid.getComponentForItem (2));
        ASSERT_NE (families, nullptr);
        ASSERT_TRUE (pumpUntil ([&] { return ! families->isCheckingFolders(); }));
        tavrotest::drainPostedCalls();

        const auto scrollBar = laf.getDefaultScrollbarWidth();
        int bottom = 0;
        for (int i = 0; i < 4; ++i)
        {
            auto* row = frame->grid.getComponentForItem (i);
            ASSERT_NE (row, nullptr);
            auto* item = row->getParentComponent();
            SCOPED_TRACE (juce::String (c.width) + " row " + juce::String (i));
            EXPECT_EQ (item->getWidth(), c.rowWidth);
            EXPECT_EQ (item->getX(), (frame->grid.getViewport()->getWidth() - scrollBar) / 2 - c.rowWidth / 2);
            EXPECT_EQ (item->getY(), bottom + 35);
            bottom = item->getBottom();
        }
    }

    // Content that fits still shows its scroll bar's place: the bar never hides.
    frame->setSize (1000, 3000);
    tavrotest::drainPostedCalls();
    EXPECT_TRUE (frame->grid.getViewport()->getVerticalScrollBar().isVisible());
    EXPECT_EQ (frame->grid.getViewport()->getMaximumVisibleWidth(), frame->grid.getViewport()->getWidth() - 12);

    EXPECT_NE (dynamic_cast<GUI_SettingsHeader*> (frame->grid.getComponentForItem (0)), nullptr);
    EXPECT_EQ (frame->grid.getComponentForItem (1)->getHeight(), 169);
    EXPECT_EQ (frame->grid.getComponentForItem (2)->getHeight(), 99 + 50 + 55);
    EXPECT_EQ (frame->grid.getComponentForItem (3)->getHeight(), 174);

    // Reset goes to the family rows' "Default".
    frame->resetFamilies ({ "VINTREL" });
    ASSERT_TRUE (pumpUntil ([&] { return host.log.size() == 1; }));
    EXPECT_TRUE (host.log[0].startsWith ("move VINTREL -> ")) << host.log[0];   // a library with the family name moves

    frame->setLookAndFeel (nullptr);
    frame.reset();   // detaches from its grid before its members go (ASan would see a late call)
}

TEST_F (SettingsSections, WithDownloadsQueuedAChosenLibraryAsksBeforeStoppingThem)
{
    setDrives (2);
    addFamily ("VINTREL", driveC.getChildFile ("VINTREL library"));
    GUI_SettingsFamilies section (host, *manager);
    auto& row = *section.familyRows[0];

    // A download waiting in the queue.
    testAccess (*manager).addExpansion (777, "Waiting");
    testAccess (*manager).queue().add ({ manager->findProduct (777), false });
    ASSERT_TRUE (manager->hasQueuedDownloads());

    // Choosing a drive cancels nothing yet; "Cancel" (the default) keeps the download and moves nothing.
    host.driveChoice = 1;
    host.answers = { 0 };
    row.moveButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return host.log.size() == 2; }));
    EXPECT_TRUE (host.log[0].startsWith ("drives: "));
    EXPECT_EQ (host.log[1], "ask: Move Content | Moving a library stops all downloads. Continue? | Cancel/Continue | default 0");
    ASSERT_TRUE (tavrotest::drainPostedCalls()); // the answer was given at once; what it posted has run
    EXPECT_EQ (host.log.size(), 2);
    EXPECT_TRUE (manager->hasQueuedDownloads());

    // "Continue" stops the downloads, then moves.
    host.log.clear();
    host.answers = { 1 };
    row.moveButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return host.log.size() == 3; }));
    EXPECT_EQ (host.log[2], "move VINTREL -> " + driveD.getChildFile ("Tavro/VINTREL library").getFullPathName());
    EXPECT_FALSE (manager->hasQueuedDownloads());
}
