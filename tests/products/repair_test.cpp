// Repairs against the content-service emulator: what a deep check finds wrong is fetched again whatever
// the file's size and date (with the automatic updates on or off, and across a restart), exactly those
// files go over the wire, and a service that keeps sending wrong bytes ends in a failed download.

#include "DownloadTestSupport.h"

#include <core/SafeFiles.h>
#include <products/LastKnownStateFile.h>

#include "support/ProductManagerTestAccess.h"

#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace producttest;

namespace
{
constexpr int productId = 240100;   // four samples, no requirement, no installer

enum class Damage
{
    content,    // one byte in the middle, size and modification time kept
    size,       // one byte more
    date        // an hour later, content kept
};

void damage (const juce::File& file, Damage kind)
{
    const auto path = file.getFullPathName().toRawUTF8();
    struct stat before;
    ASSERT_EQ (::stat (path, &before), 0);

    if (kind == Damage::date)
    {
        const struct timespec times[2] = { { 0, UTIME_OMIT }, { before.st_mtim.tv_sec + 3600, 0 } };
        ASSERT_EQ (::utimensat (AT_FDCWD, path, times, 0), 0);
        return;
    }

    // As a user would with dd and touch -r.
    const int fd = ::open (path, O_RDWR | O_CLOEXEC);
    ASSERT_GE (fd, 0);
    const auto offset = kind == Damage::content ? (off_t) (before.st_size / 2) : (off_t) before.st_size;
    char byte = 0;
    ASSERT_EQ (::pread (fd, &byte, 1, offset), kind == Damage::content ? 1 : 0);
    byte = (char) (byte ^ 0x58);
    ASSERT_EQ (::pwrite (fd, &byte, 1, offset), 1);

    if (kind == Damage::content)
    {
        const struct timespec times[2] = { before.st_atim, before.st_mtim };
        ASSERT_EQ (::futimens (fd, times), 0);
    }

    ::close (fd);
}

const char* describe (Damage kind)
{
    return kind == Damage::content ? "content" : kind == Damage::size ? "size" : "date";
}

class RepairTest : public DownloadServiceTest
{
protected:
    void SetUp() override
    {
        DownloadServiceTest::SetUp();

        if (HasFatalFailure())
            return;

        setNotInstalled ({ productId });
        ASSERT_TRUE (manager->queueDownload (productId, false));
        ASSERT_TRUE (waitUntilIdle());
        ASSERT_EQ ((int) manager->getProduct (productId).status, (int) product::installed);
        files = expectedFiles (productId);
        ASSERT_GE (files.size(), 2u);
    }

    void forgetWhatHappened()
    {
        ASSERT_TRUE (service.clearFaults());
        ASSERT_TRUE (service.clearLog());
        actions.clear();
        toasts.clear();
    }

    // The user's Verify: a deep check that queues repairs when the automatic updates are on; until its
    // queue entry is gone and any repair it queued has ended.
    void verifyDeeply()
    {
        manager->verifyProduct (productId, true, true);
        ASSERT_TRUE (waitUntilIdle());
        ASSERT_TRUE (pumpUntil ([&] { return testAccess (*manager).jobs().general.getNumJobs() == 0; }));
        ASSERT_TRUE (drainPostedCalls());
    }

    // A fresh manager on the same home, as a start after a quit: the catalogue, what the views ask for
    // the product (its cached file list and a shallow check), and with the automatic updates on the
    // repair the start queues.
    void restart (bool autoUpdate)
    {
        // Every load writes the automatic download into the library again, as a new file: the start is
        // settled once that is in place, so that its temporary is never taken for one a repair left.
        const auto background = library.getChildFile ("Skins/Default/background.png");
        const auto inodeOf = [background]
        {
            struct stat st {};
            return ::stat (background.getFullPathName().toRawUTF8(), &st) == 0 ? st.st_ino : (ino_t) 0;
        };
        const auto before = inodeOf();

        auto& pm = makeManager();
        pm.setUserFolder (home().getChildFile ("User"), false);
        pm.setAutoUpdate (autoUpdate);
        testAccess (pm).hooks().presentToast = [this] (const juce::String& a, const juce::String& t, const juce::String& x) { toasts.push_back ({ a, t, x }); };
        testAccess (pm).hooks().installerHandedOn = [this] (const juce::String& path, int id) { handedOn.emplace_back (path, id); };
        pm.addActionListener (&actionRecorder);
        refreshAndWait();
        ASSERT_TRUE (waitForCatalogueAnswers (pm));
        ASSERT_TRUE (pumpUntil ([&] { const auto now = inodeOf(); return now != 0 && now != before; })) << "no automatic download";

        if (auto record = pm.findProduct (productId))
            pm.loadCachedFileList (*record);

        pm.verifyProduct (productId, false, false);
        ASSERT_TRUE (pumpUntil ([&] { return testAccess (pm).jobs().general.getNumJobs() == 0; }));
        ASSERT_TRUE (drainPostedCalls());

        if (autoUpdate)
            ASSERT_TRUE (pumpUntil ([&] { return actions.contains ("flash:finished:" + juce::String (productId))
                                                 || actions.contains ("flash:failed:" + juce::String (productId)); }, 60000))
                << "the start queued no repair";

        ASSERT_TRUE (waitUntilIdle());
    }

