// Verification of a product's files on disk: the outcomes the job sets, the deep check's chunked read
// of a file over 2 GiB, the stale-sample clean-up and the order of automatic repairs.

#include "ProductTestSupport.h"

#include <core/Utilities.h>
#include <products/CrashPoints.h>
#include <products/QuitHook.h>

#include "core/fixtures/platform/TinyPe.h"

#include <atomic>
#include <cstring>
#include <tuple>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/Files.h"
#include "support/ProductManagerTestAccess.h"

using namespace producttest;

namespace
{
struct FileSpec
{
    juce::String path;          // stored path, "$vintrel$/..."
    juce::int64 size = 0;
    uint32_t crc = 0;
    juce::int64 mtime = 0;
};

// Deterministic content of a file of the fixture.
juce::MemoryBlock contentOf (const juce::String& name, int size)
{
    juce::MemoryBlock block ((size_t) size);
    auto* bytes = static_cast<uint8_t*> (block.getData());
    const auto seed = (uint32_t) name.hashCode();

    for (int i = 0; i < size; ++i)
        bytes[i] = (uint8_t) ((seed >> (i % 24)) + (uint32_t) i * 131u);

    return block;
}

// A fixed listed time well in the past, in ms since 1970.
constexpr juce::int64 listedTime = 1'700'000'000'000LL;

void setModificationMs (const juce::File& file, juce::int64 ms)
{
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { (time_t) (ms / 1000), (long) (ms % 1000) * 1000000 } };
    ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);
}

juce::int64 modificationMs (const juce::File& file)
{
    struct stat info;
    ::stat (file.getFullPathName().toRawUTF8(), &info);
    return (juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000;
}

void writePe (const juce::File& file, uint16_t major, uint16_t minor, uint16_t build)
{
    platformtest::TinyPeOptions o;
    o.version = { major, minor, build, 0 };
    const auto bytes = platformtest::makeTinyPe (o);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

class VerifyTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();

        for (auto folder : { home().getChildFile ("libs"), home().getChildFile ("outside"), Tavro::platform::vst3Folder(),
                             Tavro::platform::aaxFolder() })
            folder.deleteRecursively();

        makeManager();
        manager->setAutoUpdate (false);
        library = home().getChildFile ("libs/Vintrel library");
        ASSERT_TRUE (library.createDirectory());
        manager->setLibraryFolder ("VINTREL", library, false);
        // The folder's check answers first: a verification asked before it waits for the answer.
        ASSERT_TRUE (pumpUntil ([this] { return testAccess (*manager).librariesAnswered() && testAccess (*manager).jobs().general.getNumJobs() == 0; }))
            << "the new folder's check and first run";
    }

    void TearDown() override
    {
        ManagerTest::TearDown();
        Tavro::Logging::deleteInstance();
    }

public:

    juce::File onDisk (const juce::String& stored) const
    {
        return juce::File (testAccess (*manager).folders().expandPath (stored));
    }

    // Writes the file's content and listed date, and returns its list entry.
    FileSpec writeFile (const juce::String& stored, int size)
    {
        const auto file = onDisk (stored);
        file.getParentDirectory().createDirectory();
        const auto content = contentOf (stored, size);
        EXPECT_TRUE (file.replaceWithData (content.getData(), content.getSize()));
        setModificationMs (file, listedTime);
        return { stored, size, crc32cExtend (0, content.getData(), content.getSize()), listedTime };
    }

    product::Instance& addProduct (int id, const std::vector<FileSpec>& files, std::function<void (product::Instance&)> adjust = {})
    {
        product::Instance record;
        record.info.id = id;
        record.info.family = "VINTREL";
        record.info.category = "exp";
        record.info.displayName = "Product_" + juce::String (id);
        record.info.version = "1.0.0";

        auto list = std::make_shared<product::FileList>();
        juce::int64 total = 0;

        for (const auto& spec : files)
        {
            product::Filesystem::File f;
            f.path = spec.path.toStdString();
            f.size = spec.size;
            f.crc32c = spec.crc;
            f.mtime = spec.mtime;
            list->push_back (f);
            total += spec.size;
        }

        record.setFiles (list);
        record.totalLength = total;

        if (adjust)
            adjust (record);

        return testAccess (*manager).addProduct (std::move (record));
    }

    // Runs the product's verification to its end, the posted queue step included.
    void verify (int id, bool deep, bool autoUpdate = false)
    {
        // A folder set a moment ago is checked first; a verification asked before waits for the answer.
        ASSERT_TRUE (pumpUntil ([this] { return testAccess (*manager).librariesAnswered(); }));
        manager->verifyProduct (id, deep, autoUpdate);
        ASSERT_TRUE (pumpUntil ([this] { return testAccess (*manager).jobs().general.getNumJobs() == 0; }));
        ASSERT_TRUE (drainPostedCalls());
    }

    juce::File library;
};
} // namespace

