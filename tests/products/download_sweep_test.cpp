// The sweep of temporaries at a download's start, against the content-service emulator: it reaches the
// product's folders from the library root without following a link, and takes no file made a moment ago.

#include "DownloadTestSupport.h"

#include <core/SafeFiles.h>

#include "support/ByteNames.h"
#include "support/Files.h"
#include "support/ManagerWaits.h"
#include "support/ProductManagerTestAccess.h"

#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

using namespace producttest;

namespace
{
constexpr int factoryLibrary = 240100;   // its files go to Samples/Factory

class DownloadSweepTest : public DownloadServiceTest
{
protected:
    void TearDown() override
    {
        Tavro::testing::setSafeFileHooksForTesting ({});
        DownloadServiceTest::TearDown();
    }

    // Downloads the product to its end, and returns what the log said meanwhile.
    juce::StringArray download()
    {
        const LogMark log;
        manager->getProduct (factoryLibrary).status = product::notInstalled;
        EXPECT_TRUE (manager->queueDownload (factoryLibrary, false));
        EXPECT_TRUE (waitUntilIdle());
        EXPECT_TRUE (waitUntilManagerSettles (*manager));
        return log.linesSince();
    }

    static bool sweptSomething (const juce::StringArray& lines)
    {
        for (const auto& line : lines)
            if (line.contains ("temporary files") && line.contains ("interrupted download"))
                return true;

        return false;
    }
};
} // namespace

// A library's sub-folder replaced by a link to a user's folder, which holds files named like the
// writers' temporaries, two days old as the sweep sees them: the download refuses the link for writing,
// and its sweep removes nothing there.
TEST_F (DownloadSweepTest, ALinkedSubFolderIsNeverSwept)
{
    const auto outside = home().getChildFile ("Diary");
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_TRUE (tavrotest::writeBytesFile (tavrotest::pathOf (outside) + "/.~diary.txt.0123abcd", "dear diary"));
    ASSERT_TRUE (tavrotest::writeBytesFile (tavrotest::pathOf (outside) + "/.~Wave1.wav.0badf00d", "mine too"));
    ASSERT_TRUE (library.getChildFile ("Samples").createDirectory());
    ASSERT_EQ (::symlink (tavrotest::pathOf (outside).c_str(), tavrotest::pathOf (library.getChildFile ("Samples/Factory")).c_str()), 0);

    Tavro::testing::SafeFileHooks hooks;
    hooks.sweepClock = [] { return ::time (nullptr) + 2 * 86400; };
    Tavro::testing::setSafeFileHooksForTesting (hooks);

    const auto lines = download();

    EXPECT_EQ (tavrotest::bytesOf (outside.getChildFile (".~diary.txt.0123abcd")), "dear diary");
    EXPECT_EQ (tavrotest::bytesOf (outside.getChildFile (".~Wave1.wav.0badf00d")), "mine too");
    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
    EXPECT_FALSE (sweptSomething (lines)) << lines.joinIntoString ("\n");

    const auto errors = recorder.matching ("errorOccurred");
    ASSERT_EQ (errors.size(), 1) << recorder.calls.joinIntoString (" | ");
    EXPECT_TRUE (errors[0].contains ("is a symbolic link")) << errors[0];
}

// A file of a writer's name made a moment before the download, in the folder it writes into, stays;
// the download itself lands and leaves no temporary of its own.
TEST_F (DownloadSweepTest, AFreshFileOfATemporarysNameStays)
{
    const auto factory = library.getChildFile ("Samples/Factory");
    ASSERT_TRUE (factory.createDirectory());
    ASSERT_TRUE (tavrotest::writeBytesFile (tavrotest::pathOf (factory) + "/.~my notes.txt.0badf00d", "the user's notes"));

    const auto lines = download();

    EXPECT_EQ (tavrotest::bytesOf (factory.getChildFile (".~my notes.txt.0badf00d")), "the user's notes");
    EXPECT_FALSE (sweptSomething (lines)) << lines.joinIntoString ("\n");
    EXPECT_EQ (manager->getProduct (factoryLibrary).status.load(), (int) product::installed);
    EXPECT_EQ (temporariesBelow (library), juce::StringArray { factory.getFullPathName() + "/.~my notes.txt.0badf00d" });
}
