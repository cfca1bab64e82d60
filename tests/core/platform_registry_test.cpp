/*
 * Tests the file-backed store behind readRegistryValue and writeRegistryValue on Linux. It is a
 * JSON object with currentUser and localMachine sections, each mapping a backslash key to names
 * and text values. Every test points the store at a file of its own through the Store fixture,
 * writes and reads values, then inspects the file, its mode and the .bad copies set beside it.
 * Damaged, unreadable or foreign stores are moved aside under dated names and a fresh one is
 * started. Two tests run the store in a child acting as an unprivileged user, which calls
 * registryActions through the hook registered at the end.
 */
#include <gtest/gtest.h>

#include <core/Logging.h>
#include <core/platform/Registry.h>

#include "core/fixtures/platform/TestHelpers.h"
#include "support/Files.h"
#include "support/TestEnvironment.h"

#include <filesystem>
#include <sys/stat.h>

using namespace Tavro::platform;
namespace pf = Tavro::platform;

namespace
{
std::string registryActions (const std::string& action);

using platformtest::home;

using tavrotest::modeOf;

// Each test gets a store of its own.
struct Store
{
    // The store lies one folder below home, named after the test, so tests never share a file or
    // its .bad siblings.
    explicit Store (const juce::String& name) : file (home().getChildFile ("reg-" + name).getChildFile ("registry.json"))
    {
        pf::testing::setRegistryFileForTesting (file);
    }
    // Handing back an empty File clears the redirection, so a test without a Store, such as
    // StoreLivesInTheConfigFolder, is not left on another test's file.
    ~Store() { pf::testing::setRegistryFileForTesting ({}); }

    juce::File file;
};

// The trailing backslash is one of the spellings the store must treat as the bare key.
const juce::String vintrelKey = "Software\\Tavro\\Vintrel\\";

// Reads the currentUser section only. The machine test calls readRegistryValue directly.
std::optional<juce::String> readUser (const juce::String& key, const juce::String& name)
{
    return readRegistryValue (RegistryHive::currentUser, key, name);
}
} // namespace

TEST (PlatformRegistry, StoreLivesInTheConfigFolder)
{
    EXPECT_EQ (getRegistryFile(), home().getChildFile (".config/Tavro/registry.json"));
}

TEST (PlatformRegistry, WrittenValuesReadBackUnderAnySpellingOfTheKey)
{
    Store store ("roundtrip");
    // Before any write the file does not exist, and a missing store reads as no value rather than
    // failing.
    EXPECT_FALSE (readUser (vintrelKey, "ContentPath").has_value()); // no file yet

    ASSERT_TRUE (writeRegistryValue (vintrelKey, "ContentPath", juce::CharPointer_UTF8 ("/home/u/Tavro/V\xc3\xb6gel library")));
    ASSERT_TRUE (writeRegistryValue ("Software\\Tavro\\Torvane", "ContentPath", "/data/T"));

    // Keys match whatever their case and however many backslashes lead, trail or repeat. Names
    // match whatever their case. A missing name or key reads as nullopt.
    const struct
    {
        juce::String key, name;
        std::optional<juce::String> expected;
    } cases[] = {
        { vintrelKey, "ContentPath", juce::String (juce::CharPointer_UTF8 ("/home/u/Tavro/V\xc3\xb6gel library")) },
        { "software\\tavro\\vintrel", "contentpath", juce::String (juce::CharPointer_UTF8 ("/home/u/Tavro/V\xc3\xb6gel library")) },
        { "\\Software\\\\Tavro\\Torvane\\", "ContentPath", juce::String ("/data/T") },
        { vintrelKey, "Missing", std::nullopt },
        { "Software\\Tavro\\Other", "ContentPath", std::nullopt },
    };
    for (auto& c : cases)
        EXPECT_EQ (readUser (c.key, c.name), c.expected) << c.key << " " << c.name;

    // Replacing a value keeps the first spelling and the neighbouring keys.
    ASSERT_TRUE (writeRegistryValue ("SOFTWARE\\TAVRO\\VINTREL", "CONTENTPATH", "/new"));
    EXPECT_EQ (readUser (vintrelKey, "ContentPath"), juce::String ("/new"));
    EXPECT_EQ (readUser ("Software\\Tavro\\Torvane", "ContentPath"), juce::String ("/data/T"));
    EXPECT_TRUE (store.file.loadFileAsString().contains ("ContentPath"));
    EXPECT_FALSE (store.file.loadFileAsString().contains ("CONTENTPATH"));
}

