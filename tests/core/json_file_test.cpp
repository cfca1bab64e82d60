/*
 * Tests the JSON settings file, the helpers that replace files on disk, and the removal of
 * comments from JSON text. Each fixture test starts from an empty folder under the home directory.
 * Some tests use inChild to fork, set a file-size limit or drop to uid 65534, try a write, and
 * report the outcome through the exit code. After each failure the parent checks that the old
 * content is still on disk and that strayFiles finds no temporary file left beside it.
 */
#include <gtest/gtest.h>

#include <core/JsonFile.h>
#include <core/JsonPointer.h>
#include <core/StoredFile.h>

#include <csignal>
#include <functional>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
class JsonFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder is deleted and made again, so files left by an earlier test never count as
        // stray here.
        folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("jsonfile");
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
    }

    juce::File file (const char* name) const { return folder.getChildFile (name); }

    // Files in the folder other than the ones named, such as leftover temporary files.
    juce::StringArray strayFiles (juce::StringArray expected) const
    {
        juce::StringArray stray;

        // Only files directly in the folder are listed, and links are not followed. A temporary or
        // set-aside file next to the target shows up, but files in subfolders such as deep/er do
        // not.
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
            if (! expected.contains (f.getFileName()))
                stray.add (f.getFileName());

        return stray;
    }

    juce::File folder;
};

// Runs fn in a child process and returns its exit code (or 128 + signal).
template <typename Fn>
int inChild (Fn&& fn)
{
    // The child leaves through _exit, so no exit handlers or copied stdio buffers of the test
    // process run twice. Its return value from fn becomes the exit code the parent reads.
    const pid_t pid = fork();

    if (pid == 0)
        _exit (fn());

    int status = 0;
    waitpid (pid, &status, 0);
    // A child killed by a signal maps above 128. For example, SIGXFSZ (25 on Linux) gives 153,
    // which can never be confused with the 0 or 1 that a lambda returns.
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

std::string bigSettingsText()
{
    juce::String s ("{\r\n");

    // Each line is about 41 bytes, so the text is about 82,000 bytes. That is far past the
    // 4096-byte file-size limit used below, so the write must fail part way.
    for (int i = 0; i < 2000; ++i)
        s << "  \"key" << i << "\": \"some value that takes room\",\r\n";

    return (s + "  \"last\": true\r\n}").toStdString();
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Loading and reading

TEST_F (JsonFileTest, LoadsCommentedObjectAndTheCommentGoesOnSave)
{
    const auto f = file ("settings.json");
    // The comment line must be stripped on load, but the "//" inside the string value of b must
    // survive.
    ASSERT_TRUE (f.replaceWithText ("{ \"a\": 1,\n// a comment line\n\"b\": \"x // y\" }"));

    Tavro::JsonFile json (f);
    EXPECT_EQ (json.getInt ("/a", 0), 1);
    EXPECT_EQ (json.getString ("/b", {}), "x // y");

    ASSERT_TRUE (json.save());
    // Saving writes the parsed data, so the comment is no longer in the file.
    EXPECT_FALSE (f.loadFileAsString().contains ("comment"));
    EXPECT_EQ (Tavro::JsonFile (f).getString ("/b", {}), "x // y");
}

TEST_F (JsonFileTest, AnythingButAnObjectLoadsEmptyAndIsOverwritten)
{
    // Arrays, scalars, null, broken text and an empty file all load as an empty object rather than
    // failing. A save then overwrites them with "{}".
    for (const char* content : { "[1, 2]", "42", "\"text\"", "null", "true", "{ broken", "" })
    {
        const auto f = file ("settings.json");
        ASSERT_TRUE (f.replaceWithText (content));

        Tavro::JsonFile json (f);
        ASSERT_NE (json.data.getDynamicObject(), nullptr) << content;
        EXPECT_EQ (json.data.getDynamicObject()->getProperties().size(), 0) << content;

        ASSERT_TRUE (json.save());
        EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (f), true), "{}") << content;
    }

    // A file that does not exist also yields an empty object, never a null var.
    Tavro::JsonFile missing (file ("missing.json"));
    EXPECT_NE (missing.data.getDynamicObject(), nullptr);
}