    // CRC-32C of every content request, in order.
    std::vector<uint32_t> fetched() const
    {
        std::vector<uint32_t> crcs;

        for (const auto& entry : service.requests ("content"))
        {
            juce::StringArray parts;
            parts.addTokens (entry["path"].toString(), "/", {});
            parts.removeEmptyStrings();

            // "files", the product, the CRC, the name.
            if (parts.size() >= 3 && parts[0] == "files" && parts[1] == juce::String (productId))
                crcs.push_back ((uint32_t) parts[2].getLargeIntValue());
            else
                ADD_FAILURE() << "content request of another product: " << entry["path"].toString();
        }

        std::sort (crcs.begin(), crcs.end());
        return crcs;
    }

    std::vector<uint32_t> crcsOf (const std::vector<size_t>& indexes) const
    {
        std::vector<uint32_t> crcs;

        for (const auto i : indexes)
            crcs.push_back (files[i].crc);

        std::sort (crcs.begin(), crcs.end());
        return crcs;
    }

    void expectEveryFileRight()
    {
        for (const auto& e : files)
        {
            EXPECT_EQ (e.file.getSize(), e.size) << e.file.getFullPathName();
            EXPECT_EQ (crcOfFile (e.file), e.crc) << e.file.getFullPathName();
        }

        EXPECT_EQ (temporariesBelow (library), juce::StringArray());
    }

    bool logged (const LogMark& mark, const juce::String& text) const
    {
        for (const auto& line : mark.linesSince())
            if (line.contains (text))
                return true;

        return false;
    }

    std::vector<ExpectedFile> files;
};
} // namespace

//==============================================================================
// A deep check's finding is fetched whatever the file's size and date: with the automatic updates on
// (the check queues the repair), off (the user's UPDATE later), and after a restart in between. A
// file whose content was right (only its date changed) is set right by the check and fetched by none.
TEST_F (RepairTest, WhatADeepCheckFoundWrongIsFetchedAndNothingElse)
{
    struct Row
    {
        std::map<size_t, Damage> damaged;   // file index -> what was done to it
        bool autoUpdate;
        bool restartBetween;
    };

    const Row rows[] = {
        { { { 1, Damage::content } }, true, false },
        { { { 1, Damage::content } }, false, false },
        { { { 2, Damage::size } }, true, false },
        { { { 2, Damage::size } }, false, false },
        { { { 0, Damage::date } }, true, false },
        { { { 0, Damage::date } }, false, false },
        { { { 0, Damage::content }, { 3, Damage::content } }, true, false },
        { { { 0, Damage::content }, { 3, Damage::content } }, false, false },
        { { { 1, Damage::content } }, true, true },
        { { { 1, Damage::content } }, false, true },
        { { { 2, Damage::content }, { 3, Damage::size } }, false, true },
    };

    for (const auto& row : rows)
    {
        juce::String what;
        std::vector<size_t> broken;

        for (const auto& [index, kind] : row.damaged)
        {
            what << describe (kind) << " of file " << (int) index << ", ";

            if (kind != Damage::date)
                broken.push_back (index);
        }

        what << (row.autoUpdate ? "automatic updates on" : "automatic updates off") << (row.restartBetween ? ", a restart between" : "");
        SCOPED_TRACE (what);

        forgetWhatHappened();
        manager->setAutoUpdate (row.autoUpdate);

        for (const auto& [index, kind] : row.damaged)
            ASSERT_NO_FATAL_FAILURE (damage (files[index].file, kind));

        const LogMark mark;
        ASSERT_NO_FATAL_FAILURE (verifyDeeply());

        if (row.restartBetween)
        {
            ASSERT_NO_FATAL_FAILURE (restart (row.autoUpdate));
        }
        else if (! row.autoUpdate)
        {
            EXPECT_TRUE (fetched().empty()) << "nothing is fetched with the automatic updates off";
            EXPECT_EQ ((int) manager->getProduct (productId).status, broken.empty() ? (int) product::installed : (int) product::outdated);
        }

        if (! row.autoUpdate)
        {
            // The user's UPDATE, when there is anything to update.
            EXPECT_EQ (manager->queueDownload (productId, false), ! broken.empty());
            ASSERT_TRUE (waitUntilIdle());
        }

        expectEveryFileRight();
        EXPECT_EQ (fetched(), crcsOf (broken)) << "exactly the broken files, each once";
        EXPECT_EQ ((int) manager->getProduct (productId).status, (int) product::installed);
        EXPECT_EQ (actions.contains ("flash:finished:" + juce::String (productId)), ! broken.empty());
        EXPECT_FALSE (actions.contains ("flash:failed:" + juce::String (productId)));

        if (! broken.empty())
            EXPECT_TRUE (logged (mark, "Download completed successfully"));

        // Nothing of the finding is left to fetch again.
        service.clearLog();
        manager->verifyProduct (productId, false, false);
        ASSERT_TRUE (pumpUntil ([&] { return testAccess (*manager).jobs().general.getNumJobs() == 0; }));
        ASSERT_TRUE (drainPostedCalls());
        EXPECT_EQ ((int) manager->getProduct (productId).status, (int) product::installed);
        EXPECT_TRUE (manager->getProduct (productId).getFilesFoundWrong().empty());
    }
}

