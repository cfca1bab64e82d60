// Installers against the content-service emulator, whose installers are "#!" scripts that write PE
// plug-in stubs: a real download and install, installers that fail in every way, a stop that leaves an
// installer running, and a running plug-in that blocks the install.

#include "InstallerTestSupport.h"

#include <products/PluginLocations.h>

#include <core/platform/Broadcast.h>

#include "support/FakePlugin.h"
#include "support/TestEnvironment.h"
#include "support/ProductManagerTestAccess.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace producttest;

namespace
{
// The second family's plug-in at a version whose install runs no migration: the migrations wait for the
// message thread, which a test may keep from running posted calls.
constexpr int earlyPlugin = 227757;

juce::var fixtureWithEarlyPlugin()
{
    auto fixture = downloadsFixture();

    for (auto& family : *fixture["families"].getArray())
        for (auto& product : *family["products"].getArray())
            if ((int) product["id"] == earlyPlugin)
                product.getDynamicObject()->setProperty ("version", "2.0.4");

    return fixture;
}

class EarlyPluginInstallTest : public InstallerTest
{
protected:
    EarlyPluginInstallTest() : InstallerTest (fixtureWithEarlyPlugin()) {}
};

class InstallerFailureTest : public InstallerTest
{
protected:
    // A short time-out for the hanging installer; one run of the installer would last an hour.
    void SetUp() override
    {
        InstallerTest::SetUp();

        if (manager != nullptr)
            testAccess (*manager).hooks().installerTimeoutMs = 1500;
    }
};
} // namespace

