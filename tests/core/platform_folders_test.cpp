/*
 * Checks where the platform layer puts the user's folders on Linux. It covers the fixed folders
 * under home, the documents and desktop folders taken from ~/.config/user-dirs.dirs, and the
 * refusal of unusable entries there. It also covers the private temporary folder kept under the
 * cache folder. The helpers write the user-dirs file and delete it when a test's scope ends, so no
 * entries leak into later tests. Environment changes go through an EnvGuard made in each loop
 * pass. temporaryFolder and clearTemporaryFolder are called in turn to show that clearing neither
 * moves the folder nor loosens its mode.
 */
#include <gtest/gtest.h>

#include <core/platform/Folders.h>

#include "core/fixtures/platform/TestHelpers.h"
#include "support/Files.h"
#include "support/TestEnvironment.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Tavro::platform;
using platformtest::EnvGuard;

namespace
{
using platformtest::home;

// Creates ~/.config first, since the text is written to a path inside it.
void writeUserDirs (const std::string& text)
{
    home().getChildFile (".config").createDirectory();
    platformtest::writeText (home().getChildFile (".config/user-dirs.dirs").getFullPathName().toStdString(), text);
}

struct UserDirsRemover
{
    // Deleting the file when the test ends puts the folders back on their defaults for the tests
    // that follow, such as the first one here, which expects Documents under home.
    ~UserDirsRemover() { home().getChildFile (".config/user-dirs.dirs").deleteFile(); }
};

using tavrotest::modeOf;
} // namespace

TEST (PlatformFolders, WellKnownFoldersLieUnderHomeNeverOpt)
{
    const struct
    {
        juce::File folder;
        const char* relative;
    } cases[] = {
        { userApplicationDataFolder(), ".config" },
        { documentsFolder(), "Documents" },
        { commonApplicationDataFolder(), ".local/share" },
        { vst2Folder(), ".vst" },
        { vst3Folder(), ".vst3" },
        { aaxFolder(), ".aax" },
    };
    // Each folder must equal its fixed child of home, and none may lie under /opt. The relative
    // path is streamed into every failure to name the case.
    for (auto& c : cases)
    {
        EXPECT_EQ (c.folder, home().getChildFile (c.relative)) << c.relative;
        EXPECT_FALSE (c.folder.isAChildOf (juce::File ("/opt"))) << c.relative;
    }
}

TEST (PlatformFolders, DocumentsAndDesktopFollowTheUserDirsFile)
{
    UserDirsRemover remover;
    // Dokumente is made so the documents entry names an existing folder. The desktop entry names
    // one that is not made here.
    home().getChildFile ("Dokumente").createDirectory();
    writeUserDirs ("# written by xdg-user-dirs-update\n"
                   "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                   "XDG_DESKTOP_DIR=\"$HOME/Arbeitsfl\xc3\xa4\x63he\"\n");

    // Documents follows $HOME/Dokumente from the file rather than the Documents default.
    EXPECT_EQ (documentsFolder(), home().getChildFile ("Dokumente"));

    // The desktop does not exist yet: the export must still find a folder there.
    const auto desktop = desktopFolder();
    EXPECT_TRUE (desktop.isDirectory());
    EXPECT_TRUE (desktop.isAChildOf (home()));
}

