// What a sweep of the writers' temporaries may remove: only names the writers give, only files last
// changed more than a minute ago whatever their mode, only ones no live writer holds, only in folders
// reached from the root without following a link; and the opener of files to read, which opens only the
// inode it looked at.
#include <core/SafeFiles.h>
#include <core/StoredFile.h>

#include <gtest/gtest.h>

#include "support/ByteNames.h"
#include "support/Files.h"
#include "support/TestEnvironment.h"

#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Tavro::AtomicFileWriter;
using Tavro::FileError;

class TemporarySweepTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static int counter = 0;
        root = juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("sweep-" + juce::String (++counter));
        root.deleteRecursively();
        ASSERT_TRUE (root.getChildFile ("Presets").createDirectory());
    }

    void TearDown() override { Tavro::testing::setSafeFileHooksForTesting ({}); }

    // The sweep's clock two days on: everything made here counts as old.
    static void sweepTwoDaysLater()
    {
        Tavro::testing::SafeFileHooks hooks;
        hooks.sweepClock = [] { return ::time (nullptr) + 2 * 86400; };
        Tavro::testing::setSafeFileHooksForTesting (hooks);
    }

    static bool put (const juce::File& folder, const std::string& name, const std::string& bytes = "partial")
    {
        return tavrotest::writeBytesFile (tavrotest::pathOf (folder) + "/" + name, bytes);
    }

    static bool there (const juce::File& folder, const std::string& name)
    {
        struct stat st {};
        return ::lstat ((tavrotest::pathOf (folder) + "/" + name).c_str(), &st) == 0;
    }

    juce::File root;
};
} // namespace

TEST_F (TemporarySweepTest, OnlyOldUnheldFilesOfTheNamesTheWritersGiveGo)
{
    const auto presets = root.getChildFile ("Presets");

    // A live writer's temporary: held, however old it looks.
    AtomicFileWriter live;
    ASSERT_TRUE (live.open (presets.getChildFile ("live.fxp")));
    ASSERT_TRUE (live.write ("abc", 3));

    struct Row
    {
        std::string name;
        bool removed;
    };

    const std::vector<Row> rows = {
        { ".~a.wav.0123abcd", true },
        { ".~b.fxp.deadbeef", true },
        { ".~c.nksf.00000000", true },
        { ".~my notes.txt.0badf00d", true },
        { ".~" + std::string (200, 'n') + ".0123abcd", true },     // a long name, cut as the writers cut it
        { ".~notours", false },
        { ".~d.wav.0BADF00D", false },                            // the writers write lower-case digits
        { ".~e.wav.0123abc", false },
        { ".~f.wav.0123abcde", false },
        { ".~g.wav-0123abcd", false },
        { ".~.0123abcd", false },                                 // no name: no writer's
        { ".~...0123abcd", false },                               // "..": no writer's
        { ".~" + std::string (201, 'n') + ".0123abcd", false },    // longer than a writer's cut
        { "~h.wav.0123abcd", false },
        { "i.wav", false },
    };

    for (const auto& row : rows)
        ASSERT_TRUE (put (presets, row.name)) << row.name;

    // A writer killed before it locked left one of mode 0.
    ASSERT_TRUE (put (presets, ".~j.wav.00c0ffee", ""));
    ASSERT_EQ (::chmod ((tavrotest::pathOf (presets) + "/.~j.wav.00c0ffee").c_str(), 0), 0);

    // Named like temporaries, but no files: a folder and a link (to a file outside) stay.
    ASSERT_TRUE (presets.getChildFile (".~k.wav.0123abcd").createDirectory());
    ASSERT_TRUE (put (root, "outside.bin", "the user's"));
    ASSERT_EQ (::symlink ((tavrotest::pathOf (root) + "/outside.bin").c_str(), (tavrotest::pathOf (presets) + "/.~l.wav.0123abcd").c_str()), 0);

    sweepTwoDaysLater();
    juce::int64 bytes = 0;
    EXPECT_EQ (Tavro::removeStaleTemporariesIn (root, { "Presets" }, &bytes), 6);
    EXPECT_EQ (bytes, 5 * 7);

    for (const auto& row : rows)
        EXPECT_EQ (there (presets, row.name), ! row.removed) << row.name;

    EXPECT_FALSE (there (presets, ".~j.wav.00c0ffee"));
    EXPECT_TRUE (presets.getChildFile (".~k.wav.0123abcd").isDirectory());
    EXPECT_TRUE (there (presets, ".~l.wav.0123abcd"));
    EXPECT_EQ (tavrotest::bytesOf (root.getChildFile ("outside.bin")), "the user's");

    EXPECT_TRUE (live.getTemporaryFile().existsAsFile());
    ASSERT_TRUE (live.commit());
    EXPECT_EQ (presets.getChildFile ("live.fxp").loadFileAsString(), "abc");
}