//==============================================================================
TEST (InstallerNames, TrailingDigitsGoExceptEightAndSwitchesCarryNoQuotes)
{
    struct Case
    {
        const char* displayName;
        const char* version;
        const char* expected;
    };

    const Case cases[] = {
        { "VINTREL 4", "4.5.0", "VINTREL  4.5.0" },
        { "Pack 8", "1.0.0", "Pack 8 1.0.0" },
        { "Pack 18", "1.0.0", "Pack 18 1.0.0" },
        { "VINTREL", "5.4.0", "VINTREL 5.4.0" },
        { "Synth 2019", "2.0.0", "Synth  2.0.0" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ProductManager::StartInstallerJob::makeInstallerName (c.displayName, c.version), juce::String (c.expected)) << c.displayName;

    const juce::File folder ("/home/user/VST Plugins");
    EXPECT_EQ (ProductManager::StartInstallerJob::makeArguments (true, folder),
               juce::StringArray ({ "/verysilent", "/sp-", "/DIR=/home/user/VST Plugins" }));
}

// The whole road: download, install with the real switches, record, verify; the installer goes.
TEST_F (InstallerTest, ARealInstallEndsInstalledWithItsPluginsAndRecord)
{
    installFlagship();
    auto& pm = *manager;

    const int start = actions.indexOf ("install:start:VINTREL 5.4.0");
    ASSERT_GE (start, 0) << actions.joinIntoString (" | ");
    EXPECT_GT (actions.indexOf ("install:finished"), start);
    EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString (" | ");

    // The switches arrive one each, the folder unquoted.
    ASSERT_TRUE (installerLog().existsAsFile());
    EXPECT_EQ (installerLog().loadFileAsString().trim(), "/verysilent /sp- /DIR=" + vst2.getFullPathName());

    const auto settingsFile = familySettingsFile ("VINTREL");
    const auto familySettings = readJson (settingsFile);
    EXPECT_EQ (familySettings["vst2path"].toString(), vst2.getFullPathName());
    EXPECT_EQ (familySettings["version"].toString(), "5.4.0");

    // PE plug-ins carrying the version, in every expected format.
    const PluginLocations locations ("VINTREL", "VINTREL", vst2, settingsFile);
    const auto formats = locations.getFormats();
    ASSERT_EQ (formats.size(), 3);

    for (const auto& f : formats)
    {
        EXPECT_TRUE (f.exists) << f.format;
        EXPECT_EQ (f.version, "5.4.0") << f.format;
        juce::MemoryBlock head;
        f.path.loadFileAsData (head);
        EXPECT_TRUE (head.getSize() > 2 && head[0] == 'M' && head[1] == 'Z') << f.format;
    }

    EXPECT_TRUE (pumpUntil ([&] { return pm.getProduct (flagship).status == product::installed; }, 10000))
        << "status " << pm.getProduct (flagship).status.load();
    EXPECT_FALSE (installerFile().exists()) << "the installer stays behind in the temporary folder";
}

// The installer posts the check after the install as it leaves its pool. A sweep of the automatic
// updates that runs in between still finds the plug-in outdated: it waits for that check instead of
// downloading the plug-in again beside it.
TEST_F (EarlyPluginInstallTest, ASweepBetweenAnInstallAndItsCheckWaitsForTheCheck)
{
    auto& pm = *manager;
    const auto access = testAccess (pm);
    ASSERT_TRUE (pumpUntil ([&] { return access.isSettled(); }, 60000)) << "the load's own work";

    constexpr int plugin = earlyPlugin;
    pm.getProduct (plugin).status = product::outdated;    // an update of the plug-in
    ASSERT_TRUE (pm.queueDownload (plugin, false));
    ASSERT_TRUE (pumpUntil ([&] { return pm.getQueueSize() == 0 && access.jobs().download.getNumJobs() == 0; }, 60000));

    // No posted call runs here meanwhile: the installer's check stays in the queue behind it.
    const auto end = juce::Time::getMillisecondCounter() + 60000;

    while (access.jobs().installer.getNumJobs() > 0 && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);

    ASSERT_EQ (access.jobs().installer.getNumJobs(), 0);
    ASSERT_EQ (pm.getProduct (plugin).status.load(), product::outdated) << "checked already";

    const LogMark mark;
    access.autoUpdateInstalled();
    EXPECT_EQ (mark.count ("Auto updating: "), 0) << "queued again beside its own install's check";
    EXPECT_EQ (pm.getQueueSize(), 0);

    // The check runs, and the sweep that comes back behind it finds nothing to update.
    ASSERT_TRUE (pumpUntil ([&] { return access.isSettled(); }, 60000));
    EXPECT_EQ (pm.getProduct (plugin).status.load(), product::installed);
    EXPECT_EQ (mark.count ("Auto updating: "), 0);
    EXPECT_EQ (mark.count ("TORVANE: Download Attempt"), 0);
    EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString (" | ");
}

// Every way an installer can fail is a failure; the product is verified deeply and the pool is free.
TEST_F (InstallerFailureTest, EveryFailingInstallerFailsAndFreesThePool)
{
    struct Row
    {
        const char* name;
        int exitCode;
        const char* behaviour;
        const char* logged;
    };

    const Row rows[] = {
        { "exit 1", 1, "", "(exit code 1)" },
        { "killed by a signal", 0, "signal", "(ended by signal 9)" },
        { "hangs", 0, "hang", "(timed out and was ended)" },
        { "floods its output, then exit 1", 1, "flood", "(exit code 1)" },
    };

    auto& pm = *manager;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        auto fixture = fixtureWithInstaller ("default.json", [&] (juce::DynamicObject& installer)
        {
            installer.setProperty ("exitCode", row.exitCode);
            installer.setProperty ("behaviour", row.behaviour);
        });
        ASSERT_TRUE (service.control ("PUT", "/fixture", juce::JSON::parse ("{\"fixture\":" + juce::JSON::toString (fixture) + "}")).isObject());

        // Each row starts without the plug-ins, so that its installer is needed.
        vst2.deleteRecursively();
        vst2.createDirectory();
        home().getChildFile (".vst3").deleteRecursively();
        home().getChildFile (".aax").deleteRecursively();
        installerLog().deleteFile();
        actions.clear();
        recorder.calls.clear();
        release = false;
        const LogMark mark;

        // Only the hanging installer meets the short time-out; the others may take long on a loaded machine.
        testAccess (pm).hooks().installerTimeoutMs = juce::String (row.behaviour) == "hang" ? 1500 : 120000;

        // The general pool is held, so the deep verification that a failure queues is seen waiting.
        testAccess (pm).jobs().add (testAccess (pm).jobs().general, new BlockingJob (release));
        setNotInstalled ({ flagship });
        pm.getProduct (240100).status = product::installed;
        ASSERT_TRUE (pm.queueDownload (flagship, false));

        ASSERT_TRUE (pumpUntil ([&] { return errors().contains ("VINTREL 5.4.0 failed to install."); }, 60000))
            << errors().joinIntoString (" | ");
        EXPECT_TRUE (pm.isQueuedForVerify (flagship)) << "no deep verification after the failure";
        EXPECT_TRUE (actions.contains ("install:start:VINTREL 5.4.0"));
        EXPECT_TRUE (actions.contains ("install:finished"));
        EXPECT_EQ (mark.count ("VINTREL 5.4.0: the installer failed " + juce::String (row.logged)), 1)
            << mark.linesSince().joinIntoString ("\n");
        EXPECT_TRUE (installerLog().existsAsFile()) << "the installer did not run";

        release = true;
        ASSERT_TRUE (waitForInstall());
        EXPECT_EQ (testAccess (pm).jobs().installer.getNumJobs(), 0);
        EXPECT_FALSE (installerFile().exists()) << "a failed installer stays in the temporary folder";
        EXPECT_FALSE (familySettingsFile ("VINTREL").existsAsFile() && readJson (familySettingsFile ("VINTREL")).hasProperty ("version"))
            << "a failed install was recorded";
    }
}

