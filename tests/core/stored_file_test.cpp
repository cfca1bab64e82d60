// Stored files that cannot be read: kept aside with their bytes and logged, never loaded as empty and
// then overwritten unseen; links and their targets left alone.
#include <gtest/gtest.h>

#include <core/DiskNames.h>
#include <core/JsonFile.h>
#include <core/JsonParse.h>
#include <core/JsonPointer.h>
#include <core/Logging.h>
#include <core/StoredFile.h>

#include "support/Files.h"
#include "support/ForeignJson.h"
#include "support/HostileJson.h"
#include "support/LogLines.h"
#include "support/TestEnvironment.h"

#include <core/platform/PathUtils.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using tavrotest::bytesOf;
using tavrotest::keptAsideOf;
using tavrotest::outsideUntouched;

class StoredFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Tavro::Logging::getInstance();
        folder = juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("stored");
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
        firstEntry = Tavro::Logging::getInstance()->getEntries().size();
    }

    juce::File file (const char* name) const { return folder.getChildFile (name); }

    static void write (const juce::File& f, const std::string& bytes) { ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size())); }

    void removeKept()
    {
        for (auto& kept : folder.findChildFiles (juce::File::findFiles, false, "*.bad", juce::File::FollowSymlinks::no))
            kept.deleteFile();
    }

    // Log lines since the last look that contain every one of the texts.
    int loggedWith (std::initializer_list<juce::String> texts)
    {
        const auto found = tavrotest::linesLoggedWith (firstEntry, texts);
        firstEntry = Tavro::Logging::getInstance()->getEntries().size();
        return found;
    }

    juce::File folder;
    int firstEntry = 0;
};

// The application's settings as the program writes them.
const std::string settingsText = "{\n  \"eula_version\": 1733900123,\n  \"autoupdate\": false,\n  \"windowPos\": \"1 2 300 400\"\n}";

// A kind of file like the application's settings, with a value of every type.
const Tavro::StoredCheck ownSettings = Tavro::ownJsonCheck ({ { { "eula_version", Tavro::OwnType::integer },
                                                               { "lastCrashUpload", Tavro::OwnType::integer },
                                                               { "autoupdate", Tavro::OwnType::boolean },
                                                               { "windowPos", Tavro::OwnType::text },
                                                               { "ratio", Tavro::OwnType::number },
                                                               { "folders", Tavro::OwnType::texts },
                                                               { "ui", Tavro::OwnType::object, { { "selectedFamily", Tavro::OwnType::text } } },
                                                               { "merge", Tavro::OwnType::flags } },
                                                             false,
                                                             { "eula_version", "windowPos" } });

// Settings as the program writes them, with every kind of value it may hold.
std::string everyValueWritten()
{
    auto* ui = new juce::DynamicObject();
    ui->setProperty ("selectedFamily", juce::String::fromUTF8 ("J\xc3\xbcrgen \xe2\x9c\x93 \xf0\x9d\x84\x9e \"q\" \\ \t\x01/"));
    auto* merge = new juce::DynamicObject();
    merge->setProperty ("vintrel", true);
    merge->setProperty ("torvane", false);
    auto* settings = new juce::DynamicObject();
    settings->setProperty ("eula_version", -1234567890);
    settings->setProperty ("lastCrashUpload", std::numeric_limits<juce::int64>::max());
    settings->setProperty ("ratio", 1.0 / 3.0);
    settings->setProperty ("folders", juce::Array<juce::var> { "/a b/c", "" });
    settings->setProperty ("ui", juce::var (ui));
    settings->setProperty ("merge", juce::var (merge));
    settings->setProperty ("windowPos", "");
    return juce::JSON::toString (juce::var (settings), false, 15).toStdString();
}
} // namespace

