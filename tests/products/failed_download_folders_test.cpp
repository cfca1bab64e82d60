// A download that fails takes with it the folders it made for files that never landed, once they are
// empty; a folder that was there before, or that holds anything, stays.

#include "DownloadTestSupport.h"

#include "support/ProductManagerTestAccess.h"

using namespace producttest;

namespace
{
class FailedDownloadFolderTest : public DownloadServiceTest
{
protected:
    // No files, no cache, not installed, nothing recorded.
    void resetProduct (int id)
    {
        ASSERT_TRUE (service.clearFaults());
        library.getChildFile ("Samples").deleteRecursively();
        juce::File (dataFolder.get()).getChildFile ("cache/products/" + juce::String (id) + ".json").deleteFile();
        manager->getProduct (id).status = product::notInstalled;
        actions.clear();
    }

    juce::String contentPathOf (const ExpectedFile& file, int id) const
    {
        return "/files/" + juce::String (id) + "/" + juce::String (file.crc) + "/";
    }
};
} // namespace

TEST_F (FailedDownloadFolderTest, AFailedDownloadRemovesOnlyTheEmptyFoldersItMade)
{
    auto& pm = *manager;
    const int id = 240100;     // every file in "Samples/Factory"
    const auto samples = library.getChildFile ("Samples");
    const auto factory = samples.getChildFile ("Factory");
    const auto files = expectedFiles (id);
    ASSERT_GT (files.size(), 1u);

    for (const auto& f : files)
        ASSERT_EQ (f.file.getParentDirectory(), factory) << f.file.getFullPathName();

    struct Row
    {
        const char* what;
        bool samplesBefore;     // "Samples" exists (empty) before the download
        bool oneFileFails;      // the others land beside it; otherwise every file arrives corrupt
        bool samplesAfter, factoryAfter;
    };

    const Row rows[] = {
        { "no file landed, both folders made by the download", false, false, false, false },
        { "no file landed, the parent was there before", true, false, true, false },
        { "the other files landed", false, true, true, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        resetProduct (id);
        ASSERT_FALSE (samples.exists());
        ASSERT_TRUE (library.isDirectory());

        if (row.samplesBefore)
        {
            ASSERT_TRUE (samples.createDirectory());
        }

        // Every try of a corrupt file is written to its temporary, found wrong and dropped.
        const auto rule = row.oneFileFails ? juce::String (R"({"route":"content","path":"PATH","corrupt":true})").replace ("PATH", contentPathOf (files.front(), id))
                                           : juce::String (R"({"route":"content","corrupt":true})");
        ASSERT_GT (service.addFault (rule), 0);

        ASSERT_TRUE (pm.queueDownload (id, false));
        ASSERT_TRUE (waitUntilIdle());
        ASSERT_TRUE (actions.contains ("flash:failed:" + juce::String (id))) << actions.joinIntoString (" ");
        EXPECT_FALSE (actions.contains ("flash:finished:" + juce::String (id)));

        EXPECT_EQ (samples.isDirectory(), row.samplesAfter);
        EXPECT_EQ (factory.isDirectory(), row.factoryAfter);
        EXPECT_TRUE (library.isDirectory()) << "the library was there before";
        EXPECT_EQ (temporariesBelow (library), juce::StringArray());
        EXPECT_FALSE (files.front().file.exists());

        if (row.oneFileFails)
        {
            EXPECT_EQ (countAll (id), (int) files.size() - 1) << "what landed stays";
        }
    }
}
