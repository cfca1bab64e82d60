// The one-time copy of older versions' user content: only sub-folders of exactly 32 characters, files
// copied up to the same relative path, targets at least as new kept, symbolic links never followed, and
// what is not copied named.
#include <gtest/gtest.h>

#include <products/MergeSubfolders.h>

#include <core/DiskNames.h>
#include <core/Logging.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "support/Files.h"
#include "support/TestEnvironment.h"

namespace
{
// The log is deleted at the end, as the application does, so that the leak detector stays quiet.
class LogEnvironment : public ::testing::Environment
{
public:
    // Deleting the shared log once, after every test has run, keeps it alive across tests; each
    // test reads it from its own start mark.
    void TearDown() override { Tavro::Logging::deleteInstance(); }
};

// The pointer is kept only so that registration runs during static initialisation, before any test
// starts; gtest owns the environment from then on.
const auto* const logEnvironment = ::testing::AddGlobalTestEnvironment (new LogEnvironment());

class MergeSubfoldersTest : public ::testing::Test
{
protected:
    // Each test gets a fresh folder under the test home, with "data" as the merge folder and
    // "outside" as a place that links can point into.
    void SetUp() override
    {
        // The static counter gives every test its own root, for example "copy-1" and then
        // "copy-2", so files left by an earlier test never show up in a later one.
        root = juce::File (tavrotest::homeFolder()).getChildFile ("copy-" + juce::String (++counter));
        data = root.getChildFile ("data");
        outside = root.getChildFile ("outside");
        ASSERT_TRUE (data.createDirectory());
        ASSERT_TRUE (outside.createDirectory());
        // The log is one instance for the whole run, so the entry count taken here marks where
        // this test's lines begin.
        firstEntry = Tavro::Logging::getInstance()->getEntries().size();
    }

    // For example, name (31, 'b') is 31 'b' characters, so folder names of different lengths also
    // differ in their letter.
    static juce::String name (int length, char c = 'a') { return juce::String::repeatedString (juce::String::charToString (c), length); }

    // Setting the modification time after writing lets the tests fix which of a source and a
    // target is newer.
    static juce::File write (const juce::File& file, const juce::String& text, juce::Time modified)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        file.setLastModificationTime (modified);
        return file;
    }

    // This calls POSIX symlink directly. A failed ASSERT_EQ here ends only this helper, not the
    // test that called it.
    static void link (const juce::File& target, const juce::File& at)
    {
        at.getParentDirectory().createDirectory();
        ASSERT_EQ (symlink (target.getFullPathName().toRawUTF8(), at.getFullPathName().toRawUTF8()), 0);
    }

    // The log lines written since the test began, with the given start.
    juce::StringArray logged (const juce::String& start, Tavro::LogLevel level) const
    {
        // Only lines from firstEntry on are kept, and only those whose level matches exactly and
        // whose text begins with the given start.
        juce::StringArray lines;
        const auto entries = Tavro::Logging::getInstance()->getEntries();
        for (int i = firstEntry; i < entries.size(); ++i)
            if (entries[i].text.startsWith (start) && entries[i].level == level)
                lines.add (entries[i].text);
        return lines;
    }

    juce::File root, data, outside;
    int firstEntry = 0;
    static inline int counter = 0;
    // Only the order of these two times matters: every case sets its files to one of them.
    const juce::Time older = juce::Time (2020, 0, 1, 12, 0);
    const juce::Time newer = juce::Time (2023, 0, 1, 12, 0);
};
} // namespace