// A service that sends the wrong bytes again and again: the download fails, the file keeps what it had,
// the product stays outdated, and the finding stays until a download that succeeds.
TEST_F (RepairTest, WrongBytesAgainEndAsAFailedDownloadNeverAsCompleted)
{
    auto& pm = *manager;
    const auto name = pm.getProduct (productId).info.displayName;
    forgetWhatHappened();
    pm.setAutoUpdate (true);

    const auto& target = files[1];
    ASSERT_NO_FATAL_FAILURE (damage (target.file, Damage::content));
    const auto damagedCrc = crcOfFile (target.file);
    ASSERT_NE (damagedCrc, target.crc);
    ASSERT_GT (service.addFault (R"({"route":"content","corrupt":true})"), 0);

    const LogMark mark;
    ASSERT_NO_FATAL_FAILURE (verifyDeeply());

    EXPECT_TRUE (actions.contains ("flash:failed:" + juce::String (productId)));
    EXPECT_FALSE (actions.contains ("flash:finished:" + juce::String (productId)));
    EXPECT_TRUE (toasts.empty());
    EXPECT_FALSE (logged (mark, "Download completed successfully"));
    EXPECT_TRUE (logged (mark, "wrong crc: "));
    EXPECT_TRUE (recorder.calls.contains ("errorOccurred Failed to download \"" + name + "\".")) << recorder.calls.joinIntoString (" | ");
    EXPECT_EQ ((int) pm.getProduct (productId).status, (int) product::outdated);
    EXPECT_EQ (crcOfFile (target.file), damagedCrc) << "no wrong bytes were put in place";
    EXPECT_EQ (temporariesBelow (library), juce::StringArray());

    const auto requests = fetched();
    ASSERT_FALSE (requests.empty());
    EXPECT_EQ (std::count (requests.begin(), requests.end(), target.crc), (long) requests.size()) << "only the broken file";

    // The finding outlives the failure: once the service sends the right bytes, the file is fetched.
    forgetWhatHappened();
    ASSERT_TRUE (pm.queueDownload (productId, false));
    ASSERT_TRUE (waitUntilIdle());
    expectEveryFileRight();
    EXPECT_EQ (fetched(), crcsOf ({ 1 }));
    EXPECT_EQ ((int) pm.getProduct (productId).status, (int) product::installed);
}

// A deep check that finds the file right again (the user put the original back) ends the finding:
// nothing is fetched.
TEST_F (RepairTest, ALaterDeepCheckThatFindsTheFileRightEndsTheFinding)
{
    auto& pm = *manager;
    forgetWhatHappened();
    pm.setAutoUpdate (false);

    const auto& target = files[2];
    ASSERT_NO_FATAL_FAILURE (damage (target.file, Damage::content));
    ASSERT_NO_FATAL_FAILURE (verifyDeeply());
    EXPECT_EQ ((int) pm.getProduct (productId).status, (int) product::outdated);

    // A shallow check still knows.
    pm.verifyProduct (productId, false, false);
    ASSERT_TRUE (pumpUntil ([&] { return testAccess (pm).jobs().general.getNumJobs() == 0; }));
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_EQ ((int) pm.getProduct (productId).status, (int) product::outdated);

    // The same byte changed back: the original content, size and date.
    ASSERT_NO_FATAL_FAILURE (damage (target.file, Damage::content));
    ASSERT_EQ (crcOfFile (target.file), target.crc);
    ASSERT_NO_FATAL_FAILURE (verifyDeeply());
    EXPECT_EQ ((int) pm.getProduct (productId).status, (int) product::installed);
    EXPECT_FALSE (pm.queueDownload (productId, false));
    EXPECT_TRUE (fetched().empty());
    expectEveryFileRight();
}