//==============================================================================
TEST (VerifyOsRule, VersionTextsAndComparison)
{
    using OS = juce::SystemStats;
    const struct
    {
        OS::OperatingSystemType type;
        const char* text;
    } texts[] = {
        { OS::Win2000, "5.0" }, { OS::WinXP, "5.1" }, { OS::WinVista, "6" }, { OS::Windows7, "7" },
        { OS::Windows8_0, "8.0" }, { OS::Windows8_1, "8.1" }, { OS::Windows10, "10" }, { OS::Windows11, "11" },
        { OS::Linux, "12" }, { OS::UnknownOS, "12" }, { OS::MacOS_13, "12" },
    };

    for (const auto& t : texts)
        EXPECT_EQ (osVersionTextFor (t.type), t.text) << (int) t.type;

    const struct
    {
        const char* minWin;
        OS::OperatingSystemType system;
        bool compatible;
    } rules[] = {
        { "10", OS::Windows8_1, false }, { "8.1", OS::Windows10, true }, { "10", OS::Windows10, true },
        { "6", OS::WinXP, false }, { "6.1", OS::WinVista, false }, { "11", OS::Linux, true }, { "12", OS::Linux, true },
        { "13", OS::Linux, false },
    };

    for (const auto& r : rules)
        EXPECT_EQ (isOsVersionAtLeast (r.minWin, osVersionTextFor (r.system)), r.compatible) << r.minWin << " on " << (int) r.system;

    // The running system (Linux) counts as "12".
    EXPECT_TRUE (isOsVersionAtLeast ("11"));
    EXPECT_FALSE (isOsVersionAtLeast ("12.1"));
}

//==============================================================================
// What the job sets for each state of the disk, with the log lines that explain it.
TEST_F (VerifyTest, OutcomeTable)
{
    struct Row
    {
        const char* name;
        bool deep;
        // Builds the product (its id is given) and its files; returns nothing.
        std::function<void (VerifyTest&, int id)> setUp;
        int status;
        double completion;          // < 0: not checked
        std::vector<juce::String> logLines;   // each must appear once, as a prefix after the display name
        std::vector<juce::String> absentLines;
    };

    const auto name = [] (int id) { return "Product_" + juce::String (id); };

    const std::vector<Row> rows = {
        { "all good, shallow", false,
          [] (VerifyTest& t, int id) { t.addProduct (id, { t.writeFile ("$vintrel$/A/one.bin", 300), t.writeFile ("$vintrel$/A/two.bin", 700) }); },
          product::installed, 1.0, {}, { ": Files missing", ": Total length incorrect" } },
        { "all good, deep", true,
          [] (VerifyTest& t, int id) { t.addProduct (id, { t.writeFile ("$vintrel$/B/one.bin", 300), t.writeFile ("$vintrel$/B/two.bin", 700) }); },
          product::installed, 1.0, {}, { ": Content mismatch" } },
        { "MIN_WIN newer than the running system", false,
          [] (VerifyTest& t, int id) { t.addProduct (id, { t.writeFile ("$vintrel$/C/one.bin", 10) }, [] (product::Instance& r) { r.info.minWin = "13"; }); },
          product::incompatible, 0.0, { " is incompativle with your OS Version" }, {} },
        { "MIN_WIN met", false,
          [] (VerifyTest& t, int id) { t.addProduct (id, { t.writeFile ("$vintrel$/D/one.bin", 10) }, [] (product::Instance& r) { r.info.minWin = "10"; }); },
          product::installed, 1.0, {}, { " is incompativle with your OS Version" } },
        { "total length 0", false,
          [] (VerifyTest& t, int id) { t.addProduct (id, { t.writeFile ("$vintrel$/E/one.bin", 10) }, [] (product::Instance& r) { r.totalLength = 0; }); },
          product::notAvailable, 0.0, {}, {} },
        { "all files missing", true,
          [] (VerifyTest& t, int id) { t.addProduct (id, { { "$vintrel$/F/a.bin", 10, 1, 0 }, { "$vintrel$/F/b.bin", 20, 2, 0 }, { "$vintrel$/F/Sub/c.bin", 30, 3, 0 } }); },
          product::notInstalled, 0.0, { ": Files missing: 3" }, { ": Files broken", ": Total length incorrect" } },
        { "one byte short", false,
          [] (VerifyTest& t, int id)
          {
              auto good = t.writeFile ("$vintrel$/G/good.bin", 400);
              auto shortOne = t.writeFile ("$vintrel$/G/short.bin", 99);
              shortOne.size = 100;
              t.addProduct (id, { good, shortOne });
          },
          product::outdated, 0.8, { ": Size mismatch: 1", ": Files broken: 1", ": Total length incorrect: 400 vs 500" }, {} },
        { "date 2 s later, shallow", false,
          [] (VerifyTest& t, int id) { auto f = t.writeFile ("$vintrel$/H/f.bin", 50); setModificationMs (t.onDisk (f.path), listedTime + 2000); t.addProduct (id, { f }); },
          product::installed, 1.0, {}, { ": Date mismatch" } },
        { "date 2 s earlier, shallow", false,
          [] (VerifyTest& t, int id) { auto f = t.writeFile ("$vintrel$/I/f.bin", 50); setModificationMs (t.onDisk (f.path), listedTime - 2000); t.addProduct (id, { f }); },
          product::installed, 1.0, {}, { ": Date mismatch" } },
        { "date 3 s later, shallow", false,
          [] (VerifyTest& t, int id) { auto f = t.writeFile ("$vintrel$/J/f.bin", 50); setModificationMs (t.onDisk (f.path), listedTime + 3000); t.addProduct (id, { f }); },
          product::outdated, 0.0, { ": Date mismatch: 1", ": Files broken: 1" }, {} },
        { "date 3 s earlier, shallow", false,
          [] (VerifyTest& t, int id) { auto f = t.writeFile ("$vintrel$/K/f.bin", 50); setModificationMs (t.onDisk (f.path), listedTime - 3000); t.addProduct (id, { f }); },
          product::outdated, 0.0, { ": Date mismatch: 1" }, {} },
        { "date 3 s off, deep", true,
          [] (VerifyTest& t, int id) { auto f = t.writeFile ("$vintrel$/L/f.bin", 50); setModificationMs (t.onDisk (f.path), listedTime + 3000); t.addProduct (id, { f }); },
          product::installed, 1.0, {}, { ": Date mismatch", ": Date set failed" } },
        { "content differs, deep", true,
          [] (VerifyTest& t, int id)
          {
              auto f = t.writeFile ("$vintrel$/M/f.bin", 64);
              f.crc ^= 0x80000000u;  // same size and date, other content than listed
              t.addProduct (id, { f, t.writeFile ("$vintrel$/M/g.bin", 64) });
          },
          product::outdated, 0.5, { ": Content mismatch: 1", ": Files broken: 1" }, {} },
        { "content differs, shallow", false,
          [] (VerifyTest& t, int id)
          {
              auto f = t.writeFile ("$vintrel$/N/f.bin", 64);
              f.crc ^= 1u;
              t.addProduct (id, { f });
          },
          product::installed, 1.0, {}, { ": Content mismatch" } },
    };

    int id = 500000;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ++id;
        row.setUp (*this, id);
        manager->getProduct (id).status = product::notInstalled;    // quiet: no pacing
        const LogMark mark;
        verify (id, row.deep);

        auto& p = manager->getProduct (id);
        EXPECT_EQ ((int) p.status, row.status);
        EXPECT_EQ ((int) p.activity, (int) product::idle);

        if (row.completion >= 0)
        {
            EXPECT_NEAR (p.completion.load(), row.completion, 1e-9);
        }

        const auto lines = mark.linesSince();

        for (const auto& expected : row.logLines)
        {
            const auto line = name (id) + expected;
            EXPECT_EQ (mark.count (line), 1) << line << "\n" << lines.joinIntoString ("\n");
        }

        for (const auto& absent : row.absentLines)
            EXPECT_EQ (mark.count (name (id) + absent), 0) << absent;

        if (row.status == product::notAvailable)
        {
            EXPECT_EQ (mark.count (juce::String (id) + " is not available"), 1);
        }
    }

    // The deep check put the listed date back.
    EXPECT_EQ (modificationMs (onDisk ("$vintrel$/L/f.bin")), listedTime);
    EXPECT_EQ (manager->getQueueSize(), 0);
}