// A file of a writer's name made a moment ago stays, whatever its mode: it may be a user's, or one a
// writer is making right now.
TEST_F (TemporarySweepTest, AFreshFileOfAWritersNameStaysWhateverItsMode)
{
    const auto presets = root.getChildFile ("Presets");

    for (const auto mode : { 0644, 0600, 0 })
    {
        SCOPED_TRACE (mode);
        ASSERT_TRUE (put (presets, ".~my notes.txt.0badf00d", "the user's notes"));
        ASSERT_EQ (::chmod ((tavrotest::pathOf (presets) + "/.~my notes.txt.0badf00d").c_str(), (mode_t) mode), 0);

        EXPECT_EQ (Tavro::removeStaleTemporariesIn (root, { "Presets" }), 0);
        EXPECT_TRUE (there (presets, ".~my notes.txt.0badf00d"));
        ::unlink ((tavrotest::pathOf (presets) + "/.~my notes.txt.0badf00d").c_str());
    }
}

// A writer's open takes its target's temporaries by the sweep's rules: a user's fresh file of such a name
// beside a stored file kept elsewhere through a link (a dotfiles folder) stays when the program saves.
TEST_F (TemporarySweepTest, AWritersOpenLeavesAFreshFileOfItsTemporariesName)
{
    const auto dotfiles = root.getChildFile ("dotfiles");
    ASSERT_TRUE (dotfiles.createDirectory());
    ASSERT_TRUE (put (dotfiles, "settings.json", "{ \"eula_version\": 1 }"));
    const auto link = root.getChildFile ("settings.json");
    ASSERT_EQ (::symlink ((tavrotest::pathOf (dotfiles) + "/settings.json").c_str(), tavrotest::pathOf (link).c_str()), 0);

    for (const auto mode : { 0644, 0600 })
    {
        SCOPED_TRACE (mode);
        ASSERT_TRUE (put (dotfiles, ".~settings.json.0badf00d", "the user's"));
        ASSERT_EQ (::chmod ((tavrotest::pathOf (dotfiles) + "/.~settings.json.0badf00d").c_str(), (mode_t) mode), 0);

        const auto own = Tavro::ownJsonCheck ({ { { "eula_version", Tavro::OwnType::integer } } });
        ASSERT_TRUE (Tavro::readStoredOwnFile (link, own).link);
        ASSERT_TRUE (Tavro::writeStoredFile (link, juce::String ("{ \"eula_version\": 2 }"), { own }));

        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_EQ (tavrotest::bytesOf (dotfiles.getChildFile ("settings.json")), "{ \"eula_version\": 2 }");
        EXPECT_EQ (tavrotest::bytesOf (dotfiles.getChildFile (".~settings.json.0badf00d")), "the user's");
    }
}

// A file of a writer's name with another link is someone's under that other name: neither a sweep nor a
// writer's open takes that name away, however old it is.
TEST_F (TemporarySweepTest, AFileWithAnotherLinkStays)
{
    const auto presets = root.getChildFile ("Presets");
    ASSERT_TRUE (put (root, "hard.txt", "the user's"));
    ASSERT_EQ (::link ((tavrotest::pathOf (root) + "/hard.txt").c_str(), (tavrotest::pathOf (presets) + "/.~hard.txt.0badf00d").c_str()), 0);
    ASSERT_TRUE (put (presets, "hard.txt", "ours"));
    sweepTwoDaysLater();

    juce::int64 bytes = 0;
    EXPECT_EQ (Tavro::removeStaleTemporariesIn (root, { "Presets" }, &bytes), 0);
    EXPECT_EQ (bytes, 0);

    AtomicFileWriter writer;
    ASSERT_TRUE (writer.open (presets.getChildFile ("hard.txt")));
    ASSERT_TRUE (writer.write ("new", 3));
    ASSERT_TRUE (writer.commit());

    EXPECT_TRUE (there (presets, ".~hard.txt.0badf00d"));
    EXPECT_EQ (tavrotest::bytesOf (root.getChildFile ("hard.txt")), "the user's");

    // Without its other link it is a crash's leftover like any other.
    ASSERT_EQ (::unlink ((tavrotest::pathOf (root) + "/hard.txt").c_str()), 0);
    EXPECT_EQ (Tavro::removeStaleTemporariesIn (root, { "Presets" }), 1);
}

