// The automatic updates over catalogue loads of one run ("Check for updates", signing in again): a
// product they brought up to date is not queued again at the next loads, while one still outdated is.

#include "DownloadTestSupport.h"

#include <core/JsonPointer.h>

#include "support/ProductManagerTestAccess.h"

using namespace producttest;

namespace
{
constexpr int basics = 228001;      // updates fine
constexpr int failingDeepHouse = 240101;   // its file list always fails, so it stays outdated

class AutoUpdateReloadTest : public DownloadServiceTest
{
protected:
    // A new run on this home: both families had their first run, and the last run remembered both
    // products as outdated.
    void restartRemembering (std::initializer_list<int> outdated)
    {
        destroyManager();

        for (const auto* family : { "VINTREL", "TORVANE" })
        {
            familySettingsFile (family).getParentDirectory().createDirectory();
            Tavro::JsonFile familySettings (familySettingsFile (family));
            jsonPointerSet (familySettings.data, "/deep_verified", true);
            ASSERT_TRUE (familySettings.save());
        }

        juce::Array<juce::var> states;

        for (const auto id : outdated)
        {
            auto* state = new juce::DynamicObject();
            state->setProperty ("id", id);
            state->setProperty ("status", (int) product::outdated);
            state->setProperty ("completion", 0.5);
            states.add (juce::var (state));
        }

        ASSERT_TRUE (juce::File (dataFolder.get()).getChildFile ("lastKnownState.json").replaceWithText (juce::JSON::toString (states)));

        auto& pm = makeManager();
        pm.setUserFolder (home().getChildFile ("User"), false);
        testAccess (pm).hooks().presentToast = [this] (const juce::String& a, const juce::String& t, const juce::String& x) { toasts.push_back ({ a, t, x }); };
        testAccess (pm).hooks().installerHandedOn = [this] (const juce::String& path, int id) { handedOn.emplace_back (path, id); };
        pm.addActionListener (&actionRecorder);
        refreshAndWait();
    }

    // A new catalogue load as the main component makes it: clear, stop, ask.
    void reload()
    {
        manager->clearProducts();
        manager->stopAll();
        refreshAndWait();
    }

    // The names the sweep of this load logged, once it has run (the failing product is always one)
    // and what it queued has ended.
    juce::StringArray sweep (const LogMark& mark)
    {
        const auto failing = manager->getProduct (failingDeepHouse).info.displayName;
        EXPECT_TRUE (pumpUntil ([&] { return mark.count ("Auto updating: " + failing) > 0; }, 30000)) << "no sweep";
        EXPECT_TRUE (pumpUntil ([&] { return manager->getQueueSize() == 0 && testAccess (*manager).jobs().download.getNumJobs() == 0
                                                 && testAccess (*manager).jobs().general.getNumJobs() == 0; }, 60000));
        drainPostedCalls();

        juce::StringArray names;

        for (const auto& line : mark.linesSince())
            if (line.startsWith ("Auto updating: "))
                names.add (line.fromFirstOccurrenceOf ("Auto updating: ", false, false));

        return names;
    }
};
} // namespace

TEST_F (AutoUpdateReloadTest, AProductBroughtUpToDateIsNotQueuedAgainAtTheNextLoads)
{
    ASSERT_GT (service.addFault (juce::String (R"({"route":"filelist","path":"/ID","status":500})").replace ("ID", juce::String (failingDeepHouse))), 0);

    const LogMark first;
    restartRemembering ({ basics, failingDeepHouse });
    auto& pm = *manager;
    const auto basicsName = pm.getProduct (basics).info.displayName;
    const auto failingName = pm.getProduct (failingDeepHouse).info.displayName;

    const auto firstSweep = sweep (first);
    EXPECT_TRUE (firstSweep.contains (basicsName)) << firstSweep.joinIntoString (" | ");
    EXPECT_EQ (pm.getProduct (basics).status.load(), product::installed);

    for (int load = 2; load <= 3; ++load)
    {
        SCOPED_TRACE ("load " + std::to_string (load));
        const LogMark mark;
        actions.clear();
        reload();

        EXPECT_EQ (sweep (mark), juce::StringArray (failingName)) << "only the product still outdated";
        EXPECT_FALSE (actions.contains ("flash:queued:" + juce::String (basics)));
        EXPECT_EQ (mark.count ("1 files queued for download"), 0) << "a phantom download";
        EXPECT_EQ (pm.getProduct (basics).status.load(), product::installed);
        EXPECT_EQ (pm.getProduct (failingDeepHouse).status.load(), product::outdated);
    }
}

// A download that ended may still have its installer to run, and its product reads outdated until the
// check after it: a sweep meanwhile waits for the installer, or a second download would race it.
TEST_F (AutoUpdateReloadTest, ASweepWaitsWhileAnInstallerIsStillToRun)
{
    ASSERT_GT (service.addFault (juce::String (R"({"route":"filelist","path":"/ID","status":500})").replace ("ID", juce::String (failingDeepHouse))), 0);

    const LogMark first;
    restartRemembering ({ failingDeepHouse });
    auto& pm = *manager;
    const auto failingName = pm.getProduct (failingDeepHouse).info.displayName;
    ASSERT_TRUE (sweep (first).contains (failingName));

    struct HeldInstaller : public juce::ThreadPoolJob
    {
        explicit HeldInstaller (std::atomic<bool>& r) : juce::ThreadPoolJob ("StartInstallerJob"), release (r) {}
        JobStatus runJob() override
        {
            while (! release.load() && ! shouldExit())
                juce::Thread::sleep (5);
            return jobHasFinished;
        }
        std::atomic<bool>& release;
    };

    std::atomic<bool> release { false };
    testAccess (pm).jobs().installer.addJob (new HeldInstaller (release), true);

    const LogMark mark;
    testAccess (pm).autoUpdateInstalled();
    // The sweep is put off and looks again on a timer (within half a second): every such look has come
    // and found the installer still to run, twice over, before this holds.
    for (int look = 0; look < 2; ++look)
    {
        ASSERT_TRUE (tavrotest::pumpUntilTimersHaveFired (500));
        EXPECT_EQ (mark.count ("Auto updating: " + failingName), 0) << "queued beside a pending installer";
    }

    release = true;
    EXPECT_TRUE (pumpUntil ([&] { return mark.count ("Auto updating: " + failingName) > 0; }, 30000)) << "the sweep came back";
    EXPECT_TRUE (pumpUntil ([&] { return manager->getQueueSize() == 0 && testAccess (*manager).jobs().download.getNumJobs() == 0; }, 60000));
}
