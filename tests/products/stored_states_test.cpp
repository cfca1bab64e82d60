// The products' stored files that cannot be read: one bad entry of lastKnownState.json costs only its
// own product's state; a state file or a cached file list that cannot be read at all is kept aside with
// its bytes, logged with the reason, and never acted on. A link in place of a stored file is written
// through only to the program's own file.

#include "ProductTestSupport.h"

#include "support/Files.h"
#include "support/ForeignJson.h"
#include "support/HostileJson.h"

#include <products/FamilyFolders.h>
#include <products/LastKnownStateFile.h>
#include <products/MoveJournal.h>
#include "support/ProductManagerTestAccess.h"

#include <core/JsonPointer.h>

#include <filesystem>
#include <sys/stat.h>

using namespace producttest;
using tavrotest::bytesOf;
using tavrotest::keptAsideOf;

namespace
{
class StoredStatesTest : public ManagerTest
{
protected:
    static juce::File stateFile() { return juce::File (dataFolder.get()).getChildFile ("lastKnownState.json"); }

    static juce::File cacheFileOf (int id)
    {
        return juce::File (dataFolder.get()).getChildFile ("cache/products/" + juce::String (id) + ".json");
    }

    static void write (const juce::File& f, const std::string& bytes)
    {
        f.getParentDirectory().createDirectory();
        ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
    }

    static bool logged (const LogMark& mark, const juce::String& a, const juce::String& b = {})
    {
        for (const auto& line : mark.linesSince())
            if (line.contains (a) && (b.isEmpty() || line.contains (b)))
                return true;

        return false;
    }

    // A start of a program that ran before (its libraries chosen, no first run due): the catalogue.
    ProductManager& start()
    {
        auto& pm = startOffline();
        loadFixtureCatalogue();
        return pm;
    }

    ProductManager& startOffline()
    {
        for (const auto* family : { "VINTREL", "Torvane" })
        {
            const auto library = driveD.getChildFile ("Tavro").getChildFile (juce::String (family) + " library");
            library.createDirectory();
            auto* settings = new juce::DynamicObject();
            settings->setProperty ("deep_verified", true);
            settings->setProperty ("library_folder", library.getFullPathName());
            writeText (familySettingsFile (family), juce::JSON::toString (juce::var (settings)));
        }

        auto& pm = makeManager();
        pm.setAutoUpdate (false);
        return pm;
    }
};

// Three products' states; the middle one's is passed in.
std::string statesWith (const std::string& middle)
{
    return "[\n  { \"id\": 230447, \"status\": 3, \"completion\": 1.0 },\n  " + middle
           + ",\n  { \"id\": 240101, \"status\": 4, \"completion\": 0.25, \"downloading\": true }\n]";
}
} // namespace