//==============================================================================
TEST_F (StoredFileTest, UnreadableSettingsAreKeptAsideWithTheirBytesAndLogged)
{
    std::vector<tavrotest::UnreadableStoredBytes> cases = {
        { "cut by one byte", settingsText.substr (0, settingsText.size() - 1), "not JSON" },
        { "not JSON", "eula_version = 1", "not JSON" },
        { "an array", "[1, 2]", "not a JSON object" },
        { "a number", "42", "not JSON" },
        { "a text", "\"text\"", "not JSON" },
        { "a byte 0xFF in a user name", "{ \"userpath\": \"/home/j\xff" "rg\" }", "not valid UTF-8" },
        { "a cut-off character", "{ \"userpath\": \"/home/\xc3\" }", "not valid UTF-8" },
        { "a \\u0000 inside a string", "{ \"autoupdate\": false, \"userpath\": \"/a\\u0000b\" }", "not JSON" },
        { std::string ("a NUL byte after the object"), std::string ("{ \"autoupdate\": false }\0{", 25), "holds a NUL byte" },
        { "UTF-16 with a lone surrogate", std::string ("\xff\xfe{\0\x00\xd8}\0", 8), "not valid UTF-16" },
        { "UTF-16 cut inside a character", std::string ("\xff\xfe{\0}", 5), "not valid UTF-16" },
        { "a word after the object", settingsText + "\nx", "not JSON: text after the JSON value" },
        { "a second object after the first", settingsText + "{ \"autoupdate\": true }", "not JSON: text after the JSON value" },
    };

    for (const auto& c : tavrotest::hostileJsonTexts())
        cases.push_back ({ std::string ("hostile: ") + c.name, c.bytes, "" });

    const auto f = file ("settings.json");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        removeKept();
        write (f, c.bytes);

        Tavro::JsonFile json (f);
        ASSERT_NE (json.data.getDynamicObject(), nullptr);
        EXPECT_EQ (json.data.getDynamicObject()->getProperties().size(), 0) << "the defaults";

        // The bytes are kept word for word under a dated name, and the log says why and where.
        const auto kept = keptAsideOf (f);
        ASSERT_EQ (kept.size(), 1);
        EXPECT_TRUE (kept[0].getFileName().matchesWildcard ("settings.json.????????T??????*.bad", false)) << kept[0].getFileName();
        EXPECT_EQ (bytesOf (kept[0]), c.bytes);
        EXPECT_EQ (loggedWith ({ f.getFullPathName() + " could not be read (" + c.why, "kept as " + kept[0].getFullPathName() }), 1);

        // The program goes on: the next change is saved, and the kept file stays.
        jsonPointerSet (json.data, "/ui/selectedFamily", "VINTREL");
        ASSERT_TRUE (json.save());
        EXPECT_EQ (Tavro::JsonFile (f).getString ("/ui/selectedFamily", {}), "VINTREL");
        EXPECT_EQ (bytesOf (keptAsideOf (f)[0]), c.bytes);
    }
}

// A path in a log line is escaped where it enters: a folder name holding a line separator (as a home folder
// of any name may) reaches the log as "\u2028", so no name can start a line of its own.
TEST_F (StoredFileTest, AnUnreadableFilesPathsAreLoggedEscaped)
{
    const auto home = folder.getChildFile (juce::String::fromUTF8 ("home\xE2\x80\xA8" "ERR  - forged"));
    ASSERT_TRUE (home.createDirectory());
    const auto f = home.getChildFile ("settings.json");
    write (f, "eula_version = 1");
    const auto from = Tavro::Logging::getInstance()->getEntries().size();

    Tavro::JsonFile json (f);
    const auto kept = keptAsideOf (f);
    ASSERT_EQ (kept.size(), 1);
    ASSERT_TRUE (Tavro::names::shown (f).contains ("home\\u2028ERR  - forged"));
    EXPECT_EQ (tavrotest::linesLoggedWith (from, { Tavro::names::shown (f) + " could not be read (not JSON", "kept as " + Tavro::names::shown (kept[0]) }), 1);
    EXPECT_EQ (tavrotest::linesLoggedWith (from, { juce::String::fromUTF8 ("\xE2\x80\xA8") }), 0);
}