// An installer entry is judged by the plug-in files: every expected format at exactly VERSION.
TEST_F (VerifyTest, InstallerEntryFollowsThePluginVersions)
{
    const auto glimmerLibrary = home().getChildFile ("libs/Glimmer library");
    ASSERT_TRUE (glimmerLibrary.createDirectory());
    manager->setLibraryFolder ("GLIMMER", glimmerLibrary, false);

    const auto vst3 = Tavro::platform::vst3Folder().getChildFile ("Glimmer.vst3");
    const auto aax = Tavro::platform::aaxFolder().getChildFile ("Glimmer.aaxplugin/Contents/x64/Glimmer.aaxplugin");

    const struct
    {
        const char* name;
        int vst3Build;      // -1: no file
        int aaxBuild;
        int status;
        const char* logLine;
    } rows[] = {
        { "no plug-in anywhere", -1, -1, product::notInstalled, ": Files missing: 1" },
        { "VST3 1.2.3 against 1.2.4", 3, 4, product::outdated, ": Size mismatch: 1" },
        { "AAX missing", 4, -1, product::outdated, ": Size mismatch: 1" },
        { "both at 1.2.4", 4, 4, product::installed, nullptr },
    };

    int id = 600000;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ++id;
        vst3.deleteFile();
        aax.deleteFile();

        if (row.vst3Build >= 0)
            writePe (vst3, 1, 2, (uint16_t) row.vst3Build);

        if (row.aaxBuild >= 0)
            writePe (aax, 1, 2, (uint16_t) row.aaxBuild);

        product::Instance record;
        record.info.id = id;
        record.info.family = "GLIMMER";
        record.info.category = "main";
        record.info.displayName = "Glimmer Delay";
        record.info.version = "1.2.4";
        auto list = std::make_shared<product::FileList> (1);
        (*list)[0].path = "$tmp$/Glimmer Delay 1.2.4 Setup.exe";
        (*list)[0].size = 1000;
        (*list)[0].crc32c = 7;
        record.setFiles (list);
        record.totalLength = 1000;
        record.status = product::notInstalled;
        testAccess (*manager).addProduct (std::move (record));

        const LogMark mark;
        verify (id, false);
        EXPECT_EQ ((int) manager->getProduct (id).status, row.status);

        const auto expected = row.logLine != nullptr ? juce::String ("Glimmer Delay") + row.logLine : juce::String();
        EXPECT_EQ (mark.count (expected.isEmpty() ? juce::String ("Glimmer Delay:") : expected), expected.isEmpty() ? 0 : 1)
            << mark.linesSince().joinIntoString ("\n");
    }
}