// A user-dirs entry that is not text stops a start only where it names an existing folder that holds the
// program's files; any other falls back as a missing entry does, and the refusal says what to change.
TEST (PlatformFolders, OnlyAUsedEntryNamingAFolderThatIsNotTextRefusesAStart)
{
    UserDirsRemover remover;
    const std::string odd = "caf\xE9";
    const auto oddFolder = home().getFullPathName().toStdString() + "/" + odd;
    // EEXIST is accepted so a home left from an earlier run does not fail the setup.
    ASSERT_TRUE (::mkdir (oddFolder.c_str(), 0700) == 0 || errno == EEXIST);

    const struct
    {
        const char* key;
        bool exists;
        const char* fallback;   // below home; none where the start is refused
    } cases[] = {
        { "XDG_VIDEOS_DIR", true, "Videos" },
        { "XDG_MUSIC_DIR", true, "Music" },
        { "XDG_PICTURES_DIR", true, "Pictures" },
        { "XDG_DOCUMENTS_DIR", false, "Documents" },
        { "XDG_DESKTOP_DIR", false, "Desktop" },
        { "XDG_CONFIG_HOME", false, ".config" },
        { "XDG_DOCUMENTS_DIR", true, nullptr },
        { "XDG_DESKTOP_DIR", true, nullptr },
        { "XDG_CONFIG_HOME", true, nullptr },
    };

    // Cases with a fallback cover two things. One is entries a start does not rely on (videos,
    // music, pictures), even when their folder exists. The other is used entries whose folder is
    // missing. A null fallback marks a used entry naming an existing folder, the only case that
    // must refuse.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.key) + (c.exists ? ", an existing folder" : ", no folder"));
        // The "-gone" suffix names a folder that is never created, so c.exists alone chooses
        // between the existing odd folder and a missing one.
        writeUserDirs (std::string (c.key) + "=\"$HOME/" + (c.exists ? odd : odd + "-gone") + "\"\n");
        const auto problem = unusableStartPaths();

        // In a fallback case the start is not stopped, and xdgUserFolder gives the fixed child of
        // home, just as with no entry at all.
        if (c.fallback != nullptr)
        {
            EXPECT_EQ (problem, juce::String());
            EXPECT_EQ (xdgUserFolder (c.key, c.fallback), home().getChildFile (c.fallback));
            continue;
        }

        // The refusal must name the key and the full path of the user-dirs file. It must also show
        // the folder's name in an escaped form.
        EXPECT_TRUE (problem.contains (juce::String ("The folder ") + c.key + " in ")) << problem;
        EXPECT_TRUE (problem.contains ("caf\\xE9")) << problem;
        EXPECT_TRUE (problem.contains (juce::String ("Please set ") + c.key + " in " + home().getFullPathName() + "/.config/user-dirs.dirs"))
            << problem;
    }
}

TEST (PlatformFolders, DesktopIsCreatedWhenMissing)
{
    // Removing any earlier Desktop makes desktopFolder take the path that creates it.
    home().getChildFile ("Desktop").deleteRecursively();
    const auto desktop = desktopFolder();
    EXPECT_EQ (desktop, home().getChildFile ("Desktop"));
    EXPECT_TRUE (desktop.isDirectory());
}

TEST (PlatformFolders, TemporaryFolderIsPrivateAndOnDiskInTheCacheFolder)
{
    platformtest::ScratchFolder scratch;
    // The cache folder itself stays 0755. Only the Tavro/tmp folder made inside it is expected at
    // 0700.
    const auto cache = scratch.make ("cache", 0755);

    // The runtime folder, memory-backed on most systems, plays no part; a relative cache path is ignored.
    const struct
    {
        std::optional<std::string> cacheHome, runtime;
        juce::File expected;
    } cases[] = {
        { std::nullopt, std::nullopt, home().getChildFile (".cache/Tavro/tmp") },
        { std::nullopt, std::string (std::getenv ("XDG_RUNTIME_DIR")), home().getChildFile (".cache/Tavro/tmp") },
        { std::string ("relative/cache"), std::nullopt, home().getChildFile (".cache/Tavro/tmp") },
        { cache, std::nullopt, juce::File (cache).getChildFile ("Tavro/tmp") },
    };

    for (const auto& c : cases)
    {
        // A nullopt in a case means the variable is absent for that pass, which the trace spells
        // out.
        SCOPED_TRACE (c.cacheHome.value_or ("(no XDG_CACHE_HOME)") + " " + c.runtime.value_or ("(no XDG_RUNTIME_DIR)"));
        EnvGuard env;
        env.set ("XDG_CACHE_HOME", c.cacheHome);
        env.set ("XDG_RUNTIME_DIR", c.runtime);

        const auto tmp = temporaryFolder();
        EXPECT_EQ (tmp, c.expected);
        ASSERT_TRUE (tmp.isDirectory());
        EXPECT_FALSE (tmp.isSymbolicLink());
        EXPECT_EQ (modeOf (tmp), 0700);
        // A second call must give the same folder, so the private folder is reused rather than
        // made again.
        EXPECT_EQ (temporaryFolder(), tmp);

        // A mode widened behind our back is narrowed again.
        chmod (tmp.getFullPathName().toRawUTF8(), 0755);
        // The call itself brings the mode back to 0700, so the mode is checked on every call, not
        // only on the first.
        EXPECT_EQ (temporaryFolder(), tmp);
        EXPECT_EQ (modeOf (tmp), 0700);
    }
}

