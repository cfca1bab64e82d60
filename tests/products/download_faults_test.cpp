// Downloads that go wrong, against the content-service emulator: every failed try, cut or corrupt
// body, refused file list, refused write and hostile path leaves each file with its listed CRC or
// absent, no temporary behind, and no failure that reads as success.

#include "DownloadTestSupport.h"

#include <core/DiskNames.h>

#include <cerrno>

#include <sys/mount.h>
#include <unistd.h>

#include <Network/AnswerLimits.h>

#include "network/NetworkTestSupport.h"
#include "support/ManagerWaits.h"
#include "support/ProductManagerTestAccess.h"

using namespace producttest;

namespace
{
class DownloadFaultTest : public DownloadServiceTest
{
protected:
    explicit DownloadFaultTest (juce::var fixture = downloadsFixture()) : DownloadServiceTest (std::move (fixture)) {}

    // A fresh start for the next row: no files, no cache, not installed, nothing recorded.
    void reset (int id)
    {
        ASSERT_TRUE (service.clearFaults());
        ASSERT_TRUE (service.clearLog());
        library.getChildFile ("Samples").deleteRecursively();
        juce::File (dataFolder.get()).getChildFile ("cache/products/" + juce::String (id) + ".json").deleteFile();
        manager->getProduct (id).status = product::notInstalled;
        toasts.clear();
        actions.clear();
        recorder.calls.clear();
    }

    juce::String firstContentPath (int id)
    {
        const auto files = expectedFiles (id);
        return "/files/" + juce::String (id) + "/" + juce::String (files.front().crc) + "/";
    }

    int contentRequests (const juce::String& pathPart)
    {
        int n = 0;

        for (const auto& e : service.requests ("content"))
            n += e["path"].toString().contains (pathPart) ? 1 : 0;

        return n;
    }
};
} // namespace

