#pragma once

// Shared by the product manager's tests: a message loop, a clean set of folders per test, fake drives,
// a listener that records every callback and a way to read what was logged.

#include <products/ProductManager.h>

#include <core/Constants.h>
#include <core/Logging.h>
#include <core/Utilities.h>
#include <core/platform/Drives.h>
#include <core/platform/Folders.h>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

#include "support/MessageLoop.h"
#include "support/TestEnvironment.h"
#include "support/TestService.h"
#include "support/ManagerWaits.h"

namespace producttest
{
using tavrotest::drainPostedCalls;
using tavrotest::pumpUntil;

inline void writeText (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (text));
}

inline juce::File home()
{
    return juce::File (juce::String (tavrotest::homeFolder()));
}

inline juce::File fixtureFile (const char* name)
{
    return juce::File (TAVRO_SOURCE_DIR).getChildFile ("tests/products/fixtures").getChildFile (name);
}

// Every callback as one line, in order: "familyUpdated VINTREL", "productsUpdated", "stateUpdate 5" ...
struct RecordingListener : public ProductManager::Listener
{
    void familyUpdated (const juce::String& family) override   { calls.add ("familyUpdated " + family); }
    void foldersChanged() override                             { calls.add ("foldersChanged"); }
    void productsUpdated() override                            { calls.add ("productsUpdated"); }
    void stateUpdate (int id) override                         { calls.add ("stateUpdate " + juce::String (id)); }
    void fileListUpdated (int id) override                     { calls.add ("fileListUpdated " + juce::String (id)); }
    void progressUpdate (int id) override                      { calls.add ("progressUpdate " + juce::String (id)); }
    void queueSizeChanged (int count) override                 { calls.add ("queueSizeChanged " + juce::String (count)); }
    void errorOccurred (const juce::String& message) override  { calls.add ("errorOccurred " + message); }
    void taskStateChanged (Task task, State state, float fraction) override
    {
        calls.add ("taskStateChanged " + juce::String ((int) task) + " " + juce::String ((int) state) + " " + juce::String (fraction));
    }

    juce::StringArray matching (const juce::String& prefix) const
    {
        juce::StringArray found;

        for (const auto& call : calls)
            if (call.startsWith (prefix))
                found.add (call);

        return found;
    }

    juce::StringArray calls;
};

// Log lines written since the mark.
struct LogMark
{
    LogMark() : start (Tavro::Logging::getInstance()->getEntries().size()) {}

    juce::StringArray linesSince() const
    {
        juce::StringArray lines;
        const auto entries = Tavro::Logging::getInstance()->getEntries();

        for (int i = start; i < entries.size(); ++i)
            lines.add (entries[i].text);

        return lines;
    }

    int count (const juce::String& prefix) const
    {
        int n = 0;

        for (const auto& line : linesSince())
            if (line.startsWith (prefix))
                ++n;

        return n;
    }

    int start;
};

// The date the listed files written by writeListedFile carry.
constexpr juce::int64 listedFileTime = 1'700'000'000'000LL;

// Writes a file of that size with the listed date; its list entry.
inline product::Filesystem::File writeListedFile (const juce::File& file, const juce::String& stored, int size)
{
    juce::MemoryBlock content ((size_t) size);

    for (int i = 0; i < size; ++i)
        static_cast<uint8_t*> (content.getData())[i] = (uint8_t) (i * 37 + 11);

    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (file.replaceWithData (content.getData(), content.getSize()));
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { (time_t) (listedFileTime / 1000), 0 } };
    EXPECT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);

    product::Filesystem::File entry;
    entry.path = stored.toStdString();
    entry.size = size;
    entry.crc32c = crc32cExtend (0, content.getData(), content.getSize());
    entry.mtime = listedFileTime;
    return entry;
}