TEST (PlatformFolders, TemporaryFolderRefusesALinkOrAForeignEntryAndFallsBackToAFreshPrivateFolder)
{
    // shared gets 01777, the world-writable sticky mode of a shared temporary folder. target gets
    // 0777, so a tmp that followed the link would land in an open folder.
    platformtest::ScratchFolder scratch (0755);
    const auto shared = scratch.make ("shared", 01777);
    const auto target = scratch.make ("target", 0777);

    const auto linked = scratch.make ("linked", 0700);
    mkdir ((linked + "/Tavro").c_str(), 0700);
    ASSERT_EQ (symlink (target.c_str(), (linked + "/Tavro/tmp").c_str()), 0);

    const auto file = scratch.make ("file", 0700);
    mkdir ((file + "/Tavro").c_str(), 0700);
    platformtest::writeText (file + "/Tavro/tmp", "not a folder");

    // Each cache holds Tavro/tmp as something other than a plain folder: a link to target, or a
    // regular file.
    std::vector<std::string> caches { linked, file };

    // Only root can give an entry another owner, so the foreign case is added only when the
    // effective uid is 0. chown hands Tavro/tmp to a uid other than root's.
    if (geteuid() == 0)
    {
        const auto foreign = scratch.make ("foreign", 0700);
        mkdir ((foreign + "/Tavro").c_str(), 0700);
        mkdir ((foreign + "/Tavro/tmp").c_str(), 0700);
        ASSERT_EQ (chown ((foreign + "/Tavro/tmp").c_str(), 65534, 65534), 0);
        caches.push_back (foreign);
    }

    for (const auto& cache : caches)
    {
        SCOPED_TRACE (cache);
        EnvGuard env;
        env.set ("XDG_CACHE_HOME", cache);
        env.set ("TMPDIR", shared);

        // With the cache entry refused, the folder comes from TMPDIR instead: a fresh folder below
        // shared, of mode 0700, and not a link.
        const auto tmp = temporaryFolder();
        ASSERT_TRUE (tmp.isDirectory());
        EXPECT_TRUE (tmp.isAChildOf (juce::File (shared)));
        EXPECT_EQ (modeOf (tmp), 0700);
        EXPECT_FALSE (tmp.isSymbolicLink());

        clearTemporaryFolder(); // touches nothing through what stands there
    }

    // Nothing that stood at Tavro/tmp was touched: the link is still a link, its target is still
    // empty, and the regular file keeps its text.
    EXPECT_TRUE (juce::File (linked + "/Tavro/tmp").isSymbolicLink());
    EXPECT_EQ (juce::File (target).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (platformtest::readText (file + "/Tavro/tmp"), "not a folder");
}

TEST (PlatformFolders, ClearingTheTemporaryFolderEmptiesItWithoutFollowingLinks)
{
    platformtest::ScratchFolder scratch;
    const auto outside = scratch.make ("outside", 0700);
    // precious lies outside tmp and is reachable only through the links placed below.
    platformtest::writeText (outside + "/precious", "keep");

    const auto tmp = temporaryFolder();
    ASSERT_TRUE (tmp.isDirectory());

    // What an earlier run left: an installer, a setup folder (one part of it read-only), and links.
    platformtest::writeText (tmp.getChildFile ("Setup.exe").getFullPathName().toStdString(), "MZ");
    ASSERT_TRUE (tmp.getChildFile ("setup/deep/er").createDirectory());
    platformtest::writeText (tmp.getChildFile ("setup/deep/er/file").getFullPathName().toStdString(), "x");
    // Mode 0500 takes write permission off setup/deep, which an unprivileged user needs to remove
    // er from it. The clear must still empty the tree.
    chmod (tmp.getChildFile ("setup/deep").getFullPathName().toRawUTF8(), 0500);
    // One link points at the outside folder and another, inside setup, at precious. Following
    // either while clearing would delete the kept file.
    ASSERT_EQ (symlink (outside.c_str(), tmp.getChildFile ("folder-link").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink ((outside + "/precious").c_str(), tmp.getChildFile ("setup/file-link").getFullPathName().toRawUTF8()), 0);

    clearTemporaryFolder();

    // Clearing empties the folder in place: same path, still a folder of mode 0700, with no
    // entries, and precious unchanged.
    EXPECT_EQ (temporaryFolder(), tmp);
    EXPECT_TRUE (tmp.isDirectory());
    EXPECT_EQ (modeOf (tmp), 0700);
    EXPECT_EQ (tmp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (platformtest::readText (outside + "/precious"), "keep");

    // A dot file is cleared too; an empty folder stays as it is.
    platformtest::writeText (tmp.getChildFile (".partial").getFullPathName().toStdString(), "x");
    clearTemporaryFolder();
    // The second clear runs on a folder that is already empty and must leave it standing.
    clearTemporaryFolder();
    EXPECT_FALSE (tmp.getChildFile (".partial").exists());
    EXPECT_TRUE (tmp.isDirectory());
}