TEST_F (StoredFileTest, ReadableMissingAndEmptyFilesKeepNothingAside)
{
    const auto f = file ("settings.json");
    write (f, "{ /* the user's note */ \"autoupdate\": false }");
    EXPECT_FALSE (Tavro::JsonFile (f).getBool ("/autoupdate", true));

    // A byte-order mark, as an editor may write one: UTF-8's, and UTF-16's in either order.
    write (f, "\xef\xbb\xbf{ \"userpath\": \"/home/j\xc3\xb6rg\" }");
    EXPECT_EQ (Tavro::JsonFile (f).getString ("/userpath", {}), juce::String (juce::CharPointer_UTF8 ("/home/j\xc3\xb6rg")));

    const std::u16string wide = u"{ \"userpath\": \"/home/j\u00f6rg\U0001F3B9\" }";
    std::string little ("\xff\xfe"), big ("\xfe\xff");

    for (const auto unit : wide)
    {
        little += { (char) (unit & 0xFF), (char) (unit >> 8) };
        big += { (char) (unit >> 8), (char) (unit & 0xFF) };
    }

    for (const auto& bytes : { little, big })
    {
        write (f, bytes);
        EXPECT_EQ (Tavro::JsonFile (f).getString ("/userpath", {}), juce::String (juce::CharPointer_UTF8 ("/home/j\xc3\xb6rg\xf0\x9f\x8e\xb9")));
    }

    write (f, "");
    EXPECT_EQ (Tavro::JsonFile (f).data.getDynamicObject()->getProperties().size(), 0);

    EXPECT_EQ (Tavro::JsonFile (file ("missing.json")).data.getDynamicObject()->getProperties().size(), 0);
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, "*.bad").isEmpty());
    EXPECT_EQ (loggedWith ({ "could not be read" }), 0);
}

// A link whose target cannot be read as the program's settings is kept aside as a link, its target
// keeps its bytes, and the next save writes a fresh file in its place. A link to a file that reads as
// settings, kept by a user in a folder of their own, is written through.
TEST_F (StoredFileTest, ALinkIsWrittenThroughOnlyToATargetReadAsSettings)
{
    const auto outside = folder.getChildFile ("outside/target.json");
    ASSERT_TRUE (outside.getParentDirectory().createDirectory());
    const std::string bad = settingsText.substr (0, 20);
    write (outside, bad);

    const auto link = file ("settings.json");
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    Tavro::JsonFile json (link, ownSettings);
    EXPECT_EQ (json.data.getDynamicObject()->getProperties().size(), 0);

    const auto kept = keptAsideOf (link);
    ASSERT_EQ (kept.size(), 1);
    EXPECT_TRUE (kept[0].isSymbolicLink());
    EXPECT_EQ (kept[0].getLinkedTarget(), outside);
    EXPECT_EQ (loggedWith ({ link.getFullPathName() + " could not be read (a symbolic link to what is not this program's file: not JSON",
                            "kept as " + kept[0].getFullPathName() }), 1);

    jsonPointerSet (json.data, "/autoupdate", true);
    ASSERT_TRUE (json.save());
    EXPECT_FALSE (link.isSymbolicLink());
    EXPECT_TRUE (Tavro::JsonFile (link).getBool ("/autoupdate", false));
    EXPECT_EQ (bytesOf (outside), bad);
    EXPECT_TRUE (keptAsideOf (outside).isEmpty());

    // Settings the user keeps elsewhere.
    removeKept();
    ASSERT_TRUE (link.deleteFile());
    write (outside, settingsText);
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    Tavro::JsonFile usersOwn (link, ownSettings);
    jsonPointerSet (usersOwn.data, "/autoupdate", true);
    ASSERT_TRUE (usersOwn.save());
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (Tavro::JsonFile (outside).getBool ("/autoupdate", false));
    EXPECT_TRUE (keptAsideOf (link).isEmpty());
}