// The entry point: nothing happens for an unknown product or one that is busy elsewhere; a family
// without a library makes the product not installed at once, and a library folder that is not there
// once its job has asked (off the message thread), leaving no queue entry; a deep check is queued and
// leaves the queue when done, with its progress reported.
TEST_F (VerifyTest, EntryPointGatesAndQueue)
{
    manager->verifyProduct (4242, true, false);
    EXPECT_EQ (manager->getQueueSize(), 0);

    auto& queuedElsewhere = addProduct (700001, { writeFile ("$vintrel$/Q/f.bin", 10) });
    queuedElsewhere.activity = product::downloading;
    queuedElsewhere.status = product::outdated;
    verify (700001, true);
    EXPECT_EQ ((int) queuedElsewhere.status, (int) product::outdated);
    EXPECT_EQ (manager->getQueueSize(), 0);

    int id = 700010;

    for (const auto* family : { "TORVANE", "GLIMMER" })
    {
        SCOPED_TRACE (family);
        ++id;
        // TORVANE has no library placeholder; GLIMMER's names a folder that is not there.
        if (juce::String (family) == "GLIMMER")
        {
            manager->setLibraryFolder ("GLIMMER", home().getChildFile ("libs/absent"), false);
            ASSERT_TRUE (pumpUntil ([this] { return testAccess (*manager).librariesAnswered() && testAccess (*manager).jobs().general.getNumJobs() == 0; }))
                << "the new folder's check and first run";
        }

        auto& p = addProduct (id, { { juce::String ("$") + juce::String (family).toLowerCase() + "$/f.bin", 10, 0, 0 } },
                              [family] (product::Instance& r) { r.info.family = family; });
        p.status = product::installed;
        recorder.calls.clear();
        manager->verifyProduct (id, true, true);
        ASSERT_TRUE (pumpUntil ([this] { return testAccess (*manager).jobs().general.getNumJobs() == 0; }));
        ASSERT_TRUE (drainPostedCalls());
        EXPECT_EQ ((int) p.status, (int) product::notInstalled);
        EXPECT_EQ ((int) p.activity, (int) product::idle);
        EXPECT_EQ (testAccess (*manager).jobs().general.getNumJobs(), 0);
        EXPECT_EQ (manager->getQueueSize(), 0);
        EXPECT_TRUE (recorder.calls.contains ("stateUpdate " + juce::String (id)));
    }

    // Deep, from installed: not quiet, so paced and reported.
    auto& installed = addProduct (700100, { writeFile ("$vintrel$/R/f.bin", 10), writeFile ("$vintrel$/R/g.bin", 10) });
    installed.status = product::installed;
    recorder.calls.clear();
    manager->verifyProduct (700100, true, false);
    EXPECT_TRUE (installed.activity == product::queued || installed.activity == product::verifying);
    EXPECT_TRUE (manager->isQueuedForVerify (700100));
    ASSERT_TRUE (pumpUntil ([this] { return testAccess (*manager).jobs().general.getNumJobs() == 0; }));
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_EQ ((int) installed.status, (int) product::installed);
    EXPECT_EQ ((int) installed.activity, (int) product::idle);
    EXPECT_EQ (manager->getQueueSize(), 0);
    EXPECT_TRUE (recorder.calls.contains ("queueSizeChanged 1"));
    EXPECT_TRUE (recorder.calls.contains ("queueSizeChanged 0"));
    EXPECT_TRUE (recorder.calls.contains ("progressUpdate 700100"));
    EXPECT_NEAR (installed.verifyProgress.load(), 1.0, 1e-9);
}

namespace
{
std::atomic<int> busyWaitTurns { 0 };

void countBusyWaitTurns (const char* point)
{
    if (std::strcmp (point, "verify.waitingForBusy") == 0)
        ++busyWaitTurns;
}
} // namespace

// A job waits while a file list is being installed, without holding the pool when told to stop.
TEST_F (VerifyTest, BusyProductIsWaitedForAndAStopEndsTheWait)
{
    busyWaitTurns = 0;
    product::testing::setCrashPointHandler (&countBusyWaitTurns);

    auto& p = addProduct (710001, { writeFile ("$vintrel$/S/f.bin", 10) });
    p.status = product::notInstalled;
    p.busy = true;
    manager->verifyProduct (710001, true, false);
    // The job has found the product busy and looked again after waiting: it is held, not merely late.
    ASSERT_TRUE (pumpUntil ([] { return busyWaitTurns >= 3; })) << "the job never waited for the busy product";
    EXPECT_EQ ((int) p.status, (int) product::notInstalled);
    EXPECT_EQ (testAccess (*manager).jobs().general.getNumJobs(), 1);
    p.busy = false;
    ASSERT_TRUE (pumpUntil ([this] { return testAccess (*manager).jobs().general.getNumJobs() == 0; }));
    EXPECT_EQ ((int) p.status, (int) product::installed);

    auto& q = addProduct (710002, { writeFile ("$vintrel$/T/f.bin", 10) });
    q.status = product::outdated;
    q.busy = true;
    manager->verifyProduct (710002, true, false);
    ASSERT_TRUE (pumpUntil ([this] { return testAccess (*manager).jobs().general.getNumJobs() == 1; }));
    manager->stopAll();
    EXPECT_EQ (testAccess (*manager).jobs().general.getNumJobs(), 0);
    EXPECT_EQ ((int) q.status, (int) product::outdated);   // untouched
    EXPECT_EQ (manager->getQueueSize(), 0);
}

