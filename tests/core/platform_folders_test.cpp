#include <gtest/gtest.h>

#include <core/platform/Folders.h>

#include "core/fixtures/platform/TestHelpers.h"
#include "support/Files.h"
#include "support/TestEnvironment.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace Tavro::platform;
using platformtest::EnvGuard;

namespace
{
juce::File home() { return juce::File (tavrotest::homeFolder()); }

void writeUserDirs (const std::string& text)
{
    home().getChildFile (".config").createDirectory();
    platformtest::writeText (home().getChildFile (".config/user-dirs.dirs").getFullPathName().toStdString(), text);
}

struct UserDirsRemover
{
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
    for (auto& c : cases)
    {
        EXPECT_EQ (c.folder, home().getChildFile (c.relative)) << c.relative;
        EXPECT_FALSE (c.folder.isAChildOf (juce::File ("/opt"))) << c.relative;
    }
}

TEST (PlatformFolders, DocumentsAndDesktopFollowTheUserDirsFile)
{
    UserDirsRemover remover;
    home().getChildFile ("Dokumente").createDirectory();
    writeUserDirs ("# written by xdg-user-dirs-update\n"
                   "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                   "XDG_DESKTOP_DIR=\"$HOME/Arbeitsfl\xc3\xa4\x63he\"\n");

    EXPECT_EQ (documentsFolder(), home().getChildFile ("Dokumente"));

    // The desktop does not exist yet: the export must still find a folder there.
    const auto desktop = desktopFolder();
    EXPECT_TRUE (desktop.isDirectory());
    EXPECT_TRUE (desktop.isAChildOf (home()));
}

TEST (PlatformFolders, DesktopIsCreatedWhenMissing)
{
    home().getChildFile ("Desktop").deleteRecursively();
    const auto desktop = desktopFolder();
    EXPECT_EQ (desktop, home().getChildFile ("Desktop"));
    EXPECT_TRUE (desktop.isDirectory());
}

TEST (PlatformFolders, TemporaryFolderIsPrivateAndInTheRuntimeFolder)
{
    const auto runtime = juce::File (juce::String (std::getenv ("XDG_RUNTIME_DIR")));
    const auto tmp = temporaryFolder();

    ASSERT_TRUE (tmp.isDirectory());
    EXPECT_TRUE (tmp.isAChildOf (runtime));
    EXPECT_EQ (modeOf (tmp), 0700);
    EXPECT_EQ (temporaryFolder(), tmp);

    // A mode widened behind our back is narrowed again.
    chmod (tmp.getFullPathName().toRawUTF8(), 0755);
    EXPECT_EQ (temporaryFolder(), tmp);
    EXPECT_EQ (modeOf (tmp), 0700);
}

TEST (PlatformFolders, TemporaryFolderFallsBackToAFreshPrivateFolder)
{
    platformtest::ScratchFolder scratch (0755);
    const auto shared = scratch.make ("shared", 01777);
    const auto open = scratch.make ("open-runtime", 0777);
    const auto planted = scratch.make ("planted-runtime", 0700);
    const auto target = scratch.make ("target", 0777);
    symlink (target.c_str(), (planted + "/tavro-pellar").c_str());

    const std::optional<std::string> runtimes[] = { std::nullopt, std::string ("relative/run"), open, planted };
    for (auto& runtime : runtimes)
    {
        EnvGuard env;
        env.set ("XDG_RUNTIME_DIR", runtime);
        env.set ("TMPDIR", shared);

        const auto tmp = temporaryFolder();
        ASSERT_TRUE (tmp.isDirectory()) << runtime.value_or ("(unset)");
        EXPECT_TRUE (tmp.isAChildOf (juce::File (shared))) << runtime.value_or ("(unset)");
        EXPECT_NE (tmp, juce::File (shared));
        EXPECT_EQ (modeOf (tmp), 0700);
        EXPECT_FALSE (tmp.isSymbolicLink());
    }
    EXPECT_FALSE (juce::File (target).getNumberOfChildFiles (juce::File::findFilesAndDirectories) > 0);
}