// A link is written through to the program's own file in any form JSON allows (white space, escapes, a
// byte-order mark, keys of another version kept as they are), also after the program wrote it.
// Anything else (another program's file, none of the keys always written there, a value of another
// kind, a comment, a number the parser cannot hold as written, a key twice) keeps its bytes; the link is
// kept aside as a link and told once, and a fresh file takes its place. A link that no read of this run
// judged is not written through either.
TEST_F (StoredFileTest, ALinkIsWrittenThroughOnlyToWhatTheProgramWritesThere)
{
    const auto outside = folder.getChildFile ("outside/config.json");
    ASSERT_TRUE (outside.getParentDirectory().createDirectory());
    const auto link = file ("settings.json");

    struct Case
    {
        std::string name, bytes;
        bool through;
    };

    std::vector<Case> cases = {
        { "settings as the program writes them", settingsText, true },
        { "the same spaced by hand", "{\"eula_version\":1733900123 , \"autoupdate\" :false,\r\n\t\"windowPos\": \"1 2 300 400\" }\n", true },
        { "every kind of value the program writes", everyValueWritten(), true },
        { "a key written twice", "{ \"eula_version\": 1, \"autoupdate\": false, \"autoupdate\": true }", false },
        { "the same key escaped otherwise", "{ \"eula_version\": 1, \"autoupdate\": false, \"\\u0061utoupdate\": true }", false },
        { "a byte-order mark", "\xef\xbb\xbf" + settingsText, true },
        { "keys of another version, also under an object of its own",
          "{ \"eula_version\": 1, \"theme\": \"dark\", \"ui\": { \"selectedFamily\": \"A\", \"width\": 2.5 }, \"recent\": [ null, {} ] }", true },
        { "escapes it writes otherwise", "{ \"windowPos\": \"J\xc3\xbcrgen\\/\\u00fc\\ud834\\udd1e\", \"folders\": [ \"\\/a\" ] }", true },
        { "whole numbers and fractions written otherwise", "{ \"eula_version\": 3.0, \"lastCrashUpload\": 1E3, \"ratio\": 0.50, \"other\": -0.0 }", true },
        { "none of the keys it always writes", "{ \"autoupdate\": false, \"theme\": \"dark\" }", false },
        { "an empty object", "{}", false },
        { "a fraction in an integer", "{ \"eula_version\": 3.5 }", false },
        { "a whole number past what a double holds exactly", "{ \"eula_version\": 9007199254740993.0 }", false },
        { "a fraction past what a double holds", "{ \"eula_version\": 1, \"ratio\": 0.10000000000000000001 }", false },
        { "a number past a double", "{ \"eula_version\": 1, \"other\": 1e400 }", false },
        { "a known key of another kind under an object of its own", "{ \"eula_version\": 1, \"ui\": { \"selectedFamily\": 1 } }", false },
        { "single quotes", "{ \"windowPos\": '1 2 300 400' }", false },
        { "a leading zero", "{ \"eula_version\": 01 }", false },
        { "an escape JSON does not have", "{ \"windowPos\": \"\\a\" }", false },
        { "a comma before the end", "{ \"eula_version\": 1, }", false },
        { "UTF-16", std::string ("\xff\xfe{\0}\0", 6), false },
    };

    for (auto& target : tavrotest::foreignJsonTargets (settingsText, "{ \"windowPos\": { \"x\": 1, \"y\": 2 }, \"autoupdate\": false }",
                                                      "{ \"lastCrashUpload\": 12345678901234567890 }"))
        cases.push_back ({ target.name, target.bytes, false });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        removeKept();
        link.deleteFile();
        write (outside, c.bytes);
        ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        loggedWith ({});

        // Twice: what the program wrote through the link is its own file.
        for (int round = 0; round < (c.through ? 2 : 1); ++round)
        {
            Tavro::JsonFile settings (link, ownSettings);
            EXPECT_EQ (settings.wasUnreadable(), ! c.through);
            jsonPointerSet (settings.data, "/autoupdate", round == 0);
            ASSERT_TRUE (settings.save());
        }

        if (c.through)
        {
            EXPECT_TRUE (link.isSymbolicLink());
            EXPECT_FALSE (Tavro::JsonFile (outside).getBool ("/autoupdate", true));

            // Every key it read, its own and others', written back with its value.
            juce::var before, after;
            ASSERT_TRUE (Tavro::parseStoredJson (Tavro::textFromUtf8 (c.bytes.data() + (c.bytes[0] == '\xef' ? 3 : 0), c.bytes.size() - (c.bytes[0] == '\xef' ? 3 : 0)), before));
            ASSERT_TRUE (Tavro::parseStoredJson (outside.loadFileAsString(), after));
            before.getDynamicObject()->setProperty ("autoupdate", false);
            EXPECT_TRUE (juce::JSON::toString (before) == juce::JSON::toString (after)) << juce::JSON::toString (after);
            EXPECT_TRUE (keptAsideOf (link).isEmpty());
            EXPECT_EQ (loggedWith ({ "could not be read" }), 0);
            continue;
        }

        EXPECT_EQ (bytesOf (outside), c.bytes);
        const auto kept = keptAsideOf (link);
        ASSERT_EQ (kept.size(), 1);
        EXPECT_TRUE (kept[0].isSymbolicLink());
        EXPECT_EQ (kept[0].getLinkedTarget(), outside);
        EXPECT_EQ (tavrotest::linesLoggedWith (firstEntry, { "could not be read" }), 1);
        EXPECT_EQ (loggedWith ({ link.getFullPathName() + " could not be read (a symbolic link to what is not this program's file",
                                 "kept as " + kept[0].getFullPathName() }), 1);
        EXPECT_FALSE (link.isSymbolicLink());
        EXPECT_TRUE (Tavro::JsonFile (link).getBool ("/autoupdate", false));
    }

    // A link put in place after the read: the write did not judge it, and keeps it aside.
    removeKept();
    link.deleteFile();
    write (outside, settingsText);
    Tavro::JsonFile settings (link, ownSettings);
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    jsonPointerSet (settings.data, "/autoupdate", true);
    ASSERT_TRUE (settings.save());
    EXPECT_FALSE (link.isSymbolicLink());
    EXPECT_EQ (bytesOf (outside), settingsText);
    ASSERT_EQ (keptAsideOf (link).size(), 1);
    EXPECT_TRUE (keptAsideOf (link)[0].isSymbolicLink());
}