// A clean home for every test: no data folder, no family settings, no legacy value; two fixed drives
// (C: 20 GB free, D: 200 GB free) and a removable stick with the most space, which never qualifies.
class ManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (auto folder : { juce::File (dataFolder.get()), Tavro::platform::documentsFolder().getChildFile ("Tavro"),
                             Tavro::platform::userApplicationDataFolder().getChildFile ("Tavro/registry.json"),
                             home().getChildFile ("drives"), home().getChildFile ("User") })
            folder.deleteRecursively();

        juce::File (dataFolder.get()).createDirectory();
        session = std::make_unique<Tavro::ServerLogin> (juce::File (dataFolder.get()), "pellar", sessionBaseUrl());
        driveC = home().getChildFile ("drives/C");
        driveD = home().getChildFile ("drives/D");
        stick = home().getChildFile ("drives/USB");

        for (auto& drive : { driveC, driveD, stick })
            drive.createDirectory();

        setDrives ({ { driveC, 20'000'000'000LL, false }, { driveD, 200'000'000'000LL, false }, { stick, 900'000'000'000LL, true } });
    }

    void TearDown() override
    {
        manager.reset();
        session.reset();
        Tavro::platform::testing::setDrivesForTesting (std::nullopt);
    }

    // Where the session signs in; tests against the emulator name the tenant's address.
    virtual juce::String sessionBaseUrl() const { return "https://127.0.0.1:9"; }

    struct FakeDrive
    {
        juce::File root;
        juce::int64 freeBytes;
        bool removable;
    };

    static void setDrives (std::vector<FakeDrive> drives)
    {
        std::vector<Tavro::platform::Drive> list;
        juce::uint64 id = 100;

        for (const auto& d : drives)
        {
            Tavro::platform::Drive drive;
            drive.root = d.root;
            drive.label = d.root.getFileName();
            drive.id = id++;
            drive.totalBytes = d.freeBytes * 2;
            drive.freeBytes = d.freeBytes;
            drive.removable = d.removable;
            list.push_back (drive);
        }

        Tavro::platform::testing::setDrivesForTesting (list);
    }

    ProductManager& makeManager()
    {
        manager.reset();
        recorder.calls.clear();
        manager = std::make_unique<ProductManager> (*session, settings);
        manager->addListener (&recorder);
        return *manager;
    }

    void destroyManager()
    {
        manager.reset();
    }

    // Signs the session in to the tenant's demo account (a test against the emulator names the tenant's
    // address in sessionBaseUrl) and waits for the answer.
    ::testing::AssertionResult signInTo (const tavrotest::TestService& service)
    {
        bool done = false;
        Tavro::DownloadManager::DownloadResult result;
        session->loginWithCredentials (service.email(), service.password(), [&] (Tavro::DownloadManager::DownloadResult r)
        {
            result = std::move (r);
            done = true;
        });

        if (! pumpUntil ([&] { return done; }))
            return ::testing::AssertionFailure() << "no sign-in answer";
        if (! result.ok)
            return ::testing::AssertionFailure() << result.error;
        if (! session->getErrorText().empty())
            return ::testing::AssertionFailure() << session->getErrorText();
        return ::testing::AssertionSuccess();
    }

    static Tavro::DownloadManager::DownloadResult answer (const juce::String& body, bool ok = true)
    {
        Tavro::DownloadManager::DownloadResult result;
        result.ok = ok;
        result.httpCode = ok ? 200 : 503;
        result.data.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
        return result;
    }

    // Hands the answer over and waits for its handling to end: the library folders are made on the
    // disk worker, and the answer's last steps follow on the message thread.
    void loadCatalogue (const juce::String& body)
    {
        testAccess (*manager).parseCatalogue (answer (body));
        ASSERT_TRUE (waitForCatalogueAnswers (*manager)) << "the catalogue answer was not finished";
    }

    static bool waitForCatalogueAnswers (ProductManager& pm)
    {
        return pumpUntil ([&pm] { return ! testAccess (pm).jobs().isHoldingBack(); });
    }

    void loadFixtureCatalogue()
    {
        loadCatalogue (fixtureFile ("catalogue_two_families.json").loadFileAsString());
    }

    // A fresh manager with the fixture's two families, once the first runs and the flagship's clean-up the
    // load queues have ended, so that a test looks at a settled tree. Automatic updates are off: their
    // sweep after a load creates missing libraries too (elevated where it must), which is not the work
    // under test.
    ProductManager& loadFamilies()
    {
        auto& pm = makeManager();
        pm.setAutoUpdate (false);
        loadFixtureCatalogue();
        drainPostedCalls();
        pumpUntil ([&pm] { return testAccess (pm).jobs().general.getNumJobs() == 0; }, 30000);
        drainPostedCalls();
        return pm;
    }

    // An installed expansion of the family listing these files.
    static product::Instance& addListed (ProductManager& pm, int id, const std::string& family, std::vector<product::Filesystem::File> files)
    {
        auto& added = testAccess (pm).addExpansion (id, "Product_" + juce::String (id), family);
        auto list = std::make_shared<product::FileList>();
        juce::int64 total = 0;

        for (auto& f : files)
        {
            total += f.size;
            list->push_back (f);
        }

        added.setFiles (list);
        added.totalLength = total;
        added.status = product::installed;
        return added;
    }

    // Sets the folder and waits for its check and the work that follows it.
    static void useLibrary (ProductManager& pm, const juce::String& family, const juce::File& folder)
    {
        pm.setLibraryFolder (family, folder, false);
        ASSERT_TRUE (pumpUntil ([&pm] { return testAccess (pm).librariesAnswered() && testAccess (pm).jobs().general.getNumJobs() == 0; }, 30000));
        ASSERT_TRUE (drainPostedCalls());
    }

    static juce::File familySettingsFile (const juce::String& family)
    {
        return Tavro::platform::documentsFolder().getChildFile ("Tavro").getChildFile (family.toLowerCase()).getChildFile ("settings.json");
    }

    static juce::var readJson (const juce::File& file)
    {
        return juce::JSON::parse (file.loadFileAsString());
    }

    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<Tavro::ServerLogin> session;
    Tavro::JsonFile settings;
    RecordingListener recorder;
    std::unique_ptr<ProductManager> manager;
    juce::File driveC, driveD, stick;
};
} // namespace producttest