//==============================================================================
// A sparse file over 2 GiB: the deep check reads it in pieces and gets its CRC right, and finds a
// changed byte beyond 2 GiB.
TEST_F (VerifyTest, DeepCheckOfASparseFileOver3GiB)
{
    constexpr juce::int64 size = 3LL << 30;
    const auto file = onDisk ("$vintrel$/Samples/Big/huge.vxs");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());

    const struct
    {
        juce::int64 offset;
        char byte;
    } marks[] = { { 0, 'a' }, { (2LL << 30) + 17, 'b' }, { size - 1, 'z' } };

    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::ftruncate (fd, size), 0);

        for (const auto& m : marks)
            ASSERT_EQ (::pwrite (fd, &m.byte, 1, m.offset), 1);

        ::close (fd);
    }

    setModificationMs (file, listedTime);

    // The expected CRC, chained over the same bytes without reading the file.
    uint32_t crc = 0;
    {
        std::vector<unsigned char> zeros (8u << 20, 0);
        juce::int64 at = 0;

        for (const auto& m : marks)
        {
            while (at < m.offset)
            {
                const auto n = (size_t) std::min<juce::int64> ((juce::int64) zeros.size(), m.offset - at);
                crc = crc32cExtend (crc, zeros.data(), n);
                at += (juce::int64) n;
            }

            crc = crc32cExtend (crc, &m.byte, 1);
            ++at;
        }
    }

    auto& p = addProduct (720001, { { "$vintrel$/Samples/Big/huge.vxs", size, crc, listedTime } });
    auto result = testAccess (*manager).verifyFiles (p, true, true, {});
    EXPECT_EQ (result.okFiles, 1);
    EXPECT_EQ (result.brokenFiles, 0);
    EXPECT_EQ (result.okBytes, size);
    EXPECT_TRUE (p.getFiles()->front().ok.load());
    EXPECT_EQ (p.getFiles()->front().bytesVerified.load(), size);

    // One byte beyond 2 GiB changed.
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY);
        ASSERT_GE (fd, 0);
        const char other = 'c';
        ASSERT_EQ (::pwrite (fd, &other, 1, (2LL << 30) + 17), 1);
        ::close (fd);
    }
    setModificationMs (file, listedTime);

    const LogMark mark;
    result = testAccess (*manager).verifyFiles (p, true, true, {});
    EXPECT_EQ (result.okFiles, 0);
    EXPECT_EQ (result.brokenFiles, 1);
    EXPECT_FALSE (p.getFiles()->front().ok.load());
    EXPECT_EQ (mark.count ("Product_720001: Content mismatch: 1"), 1);
    file.deleteFile();
}

//==============================================================================
// Stale samples: only unlisted ".vxs" files directly in the product's sample folder go; what another
// product lists, the user's other files, links and sub-folders stay.
TEST_F (VerifyTest, StaleSamplesInASharedFolder)
{
    const auto a1 = writeFile ("$vintrel$/Samples/Set/a1.vxs", 20);
    const auto a2 = writeFile ("$vintrel$/Samples/Set/Sub/a2.vxs", 20);
    const auto b1 = writeFile ("$vintrel$/Samples/Set/b1.vxs", 20);
    auto& a = addProduct (800001, { { "$vintrel$/Presets/p.fxp", 5, 0, 0 }, a1, a2 });
    addProduct (800002, { b1 });

    // Another family whose list names a file in the same folder (libraries may nest).
    addProduct (800003, { { "$vintrel$/Samples/Set/other-family.vxs", 20, 0, 0 } },
                [] (product::Instance& r) { r.info.family = "TORVANE"; });

    const auto set = onDisk ("$vintrel$/Samples/Set");
    const auto outside = home().getChildFile ("outside");
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_TRUE (outside.getChildFile ("target.vxs").replaceWithText ("user's own"));

    const auto stale = set.getChildFile ("stale.vxs");
    const auto staleUpper = set.getChildFile ("A1.vxs");     // names compare exactly: not a1.vxs
    const juce::StringArray survivors { "a1.vxs", "b1.vxs", "other-family.vxs", "notes.txt", "sample.VXS", "link.vxs",
                                        "Sub/a2.vxs", "Sub/stray.vxs", "folder.vxs/inner.vxs" };

    ASSERT_TRUE (stale.replaceWithText ("old"));
    ASSERT_TRUE (staleUpper.replaceWithText ("old"));
    ASSERT_TRUE (set.getChildFile ("other-family.vxs").replaceWithText ("x"));
    ASSERT_TRUE (set.getChildFile ("notes.txt").replaceWithText ("user"));
    ASSERT_TRUE (set.getChildFile ("sample.VXS").replaceWithText ("user"));
    ASSERT_TRUE (set.getChildFile ("Sub/stray.vxs").replaceWithText ("x"));
    ASSERT_TRUE (set.getChildFile ("folder.vxs/inner.vxs").create());
    ASSERT_EQ (::symlink (outside.getChildFile ("target.vxs").getFullPathName().toRawUTF8(),
                          set.getChildFile ("link.vxs").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (library.getChildFile ("root.vxs").replaceWithText ("user"));

    const LogMark mark;
    testAccess (*manager).verifyFiles (a, false, true, {});

    EXPECT_FALSE (stale.exists());
    EXPECT_FALSE (staleUpper.exists());
    EXPECT_EQ (mark.count ("Product_800001: deleted stale sample file: " + stale.getFullPathName()), 1);
    EXPECT_EQ (mark.count ("Product_800001: deleted stale sample file: " + staleUpper.getFullPathName()), 1);
    EXPECT_EQ (mark.count ("Product_800001: deleted stale sample file:"), 2);

    for (const auto& name : survivors)
        EXPECT_TRUE (set.getChildFile (name).existsAsFile() || set.getChildFile (name).isSymbolicLink()) << name;

    EXPECT_TRUE (set.getChildFile ("link.vxs").isSymbolicLink());
    EXPECT_EQ (outside.getChildFile ("target.vxs").loadFileAsString(), "user's own");
    EXPECT_TRUE (library.getChildFile ("root.vxs").existsAsFile());
}

// Where nothing may be deleted at all.
TEST_F (VerifyTest, StaleSamplesKeptWhereTheFolderIsNotTheProducts)
{
    const auto outside = home().getChildFile ("outside/Linked");
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), library.getChildFile ("Linked").getFullPathName().toRawUTF8()), 0);

    const struct
    {
        const char* name;
        const char* folder;         // stored, where the stray file is put
        std::vector<FileSpec> files;
        bool inDevelopment;
    } rows[] = {
        { "sample folder is the library root", "$vintrel$", { { "$vintrel$/top.vxs", 3, 0, 0 } }, false },
        { "product in development", "$vintrel$/Dev", { { "$vintrel$/Dev/d.vxs", 3, 0, 0 } }, true },
        { "sample folder reached through a link", "$vintrel$/Linked", { { "$vintrel$/Linked/l.vxs", 3, 0, 0 } }, false },
        { "sample folder outside the library", "$tmp$/Samples", { { "$tmp$/Samples/t.vxs", 3, 0, 0 } }, false },
        { "empty list", "$vintrel$/Empty", {}, false },
    };

    int id = 810000;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto folder = onDisk (row.folder);
        ASSERT_TRUE (folder.createDirectory());
        const auto stray = folder.getChildFile ("stray.vxs");
        ASSERT_TRUE (stray.replaceWithText ("keep me"));

        auto& p = addProduct (++id, row.files, [&row] (product::Instance& r) { r.info.inDevelopment = row.inDevelopment; });
        const LogMark mark;
        testAccess (*manager).verifyFiles (p, false, true, {});
        EXPECT_TRUE (stray.existsAsFile());
        EXPECT_EQ (mark.count (p.info.displayName + ": deleted stale sample file"), 0);
        stray.deleteFile();
    }
}