// A link or a pipe in place of a file the program reads: nothing waits on a pipe, nothing is read
// through a link the reader refuses, and whatever the link points at (a file of mode 000 outside, a
// pipe) is neither renamed nor written. Readers that keep what they cannot read keep the entry itself.
TEST_F (StoredFileTest, ALinkOrAPipeInPlaceOfAFileIsNeitherFollowedNorWaitedOn)
{
    namespace fs = std::filesystem;
    const auto outside = folder.getChildFile ("outside/target.json");
    const auto outsidePipe = folder.getChildFile ("outside/pipe");
    ASSERT_TRUE (outside.getParentDirectory().createDirectory());
    write (outside, settingsText);
    ASSERT_EQ (::chmod (outside.getFullPathName().toRawUTF8(), 0), 0);
    ASSERT_EQ (::mkfifo (outsidePipe.getFullPathName().toRawUTF8(), 0600), 0);

    enum class Put { linkToFile, linkToPipe, pipe };
    const Put puts[] = { Put::linkToFile, Put::linkToPipe, Put::pipe };
    const char* const putNames[] = { "a link to a file outside", "a link to a pipe outside", "a pipe" };

    using Tavro::StoredLinks;

    struct Reader
    {
        const char* name;
        std::function<bool (const juce::File&)> readSomething;
        bool followsLinks, keepsAside;
    };

    const Reader readers[] = {
        { "text", [] (const juce::File& f) { return Tavro::readStoredFile (f, StoredLinks::refuse).text.isNotEmpty(); }, false, false },
        { "bytes", [] (const juce::File& f) { return ! Tavro::readStoredBytes (f, StoredLinks::refuse, 1 << 20).bytes.isEmpty(); }, false, false },
        { "JSON", [] (const juce::File& f) { return ! Tavro::readStoredJson (f, Tavro::notAnObject, false, StoredLinks::refuse).value.isVoid(); }, false, true },
        { "before a write", [] (const juce::File& f) { return ! Tavro::keepAsideUnlessFile (f); }, false, true },
        { "settings, read through a link", [] (const juce::File& f) { return Tavro::JsonFile (f).data.getDynamicObject()->getProperties().size() > 0; }, true, true },
    };

    const auto f = file ("cache.json");
    const auto path = f.getFullPathName().toStdString();

    // The entries kept beside the path, with what each is.
    const auto kept = [&]
    {
        std::vector<fs::file_type> types;

        for (const auto& entry : fs::directory_iterator (folder.getFullPathName().toStdString()))
        {
            const auto name = entry.path().filename().string();

            if (name.rfind ("cache.json.", 0) == 0 && name.size() > 15 && name.compare (name.size() - 4, 4, ".bad") == 0)
                types.push_back (fs::symlink_status (entry.path()).type());
        }

        return types;
    };

    for (const auto& reader : readers)
    {
        for (size_t p = 0; p < std::size (puts); ++p)
        {
            // A settings file is written through a link, so it is read through one to a file.
            if (reader.followsLinks && puts[p] == Put::linkToFile)
                continue;

            SCOPED_TRACE (std::string (reader.name) + ", " + putNames[p]);
            std::error_code ignored;

            for (const auto& entry : fs::directory_iterator (folder.getFullPathName().toStdString()))
                if (entry.path().filename().string().rfind ("cache.json", 0) == 0)
                    fs::remove (entry.path(), ignored);

            if (puts[p] == Put::pipe)
                ASSERT_EQ (::mkfifo (path.c_str(), 0600), 0);
            else
                ASSERT_EQ (::symlink ((puts[p] == Put::linkToFile ? outside : outsidePipe).getFullPathName().toRawUTF8(), path.c_str()), 0);

            tavrotest::PipeWatch watch ({ path, outsidePipe.getFullPathName().toStdString() });
            EXPECT_FALSE (reader.readSomething (f));
            ASSERT_TRUE (watch.finish()) << "the read waited on a pipe";

            const auto keptTypes = kept();

            if (reader.keepsAside)
            {
                EXPECT_FALSE (fs::exists (fs::symlink_status (path))) << "the entry no longer stands where the file is read";
                ASSERT_EQ (keptTypes.size(), 1u);
                EXPECT_EQ (keptTypes[0], puts[p] == Put::pipe ? fs::file_type::fifo : fs::file_type::symlink) << "the entry itself was kept";
            }
            else
            {
                EXPECT_TRUE (keptTypes.empty());
            }

            EXPECT_TRUE (outsideUntouched (outside, settingsText, outsidePipe));
            EXPECT_EQ (outside.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*.bad"), 0);
        }
    }
}

// Kept files do not pile up: the newest three of a path stay, and the oldest, often the user's only
// original after a reset, survives any number of later failures; no other name is touched.
TEST_F (StoredFileTest, OnlyTheOldestAndTheNewestThreeKeptFilesOfAPathStay)
{
    const auto f = file ("settings.json");
    const auto path = f.getFullPathName().toStdString();
    const juce::StringArray others = { "settings.json.old.bad", "settings.json.20200101T000000.bad.txt", "state.json.20200101T000000.bad",
                                       "settings.json.2020010XT000000.bad" };

    for (const auto& name : others)
        write (file (name.toRawUTF8()), "other");

    write (file ("settings.json.20200101T000000.bad"), "oldest");

    std::vector<std::string> keptPaths;

    for (int i = 0; i < 5; ++i)
    {
        write (f, "cut " + std::to_string (i));
        keptPaths.push_back (i % 2 == 0 ? Tavro::platform::keepAside (path) : Tavro::platform::keepCopyAside (path, "copy", 4));
        ASSERT_FALSE (keptPaths.back().empty());
    }

    EXPECT_EQ (keptAsideOf (f).size(), 1 + 3 + 2) << "the oldest, the newest three, and the two other names that look alike";
    EXPECT_EQ (bytesOf (file ("settings.json.20200101T000000.bad")), "oldest");

    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (juce::File (keptPaths[i]).existsAsFile(), i >= 2) << keptPaths[i];

    for (const auto& name : others)
        EXPECT_EQ (bytesOf (file (name.toRawUTF8())), "other") << name;
}

// A file whose readable part is still used stays where it is; its bytes are copied aside once.
TEST_F (StoredFileTest, AFileKeptInPlaceIsCopiedOncePerContent)
{
    const auto f = file ("state.json");
    const std::string first = "[ 1, ]x", second = "[ 2, ]x";
    write (f, first);

    juce::MemoryBlock bytes (first.data(), first.size());
    const auto kept = Tavro::keepStoredFileAside (f, bytes, "one entry", true);
    ASSERT_TRUE (kept.existsAsFile());
    EXPECT_EQ (bytesOf (f), first);
    EXPECT_EQ (Tavro::keepStoredFileAside (f, bytes, "one entry", true), kept);

    write (f, second);
    const auto other = Tavro::keepStoredFileAside (f, juce::MemoryBlock (second.data(), second.size()), "one entry", true);
    EXPECT_NE (other, kept);
    EXPECT_EQ (bytesOf (other), second);
    EXPECT_EQ (keptAsideOf (f).size(), 2);
}

// An earlier copy whose name is not UTF-8 text cannot be named in the log or returned: a fresh copy is
// kept instead of a garbled name for it.
TEST_F (StoredFileTest, AnEarlierCopyWhoseNameIsNotTextIsNotReused)
{
    const auto f = file ("state.json");
    const std::string bytes = "[ 1, ]x";
    write (f, bytes);

    const auto odd = f.getFullPathName().toStdString() + ".\xE9.bad";
    const int fd = ::open (odd.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (::write (fd, bytes.data(), bytes.size()), (ssize_t) bytes.size());
    ::close (fd);

    const auto kept = Tavro::keepStoredFileAside (f, juce::MemoryBlock (bytes.data(), bytes.size()), "one entry", true);
    ASSERT_TRUE (kept.existsAsFile());
    EXPECT_EQ (bytesOf (kept), bytes);
    ::unlink (odd.c_str());
}

//==============================================================================
TEST (JsonParse, ArraysSplitIntoTheTextsOfTheirElements)
{
    struct Case
    {
        const char* text;
        std::optional<std::vector<const char*>> elements;
    };

    const Case cases[] = {
        { "[]", std::vector<const char*> {} },
        { " \n[ ] \r\n", std::vector<const char*> {} },
        { "[1]", std::vector<const char*> { "1" } },
        { "[ {\"a\": [1, 2], \"b\": \"],}\"}, {\"c\": 'x\\',]'} ]", std::vector<const char*> { "{\"a\": [1, 2], \"b\": \"],}\"}", "{\"c\": 'x\\',]'}" } },
        { "[ {\"id\": 1, \"p\": \"a\\u0000b\"}, {\"id\": 2} ]", std::vector<const char*> { "{\"id\": 1, \"p\": \"a\\u0000b\"}", "{\"id\": 2}" } },
        { "[ 1, 2, ]", std::vector<const char*> { "1", "2" } },   // the parser takes a last comma
        { "[ {\"a\": 1}\n", std::nullopt },                         // cut short
        { "[ {\"a\": 1}, {\"b\": \"x", std::nullopt },             // a string left open
        { "[ {\"a\": 1}} ]", std::nullopt },                       // a closer with nothing to close
        { "[ 1 ] 2", std::nullopt },
        { "[ , 1 ]", std::nullopt },
        { "[ 1, , 2 ]", std::nullopt },
        { "{ \"a\": 1 }", std::nullopt },
        { "", std::nullopt },
        { "[ \"a\\", std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto split = Tavro::splitJsonArray (juce::String::fromUTF8 (c.text));
        ASSERT_EQ (split.has_value(), c.elements.has_value());

        if (! split)
            continue;

        ASSERT_EQ ((size_t) split->size(), c.elements->size());

        for (size_t i = 0; i < c.elements->size(); ++i)
            EXPECT_EQ ((*split)[(int) i], juce::String::fromUTF8 ((*c.elements)[i]));
    }

    // Deep or broken texts are no array of elements, or elements the parser then refuses; never a crash.
    for (const auto& c : tavrotest::hostileJsonTexts())
    {
        if (const auto split = Tavro::splitJsonArray (Tavro::textFromUtf8 (c.bytes.data(), c.bytes.size())))
        {
            for (const auto& element : *split)
                EXPECT_TRUE (Tavro::parseJson (element).isVoid()) << c.name;
        }
    }
}