TEST_F (DownloadFaultTest, FaultTable)
{
    auto& pm = *manager;
    const int id = 240100;
    const auto name = pm.getProduct (id).info.displayName;

    struct Row
    {
        const char* what;
        juce::String rule;          // "PATH" stands for the first file's address
        bool succeeds;
        const char* logLine;        // a line that must have been logged, or nullptr
        int requestsOfFirst;        // content requests of the first file, or -1
    };

    // An answer whose header block the HTTP/2 layer refuses: it would be refused again, so it is not retried.
    auto refusedHeaders = nettest::manyHeadersRule ("PATH", 30000, [] (int i) { return i % 10; });
    refusedHeaders.getDynamicObject()->setProperty ("route", "content");

    const Row rows[] = {
        { "404 five times", R"({"route":"content","path":"PATH","status":404,"times":5})", true, nullptr, 6 },
        { "403", R"({"route":"content","path":"PATH","status":403})", false, ": Failed to download", 1 },
        { "a corrupt byte", R"({"route":"content","path":"PATH","corrupt":true,"times":1})", true, "wrong crc: ", 2 },
        { "a cut body", R"({"route":"content","path":"PATH","truncateAfter":100,"times":1})", true, nullptr, 2 },
        { "a reset", R"({"route":"content","path":"PATH","reset":true,"times":1})", true, nullptr, 2 },
        { "headers refused", juce::JSON::toString (refusedHeaders, true), false, ": Failed to download", -1 },
        { "a longer clean body", R"({"route":"content","path":"PATH","bodyLength":5000,"times":1})", true, "wrong size: ", 2 },
        { "file list 401", R"({"route":"filelist","status":401,"json":{"status":"error","message":"Not signed in"}})", false, nullptr, 0 },
        { "file list 500", R"({"route":"filelist","status":500,"json":{"status":"error","message":"Internal error"}})", false, nullptr, 0 },
        { "file list without files", R"({"route":"filelist","json":{"urls":{},"total_length":0}})", false, nullptr, 0 },
    };

    // The file list, once, so that the rows can name the first file.
    reset (id);
    ASSERT_TRUE (pm.queueDownload (id, false));
    ASSERT_TRUE (waitUntilIdle());
    ASSERT_TRUE (actions.contains ("flash:finished:" + juce::String (id)));

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        reset (id);
        const auto firstPath = firstContentPath (id);
        const auto filesBefore = pm.getProduct (id).getFiles();
        ASSERT_GT (service.addFault (row.rule.replace ("PATH", firstPath)), 0);
        const LogMark log;

        ASSERT_TRUE (pm.queueDownload (id, false));
        ASSERT_TRUE (waitUntilIdle());

        if (row.succeeds)
            pumpUntil ([&] { return ! toasts.empty(); }, 10000);

        expectEveryFileRightOrAbsent (id);
        EXPECT_EQ (temporariesBelow (library), juce::StringArray());
        EXPECT_EQ (actions.contains ("flash:finished:" + juce::String (id)), row.succeeds);
        EXPECT_EQ (actions.contains ("flash:failed:" + juce::String (id)), ! row.succeeds);
        EXPECT_EQ (toasts.size(), row.succeeds ? 1u : 0u);

        if (row.succeeds)
        {
            EXPECT_EQ (countAll (id), (int) expectedFiles (id).size());
            EXPECT_EQ ((int) pm.getProduct (id).status, (int) product::installed);
        }

        if (row.logLine != nullptr)
        {
            bool found = false;

            for (const auto& line : log.linesSince())
                found = found || line.contains (row.logLine);

            EXPECT_TRUE (found) << row.logLine;
        }

        if (row.requestsOfFirst >= 0)
        {
            EXPECT_EQ (contentRequests (firstPath), row.requestsOfFirst);
        }

        if (juce::String (row.what).startsWith ("file list"))
        {
            // A refused list changes nothing: no cache, the same files, no content fetched.
            EXPECT_FALSE (juce::File (dataFolder.get()).getChildFile ("cache/products/" + juce::String (id) + ".json").exists());
            EXPECT_EQ (pm.getProduct (id).getFiles(), filesBefore);
            EXPECT_EQ (countAll (id), 0);
        }

        if (juce::String (row.what) == "403")
        {
            EXPECT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("errorOccurred Failed to download \"" + name + "\"."); }));
        }

        if (juce::String (row.what) == "headers refused")
        {
            // One attempt, the file failed once, and the user told the cause.
            EXPECT_EQ (log.count (name + ": Download Attempt "), 1);
            EXPECT_EQ (log.count ("Download failed: (0) " + Tavro::answerLimits::headersRefusedText()), 1);
            EXPECT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("errorOccurred Failed to download \"" + name + "\".\n\n"
                                                                          + Tavro::answerLimits::headersRefusedText() + "."); }))
                << recorder.calls.joinIntoString ("\n");

            // libcurl itself sends a request again, on a fresh connection, when the shared one it went out on
            // broke before any answer, at most five times: the refusal breaks the connection, and under load
            // the fresh one is often another stream's, shared again. A retry of the program's own would be a
            // second refusal or attempt, counted above.
            EXPECT_LE (contentRequests (firstPath), 6);
        }
    }
}