//==============================================================================
// With automatic updates on, a damaged product's deep verification queues its missing requirements
// first, then itself, after its own verification entry has left the queue.
TEST_F (VerifyTest, AutomaticRepairsQueueRequirementsFirst)
{
    // The downloads' free-space check needs the library on a drive.
    setDrives ({ { home().getChildFile ("libs"), (juce::int64) 1 << 30, false } });
    manager->setAutoUpdate (true);

    const auto required = writeFile ("$vintrel$/Req/r.bin", 30);
    auto& requirement = addProduct (900101, { { "$vintrel$/Req/r.bin", 30, required.crc, required.mtime } });
    requirement.status = product::notInstalled;

    auto broken = writeFile ("$vintrel$/Main/m.bin", 40);
    broken.crc ^= 0x1234u;
    auto& damaged = addProduct (900102, { broken, writeFile ("$vintrel$/Main/n.bin", 40) },
                                [] (product::Instance& r) { r.info.requirements = { 900101 }; });
    damaged.status = product::notInstalled;

    // Nothing downloads meanwhile: a job holds the download pool.
    juce::WaitableEvent release;
    struct Blocker : juce::ThreadPoolJob
    {
        explicit Blocker (juce::WaitableEvent& e) : juce::ThreadPoolJob ("Blocker"), event (e) {}
        JobStatus runJob() override
        {
            while (! shouldExit() && ! event.wait (10)) {}
            return jobHasFinished;
        }
        juce::WaitableEvent& event;
    };
    testAccess (*manager).jobs().download.addJob (new Blocker (release), true);

    recorder.calls.clear();
    verify (900102, true, true);

    EXPECT_EQ ((int) damaged.status, (int) product::outdated);
    EXPECT_FALSE (manager->isQueuedForVerify (900102));
    EXPECT_EQ (manager->getQueuePosition (900101), 0);
    EXPECT_EQ (manager->getQueuePosition (900102), 1);

    // The verification entry left before the downloads came.
    const auto sizes = recorder.matching ("queueSizeChanged");
    ASSERT_GE (sizes.size(), 3);
    EXPECT_EQ (sizes[0], "queueSizeChanged 1");
    EXPECT_EQ (sizes[1], "queueSizeChanged 0");

    release.signal();
    manager->stopAll();
}

//==============================================================================
// Cancelling a deep verification, asking again, cancelling everything before quitting: a cancelled
// check neither changes the product nor asks for repairs, and it does not hold the pool.
namespace
{
// Holds the general pool until released.
struct HoldJob : juce::ThreadPoolJob
{
    explicit HoldJob (std::atomic<bool>& openFlag) : juce::ThreadPoolJob ("HoldJob"), open (openFlag) {}

    JobStatus runJob() override
    {
        while (! open && ! shouldExit())
            juce::Thread::sleep (2);

        return jobHasFinished;
    }

    std::atomic<bool>& open;
};

class CancelVerifyTest : public VerifyTest
{
protected:
    void SetUp() override
    {
        VerifyTest::SetUp();
        // A repair that a finished check asked for could be queued: the library is on a drive.
        setDrives ({ { home().getChildFile ("libs"), (juce::int64) 1 << 30, false } });
        manager->setAutoUpdate (true);
    }

    void TearDown() override
    {
        holdOpen = true;
        Tavro::setApplicationQuitHook ({});
        VerifyTest::TearDown();
    }