//==============================================================================
TEST_F (StoredStatesTest, OneUnreadableEntryCostsOnlyItsOwnProductsState)
{
    const std::string entries[] = {
        R"({ "id": 240100, "status": 4, "presetFolder": "/lib/a\u0000b" })",
        R"({ "id": 240100, "status": 4, "brokenFiles": [ "$vintrel$/a\u0000.wav" ] })",
        R"({ "id": "240100", "status": 4 })",
        R"({ "id": 240100, "status": "outdated" })",
        R"({ "id": 240100, "status": 4, "downloading": "yes" })",
        R"([ 240100, 4 ])",
        R"("240100")",
    };

    for (const auto& entry : entries)
    {
        SCOPED_TRACE (entry);

        for (auto& kept : keptAsideOf (stateFile()))
            kept.deleteFile();

        const auto text = statesWith (entry);
        write (stateFile(), text);
        const LogMark mark;
        startOffline();

        // The file stays for the other states until the next save replaces it; its bytes are kept.
        EXPECT_EQ (bytesOf (stateFile()), text);
        const auto kept = keptAsideOf (stateFile());
        ASSERT_EQ (kept.size(), 1);
        EXPECT_EQ (bytesOf (kept[0]), text);
        EXPECT_TRUE (logged (mark, stateFile().getFullPathName() + " could not be read (1 of its entries", "entry 2 ("));
        EXPECT_TRUE (logged (mark, "a copy of it was kept as " + kept[0].getFullPathName()));

        loadFixtureCatalogue();
        auto& pm = *manager;
        EXPECT_EQ ((int) pm.getProduct (230447).status, (int) product::installed);
        EXPECT_DOUBLE_EQ (pm.getProduct (230447).completion, 1.0);
        EXPECT_EQ ((int) pm.getProduct (240101).status, (int) product::outdated);
        const auto interrupted = pm.getProduct (240101).info.displayName + ": its download was interrupted";
        EXPECT_TRUE (pumpUntil ([&] { return logged (mark, interrupted); }))
            << "the mark of the interrupted download holds";
        EXPECT_EQ ((int) pm.getProduct (240100).status, (int) product::unknown);

        // The end of the run writes the states it knows.
        destroyManager();
        const auto saved = product::parseLastKnownStates (stateFile().loadFileAsString());
        EXPECT_EQ (saved.count (230447) + saved.count (240101), 2u);

        // The same file read again before anything replaced it (a start without the network): kept once.
        write (stateFile(), text);
        startOffline();
        destroyManager();
        EXPECT_EQ (bytesOf (stateFile()), text);
        EXPECT_EQ (keptAsideOf (stateFile()).size(), 1);
    }
}

TEST_F (StoredStatesTest, AStateFileThatCannotBeReadIsKeptAsideAndReplacedAtTheNextSave)
{
    const auto good = statesWith (R"({ "id": 240100, "status": 4 })");

    std::vector<tavrotest::UnreadableStoredBytes> cases = {
        { "cut by one byte", good.substr (0, good.size() - 1), "not a JSON array of entries" },
        { "not JSON", "states", "not a JSON array of entries" },
        { "an object", R"({ "230447": { "status": 3 } })", "not a JSON array of entries" },
        { "invalid UTF-8", statesWith ("{ \"id\": 240100, \"presetFolder\": \"/lib/J\xfcrgen\" }"), "not valid UTF-8" },
        { "a NUL byte", statesWith (std::string ("{ \"id\": 240100 }\0", 17)), "holds a NUL byte" },
    };

    for (const auto& c : tavrotest::hostileJsonTexts())
        cases.push_back ({ std::string ("hostile: ") + c.name, c.bytes, "" });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        for (auto& kept : keptAsideOf (stateFile()))
            kept.deleteFile();

        write (stateFile(), c.bytes);
        const LogMark mark;
        auto& pm = start();

        for (const auto id : { 230447, 240100, 240101 })
            EXPECT_EQ ((int) pm.getProduct (id).status, (int) product::unknown) << id;

        const auto kept = keptAsideOf (stateFile());
        ASSERT_EQ (kept.size(), 1);
        EXPECT_EQ (bytesOf (kept[0]), c.bytes);
        EXPECT_TRUE (logged (mark, stateFile().getFullPathName() + " could not be read (" + c.why, "kept as " + kept[0].getFullPathName()));

        // The end of the run writes what this run knows; the kept bytes stay.
        pm.getProduct (230447).status = product::installed;
        destroyManager();
        EXPECT_EQ (product::parseLastKnownStates (stateFile().loadFileAsString()).at (230447).status, (int) product::installed);
        EXPECT_EQ (bytesOf (kept[0]), c.bytes);
    }
}