// A write that cannot happen: the right text for the user, every queued download stopped, and the
// file that was there before left as it was.
TEST_F (DownloadFaultTest, RefusedWritesKeepThePreviousFileAndSayWhy)
{
    auto& pm = *manager;
    const int id = 240100;

    // A library folder whose name holds ":" and "%", which the permission message must carry whole.
    const auto odd = driveD.getChildFile ("Tavro/Lib:1%2");
    pm.setLibraryFolder ("VINTREL", odd, true);
    library = odd;
    ASSERT_EQ (ProductManager::getLibraryFolder ("VINTREL"), odd);

    // Setting the folder verifies the family; products without a file list yet come out "not available".
    ASSERT_TRUE (waitUntilManagerSettles (pm));

    // The file list first, and an old copy of every file.
    reset (id);
    ASSERT_TRUE (pm.queueDownload (id, false));
    ASSERT_TRUE (waitUntilIdle());
    ASSERT_EQ (countAll (id), (int) expectedFiles (id).size());

    struct Row { int error; bool diskFull; };

    for (const auto row : { Row { ENOSPC, true }, Row { EFBIG, true }, Row { EACCES, false } })
    {
        SCOPED_TRACE (row.error);
        reset (id);

        for (const auto& e : expectedFiles (id))
        {
            e.file.getParentDirectory().createDirectory();
            ASSERT_TRUE (e.file.replaceWithText ("previous"));
        }

        testAccess (pm).hooks().writeError = [&] (const juce::File&) { return row.error; };
        ASSERT_TRUE (pm.queueDownload (id, false));
        ASSERT_TRUE (waitUntilIdle());
        testAccess (pm).hooks().writeError = nullptr;
        ASSERT_TRUE (waitUntilManagerSettles (pm));

        for (const auto& e : expectedFiles (id))
            EXPECT_EQ (e.file.loadFileAsString(), "previous");

        EXPECT_EQ (temporariesBelow (library), juce::StringArray());
        EXPECT_FALSE (actions.contains ("flash:finished:" + juce::String (id)));
        EXPECT_TRUE (toasts.empty());

        const auto name = pm.getProduct (id).info.displayName;

        if (row.diskFull)
        {
            const auto errors = recorder.matching ("errorOccurred");
            ASSERT_EQ (errors.size(), 1);
            EXPECT_TRUE (errors[0].startsWith ("errorOccurred Failed to download \"" + name + "\".\n\nInsufficent free space on content drive. "))
                << errors[0];
            EXPECT_FALSE (actions.joinIntoString ("|").contains ("permission_error:"));
        }
        else
        {
            const auto folder = odd.getFullPathName();
            EXPECT_TRUE (actions.contains ("permission_error:" + folder.replace ("%", "%25").replace (":", "%3A") + ":Failed to download *" + name
                                           + "*.\n\nTavro Pellar can not create files in *" + folder
                                           + "*.\n\nEnsure you have write access to this folder and try again."))
                << actions.joinIntoString ("\n");
            EXPECT_TRUE (recorder.matching ("errorOccurred").isEmpty());
        }
    }
}

TEST_F (DownloadFaultTest, HostilePathsWriteNothingOutsideTheRoots)
{
    auto& pm = *manager;
    const int id = 240100;
    reset (id);
    ASSERT_GT (service.addFault (R"({"route":"filelist","hostilePaths":["../../tavro-escape.txt","$vintrel$/../../tavro-escape.txt",
        "$vintrel$/Presets/../../../tavro-escape.txt","/tmp/tavro-escape.txt","C:\\Windows\\tavro-escape.txt",
        "$vintrel$\\..\\..\\tavro-escape.txt","$vintrel$/Presets/file.txt:stream","~/tavro-escape.txt","$unknown$/tavro-escape.txt"]})"), 0);

    const auto canary = home().getChildFile ("drives/tavro-escape.txt");
    ASSERT_TRUE (canary.replaceWithText ("CANARY"));
    const LogMark log;

    ASSERT_TRUE (pm.queueDownload (id, false));
    ASSERT_TRUE (waitUntilIdle());

    EXPECT_EQ (canary.loadFileAsString(), "CANARY");
    EXPECT_FALSE (juce::File ("/tmp/tavro-escape.txt").exists());

    for (const auto& entry : juce::RangedDirectoryIterator (home(), true, "*tavro-escape*", juce::File::findFilesAndDirectories))
        EXPECT_EQ (entry.getFile(), canary) << entry.getFile().getFullPathName();

    // Each refused path is logged once, however many attempts there were.
    std::map<juce::String, int> refusals;

    for (const auto& line : log.linesSince())
        if (line.startsWith ("Refused path (") || line.startsWith ("No place for path: "))
            ++refusals[line];

    for (const auto& [line, n] : refusals)
        EXPECT_EQ (n, 1) << line;

    // A product with a path that cannot be written is not downloaded, and says so.
    if (! refusals.empty())
    {
        EXPECT_TRUE (actions.contains ("flash:failed:" + juce::String (id)));
    }

    expectEveryFileRightOrAbsent (id);
}