TEST_F (MergeSubfoldersTest, OnlyThirtyTwoCharacterFoldersAreCopiedUpToTheSamePaths)
{
    // Lengths of 31 and 33 surround the required 32 on both sides, so exactly 32 is the only
    // length that should be merged.
    const juce::String f31 = name (31, 'b'), f32 = name (32), f33 = name (33, 'c');
    const struct
    {
        juce::String folder;
        juce::String file;
        bool copied;
    } cases[] = {
        { f31, "thirty-one.txt", false },
        { f33, "thirty-three.txt", false },
        { f32, "top.txt", true },
        { f32, "presets/deep/inner.fxp", true },
        { f32, ".hidden", true },
        { f32, juce::String (juce::CharPointer_UTF8 ("with blank \xc3\xa9.txt")), true },
        { name (32, 'd'), "second/of-another.txt", true },
    };

    // Each file holds its own relative path as text, so a copied target can be matched to the
    // source it came from.
    for (const auto& c : cases)
        write (data.getChildFile (c.folder).getChildFile (c.file), c.file, older);

    // The second argument is the only folder-name length whose contents are merged.
    product::mergeSubfolders (data, 32);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.toStdString());
        const auto target = data.getChildFile (c.file);
        EXPECT_EQ (target.existsAsFile(), c.copied);

        if (c.copied)
        {
            EXPECT_EQ (target.loadFileAsString(), c.file);
            // A copy takes its source's modification time, not the time the copy was made.
            EXPECT_EQ (target.getLastModificationTime(), older) << "a copy keeps its source's time";
            // Each copied file gives exactly one info line that names its source and its target.
            EXPECT_TRUE (logged ("Copy " + data.getChildFile (c.folder).getChildFile (c.file).getFullPathName() + " to "
                                     + target.getFullPathName(), Tavro::LogLevel::info).size() == 1);
        }

        EXPECT_TRUE (data.getChildFile (c.folder).getChildFile (c.file).existsAsFile()) << "sources stay";
    }

    // No temporary files are left beside the targets.
    EXPECT_EQ (data.getNumberOfChildFiles (juce::File::findFiles, ".*.??????"), 0);
    // The one file here is inner.fxp; any second file would be something left behind by the copy.
    EXPECT_EQ (data.getChildFile ("presets/deep").getNumberOfChildFiles (juce::File::findFiles), 1);
    EXPECT_TRUE (logged ("Copy failed", Tavro::LogLevel::error).isEmpty());
}

TEST_F (MergeSubfoldersTest, TargetsAtLeastAsNewAreKept)
{
    const auto old = data.getChildFile (name (32));

    struct Case
    {
        const char* file;
        juce::Time source, target;
        bool replaced;
    };

    // Equal times count as "at least as new", so same-age.txt keeps its target.
    const Case cases[] = {
        { "target-newer.txt", older, newer, false },
        { "same-age.txt", older, older, false },
        { "target-older.txt", newer, older, true },
        { "no-target.txt", older, {}, true },
    };

    for (const auto& c : cases)
    {
        write (old.getChildFile (c.file), "new content", c.source);
        // A default Time in a case means that no target file is written beforehand.
        if (c.target != juce::Time())
            write (data.getChildFile (c.file), "kept content", c.target);
    }

    product::mergeSubfolders (data, 32);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto source = old.getChildFile (c.file), target = data.getChildFile (c.file);
        const auto what = source.getFullPathName() + " to " + target.getFullPathName();

        EXPECT_EQ (target.loadFileAsString(), c.replaced ? "new content" : "kept content");
        // Every case produces exactly one of the two info lines: "No need to copy" when the target
        // is kept, "Copy" when it is replaced.
        EXPECT_EQ (logged ("No need to copy " + what, Tavro::LogLevel::info).size(), c.replaced ? 0 : 1);
        EXPECT_EQ (logged ("Copy " + what, Tavro::LogLevel::info).size(), c.replaced ? 1 : 0);
    }
}

TEST_F (MergeSubfoldersTest, SymbolicLinksAreNeverFollowed)
{
    const auto old = data.getChildFile (name (32));
    write (old.getChildFile ("plain.txt"), "plain", older);

    // Links below an old folder: to a folder and to a file outside.
    write (outside.getChildFile ("secret/key.txt"), "secret", older);
    write (outside.getChildFile ("single.txt"), "single", older);
    // These links sit inside a 32-character folder, but neither they nor the files they point to
    // may reach data.
    link (outside.getChildFile ("secret"), old.getChildFile ("linked-folder"));
    link (outside.getChildFile ("single.txt"), old.getChildFile ("linked-file.txt"));

    // An old folder that is itself a link.
    link (outside.getChildFile ("secret"), data.getChildFile (name (32, 'l')));

    // Targets behind links: a linked folder on the way, and a target that is a link.
    link (outside, data.getChildFile ("escape"));
    // The relative path escape/planted.txt leads through data/escape, which is a link to outside.
    write (old.getChildFile ("escape/planted.txt"), "planted", older);
    write (outside.getChildFile ("victim.txt"), "victim", older);
    // The target is a link to a file outside, and its source is newer, so an ordinary copy would
    // overwrite victim.txt through the link.
    link (outside.getChildFile ("victim.txt"), data.getChildFile ("victim.txt"));
    write (old.getChildFile ("victim.txt"), "overwritten", newer);

    product::mergeSubfolders (data, 32);

    EXPECT_EQ (data.getChildFile ("plain.txt").loadFileAsString(), "plain");
    EXPECT_FALSE (data.getChildFile ("linked-folder").exists());
    EXPECT_FALSE (data.getChildFile ("linked-file.txt").exists());
    EXPECT_FALSE (data.getChildFile ("key.txt").exists());

    EXPECT_FALSE (outside.getChildFile ("planted.txt").exists()) << "nothing is written through a linked folder";
    EXPECT_EQ (outside.getChildFile ("victim.txt").loadFileAsString(), "victim") << "nor through a linked file";
    EXPECT_TRUE (data.getChildFile ("victim.txt").isSymbolicLink()) << "and the link is not replaced";

    EXPECT_EQ (logged ("Copy failed ", Tavro::LogLevel::error).size(), 2);
}