// The finding reaches the disk with the status it leads to: every state file the disk holds on the way
// (what a kill at that moment would leave) that knows the finding shows the product outdated, and a
// start from the first of them with the automatic updates on repairs the file.
TEST_F (RepairTest, AFindingIsSavedWithItsStatusAndAStartFromThatSaveRepairs)
{
    forgetWhatHappened();
    manager->setAutoUpdate (false);
    ASSERT_NO_FATAL_FAILURE (damage (files[1].file, Damage::content));

    std::mutex lock;
    std::vector<std::string> saved;
    Tavro::testing::SafeFileHooks hooks;
    hooks.beforeCommitRename = [&] (const juce::File& temporary)
    {
        juce::MemoryBlock bytes;

        if (temporary.getFileName().contains ("lastKnownState") && temporary.loadFileAsData (bytes))
        {
            const std::lock_guard<std::mutex> guard (lock);
            saved.emplace_back ((const char*) bytes.getData(), bytes.getSize());
        }
    };
    Tavro::testing::setSafeFileHooksForTesting (hooks);
    ASSERT_NO_FATAL_FAILURE (verifyDeeply());
    Tavro::testing::setSafeFileHooksForTesting ({});
    ASSERT_EQ ((int) manager->getProduct (productId).status, (int) product::outdated);

    std::vector<std::string> knowing;
    {
        const std::lock_guard<std::mutex> guard (lock);

        for (const auto& text : saved)
        {
            const auto states = product::parseLastKnownStates (juce::String::fromUTF8 (text.data(), (int) text.size()));

            if (const auto state = states.find (productId); state != states.end() && ! state->second.brokenFiles.empty())
            {
                knowing.push_back (text);
                EXPECT_EQ (state->second.status, (int) product::outdated) << "a save holds the finding with the old status:\n" << text;
            }
        }
    }

    ASSERT_FALSE (knowing.empty()) << "the finding was not saved";

    // A kill right after that save, and a start with the automatic updates on.
    manager.reset();
    const auto stateFile = juce::File (dataFolder.get()).getChildFile ("lastKnownState.json");
    ASSERT_TRUE (stateFile.replaceWithData (knowing.front().data(), knowing.front().size()));
    ASSERT_NO_FATAL_FAILURE (restart (true));

    expectEveryFileRight();
    EXPECT_EQ (fetched(), crcsOf ({ 1 }));
    EXPECT_EQ ((int) manager->getProduct (productId).status, (int) product::installed);
}

//==============================================================================
TEST (LastKnownStates, BrokenFilesAreKeptAndOptional)
{
    std::vector<product::RememberedProduct> products (2);
    products[0].id = 240100;
    products[0].status = product::outdated;
    products[0].brokenFiles = { "$vintrel$/Samples/Factory/Wave 2.wav", "$vintrel$/Samples/Fäctory/Wave 3.wav" };
    products[1].id = 240101;
    products[1].status = product::installed;

    const auto text = product::formatLastKnownStates (products);
    EXPECT_EQ (text.indexOf ("brokenFiles"), text.lastIndexOf ("brokenFiles")) << "written only where there are any";

    const auto states = product::parseLastKnownStates (text);
    ASSERT_EQ (states.size(), 2u);
    EXPECT_EQ (states.at (240100).brokenFiles, products[0].brokenFiles);
    EXPECT_TRUE (states.at (240101).brokenFiles.empty());

    // A file of an older version has none; anything but texts in an array names no file.
    const auto older = product::parseLastKnownStates (R"([ { "id": 1, "status": 4 }, { "id": 2, "brokenFiles": "x" },
                                                          { "id": 3, "brokenFiles": [ 5, "", null, "$vintrel$/a.wav" ] } ])");
    ASSERT_EQ (older.size(), 3u);
    EXPECT_TRUE (older.at (1).brokenFiles.empty());
    EXPECT_TRUE (older.at (2).brokenFiles.empty());
    EXPECT_EQ (older.at (3).brokenFiles, std::set<std::string> { "$vintrel$/a.wav" });
}