// A refused entry is a file the download cannot write: whether every entry or one of many was refused,
// the download fails with its message, and nothing announces a success.
TEST_F (DownloadFaultTest, RefusedEntriesOfTheFileListFailTheDownload)
{
    auto& pm = *manager;
    const int id = 240100;
    const auto name = pm.getProduct (id).info.displayName;

    const std::pair<const char*, const char*> rules[] = {
        { "every entry refused", R"({"route":"filelist","json":{"urls":{"1":"https://127.0.0.1:9/x"},"total_length":20,
            "files":[{"NAME":"../../tavro-escape.txt","SIZE":10,"CRC32C":1},{"NAME":"/tmp/tavro-escape.txt","SIZE":10,"CRC32C":1}]}})" },
        { "one refused among good ones", R"({"route":"filelist","hostilePaths":["$vintrel$/../../tavro-escape.txt"]})" },
    };

    for (const auto& [what, rule] : rules)
    {
        SCOPED_TRACE (what);
        reset (id);
        recorder.calls.clear();
        ASSERT_GT (service.addFault (rule), 0);

        ASSERT_TRUE (pm.queueDownload (id, false));
        ASSERT_TRUE (waitUntilIdle());
        ASSERT_TRUE (waitUntilManagerSettles (pm));

        EXPECT_TRUE (actions.contains ("flash:failed:" + juce::String (id))) << actions.joinIntoString (" | ");
        EXPECT_FALSE (actions.contains ("flash:finished:" + juce::String (id)));
        EXPECT_TRUE (toasts.empty());
        EXPECT_TRUE (recorder.calls.contains ("errorOccurred Failed to download \"" + name + "\"."))
            << recorder.calls.joinIntoString (" | ");
        EXPECT_FALSE (juce::File ("/tmp/tavro-escape.txt").exists());
        EXPECT_NE ((int) pm.getProduct (id).status, (int) product::installed) << "installed without the refused files";
    }
}

// A cancel during a slow batch returns at once and removes only what this download wrote.
TEST_F (DownloadFaultTest, ACancelReturnsAtOnceAndDeletesOnlyWhatThisDownloadWrote)
{
    auto& pm = *manager;
    const int id = 240100;

    // The file list first, so the slow file can be named.
    reset (id);
    ASSERT_TRUE (pm.queueDownload (id, false));
    ASSERT_TRUE (waitUntilIdle());

    struct Row { int statusBefore; bool filesGo; };

    for (const auto row : { Row { product::notInstalled, true }, Row { product::outdated, false } })
    {
        SCOPED_TRACE (row.statusBefore);
        reset (id);
        pm.getProduct (id).status = row.statusBefore;

        // A file of the user's in the same folder, and a plug-in file, must survive.
        const auto userFile = library.getChildFile ("Samples/Factory/My Own.wav");
        userFile.getParentDirectory().createDirectory();
        ASSERT_TRUE (userFile.replaceWithText ("mine"));
        const auto plugin = home().getChildFile (".vst3/Vintrel.vst3");
        plugin.getParentDirectory().createDirectory();
        ASSERT_TRUE (plugin.replaceWithText ("plug-in"));

        const auto slowPath = firstContentPath (id);
        ASSERT_GT (service.addFault (juce::String (R"({"route":"content","path":"PATH","throttle":50})").replace ("PATH", slowPath)), 0);

        ASSERT_TRUE (pm.queueDownload (id, false));
        const auto expected = expectedFiles (id);
        ASSERT_TRUE (pumpUntil ([&] { return countAll (id) == (int) expected.size() - 1 || pm.getQueueSize() == 0; }));
        ASSERT_EQ (pm.getQueueSize(), 1) << "the slow file holds the download";
        ASSERT_FALSE (expected.front().file.exists());

        const auto start = juce::Time::getMillisecondCounterHiRes();
        pm.cancelDownload (id, true);
        const auto took = juce::Time::getMillisecondCounterHiRes() - start;
        EXPECT_LT (took, 500.0) << "the message thread does not wait for the job";

        ASSERT_TRUE (waitUntilIdle (5000)) << "the job stops at once";
        EXPECT_TRUE (actions.contains ("flash:cancel:" + juce::String (id)));
        EXPECT_TRUE (toasts.empty());
        EXPECT_EQ (temporariesBelow (library), juce::StringArray());
        EXPECT_EQ (countAll (id), row.filesGo ? 0 : (int) expected.size() - 1);
        EXPECT_EQ (userFile.loadFileAsString(), "mine");
        EXPECT_EQ (plugin.loadFileAsString(), "plug-in");
        EXPECT_EQ ((int) pm.getProduct (id).activity, (int) product::idle);
        userFile.deleteFile();
    }
}