    // An installed product of a dozen files whose last one has other content than listed (same size
    // and date): only a deep check that reaches it finds it, and that takes about a second.
    product::Instance& addDamaged (int id)
    {
        std::vector<FileSpec> files;

        for (int i = 0; i < 12; ++i)
            files.push_back (writeFile ("$vintrel$/Damaged " + juce::String (id) + "/f" + juce::String (i) + ".bin", 64));

        files.back().crc ^= 0x5a5au;
        auto& p = addProduct (id, files);
        p.status = product::installed;
        p.completion = 1.0;
        return p;
    }

    bool hasVerifyJob() const
    {
        return testAccess (*manager).jobs().general.getNamesOfAllJobs (false).contains ("VerifyJob");
    }

    // Nothing that a finished check would have done: status, queue, repairs, log.
    void expectUntouched (const product::Instance& p, const LogMark& mark)
    {
        EXPECT_EQ ((int) p.status, (int) product::installed);
        EXPECT_DOUBLE_EQ (p.completion.load(), 1.0);
        EXPECT_EQ ((int) p.activity, (int) product::idle);
        EXPECT_EQ (manager->getQueueSize(), 0);
        EXPECT_EQ (testAccess (*manager).jobs().download.getNumJobs(), 0) << "a repair was asked for";
        EXPECT_EQ (mark.count (p.info.displayName + ": Content mismatch"), 0);
    }

    std::atomic<bool> holdOpen { false };
};
} // namespace

TEST_F (CancelVerifyTest, ACancelledCheckStopsWaitingOrRunning)
{
    for (const bool running : { false, true })
    {
        SCOPED_TRACE (running ? "running" : "waiting");
        const int id = running ? 910002 : 910001;
        auto& p = addDamaged (id);
        const LogMark mark;
        holdOpen = running;

        if (! running)
            testAccess (*manager).jobs().general.addJob (new HoldJob (holdOpen), true);

        manager->verifyProduct (id, true, true);
        ASSERT_TRUE (manager->isQueuedForVerify (id));

        if (running)
        {
            ASSERT_TRUE (pumpUntil ([&] { return p.activity == product::verifying; }));
        }

        manager->cancelDownload (id, false);
        EXPECT_EQ (manager->getQueueSize(), 0);
        EXPECT_EQ ((int) p.activity, (int) product::idle);

        if (! running)
        {
            EXPECT_FALSE (hasVerifyJob()) << "the waiting check stays in the pool";
        }

        holdOpen = true;
        ASSERT_TRUE (pumpUntil ([&] { return testAccess (*manager).jobs().general.getNumJobs() == 0; }));
        ASSERT_TRUE (drainPostedCalls());
        expectUntouched (p, mark);
    }
}

// Verify, cancel, verify: the second check keeps its entry while it runs although the first one's end
// arrives meanwhile, and ends as a check of its own.
TEST_F (CancelVerifyTest, VerifyCancelVerifyKeepsTheNewEntry)
{
    std::vector<FileSpec> files;

    for (int i = 0; i < 12; ++i)
        files.push_back (writeFile ("$vintrel$/Again/f" + juce::String (i) + ".bin", 64));

    auto& p = addProduct (910010, files);
    p.status = product::installed;

    manager->verifyProduct (910010, true, false);
    ASSERT_TRUE (pumpUntil ([&] { return p.activity == product::verifying; }));
    manager->cancelDownload (910010, false);
    manager->verifyProduct (910010, true, false);
    EXPECT_TRUE (manager->isQueuedForVerify (910010));

    // The first check has ended once the second one runs; what it posted has arrived after the drain.
    ASSERT_TRUE (pumpUntil ([&] { return p.activity == product::verifying; }));
    ASSERT_TRUE (drainPostedCalls());

    if (p.activity == product::verifying)
    {
        EXPECT_TRUE (manager->isQueuedForVerify (910010)) << "the running check lost its entry";
        EXPECT_EQ (manager->getQueueSize(), 1);
    }

    ASSERT_TRUE (pumpUntil ([&] { return testAccess (*manager).jobs().general.getNumJobs() == 0; }));
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_EQ ((int) p.status, (int) product::installed);
    EXPECT_EQ ((int) p.activity, (int) product::idle);
    EXPECT_EQ (manager->getQueueSize(), 0);
    EXPECT_NEAR (p.verifyProgress.load(), 1.0, 1e-9);
}

// Quitting with checks queued: cancel all, then the quit job. The quit request follows the running
// check's stop, not the three checks, and nothing is queued or changed when it comes.
TEST_F (CancelVerifyTest, CancelAllThenQuitDoesNotWaitForTheChecks)
{
    std::vector<product::Instance*> products;

    for (const int id : { 910021, 910022, 910023 })
        products.push_back (&addDamaged (id));

    const LogMark mark;

    for (const auto* p : products)
        manager->verifyProduct (p->info.id, true, true);

    ASSERT_EQ (manager->getQueueSize(), 3);
    ASSERT_TRUE (pumpUntil ([&] { return products.front()->activity == product::verifying; }));

    struct AtQuit
    {
        bool reached = false;
        int queueSize = -1, downloads = -1;
        bool verifyJobLeft = true;
        std::vector<int> statuses;
        int mismatches = -1;
    } atQuit;

    Tavro::setApplicationQuitHook ([&]
    {
        atQuit.reached = true;
        atQuit.queueSize = manager->getQueueSize();
        atQuit.downloads = testAccess (*manager).jobs().download.getNumJobs();
        atQuit.verifyJobLeft = hasVerifyJob();
        atQuit.mismatches = mark.count ("Product_91002");

        for (const auto* p : products)
            atQuit.statuses.push_back (p->status);
    });

    manager->cancelAll (false);
    manager->queueQuit();
    ASSERT_TRUE (pumpUntil ([&] { return atQuit.reached; }));

    EXPECT_EQ (atQuit.queueSize, 0);
    EXPECT_EQ (atQuit.downloads, 0);
    EXPECT_FALSE (atQuit.verifyJobLeft);
    EXPECT_EQ (atQuit.mismatches, 0) << "a cancelled check ran before the quit";
    EXPECT_EQ (atQuit.statuses, std::vector<int> (3, (int) product::installed));

    ASSERT_TRUE (pumpUntil ([&] { return testAccess (*manager).jobs().general.getNumJobs() == 0; }));
    ASSERT_TRUE (drainPostedCalls());

    for (const auto* p : products)
        expectUntouched (*p, mark);
}