TEST_F (JsonFileTest, TypedGettersAndDefaults)
{
    Tavro::JsonFile json (file ("s.json"));

    EXPECT_TRUE (json.getBool ("/notifications", true));
    EXPECT_EQ (json.getInt ("/missing", 7), 7);
    EXPECT_EQ (json.getInt64 ("/missing", 1LL << 40), 1LL << 40);
    EXPECT_EQ (json.getString ("/missing", "def"), "def");
    EXPECT_EQ (json.getStdString ("/missing", "d\xc3\xa9"), "d\xc3\xa9");

    // The value of big is 2^40, which does not fit an int. getInt64 must return it without
    // truncation.
    json.data = juce::JSON::parse (R"({"notifications": false, "n": null, "big": 1099511627776, "s": "caf\u00e9"})");
    EXPECT_FALSE (json.getBool ("/notifications", true));
    // A stored null is converted to false, 0 or "" rather than falling back to the default,
    // because the key does exist.
    EXPECT_FALSE (json.getBool ("/n", true)); // null converts, it is not the default
    EXPECT_EQ (json.getInt ("/n", 7), 0);
    EXPECT_EQ (json.getString ("/n", "def"), "");
    EXPECT_EQ (json.getInt64 ("/big", 0), 1099511627776LL);
    EXPECT_EQ (json.getStdString ("/s", ""), "caf\xc3\xa9");

    // Setting a pointer whose parent objects are missing creates them, here the object at /family.
    json.setStdString ("/family/library_folder", "/home/u/Lib \xc3\xa9");
    EXPECT_EQ (json.getStdString ("/family/library_folder", ""), "/home/u/Lib \xc3\xa9");
}

TEST_F (JsonFileTest, SaveRefusesWithoutFileOrObject)
{
    // A default-constructed JsonFile has no file to write to.
    Tavro::JsonFile none;
    EXPECT_FALSE (none.save());

    Tavro::JsonFile json (file ("s.json"));
    // Only an object is ever saved. An array in data makes save fail before anything is written.
    json.data = juce::var (juce::Array<juce::var> { 1, 2 });
    EXPECT_FALSE (json.save());
    EXPECT_FALSE (file ("s.json").exists());
}

TEST_F (JsonFileTest, SaveCreatesFoldersAndLeavesNoStaleTail)
{
    const auto f = folder.getChildFile ("deep/er/settings.json");
    Tavro::JsonFile json (f);
    // The second, much shorter save must truncate the file, or the tail of the 5000-character
    // value would remain after the new text.
    jsonPointerSet (json.data, "/long", juce::String::repeatedString ("x", 5000));
    ASSERT_TRUE (json.save());

    json.clear();
    jsonPointerSet (json.data, "/a", 1);
    ASSERT_TRUE (json.save());

    EXPECT_EQ (f.loadFileAsString(), juce::JSON::toString (json.data, false, 15));
    EXPECT_TRUE (strayFiles ({}).isEmpty());
}