// A cancel with deletion takes the folders this download made with it once they are empty; a folder
// that was there before, or that holds something, stays. A cancel that keeps the files keeps them all.
TEST_F (DownloadFaultTest, ACancelRemovesOnlyTheEmptyFoldersThisDownloadMade)
{
    auto& pm = *manager;
    const int id = 240100;     // every file in "Samples/Factory"

    reset (id);
    ASSERT_TRUE (pm.queueDownload (id, false));
    ASSERT_TRUE (waitUntilIdle());

    const auto samples = library.getChildFile ("Samples");
    const auto factory = samples.getChildFile ("Factory");

    struct Row
    {
        const char* what;
        bool samplesBefore;     // "Samples" exists (empty) before the download
        bool userFileDuring;    // the user puts a file into "Samples/Factory" while it downloads
        bool deleteFiles;
        bool samplesAfter, factoryAfter;
    };

    const Row rows[] = {
        { "both made by the download", false, false, true, false, false },
        { "the parent was there before", true, false, true, true, false },
        { "a file of the user's inside", false, true, true, true, true },
        { "a cancel that keeps the files", false, false, false, true, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        reset (id);
        ASSERT_FALSE (samples.exists());

        if (row.samplesBefore)
        {
            ASSERT_TRUE (samples.createDirectory());
        }

        ASSERT_GT (service.addFault (juce::String (R"({"route":"content","path":"PATH","throttle":50})").replace ("PATH", firstContentPath (id))), 0);
        ASSERT_TRUE (pm.queueDownload (id, false));
        const auto expected = expectedFiles (id);
        ASSERT_TRUE (pumpUntil ([&] { return countAll (id) == (int) expected.size() - 1 || pm.getQueueSize() == 0; }));
        ASSERT_EQ (pm.getQueueSize(), 1) << "the slow file holds the download";

        const auto userFile = factory.getChildFile ("Mine.wav");

        if (row.userFileDuring)
        {
            ASSERT_TRUE (userFile.replaceWithText ("mine"));
        }

        pm.cancelDownload (id, row.deleteFiles);
        ASSERT_TRUE (waitUntilIdle (5000));

        EXPECT_EQ (samples.isDirectory(), row.samplesAfter);
        EXPECT_EQ (factory.isDirectory(), row.factoryAfter);
        EXPECT_TRUE (library.isDirectory()) << "the library itself is never this download's";

        if (row.userFileDuring)
        {
            EXPECT_EQ (userFile.loadFileAsString(), "mine");
        }

        EXPECT_EQ (temporariesBelow (library), juce::StringArray());
    }
}

namespace
{
const juce::String tooLongName = juce::String::repeatedString ("L", 300) + ".fxp";

// The default fixture, with a file whose name no file system here can hold among the last expansion's.
juce::var longNameFixture()
{
    auto fixture = downloadsFixture();

    for (auto& family : *fixture["families"].getArray())
        for (auto& product : *family["products"].getArray())
            if ((int) product["id"] == 240102)
            {
                juce::DynamicObject::Ptr file (new juce::DynamicObject());
                file->setProperty ("name", "$vintrel$/Presets/Ambient Textures/" + tooLongName);
                file->setProperty ("size", 700);
                product["files"].getArray()->add (juce::var (file.get()));
            }

    return fixture;
}

class WriteCauseTest : public DownloadFaultTest
{
protected:
    WriteCauseTest() : DownloadFaultTest (longNameFixture()) {}
};

// A small file system mounted over a folder for as long as it lives, when this process may mount one.
struct SmallFileSystem
{
    explicit SmallFileSystem (const juce::File& where) : path (where.getFullPathName())
    {
        mounted = ::geteuid() == 0 && where.createDirectory() && ::mount ("tmpfs", path.toRawUTF8(), "tmpfs", 0, "size=4k") == 0;
    }

    ~SmallFileSystem()
    {
        if (mounted)
            ::umount2 (path.toRawUTF8(), MNT_DETACH);
    }

    const juce::String path;
    bool mounted = false;
};
} // namespace

// What stands where the product's files go, a name too long or a full disk is told as what it is, not
// as a refusal of the library folder; nothing is written through a link, and what stood there stays.
TEST_F (WriteCauseTest, AFailedWriteIsToldByItsCause)
{
    auto& pm = *manager;
    const auto outside = home().getChildFile ("outside");
    const auto outsideFile = outside.getChildFile ("notes.txt");

    struct Row
    {
        const char* what;
        int id;
        std::function<juce::String()> setUp;      // the path the message names; empty for a full disk
        const char* told;                         // what the message says of it
    };

    const auto firstOf = [this] (int id) { return expectedFiles (id).front().file; };

    const Row rows[] = {
        { "a folder where a file goes", 240100, [&]
          {
              const auto file = firstOf (240100);
              file.getChildFile ("mine.txt").create();
              return file.getFullPathName();
          }, "A folder stands where one of its files goes: PATH\n\nMove that folder away and try again." },
        { "a link to a folder outside", 240100, [&]
          {
              const auto samples = library.getChildFile ("Samples");
              ::symlink (outside.getFullPathName().toRawUTF8(), samples.getFullPathName().toRawUTF8());
              return samples.getFullPathName();
          }, "PATH is a symbolic link. Tavro Pellar does not write through links inside a library folder.\n\nRemove the link and try again." },
        { "a link to a file outside", 240100, [&]
          {
              const auto file = firstOf (240100);
              file.getParentDirectory().createDirectory();
              ::symlink (outsideFile.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8());
              return file.getFullPathName();
          }, "PATH is a symbolic link. Tavro Pellar does not write through links inside a library folder.\n\nRemove the link and try again." },
        { "a name too long", 240102, [&]
          {
              return library.getChildFile ("Presets/Ambient Textures").getFullPathName() + "/" + tooLongName;
          }, "The name of PATH is too long for the file system of its folder." },
        { "a full disk", 240100, [] { return juce::String(); }, nullptr },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        reset (row.id);
        library.getChildFile ("Presets").deleteRecursively();
        library.getChildFile ("Samples").deleteRecursively();
        recorder.calls.clear();
        outside.deleteRecursively();
        ASSERT_TRUE (outside.createDirectory());
        ASSERT_TRUE (outsideFile.replaceWithText ("the user's notes"));
        const auto name = pm.getProduct (row.id).info.displayName;

        // The disk fills after the first file; without the right to mount one, the write seam stands in.
        std::unique_ptr<SmallFileSystem> small;

        if (row.told == nullptr)
        {
            small = std::make_unique<SmallFileSystem> (library.getChildFile ("Samples"));

            if (! small->mounted)
                testAccess (pm).hooks().writeError = [] (const juce::File&) { return ENOSPC; };
        }

        const auto path = row.setUp();
        const LogMark log;
        ASSERT_TRUE (pm.queueDownload (row.id, false));
        ASSERT_TRUE (waitUntilIdle());
        ASSERT_TRUE (waitUntilManagerSettles (pm));
        testAccess (pm).hooks().writeError = nullptr;

        EXPECT_FALSE (actions.contains ("flash:finished:" + juce::String (row.id))) << actions.joinIntoString (" | ");
        EXPECT_FALSE (actions.joinIntoString ("|").contains ("permission_error:")) << "told as a refusal";
        const auto errors = recorder.matching ("errorOccurred");
        ASSERT_EQ (errors.size(), 1) << recorder.calls.joinIntoString (" | ");

        if (row.told == nullptr)
        {
            EXPECT_TRUE (errors[0].startsWith ("errorOccurred Failed to download \"")
                         && errors[0].contains ("\".\n\nInsufficent free space on content drive. ")) << errors[0];
        }
        else
        {
            const auto cause = juce::String (row.told).replace ("PATH", path);
            EXPECT_EQ (errors[0], "errorOccurred Failed to download \"" + name + "\".\n\n" + cause);

            const auto lines = log.linesSince();
            const auto logged = std::any_of (lines.begin(), lines.end(), [&] (const juce::String& line)
            {
                return line.startsWith ("Write failed: ") && line.contains ("(" + cause.upToFirstOccurrenceOf ("\n", false, false) + ")");
            });
            EXPECT_TRUE (logged) << lines.joinIntoString ("\n");
        }

        // Nothing was written through a link, and what stood in the way stays as it was.
        EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
        EXPECT_EQ (outsideFile.loadFileAsString(), "the user's notes");
        EXPECT_EQ (temporariesBelow (library), juce::StringArray());

        if (juce::String (row.what) == "a folder where a file goes")
        {
            EXPECT_TRUE (firstOf (240100).getChildFile ("mine.txt").existsAsFile());
        }

        small.reset();
        library.getChildFile ("Samples").deleteRecursively();
        library.getChildFile ("Samples").deleteFile();
    }
}

// A file where a library sub-folder goes is told once, by the library's set-up, which names it: the
// download it then stops does not tell it again, and the file stays.
TEST_F (WriteCauseTest, AFileWhereALibrarySubfolderGoesIsToldOnce)
{
    auto& pm = *manager;
    reset (240100);
    const auto samples = library.getChildFile ("Samples");
    ASSERT_TRUE (samples.replaceWithText ("the user's"));

    refreshAndWait();
    ASSERT_TRUE (waitUntilManagerSettles (pm));
    pm.getProduct (240100).status = product::notInstalled;
    ASSERT_TRUE (pm.queueDownload (240100, false));
    ASSERT_TRUE (waitUntilIdle());
    ASSERT_TRUE (waitUntilManagerSettles (pm));

    const auto errors = recorder.matching ("errorOccurred");
    ASSERT_EQ (errors.size(), 1) << recorder.calls.joinIntoString (" | ");
    EXPECT_TRUE (errors[0].contains ("Something other than a folder stands where a library folder goes")) << errors[0];
    EXPECT_TRUE (errors[0].contains (Tavro::names::shown (samples))) << errors[0];
    EXPECT_FALSE (actions.contains ("flash:finished:240100")) << actions.joinIntoString (" | ");
    EXPECT_EQ (samples.loadFileAsString(), "the user's");
    samples.deleteFile();
}

// A disk that fills under a folder that is a drive of its own (a small mount inside the library) is told
// with the space of that drive, not of the library's.
TEST_F (WriteCauseTest, AFullDiskIsToldWithTheSpaceOfTheDriveThatFilled)
{
    auto& pm = *manager;
    reset (240100);
    const auto samples = library.getChildFile ("Samples");
    ASSERT_TRUE (samples.createDirectory());
    const SmallFileSystem small (samples);

    if (! small.mounted)
        GTEST_SKIP() << "only root may mount a file system here";

    // The drive list says the small mount has room (as when it filled meanwhile), so that the download
    // starts; the mount's 4 kB fill at its first file.
    const juce::int64 smallDrive = 1'000'000;
    setDrives ({ { driveC, 20'000'000'000LL, false }, { driveD, 200'000'000'000LL, false }, { samples, smallDrive, false } });

    ASSERT_TRUE (pm.queueDownload (240100, false));
    ASSERT_TRUE (waitUntilIdle());
    ASSERT_TRUE (waitUntilManagerSettles (pm));

    const auto errors = recorder.matching ("errorOccurred");
    ASSERT_EQ (errors.size(), 1) << recorder.calls.joinIntoString (" | ");
    EXPECT_TRUE (errors[0].startsWith ("errorOccurred Failed to download \"" + pm.getProduct (240100).info.displayName
                                       + "\".\n\nInsufficent free space on content drive. " + formatSize (smallDrive, 1000, 1, true) + " avaliable. "))
        << errors[0];
}