TEST (PlatformRegistry, FileIsPrivateAndReplacedWhole)
{
    Store store ("private");
    ASSERT_TRUE (writeRegistryValue (vintrelKey, "ContentPath", "/a"));
    ASSERT_TRUE (writeRegistryValue (vintrelKey, "ContentPath", "/b"));

    // Neither mode was set by the test. After two writes the folder holds only registry.json, and
    // the file still parses as a JSON object.
    EXPECT_EQ (modeOf (store.file), 0600);
    EXPECT_EQ (modeOf (store.file.getParentDirectory()), 0700);
    EXPECT_EQ (store.file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1); // no temporary left
    EXPECT_TRUE (juce::JSON::parse (store.file.loadFileAsString()).isObject());
}

TEST (PlatformRegistry, MachineSectionIsReadButNeverWritten)
{
    Store store ("machine");
    store.file.getParentDirectory().createDirectory();
    // The machine section is written by hand, because writeRegistryValue takes no hive and writes
    // only the user section.
    ASSERT_TRUE (store.file.replaceWithText (R"({ "localMachine": { "Software\\VST": { "VSTPluginsPath": "/opt/vst", "Count": 3 } } })"));

    // The machine section matches key and name regardless of case, like the user section.
    EXPECT_EQ (readRegistryValue (RegistryHive::localMachine, "SOFTWARE\\VST", "vstpluginspath"), juce::String ("/opt/vst"));
    EXPECT_FALSE (readRegistryValue (RegistryHive::currentUser, "Software\\VST", "VSTPluginsPath").has_value());
    // Count holds a number, and only text values are returned.
    EXPECT_FALSE (readRegistryValue (RegistryHive::localMachine, "Software\\VST", "Count").has_value()); // not text

    // The write lands in currentUser under the same key. Each hive then reads its own value, and
    // the machine value is unchanged.
    ASSERT_TRUE (writeRegistryValue ("Software\\VST", "VSTPluginsPath", "/mine"));
    EXPECT_EQ (readRegistryValue (RegistryHive::localMachine, "Software\\VST", "VSTPluginsPath"), juce::String ("/opt/vst"));
    EXPECT_EQ (readRegistryValue (RegistryHive::currentUser, "Software\\VST", "VSTPluginsPath"), juce::String ("/mine"));
}

// The .bad siblings of a store, by name.
static juce::Array<juce::File> keptAside (const juce::File& store)
{
    // Matches registry.json followed by anything and .bad, in the store's own folder only. The
    // list is sorted so its order does not rest on the directory listing.
    auto found = store.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false,
                                                            store.getFileName() + ".*.bad");
    found.sort();
    return found;
}