// A cached file list that cannot be read is kept aside and logged with the reason; the product's list
// stays as it was. A readable one is still read.
TEST_F (StoredStatesTest, ACachedFileListThatCannotBeReadIsKeptAsideNotRead)
{
    const int id = 240100;
    const std::string list = R"({ "files": [ { "NAME": "$vintrel$/Samples/Factory/Wave.vxs", "SIZE": 6, "CRC32C": 4 } ], "total_length": 6 })";

    std::vector<tavrotest::UnreadableStoredBytes> cases = {
        { "cut by one byte", list.substr (0, list.size() - 1), "not JSON" },
        { "a path with a byte 0xFF", R"({ "files": [ { "NAME": "$vintrel$/Samples/J)" "\xff" R"(rg.vxs", "SIZE": 6, "CRC32C": 4 } ] })", "not valid UTF-8" },
        { "a \\u0000 in a path", R"({ "files": [ { "NAME": "$vintrel$/Samples/a\u0000.vxs", "SIZE": 6, "CRC32C": 4 } ] })", "not JSON" },
        { "an error answer", R"({ "status": "error", "message": "Session expired" })", "not a file list: Session expired" },
        { "an array", "[]", "not a file list" },
    };

    for (const auto& c : tavrotest::hostileJsonTexts())
        cases.push_back ({ std::string ("hostile: ") + c.name, c.bytes, "" });

    auto& pm = start();
    auto& product = pm.getProduct (id);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        write (cacheFileOf (id), c.bytes);
        recorder.calls.clear();
        const LogMark mark;

        pm.loadCachedFileList (product);
        ASSERT_TRUE (pumpUntil ([&] { return testAccess (pm).jobs().general.getNumJobs() == 0; }));
        ASSERT_TRUE (drainPostedCalls());

        EXPECT_FALSE (recorder.calls.contains ("fileListUpdated " + juce::String (id)));
        EXPECT_TRUE (product.getFiles()->empty());
        EXPECT_FALSE (cacheFileOf (id).exists()) << "the details are fetched again";

        const auto kept = keptAsideOf (cacheFileOf (id));
        ASSERT_EQ (kept.size(), 1);
        EXPECT_EQ (bytesOf (kept[0]), c.bytes);
        EXPECT_TRUE (logged (mark, cacheFileOf (id).getFullPathName() + " could not be read (" + c.why, "kept as "));
        kept[0].deleteFile();
    }

    write (cacheFileOf (id), list);
    pm.loadCachedFileList (product);
    ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("fileListUpdated " + juce::String (id)); }));
    ASSERT_EQ (product.getFiles()->size(), 1u);
    EXPECT_EQ (product.getFiles()->front().path, "$vintrel$/Samples/Factory/Wave.vxs");
    EXPECT_TRUE (keptAsideOf (cacheFileOf (id)).isEmpty());
}

// What was found of files the product's list does not name is forgotten once the list is known, and no
// longer written out; nothing is forgotten before.
TEST_F (StoredStatesTest, FindingsOfFilesTheListDoesNotNameAreForgotten)
{
    const std::string listed = "$vintrel$/Samples/Factory/Wave.vxs";
    write (stateFile(), R"([ { "id": 230447, "status": 4, "completion": 0.5, "brokenFiles": [ ")" + listed
                            + R"(", "$vintrel$/Samples/Gone.vxs", "$vintrel$/../elsewhere" ] } ])");

    auto& pm = start();
    auto& record = pm.getProduct (230447);
    EXPECT_EQ (record.getFilesFoundWrong().size(), 3u) << "no list yet: nothing is known to be gone";

    write (cacheFileOf (230447), R"({ "files": [ { "NAME": "$vintrel$/Presets/Init.fxp", "SIZE": 6, "CRC32C": 2 },
                                                 { "NAME": ")" + listed + R"(", "SIZE": 6, "CRC32C": 4 } ], "total_length": 12 })");
    pm.loadCachedFileList (record);
    ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("fileListUpdated 230447"); }));
    EXPECT_EQ (record.getFilesFoundWrong(), std::set<std::string> { listed });
    EXPECT_EQ ((int) record.status, (int) product::outdated);

    destroyManager();
    EXPECT_EQ (product::parseLastKnownStates (stateFile().loadFileAsString()).at (230447).brokenFiles, std::set<std::string> { listed });
}

//==============================================================================
namespace
{
class StoredLinksTest : public StoredStatesTest
{
protected:
    juce::String sessionBaseUrl() const override { return service.baseUrl(); }

