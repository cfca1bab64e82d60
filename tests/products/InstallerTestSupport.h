#pragma once

// Shared by the installer and uninstall tests: a signed-in manager against an emulator tenant whose
// installers really run (scripts that write PE plug-in stubs), with a VST2 folder set.

#include "DownloadTestSupport.h"

#include <products/InstallerJobs.h>

#include <core/platform/Folders.h>

#include <atomic>
#include <functional>

#include "support/ProductManagerTestAccess.h"

namespace producttest
{
constexpr int flagship = 230447;

inline juce::var fixtureWithInstaller (const char* name, std::function<void (juce::DynamicObject&)> change)
{
    auto fixture = downloadsFixture (name);

    for (auto& family : *fixture["families"].getArray())
        for (auto& product : *family["products"].getArray())
            if ((int) product["id"] == flagship && change != nullptr)
                change (*product["installer"].getDynamicObject());

    return fixture;
}

// A job that holds its pool until released, so that what queues behind it can be seen waiting.
struct BlockingJob : public juce::ThreadPoolJob
{
    explicit BlockingJob (std::atomic<bool>& releaseFlag) : juce::ThreadPoolJob ("BlockingJob"), release (releaseFlag) {}

    JobStatus runJob() override
    {
        while (! release && ! shouldExit())
            juce::Thread::sleep (5);

        return jobHasFinished;
    }

    std::atomic<bool>& release;
};

class InstallerTest : public DownloadServiceTest
{
protected:
    explicit InstallerTest (juce::var fixture = downloadsFixture()) : DownloadServiceTest (std::move (fixture)) {}

    void SetUp() override
    {
        Tavro::platform::clearTemporaryFolder();
        DownloadServiceTest::SetUp();

        if (manager == nullptr)
            return;

        testAccess (*manager).hooks().installerHandedOn = nullptr; // installers really run here
        vst2 = home().getChildFile ("VST Plugins");
        vst2.createDirectory();
        manager->setVst2Folder (vst2, false);
        drainPostedCalls();
    }

    void TearDown() override
    {
        if (manager != nullptr)
        {
            release = true;
            pumpUntil ([&] { return testAccess (*manager).jobs().installer.getNumJobs() == 0 && testAccess (*manager).jobs().general.getNumJobs() == 0; }, 30000);
        }

        DownloadServiceTest::TearDown();
    }

    // Until the downloads, the installer (which ends with its action string, or with an error when it
    // refuses to run) and the verifications after it have all ended.
    bool waitForInstall (int timeoutMs = 60000)
    {
        return pumpUntil ([&]
        {
            return manager->getQueueSize() == 0 && testAccess (*manager).jobs().download.getNumJobs() == 0
                   && testAccess (*manager).jobs().installer.getNumJobs() == 0 && testAccess (*manager).jobs().general.getNumJobs() == 0
                   && (actions.contains ("install:finished") || ! recorder.matching ("errorOccurred ").isEmpty());
        }, timeoutMs) && waitUntilJobsSettle (*manager);
    }

    juce::File installerFile (int id = flagship) const
    {
        for (const auto& e : expectedFiles (id))
            if (e.installer)
                return e.file;

        return {};
    }

    juce::File installerLog (int id = flagship) const
    {
        return installerFile (id).getSiblingFile (installerFile (id).getFileName() + ".log");
    }

    juce::StringArray errors() const
    {
        juce::StringArray found;

        for (const auto& call : recorder.matching ("errorOccurred "))
            found.add (call.fromFirstOccurrenceOf ("errorOccurred ", false, false));

        return found;
    }

    void installFlagship()
    {
        setNotInstalled ({ flagship });
        manager->getProduct (240100).status = product::installed; // only the flagship itself
        ASSERT_TRUE (manager->queueDownload (flagship, false));
        ASSERT_TRUE (waitForInstall());
    }

    juce::File vst2;
    std::atomic<bool> release { false };
};
} // namespace producttest