// No VST2 folder: nothing to pass as /DIR=, so nothing runs.
TEST_F (InstallerTest, AnEmptyVst2FolderRefusesTheInstall)
{
    manager->setVst2Folder ({}, false);
    const LogMark mark;
    installFlagship();

    EXPECT_TRUE (errors().contains ("VINTREL 5.4.0 failed to install."));
    EXPECT_EQ (mark.count ("VINTREL 5.4.0: not installed, no VST2 folder is set"), 1);
    EXPECT_FALSE (actions.contains ("install:start:VINTREL 5.4.0"));
    EXPECT_FALSE (installerLog().exists()) << "the installer ran";
}

// Stopping the installer pool ends the wait at once and leaves the installer to finish on its own.
TEST_F (InstallerTest, AStopLeavesTheInstallerRunningAndSaysSo)
{
    auto fixture = fixtureWithInstaller ("default.json", [] (juce::DynamicObject& installer) { installer.setProperty ("behaviour", "hang"); });
    ASSERT_TRUE (service.control ("PUT", "/fixture", juce::JSON::parse ("{\"fixture\":" + juce::JSON::toString (fixture) + "}")).isObject());

    auto& pm = *manager;
    const LogMark mark;
    setNotInstalled ({ flagship });
    pm.getProduct (240100).status = product::installed;
    ASSERT_TRUE (pm.queueDownload (flagship, false));
    ASSERT_TRUE (pumpUntil ([&] { return installerLog().existsAsFile(); }, 60000)) << "the installer never ran";

    EXPECT_TRUE (testAccess (pm).jobs().installer.removeAllJobs (true, 5000));

    juce::String line;

    for (const auto& l : mark.linesSince())
        if (l.contains ("left running"))
            line = l;

    ASSERT_TRUE (line.isNotEmpty()) << mark.linesSince().joinIntoString ("\n");
    const auto pid = (pid_t) line.fromLastOccurrenceOf ("(process ", false, false).getIntValue();
    ASSERT_GT (pid, 0);
    EXPECT_EQ (::kill (pid, 0), 0) << "the installer was ended";
    EXPECT_TRUE (installerFile().existsAsFile()) << "a running installer's file was removed";
    EXPECT_FALSE (errors().contains ("VINTREL 5.4.0 failed to install."));

    // The test started it; it ends it.
    ::kill (-pid, SIGKILL);
    ::kill (pid, SIGKILL);
}

//==============================================================================
// A second process answers for the family: the install is refused before anything runs.
TEST_F (InstallerTest, ARunningPluginRefusesTheInstallBeforeAnythingRuns)
{
    const auto shared = home().getChildFile ("shared-signals");
    shared.createDirectory();
    ::chmod (shared.getFullPathName().toRawUTF8(), 01777);
    Tavro::platform::testing::setBroadcastFolderForTesting (shared);

    tavrotest::FakePlugin plugin ("VINTREL", shared, home().getChildFile ("plugin.txt"));
    ASSERT_TRUE (plugin.waitUntilReady()) << "the fake plug-in did not start";

    installFlagship();

    EXPECT_TRUE (errors().contains ("VINTREL 5.4.0 is currently running. Please exit your DAW before installing."))
        << errors().joinIntoString (" | ");
    EXPECT_FALSE (actions.contains ("install:start:VINTREL 5.4.0"));
    EXPECT_FALSE (installerLog().exists()) << "the installer ran";
    EXPECT_FALSE (vst2.getChildFile ("Vintrel.dll").exists());
    EXPECT_NE (manager->getProduct (flagship).status.load(), product::installed);

    plugin.stop();
    Tavro::platform::testing::setBroadcastFolderForTesting (juce::File (tavrotest::signalFolder()));
}