    // A session that reads the account files as they now are, as a start does.
    ::testing::AssertionResult signInAgain()
    {
        destroyManager();
        session = std::make_unique<Tavro::ServerLogin> (juce::File (dataFolder.get()), "pellar", sessionBaseUrl());
        return signInTo (service);
    }

    tavrotest::TestService service;
};

namespace fs = std::filesystem;

// The entries kept beside a path ("<name>.<time>.bad"), with what each is.
std::vector<fs::file_type> keptEntriesOf (const juce::File& file)
{
    std::vector<fs::file_type> types;
    const auto prefix = file.getFileName().toStdString() + ".";

    for (const auto& entry : fs::directory_iterator (file.getParentDirectory().getFullPathName().toStdString()))
    {
        const auto name = entry.path().filename().string();

        if (name.rfind (prefix, 0) == 0 && name.size() > prefix.size() + 4 && name.compare (name.size() - 4, 4, ".bad") == 0)
            types.push_back (fs::symlink_status (entry.path()).type());
    }

    return types;
}

// Removes the entry at the path and every entry kept beside it, links as links.
void removeWithKept (const juce::File& file)
{
    std::vector<fs::path> entries { file.getFullPathName().toStdString() };

    for (const auto& entry : fs::directory_iterator (file.getParentDirectory().getFullPathName().toStdString()))
        if (entry.path().filename().string().rfind (file.getFileName().toStdString() + ".", 0) == 0)
            entries.push_back (entry.path());

    std::error_code ignored;

    for (const auto& entry : entries)
        fs::remove (entry, ignored);
}
} // namespace