// A sub-folder replaced by a link to a user's folder: the sweep reaches nothing through it, however old
// what lies there; the root itself may be a link.
TEST_F (TemporarySweepTest, ALinkOnTheWaySweepsNothingBehindIt)
{
    const auto outside = juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("user-folder");
    outside.deleteRecursively();
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_TRUE (put (outside, ".~diary.txt.0123abcd", "dear diary"));
    ASSERT_TRUE (put (outside, ".~Pad.fxp.89abcdef", "a partial"));
    ASSERT_EQ (::symlink (tavrotest::pathOf (outside).c_str(), (tavrotest::pathOf (root) + "/Presets/Bank B").c_str()), 0);

    // A library folder that is itself a link is swept where it leads.
    const auto linkedRoot = juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("linked-library");
    linkedRoot.deleteFile();
    ASSERT_EQ (::symlink (tavrotest::pathOf (root).c_str(), tavrotest::pathOf (linkedRoot).c_str()), 0);
    ASSERT_TRUE (root.getChildFile ("Presets/Bank A").createDirectory());
    ASSERT_TRUE (put (root.getChildFile ("Presets/Bank A"), ".~Pad.fxp.89abcdef"));

    sweepTwoDaysLater();

    EXPECT_EQ (Tavro::removeStaleTemporariesIn (root, { "Presets", "Bank B" }), 0);
    EXPECT_EQ (Tavro::removeStaleTemporariesIn (linkedRoot, { "Presets", "Bank B" }), 0);
    EXPECT_EQ (tavrotest::bytesOf (outside.getChildFile (".~diary.txt.0123abcd")), "dear diary");
    EXPECT_EQ (tavrotest::bytesOf (outside.getChildFile (".~Pad.fxp.89abcdef")), "a partial");

    EXPECT_EQ (Tavro::removeStaleTemporariesIn (linkedRoot, { "Presets", "Bank A" }), 1);
    EXPECT_FALSE (there (root.getChildFile ("Presets/Bank A"), ".~Pad.fxp.89abcdef"));
}

// A FIFO renamed into a file's place between the opener's look and its open (renameat2's exchange) is
// never opened: the opener reads the file it looked at, wherever its name went.
TEST_F (TemporarySweepTest, TheOpenerOpensOnlyTheInodeItLookedAt)
{
    using Tavro::descriptors::FinalLink;

    const auto listed = tavrotest::pathOf (root) + "/listed.bin";
    const auto fifo = tavrotest::pathOf (root) + "/pipe";
    ASSERT_TRUE (tavrotest::writeBytesFile (listed, "the listed bytes"));
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);

    // Every open of the FIFO, whoever makes it, is an event here.
    Tavro::descriptors::Fd watch (::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE (watch.valid());
    ASSERT_GE (::inotify_add_watch (watch.get(), fifo.c_str(), IN_OPEN), 0);

    Tavro::testing::SafeFileHooks hooks;
    hooks.betweenLookAndOpen = [&] (const std::string& path)
    {
        if (path == listed)
        {
            ASSERT_EQ (::renameat2 (AT_FDCWD, listed.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE), 0);
        }
    };
    Tavro::testing::setSafeFileHooksForTesting (hooks);

    for (const auto link : { FinalLink::follow, FinalLink::refuse })
    {
        SCOPED_TRACE (link == FinalLink::follow ? "followed" : "refused");
        Tavro::descriptors::Fd fd;
        struct stat info {};
        const auto r = Tavro::descriptors::openRegularFile (listed, link, fd, &info);

        alignas (struct inotify_event) char events[4096];
        EXPECT_LT (::read (watch.get(), events, sizeof (events)), 0) << "the FIFO was opened";

        ASSERT_EQ (r.error, FileError::none) << r.describe();
        char bytes[32] = {};
        EXPECT_EQ (::read (fd.get(), bytes, sizeof (bytes)), 16);
        EXPECT_EQ (std::string (bytes), "the listed bytes");

        // The names back as they were, for the next round.
        ASSERT_EQ (::renameat2 (AT_FDCWD, listed.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE), 0);
    }
}