//==============================================================================
// A listed path may hold anything: a deep check and the shallow one (the download's look at what is
// there) take only a regular file, or a link to one, for the listed file, and never wait on a FIFO.
TEST_F (VerifyTest, WhatIsNoRegularFileWhereOneIsListedIsNotTheFileAndNothingWaits)
{
    using tavrotest::NotTheFile;

    const auto outside = home().getChildFile ("outside");
    ASSERT_TRUE (outside.createDirectory());
    const auto content = contentOf ("listed", 300);
    const std::string bytes (static_cast<const char*> (content.getData()), content.getSize());
    std::vector<std::string> pipes;
    std::vector<std::tuple<int, NotTheFile, bool>> checks;
    int id = 510000;

    for (const bool deep : { true, false })
    {
        for (const auto kind : tavrotest::everyNotTheFile)
        {
            ++id;
            const auto folder = "$vintrel$/Odd" + juce::String (id);
            const FileSpec listed { folder + "/listed.bin", 300, crc32cExtend (0, content.getData(), content.getSize()), listedTime };
            const auto good = writeFile (folder + "/good.bin", 200);

            bool made = false;
            pipes.push_back (tavrotest::putInPlaceOfFile (kind, onDisk (listed.path).getFullPathName().toStdString(),
                                                          outside.getFullPathName().toStdString(), made, bytes));
            ASSERT_TRUE (made) << tavrotest::describe (kind);

            if (kind == NotTheFile::linkOut)
                setModificationMs (onDisk (listed.path), listedTime);

            addProduct (id, { good, listed });
            manager->getProduct (id).status = product::notInstalled;    // quiet: no pacing
            checks.emplace_back (id, kind, deep);
        }
    }

    // Past its bound the watch frees a reader blocked on a FIFO: a check that waits fails, not hangs.
    tavrotest::PipeWatch watch (pipes);

    for (const auto& [productId, kind, deep] : checks)
    {
        SCOPED_TRACE (juce::String (tavrotest::describe (kind)) + (deep ? ", deep" : ", shallow"));
        manager->verifyProduct (productId, deep, false);
        ASSERT_TRUE (pumpUntil ([this] { return testAccess (*manager).jobs().general.getNumJobs() == 0; }, 300000));
        ASSERT_TRUE (drainPostedCalls());

        const auto files = manager->getProduct (productId).getFiles();
        EXPECT_TRUE ((*files)[0].ok.load()) << "the regular file beside it";
        EXPECT_EQ ((*files)[1].ok.load(), kind == NotTheFile::linkOut) << "a link is followed to the file it names";
    }

    EXPECT_TRUE (watch.finish()) << "a check waited on a FIFO";
}

// A deep check that finds the right bytes behind a link to a file elsewhere leaves that file's date alone,
// as its rule, and reports no failure to set it.
TEST_F (VerifyTest, ADeepCheckSetsNoDateThroughALink)
{
    const auto outside = home().getChildFile ("outside/notes.bin");
    ASSERT_TRUE (outside.getParentDirectory().createDirectory());
    const auto content = contentOf ("listed", 300);
    ASSERT_TRUE (outside.replaceWithData (content.getData(), content.getSize()));
    const juce::int64 outsideTime = listedTime - 86400000;
    setModificationMs (outside, outsideTime);

    const FileSpec listed { "$vintrel$/Linked/listed.bin", 300, crc32cExtend (0, content.getData(), content.getSize()), listedTime };
    ASSERT_TRUE (onDisk (listed.path).getParentDirectory().createDirectory());
    ASSERT_TRUE (outside.createSymbolicLink (onDisk (listed.path), true));

    addProduct (520001, { listed });
    manager->getProduct (520001).status = product::notInstalled;
    const LogMark mark;
    manager->verifyProduct (520001, true, false);
    ASSERT_TRUE (pumpUntil ([this] { return testAccess (*manager).jobs().general.getNumJobs() == 0; }, 300000));
    ASSERT_TRUE (drainPostedCalls());

    EXPECT_EQ (manager->getProduct (520001).status.load(), (int) product::installed);
    EXPECT_EQ (mark.count ("Product_520001: Date set failed"), 0) << mark.linesSince().joinIntoString ("\n");
    EXPECT_EQ (outside.getLastModificationTime().toMilliseconds(), outsideTime);
    juce::MemoryBlock after;
    EXPECT_TRUE (outside.loadFileAsData (after) && after == content);
}