// A link in place of each stored file the program writes: written through only to a file that reads as
// exactly what the program writes there, never for account files and the program's own journals. Any
// other link (to a user's notes, to JSON of another shape or another program's, to its own JSON with a
// comment or a number past 64 bits, to nothing, to a pipe) is kept aside as a link and told once, its
// target keeps its bytes, and a fresh file takes its place: mode 0600 in the data folder. (The
// application's settings: tests/app/settings_test.cpp.)
TEST_F (StoredLinksTest, ALinkInPlaceOfAStoredFileIsWrittenThroughOnlyToTheProgramsOwnFile)
{
    const juce::File data (dataFolder.get());
    const auto outside = home().getChildFile ("elsewhere");
    ASSERT_TRUE (outside.createDirectory());

    struct Row
    {
        const char* name;
        juce::File file;
        std::string own, otherShape;   // a file of this kind as a user keeps one; JSON of another shape
        std::string shared, big;       // JSON sharing its key names; its JSON with a number past 64 bits
        bool followsOwn;               // written through a link to its own kind of file
        const char* written;           // what the program's write puts in the file
        std::function<void()> write;
    };

    const Row rows[] = {
        { "state", stateFile(), R"([ { "id": 999, "status": 3, "completion": 1.0 } ])", R"({ "id": 999 })",
          R"([ { "id": 7, "status": 1, "title": "Set list" } ])", R"([ { "id": 999, "status": 3, "completion": 12345678901234567890 } ])",
          true, "\"id\": 230447", [&]
          {
              start();
              destroyManager();
          } },
        { "family settings", familySettingsFile ("VINTREL"), R"({ "deep_verified": true })", "[ 1 ]",
          R"({ "deep_verified": true, "version": { "major": 5 } })", R"({ "deep_verified": true, "version": 12345678901234567890 })",
          true, "\"library_folder\"", [&]
          {
              product::FamilyFolders::storeLibraryFolder ("VINTREL", driveD.getChildFile ("Tavro/VINTREL library"));
          } },
        { "library move journal", product::MoveJournal::fileFor ("VINTREL"), R"({ "family": "VINTREL", "children": [] })", "[ 1 ]", {}, {},
          false, "\"destination\"", [&]
          {
              product::MoveJournal journal;
              journal.family = "VINTREL";
              journal.source = driveC.getChildFile ("a");
              journal.destination = driveD.getChildFile ("b");
              EXPECT_TRUE (journal.save());
          } },
        { "credentials", data.getChildFile ("credentials_pellar.json"), R"({ "username": "someone@example.com" })", "[ 1 ]", {}, {}, false,
          "\"username\"", [&] { EXPECT_TRUE (signInAgain()); } },
        { "cookies", data.getChildFile ("cookies_pellar.json"), R"({ "other": { "value": "x" } })", "[ 1 ]", {}, {}, false, "tavro_login",
          [&] { EXPECT_TRUE (signInAgain()); } },
    };

    enum class Target { file, own, missing, pipe };
    const std::string notes = "My notes: nothing to do with the program\n";

    for (const auto& row : rows)
    {
        struct Put
        {
            Target what;
            std::string name, bytes;
        };

        std::vector<Put> puts = { { Target::file, "a user's notes", notes }, { Target::own, "a file of its kind", row.own },
                                  { Target::file, "JSON of another shape", row.otherShape }, { Target::missing, "nothing", {} },
                                  { Target::pipe, "a pipe", {} } };

        if (row.followsOwn)
            for (auto& foreign : tavrotest::foreignJsonTargets (row.own, row.shared, row.big))
                puts.push_back ({ Target::file, foreign.name, foreign.bytes });

        for (const auto& [target, targetName, bytes] : puts)
        {
            SCOPED_TRACE (std::string (row.name) + ", a link to " + targetName);
            const auto targetFile = outside.getChildFile ("target");
            const auto targetPath = targetFile.getFullPathName().toStdString();
            std::error_code ignored;
            fs::remove (targetPath, ignored);
            ASSERT_TRUE (row.file.getParentDirectory().createDirectory());
            removeWithKept (row.file);

            if (target == Target::pipe)
                ASSERT_EQ (::mkfifo (targetPath.c_str(), 0600), 0);
            else if (target != Target::missing)
                ASSERT_TRUE (targetFile.replaceWithData (bytes.data(), bytes.size()));

            ASSERT_EQ (::symlink (targetPath.c_str(), row.file.getFullPathName().toRawUTF8()), 0);

            const LogMark mark;
            tavrotest::PipeWatch watch ({ targetPath });
            row.write();
            ASSERT_TRUE (watch.finish()) << "the write waited on a pipe";

            const bool through = target == Target::own && row.followsOwn;
            const auto path = fs::symlink_status (row.file.getFullPathName().toStdString());

            if (through)
            {
                EXPECT_EQ (path.type(), fs::file_type::symlink);
                EXPECT_NE (bytesOf (targetFile).find (row.written), std::string::npos) << bytesOf (targetFile);
                EXPECT_TRUE (keptEntriesOf (row.file).empty());
                continue;
            }

            // The link is kept as a link; what it named is as it was.
            EXPECT_EQ (keptEntriesOf (row.file), std::vector<fs::file_type> { fs::file_type::symlink });
            const auto targetType = fs::symlink_status (targetPath).type();

            if (target == Target::pipe)
                EXPECT_EQ (targetType, fs::file_type::fifo);
            else if (target == Target::missing)
                EXPECT_EQ (targetType, fs::file_type::not_found);
            else
                EXPECT_EQ (bytesOf (targetFile), bytes);

            if (row.followsOwn)
            {
                int told = 0;

                for (const auto& line : mark.linesSince())
                    told += line.contains (row.file.getFullPathName() + " could not be read") ? 1 : 0;

                EXPECT_EQ (told, 1) << mark.linesSince().joinIntoString ("\n");
            }

            // A fresh file took its place.
            ASSERT_EQ (path.type(), fs::file_type::regular);
            EXPECT_NE (bytesOf (row.file).find (row.written), std::string::npos) << bytesOf (row.file);

            if (row.file.isAChildOf (data))
                EXPECT_EQ (tavrotest::modeOf (row.file), 0600);
        }

        removeWithKept (row.file);
    }
}