TEST (PlatformRegistry, DamagedStoreIsKeptAsideLoggedAndStartedAfresh)
{
    Store store ("damaged");
    store.file.getParentDirectory().createDirectory();
    // Only log entries added after this point are counted later, so entries from earlier tests do
    // not add to the total.
    const auto firstEntry = Tavro::Logging::getInstance()->getEntries().size();

    // The three texts are an object cut off before its last two closing braces, a JSON array
    // instead of an object, and an empty file.
    const char* const damaged[] = { "{ \"currentUser\": { \"Software\\\\Other\": { \"Keep\": \"me\" } ", "[1, 2]", "" };
    for (auto* text : damaged)
    {
        // Every pass damages the store again, so each pass must move one file aside. The read sees
        // nothing, and the write starts a fresh store that reads back.
        ASSERT_TRUE (store.file.replaceWithText (text));
        EXPECT_FALSE (readUser (vintrelKey, "ContentPath").has_value()) << text;
        ASSERT_TRUE (writeRegistryValue (vintrelKey, "ContentPath", "/x")) << text;
        EXPECT_EQ (readUser (vintrelKey, "ContentPath"), juce::String ("/x")) << text;
    }

    // Each damaged store is still there, word for word, under a dated name of its own.
    const auto aside = keptAside (store.file);
    ASSERT_EQ (aside.size(), 3);
    juce::StringArray texts;
    for (auto& f : aside)
    {
        // Each name is the store's name, then eight characters, a T and six more, then anything,
        // then .bad.
        EXPECT_TRUE (f.getFileName().matchesWildcard ("registry.json.????????T??????*.bad", false)) << f.getFileName();
        texts.add (f.loadFileAsString());
    }
    for (auto* text : damaged)
        EXPECT_TRUE (texts.contains (text)) << text;

    // Each move aside must log one line saying the store could not be read and naming the .bad
    // file, so exactly three lines are expected.
    int logged = 0;
    const auto entries = Tavro::Logging::getInstance()->getEntries();
    for (int i = firstEntry; i < entries.size(); ++i)
        if (entries[i].text.contains ("could not be read") && entries[i].text.contains (".bad"))
            ++logged;
    EXPECT_EQ (logged, 3);

    // A good store is never moved.
    ASSERT_TRUE (writeRegistryValue (vintrelKey, "Other", "/y"));
    EXPECT_EQ (keptAside (store.file).size(), 3);
}