// The folder placed at data/blocked stands between a.txt and z.txt, so this test shows that copies
// both before and after a failure still happen.
TEST_F (MergeSubfoldersTest, AFileThatCannotBeCopiedIsLoggedAndTheRestGoOn)
{
    const auto old = data.getChildFile (name (32));
    write (old.getChildFile ("a.txt"), "a", older);
    write (old.getChildFile ("blocked"), "file", older);
    write (old.getChildFile ("z.txt"), "z", older);
    // A directory standing where the file should go makes this one copy fail.
    ASSERT_TRUE (data.getChildFile ("blocked").createDirectory()); // a folder stands where the file goes

    product::mergeSubfolders (data, 32);

    EXPECT_EQ (data.getChildFile ("a.txt").loadFileAsString(), "a");
    EXPECT_EQ (data.getChildFile ("z.txt").loadFileAsString(), "z");
    EXPECT_TRUE (data.getChildFile ("blocked").isDirectory());
    EXPECT_EQ (logged ("Copy failed " + old.getChildFile ("blocked").getFullPathName(), Tavro::LogLevel::error).size(), 1);
}

TEST_F (MergeSubfoldersTest, WhatIsNoFileIsNamedEscapedInOneMessageAndTheRestIsCopied)
{
    using tavrotest::NotTheFile;

    const auto old = data.getChildFile (name (32));
    write (old.getChildFile ("plain.txt"), "plain", older);
    const auto oldPath = old.getFullPathName().toStdString();

    struct Case
    {
        NotTheFile kind;
        std::string name;    // a control character in one: the message shows it escaped
        const char* why;
    };

    const Case cases[] = {
        { NotTheFile::fifo,       "pipe\x01" "name", "not a regular file" },
        { NotTheFile::linkToFifo, "linked-pipe",     "a symbolic link, which is not followed" },
        { NotTheFile::socket,     "socket",          "not a regular file" },
        { NotTheFile::linkOut,    "linked-file.txt", "a symbolic link, which is not followed" },
    };

    std::vector<std::string> pipes;

    for (const auto& c : cases)
    {
        bool made = false;
        // The returned paths go to PipeWatch, and made reports whether the special entry could be
        // created on this system.
        pipes.push_back (tavrotest::putInPlaceOfFile (c.kind, oldPath + "/" + c.name, outside.getFullPathName().toStdString(), made));
        ASSERT_TRUE (made) << tavrotest::describe (c.kind);
    }

    // If finish() returns false, the merge blocked on one of these entries, for example by opening
    // a FIFO.
    tavrotest::PipeWatch watch (pipes);
    std::vector<product::LeftFile> left;
    // Passing a vector collects the entries that are not copied, each with its path and a reason.
    product::mergeSubfolders (data, 32, &left);
    EXPECT_TRUE (watch.finish()) << "the merge waited on a FIFO";

    EXPECT_EQ (data.getChildFile ("plain.txt").loadFileAsString(), "plain");
    // plain.txt was copied, so the only entries collected are the four special ones.
    ASSERT_EQ (left.size(), std::size (cases));
    // The message lists each entry as its own line: the shown path, then the reason in brackets.
    const auto message = product::describeMergeLeft (data, left);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (tavrotest::describe (c.kind));
        const auto path = oldPath + "/" + c.name;
        struct stat st {};
        // lstat does not follow links, so a failure here also rules out a dangling link at the
        // target.
        EXPECT_NE (::lstat ((data.getFullPathName().toStdString() + "/" + c.name).c_str(), &st), 0) << "nothing of it is copied";

        const auto found = std::find_if (left.begin(), left.end(), [&] (const product::LeftFile& f) { return f.path == path; });
        ASSERT_NE (found, left.end());
        EXPECT_EQ (found->why, c.why);
        // Each skipped entry gives one warning, and its path appears in the escaped form that
        // names::shown produces.
        EXPECT_EQ (logged ("Not copied, " + juce::String (c.why) + ": " + Tavro::names::shown (path), Tavro::LogLevel::warning).size(), 1);
        EXPECT_TRUE (message.contains ("\n" + Tavro::names::shown (path) + " (" + c.why + ")")) << message;
    }

    // The control byte appears as the four characters "\x01", and the raw byte itself is never in
    // the message.
    EXPECT_TRUE (message.contains ("pipe\\x01name")) << message;
    EXPECT_FALSE (message.containsChar (1));
}