// Settings are stored on every page change, mostly with the value they hold already: such a save must
// not replace (and sync) the file again. A save that changes anything, or finds the file changed or
// gone, writes.
TEST_F (JsonFileTest, ASaveOfWhatTheFileHoldsLeavesTheFileAlone)
{
    const auto f = file ("settings.json");
    // A save that writes puts a new file in place of the old one, so the inode changes. An
    // unchanged inode therefore shows the file was left alone, and -1 stands for "no file".
    const auto inodeOf = [&f]
    {
        struct stat st;
        return stat (f.getFullPathName().toRawUTF8(), &st) == 0 ? (long long) st.st_ino : -1LL;
    };

    Tavro::JsonFile json (f);
    json.setStdString ("/ui/selectedFamily", "VINTREL");
    ASSERT_TRUE (json.save());
    const auto written = inodeOf();
    ASSERT_NE (written, -1LL);

    struct Case
    {
        const char* what;
        std::function<void()> change;
        bool rewrites;
    };

    // The cases run in order on the same object and file, each starting from the state the
    // previous one left.
    const Case cases[] {
        { "the same value again", [&] { json.setStdString ("/ui/selectedFamily", "VINTREL"); }, false },
        { "another object, equal", [&] { Tavro::JsonFile other (f); json.data = other.data; }, false },
        { "a changed value", [&] { json.setStdString ("/ui/selectedFamily", "TORVANE"); }, true },
        { "the file changed by someone else", [&] { ASSERT_TRUE (f.replaceWithText ("{}")); }, true },
        { "the file deleted", [&] { ASSERT_TRUE (f.deleteFile()); }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.change();
        const auto before = inodeOf();

        ASSERT_TRUE (json.save());
        EXPECT_EQ (inodeOf() != before, c.rewrites);
        // Whether or not it rewrote, the file always ends up holding exactly what data serialises
        // to.
        EXPECT_EQ (f.loadFileAsString(), juce::JSON::toString (json.data, false, 15));
    }

    EXPECT_TRUE (strayFiles ({ "settings.json" }).isEmpty());
}

// ---------------------------------------------------------------------------------------------------
// Replacing files safely

// A stored file's write keeps the old file's mode and goes through a link only to a target that a read
// of this run found to be that file's kind; the plain write, for files of the program's alone, keeps the
// link aside instead.
TEST_F (JsonFileTest, WriteKeepsModeAndWritesThroughALinkOnlyToItsOwnKindOfFile)
{
    const auto target = file ("target.json");
    ASSERT_TRUE (target.replaceWithText ("{ \"a\": 0 }"));
    ASSERT_EQ (chmod (target.getFullPathName().toRawUTF8(), 0640), 0);

    const auto link = file ("link.json");
    ASSERT_EQ (symlink ("target.json", link.getFullPathName().toRawUTF8()), 0);

    // The check describes this program's kind of file, an object whose key a is an integer.
    // Reading through the link with it records that the link's target is of that kind.
    const auto own = Tavro::ownJsonCheck ({ { { "a", Tavro::OwnType::integer } } });
    ASSERT_EQ (Tavro::readStoredOwnFile (link, own).problem, juce::String());
    // Because the earlier read vouched for the target, the stored write goes through the link and
    // keeps the target's 0640 mode.
    ASSERT_TRUE (Tavro::writeStoredFile (link, juce::String ("{ \"a\": 1 }"), { own }));

    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (target.loadFileAsString(), "{ \"a\": 1 }");

    struct stat st;
    ASSERT_EQ (stat (target.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 07777, 0640u);
    EXPECT_EQ (strayFiles ({ "target.json", "link.json" }), juce::StringArray());

    // The plain write never follows the link. It writes a regular file at the link's path and
    // moves the link aside under a name ending in .bad, and the target keeps its content.
    ASSERT_TRUE (writeFileInPlace (link, juce::String ("new")));

    EXPECT_FALSE (link.isSymbolicLink());
    EXPECT_EQ (link.loadFileAsString(), "new");
    EXPECT_EQ (target.loadFileAsString(), "{ \"a\": 1 }");

    const auto stray = strayFiles ({ "target.json", "link.json" });
    ASSERT_EQ (stray.size(), 1);
    EXPECT_TRUE (stray[0].matchesWildcard ("link.json.*.bad", false)) << stray[0];
    EXPECT_TRUE (file (stray[0].toRawUTF8()).isSymbolicLink());
}

TEST_F (JsonFileTest, WriteFormsAndEmptyBlock)
{
    const auto f = file ("data.bin");
    ASSERT_TRUE (f.replaceWithText ("some longer old content"));

    // An empty block truncates the file to zero bytes and does not fail.
    ASSERT_TRUE (writeFileInPlace (f, juce::MemoryBlock()));
    EXPECT_EQ (f.getSize(), 0);

    // The length is passed explicitly, so the embedded NUL and the byte after it are written.
    const char bytes[] = { 'a', '\0', 'b' };
    ASSERT_TRUE (writeFileInPlace (f, bytes, sizeof (bytes)));
    juce::MemoryBlock read;
    ASSERT_TRUE (f.loadFileAsData (read));
    EXPECT_EQ (read, juce::MemoryBlock (bytes, sizeof (bytes)));

    // With "\r\n" as the last argument, each "\n" in the text is written as "\r\n".
    ASSERT_TRUE (writeFileInPlace (f, juce::String ("a\nb"), false, false, "\r\n"));
    EXPECT_EQ (f.loadFileAsString(), "a\r\nb");

    // A missing parent folder is not created, and the write fails.
    EXPECT_FALSE (writeFileInPlace (folder.getChildFile ("no/such/folder.txt"), juce::String ("x")));
    EXPECT_FALSE (folder.getChildFile ("no").exists());
    EXPECT_FALSE (writeFileInPlace (folder, juce::String ("x"))); // a folder is never replaced
    EXPECT_TRUE (folder.isDirectory());
}

TEST_F (JsonFileTest, FailedWriteOnFullDiskKeepsOldSettings)
{
    const auto f = file ("settings.json");
    ASSERT_TRUE (f.replaceWithText ("{ \"autoupdate\": true }"));
    const auto original = f.loadFileAsString();
    const auto text = bigSettingsText();

    // A file-size limit makes writes fail part way, as a full disk does.
    const int code = inChild ([&]
    {
        // With SIGXFSZ ignored, exceeding the limit makes write fail with an error instead of
        // killing the child. This lets the helper see the failure and clean up.
        std::signal (SIGXFSZ, SIG_IGN);
        struct rlimit limit { 4096, 4096 };
        setrlimit (RLIMIT_FSIZE, &limit);
        return writeFileInPlace (f, juce::String (text)) ? 1 : 0;
    });

    EXPECT_EQ (code, 0) << "the write must report failure";
    // A failed write must leave the old file whole and remove its partly written temporary file.
    EXPECT_EQ (f.loadFileAsString(), original);
    EXPECT_EQ (strayFiles ({ "settings.json" }), juce::StringArray());

    // Only the child had the limit, so the same text succeeds in the parent.
    EXPECT_TRUE (writeFileInPlace (f, juce::String (text))); // without the limit it works
    EXPECT_EQ (f.loadFileAsString(), juce::String (text));
}

TEST_F (JsonFileTest, FailedSaveAsUnprivilegedUserKeepsOldSettings)
{
    // A folder that the unprivileged user may enter but not write in, holding a settings file.
    char templ[] = "/tmp/tavro-readonly-XXXXXX";
    ASSERT_NE (mkdtemp (templ), nullptr);
    const juce::File shared (templ);
    const auto f = shared.getChildFile ("settings.json");
    ASSERT_TRUE (f.replaceWithText ("{\r\n  \"userpath\": \"/keep/me\"\r\n}"));
    const auto original = f.loadFileAsString();

    if (geteuid() == 0)
    {
        // As root, the folder is root's and closed to others, while the file itself is writable by
        // anyone. The test expects save to fail anyway, which shows it needs to create a new file
        // in the folder rather than overwrite the old one in place.
        ASSERT_EQ (chmod (templ, 0755), 0);
        ASSERT_EQ (chmod (f.getFullPathName().toRawUTF8(), 0666), 0);
    }
    else
    {
        // Not running as root, a folder without write permission gives the same situation for this
        // user.
        ASSERT_EQ (chmod (templ, 0555), 0);
    }

    const int code = inChild ([&]
    {
        // Groups and gid are dropped before the uid, because once the uid is 65534 the process may
        // no longer change them. Failing to drop returns 3.
        if (geteuid() == 0 && (setgroups (0, nullptr) != 0 || setresgid (65534, 65534, 65534) != 0
                               || setresuid (65534, 65534, 65534) != 0))
            return 3;

        Tavro::JsonFile json (f);
        if (json.getString ("/userpath", {}) != "/keep/me")
            return 4;

        // Clearing and setting a new value makes sure the save has a real change to write, so it
        // cannot be skipped as unchanged.
        json.clear();
        json.setStdString ("/userpath", "/lost");
        return json.save() ? 1 : 0;
    });

    // Write permission is restored first, so the folder can be deleted in the non-root case.
    chmod (templ, 0700);
    EXPECT_EQ (code, 0) << "3: could not drop privileges, 4: could not read, 1: save claimed success";
    EXPECT_EQ (f.loadFileAsString(), original);
    EXPECT_EQ (shared.getNumberOfChildFiles (juce::File::findFiles), 1);
    shared.deleteRecursively();
}

TEST_F (JsonFileTest, ReadOnlyFileStaysProtected)
{
    // The folder lets anyone write, so only the file's own mode protects it: a rename over it would work.
    char templ[] = "/tmp/tavro-locked-XXXXXX";
    ASSERT_NE (mkdtemp (templ), nullptr);
    ASSERT_EQ (chmod (templ, 0777), 0);
    const auto f = juce::File (templ).getChildFile ("locked.json");
    ASSERT_TRUE (f.replaceWithText ("{}"));
    ASSERT_EQ (chmod (f.getFullPathName().toRawUTF8(), 0444), 0);

    if (geteuid() == 0)
    {
        ASSERT_EQ (chown (f.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    }

    const int code = inChild ([&]
    {
        if (geteuid() == 0 && (setgroups (0, nullptr) != 0 || setresgid (65534, 65534, 65534) != 0
                               || setresuid (65534, 65534, 65534) != 0))
            return 3;

        // Although the folder's 0777 mode would let a rename replace the file, the write must
        // respect the file's 0444 mode and fail.
        return writeFileInPlace (f, juce::String ("{\"x\": 1}")) ? 1 : 0;
    });

    EXPECT_EQ (code, 0) << "3: could not drop privileges, 1: the read-only file was replaced";
    EXPECT_EQ (f.loadFileAsString(), "{}");
    EXPECT_EQ (juce::File (templ).getNumberOfChildFiles (juce::File::findFiles), 1);
    juce::File (templ).deleteRecursively();
}

// ---------------------------------------------------------------------------------------------------
// Comments

TEST (StripJsonComments, Table)
{
    struct Case { const char* in; const char* out; };

    for (const auto& c : { Case { "{\"a\": 1}", "{\"a\": 1}" },
                           Case { "{\"a\": 1} */ /", "{\"a\": 1} */ /" },          // nothing to strip: unchanged
                           Case { "{\n// note\n\"a\": 1}", "{\n\n\"a\": 1}" },
                           Case { "{\"a\": 1} // end\r\n", "{\"a\": 1} \n" },      // the CR goes with the comment
                           Case { "{/* x */\"a\": 1}", "{\"a\": 1}" },
                           Case { "{/* a /* b */\"a\": 1}", "{\"a\": 1}" },        // no nesting
                           Case { "{\"a\": 1} /* open", "{\"a\": 1} " },
                           Case { "{\"u\": \"https://x.example/a\"}", "{\"u\": \"https://x.example/a\"}" },
                           Case { "{\"u\": \"q\\\"//x\"} // c", "{\"u\": \"q\\\"//x\"} " },
                           Case { "{\"u\": \"b\\\\\"// c\n}", "{\"u\": \"b\\\\\"\n}" }, // an escaped backslash ends nothing
                           Case { "{\"a\": \"/*k*/\"} /**/", "{\"a\": \"/*k*/\"} " },
                           Case { "{\"\xc3\xa9\": 1} // \xe2\x82\xac", "{\"\xc3\xa9\": 1} " },
                           Case { "{\"a\": 1 / 2} // x", "{\"a\": 1 / 2} " } })
    {
        EXPECT_EQ (stripJsonComments (juce::String::fromUTF8 (c.in)), juce::String::fromUTF8 (c.out)) << c.in;
    }
}