// The store is read as every stored file: a byte-order mark is taken, text after the JSON is not.
TEST (PlatformRegistry, AByteOrderMarkIsReadAndTextAfterTheStoreIsRefused)
{
    // This store holds ContentPath /old under the Vintrel key.
    const std::string store = R"({ "currentUser": { "Software\\Tavro\\Vintrel": { "ContentPath": "/old" } } })";

    struct Case
    {
        const char* name;
        std::string bytes;
        bool readable;
    };

    const Case cases[] = {
        { "plain", store, true },
        { "a UTF-8 byte-order mark", "\xef\xbb\xbf" + store, true },
        { "white space after it", store + " \n\t", true },
        { "a second object after it", store + R"({ "currentUser": {} })", false },
        { "a word after it", store + " x", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every case reuses the name "bom", so its folder is deleted first to drop the .bad file
        // an earlier case left.
        Store stored ("bom");
        stored.file.getParentDirectory().deleteRecursively();
        stored.file.getParentDirectory().createDirectory();
        ASSERT_TRUE (stored.file.replaceWithData (c.bytes.data(), c.bytes.size()));

        // A store with text after its JSON gives no value, even though the JSON itself is whole.
        EXPECT_EQ (readUser (vintrelKey, "ContentPath"), c.readable ? std::optional<juce::String> ("/old") : std::nullopt);
        // Writing another name shows what the write did to the store: a readable one keeps its
        // values, while an unreadable one is moved aside and replaced.
        ASSERT_TRUE (writeRegistryValue (vintrelKey, "Other", "/y"));

        // A readable store keeps its values; an unreadable one is kept word for word.
        EXPECT_EQ (readUser (vintrelKey, "ContentPath").has_value(), c.readable);
        const auto aside = keptAside (stored.file);
        ASSERT_EQ (aside.size(), c.readable ? 0 : 1);
        // The aside copy must match the written bytes exactly, including whatever followed the
        // JSON.
        if (! c.readable)
            EXPECT_EQ (tavrotest::bytesOf (aside[0]), c.bytes);
    }
}

// The store is the program's own: a link in its place is kept aside as a link (what it points at, even
// a file of mode 000 outside or a pipe, is neither renamed, written nor waited on) and a fresh store is
// started; so is a pipe in its place, which no read or write waits on.
TEST (PlatformRegistry, ALinkOrAPipeInPlaceOfTheStoreIsKeptAsideNeverFollowedOrWaitedOn)
{
    // The outside folder holds a store of mode 000 and a pipe with no writer. The links below
    // point at them, and the end of the test shows neither was changed.
    const auto outside = home().getChildFile ("reg-outside-target/registry.json");
    const auto outsidePipe = home().getChildFile ("reg-outside-target/pipe");
    outside.getParentDirectory().deleteRecursively();
    outside.getParentDirectory().createDirectory();
    const std::string outsideText = R"({ "currentUser": { "Software\\Tavro\\Vintrel": { "ContentPath": "/outside" } } })";
    ASSERT_TRUE (outside.replaceWithText (outsideText));
    ASSERT_EQ (chmod (outside.getFullPathName().toRawUTF8(), 0), 0);
    ASSERT_EQ (mkfifo (outsidePipe.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case
    {
        const char* name;
        juce::String target; // what the link points at; empty for a pipe
    };

    const Case cases[] = {
        { "outside", outside.getFullPathName() },
        { "dangling", "/nonexistent/registry.json" },
        { "pipe-link", outsidePipe.getFullPathName() },
        { "pipe", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Store store (juce::String ("link-") + c.name);
        // The case's store folder is cleared so only entries made in this pass are counted below.
        store.file.getParentDirectory().deleteRecursively();
        store.file.getParentDirectory().createDirectory();
        const auto path = store.file.getFullPathName().toStdString();
        // An empty target puts a pipe at the store path. Any other target puts a link to it there.
        ASSERT_EQ (c.target.isEmpty() ? mkfifo (path.c_str(), 0600) : symlink (c.target.toRawUTF8(), path.c_str()), 0);

        // The watch covers the store path and the outside pipe. finish must report success once
        // the reads and writes are done, showing neither pipe held them up.
        tavrotest::PipeWatch watch ({ path, outsidePipe.getFullPathName().toStdString() });
        EXPECT_FALSE (readUser (vintrelKey, "ContentPath").has_value()) << "nothing read through the link";
        ASSERT_TRUE (writeRegistryValue (vintrelKey, "ContentPath", "/new"));
        EXPECT_EQ (readUser (vintrelKey, "ContentPath"), juce::String ("/new"));
        ASSERT_TRUE (watch.finish()) << "the store waited on a pipe";

        struct stat st {};
        // lstat does not follow links, so a regular file here proves the store path now holds a
        // fresh file, not the old link or pipe.
        ASSERT_EQ (lstat (path.c_str(), &st), 0);
        EXPECT_TRUE (S_ISREG (st.st_mode));
        EXPECT_EQ (modeOf (store.file), 0600);

        // The entry itself was kept, once.
        juce::StringArray kept;
        // Every entry other than registry.json counts as kept, so a stray temporary file would
        // also show up here.
        for (const auto& entry : std::filesystem::directory_iterator (store.file.getParentDirectory().getFullPathName().toStdString()))
            if (const auto name = entry.path().filename().string(); name != "registry.json")
                kept.add (name);
        ASSERT_EQ (kept.size(), 1) << kept.joinIntoString (", ");
        const auto aside = store.file.getSiblingFile (kept[0]);
        EXPECT_TRUE (aside.getFileName().matchesWildcard ("registry.json.????????T??????*.bad", false));
        ASSERT_EQ (lstat (aside.getFullPathName().toRawUTF8(), &st), 0);
        // The aside keeps the entry's kind: a pipe for the pipe case, a link for the others, with
        // the link's target unchanged.
        EXPECT_EQ (c.target.isEmpty() ? S_ISFIFO (st.st_mode) : S_ISLNK (st.st_mode), true);
        if (c.target.isNotEmpty())
            EXPECT_EQ (aside.getLinkedTarget().getFullPathName(), c.target);
    }

    // The outside file is still mode 000 with its old bytes, and its folder still holds just that
    // file and the pipe.
    EXPECT_EQ (modeOf (outside), 0);
    EXPECT_EQ (tavrotest::bytesOf (outside), outsideText);
    EXPECT_EQ (outside.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

TEST (PlatformRegistry, FailedWriteLeavesTheOldStore)
{
    if (! platformtest::canRunAsNobody())
        GTEST_SKIP() << "needs root and setpriv to act as an unprivileged user";

    platformtest::ScratchFolder scratch (0755);
    const auto folder = scratch.make ("store", 0755); // root's: nobody may not create the temporary file here
    const auto path = folder + "/registry.json";
    const std::string old = R"({ "currentUser": { "Software\\Tavro\\Vintrel": { "ContentPath": "/old" } } })";
    platformtest::writeText (path, old);
    // Mode 0666 lets the child read the old value and write to the file. Expecting a failed write
    // with the old text kept shows the store does not write into the file in place.
    chmod (path.c_str(), 0666);

    // The child runs registryActions with this action and hands back its exit status and printed
    // output.
    const auto child = platformtest::runAsNobody ("write:" + path, {});
    ASSERT_TRUE (WIFEXITED (child.status) && WEXITSTATUS (child.status) == 0) << child.output;
    EXPECT_EQ (child.output, "read /old\nwrite 0\n");
    EXPECT_EQ (platformtest::readText (path), old);
    // The folder still holds only the store, so the failed write left no temporary file.
    EXPECT_EQ (juce::File (folder).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (PlatformRegistry, UnreadableStoreIsKeptAsideAndStartedAfresh)
{
    if (! platformtest::canRunAsNobody())
        GTEST_SKIP() << "needs root and setpriv to act as an unprivileged user";

    platformtest::ScratchFolder scratch (0755);
    const auto folder = scratch.make ("store", 0700);
    const auto path = folder + "/registry.json";
    const std::string old = R"({ "currentUser": { "Software\\Tavro\\Vintrel": { "ContentPath": "/old" } } })";
    platformtest::writeText (path, old);
    chmod (path.c_str(), 0200); // nobody's own, but not readable
    ASSERT_EQ (chown (path.c_str(), 65534, 65534), 0);
    // Owning the folder lets the child move the file aside and create a fresh one, even though it
    // cannot read the old one.
    ASSERT_EQ (chown (folder.c_str(), 65534, 65534), 0);

    const auto child = platformtest::runAsNobody ("write:" + path, {});
    ASSERT_TRUE (WIFEXITED (child.status) && WEXITSTATUS (child.status) == 0) << child.output;
    // The child read nothing and the write succeeded.
    EXPECT_EQ (child.output, "read (none)\nwrite 1\n");

    const auto aside = keptAside (juce::File (path));
    ASSERT_EQ (aside.size(), 1);
    // The aside copy, read here by the test running as root, still holds the old text.
    EXPECT_EQ (platformtest::readText (aside[0].getFullPathName().toStdString()), old);
    EXPECT_TRUE (platformtest::readText (path).find ("/new") != std::string::npos);
}

namespace
{
std::string registryActions (const std::string& action)
{
    // rfind from position 0 is a prefix test. Any action not starting with "write:" gets a line
    // the tests never expect.
    if (action.rfind ("write:", 0) != 0)
        return "unknown action\n";

    // substr(6) drops the six-character "write:" prefix, so "write:/s/store/registry.json" points
    // the store at /s/store/registry.json.
    pf::testing::setRegistryFileForTesting (juce::File (juce::String::fromUTF8 (action.substr (6).c_str())));
    const auto before = readUser (vintrelKey, "ContentPath");
    const bool wrote = writeRegistryValue (vintrelKey, "ContentPath", "/new");
    // std::to_string on a bool gives 1 or 0, so a run that read /old and failed to write answers
    // "read /old\nwrite 0\n".
    return "read " + before.value_or ("(none)").toStdString() + "\nwrite " + std::to_string (wrote) + "\n";
}

// Last in the file: the child's work runs during static initialisation and needs everything above built.
const int registryChildHook = platformtest::childHook (&registryActions);
} // namespace
