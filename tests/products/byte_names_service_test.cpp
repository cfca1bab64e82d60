// Byte names beside a product's files while it is repaired and uninstalled against the emulator: the
// listed files are fetched again or deleted, and every file of the user's whose name is not text stays
// byte for byte where it was.
#include "DownloadTestSupport.h"

#include <core/SafeFiles.h>

#include "support/ByteNames.h"
#include "support/ManagerWaits.h"
#include "support/ProductManagerTestAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace producttest;

namespace
{
constexpr int oddNamesProduct = 240100;   // four samples, no requirement, no installer

class ByteNamesServiceTest : public DownloadServiceTest
{
protected:
    void SetUp() override
    {
        DownloadServiceTest::SetUp();

        if (HasFatalFailure())
            return;

        manager->setAutoUpdate (true);
        setNotInstalled ({ oddNamesProduct });
        ASSERT_TRUE (manager->queueDownload (oddNamesProduct, false));
        ASSERT_TRUE (waitUntilIdle());
        ASSERT_EQ ((int) manager->getProduct (oddNamesProduct).status, (int) product::installed);
        files = expectedFiles (oddNamesProduct);
        ASSERT_GE (files.size(), 2u);
    }

    void TearDown() override
    {
        DownloadServiceTest::TearDown();
        // The framework's deletion of the home would overrun the odd names.
        Tavro::deleteWithoutFollowingLinks (tavrotest::pathOf (library));
    }

    // The odd names beside the product's files: the entries below the library they make.
    tavrotest::ByteTree plantBesideTheFiles()
    {
        const auto folder = tavrotest::pathOf (files[0].file.getParentDirectory());
        const auto root = tavrotest::pathOf (library);
        tavrotest::ByteTree planted;

        for (const auto& [what, name] : tavrotest::byteNames())
            EXPECT_TRUE (tavrotest::writeBytesFile (folder + "/" + name, "user's " + name)) << what;

        EXPECT_TRUE (tavrotest::writeBytesFile (folder + "/" + tavrotest::cutOffFolderName() + "/inner.vxs", "user's inner"));
        EXPECT_TRUE (tavrotest::writeBytesFile (root + "/" + tavrotest::cutOffFolderName() + "/x.wav", "user's x"));

        for (const auto& [key, value] : tavrotest::byteTree (root))
            if (value.rfind ("f:user's", 0) == 0 || key.find (tavrotest::cutOffFolderName()) != std::string::npos)
                planted[key] = value;

        return planted;
    }

    // What of the planted entries is there now, as it was.
    tavrotest::ByteTree stillThere (const tavrotest::ByteTree& planted) const
    {
        const auto now = tavrotest::byteTree (tavrotest::pathOf (library));
        tavrotest::ByteTree found;

        for (const auto& [key, value] : planted)
            if (const auto it = now.find (key); it != now.end())
                found[key] = it->second;

        return found;
    }

    void corruptOneByte (const juce::File& file)
    {
        const auto path = tavrotest::pathOf (file);
        struct stat before {};
        ASSERT_EQ (::stat (path.c_str(), &before), 0);
        const int fd = ::open (path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE (fd, 0);
        char byte = 0;
        ASSERT_EQ (::pread (fd, &byte, 1, before.st_size / 2), 1);
        byte = (char) (byte ^ 0x5a);
        ASSERT_EQ (::pwrite (fd, &byte, 1, before.st_size / 2), 1);
        const struct timespec times[2] = { before.st_atim, before.st_mtim };
        ASSERT_EQ (::futimens (fd, times), 0);
        ::close (fd);
    }

    std::vector<ExpectedFile> files;
};
} // namespace

TEST_F (ByteNamesServiceTest, RepairAndUninstallLeaveEveryOddNameAsItWas)
{
    const auto planted = plantBesideTheFiles();
    ASSERT_GE (planted.size(), tavrotest::byteNames().size() + 2);

    // A deep check finds the damage and the automatic repair fetches the file again.
    ASSERT_NO_FATAL_FAILURE (corruptOneByte (files[1].file));
    manager->verifyProduct (oddNamesProduct, true, true);
    ASSERT_TRUE (waitUntilIdle (120000));
    ASSERT_TRUE (pumpUntil ([&] { return testAccess (*manager).jobs().general.getNumJobs() == 0; }, 120000));
    ASSERT_TRUE (drainPostedCalls());

    EXPECT_EQ (crcOfFile (files[1].file), files[1].crc) << "repaired";
    EXPECT_EQ ((int) manager->getProduct (oddNamesProduct).status, (int) product::installed);
    EXPECT_EQ (stillThere (planted), planted) << tavrotest::printable (stillThere (planted));

    // The uninstall takes the listed files and nothing else.
    actions.clear();
    ASSERT_TRUE (manager->uninstallProduct (oddNamesProduct));
    ASSERT_TRUE (pumpUntil ([&] { return actions.contains ("flash:delete:" + juce::String (oddNamesProduct)); }, 120000));
    ASSERT_TRUE (waitUntilJobsSettle (*manager, 120000));
    ASSERT_TRUE (drainPostedCalls());

    for (const auto& e : files)
        EXPECT_FALSE (e.file.exists()) << e.file.getFullPathName();

    EXPECT_EQ (stillThere (planted), planted) << tavrotest::printable (stillThere (planted));
    EXPECT_EQ ((int) manager->getProduct (oddNamesProduct).status, (int) product::notInstalled);
}
