// Deep or broken JSON as the service's file list and product details, against the content-service
// emulator: each is refused as any other answer that is no file list, never a crash.

#include "DownloadTestSupport.h"

#include <products/Metadata.h>

#include "support/HostileJson.h"

using namespace producttest;

namespace
{
class HostileAnswerTest : public DownloadServiceTest
{
};
} // namespace

TEST_F (HostileAnswerTest, DeepOrBrokenFileListsAndDetailsAreRefusedNotACrash)
{
    auto& pm = *manager;
    pm.setAutoUpdate (false);
    const int id = 240100;
    const auto listCache = juce::File (dataFolder.get()).getChildFile ("cache/products/" + juce::String (id) + ".json");
    Metadata metadata (pm, *session);

    for (const auto& c : tavrotest::hostileJsonTexts())
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service.clearFaults());
        const auto filesBefore = pm.getProduct (id).getFiles();

        // The file list a download asks for: a failed download that fetches and writes nothing.
        {
            listCache.deleteFile();
            pm.getProduct (id).status = product::notInstalled;
            actions.clear();
            ASSERT_GT (service.addFault (c.answerRule ("filelist", 0)), 0);
            const auto contentBefore = service.requests ("content").size();
            const LogMark log;

            ASSERT_TRUE (pm.queueDownload (id, false));
            ASSERT_TRUE (waitUntilIdle());
            EXPECT_TRUE (actions.contains ("flash:failed:" + juce::String (id)));
            EXPECT_TRUE (log.linesSince().joinIntoString ("\n").contains (pm.getProduct (id).info.displayName + ": not a file list: "))
                << "the log says why, whether the text is no UTF-8 or too deep: " << log.linesSince().joinIntoString ("\n");
            EXPECT_FALSE (listCache.exists());
            EXPECT_EQ (pm.getProduct (id).getFiles(), filesBefore);
            EXPECT_EQ (service.requests ("content").size(), contentBefore);
            EXPECT_EQ (countAll (id), 0);
        }

        // The product details: not written to their cache, the failure logged.
        {
            ASSERT_TRUE (service.clearFaults());
            Metadata::detailsCacheFile (id).deleteFile();
            ASSERT_GT (service.addFault (c.answerRule ("details")), 0);
            const LogMark log;

            EXPECT_FALSE (metadata.requestProductJson (pm.getProduct (id), [] {}));
            ASSERT_TRUE (pumpUntil ([&] { return log.count ("Failed to download json for: ") == 1; }))
                << log.linesSince().joinIntoString ("\n");
            ASSERT_TRUE (pumpUntil ([&] { return metadata.getRunningThreadCount() == 0 && testAccess (pm).jobs().getPendingWork() == 0; }));
            EXPECT_FALSE (Metadata::detailsCacheFile (id).exists());
        }
    }
}
