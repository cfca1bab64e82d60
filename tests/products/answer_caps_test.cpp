// The catalogue, a file list and a product's details past their caps: each request ends near its cap,
// keeps nothing of the answer and fails exactly as a request whose connection was reset fails.

#include "DownloadTestSupport.h"

#include <Network/AnswerLimits.h>
#include <products/CheckedFetch.h>
#include <products/Metadata.h>

#include "support/CappedAnswers.h"
#include "support/ProductManagerTestAccess.h"

using namespace producttest;

namespace
{
class ProductAnswerCapsTest : public DownloadServiceTest
{
protected:
    void TearDown() override
    {
        metadata.reset();
        DownloadServiceTest::TearDown();
    }

    // A fresh start for the next row.
    void resetRow (int id)
    {
        ASSERT_TRUE (service.clearFaults());
        ASSERT_TRUE (service.clearLog());
        library.getChildFile ("Samples").deleteRecursively();
        juce::File (dataFolder.get()).getChildFile ("cache/products/" + juce::String (id) + ".json").deleteFile();
        Metadata::detailsCacheFile (id).deleteFile();
        manager->getProduct (id).status = product::notInstalled;
        actions.clear();
        recorder.calls.clear();
    }

    std::unique_ptr<Metadata> metadata;
};
} // namespace

TEST_F (ProductAnswerCapsTest, CatalogueFileListAndDetailsStopAtTheirCapsAndFailAsAResetDoes)
{
    const int id = 240100;
    const auto name = manager->getProduct (id).info.displayName;

    struct Row
    {
        const char* route;
        juce::int64 cap;
        const char* how; // "reset", "named" (the length past the cap), "streamed" (no length), or an encoding
                         // of a bomb that decodes far past the cap
    };

    std::vector<Row> rows = {
        { "catalogue", Tavro::answerLimits::catalogue, "reset" },
        { "catalogue", Tavro::answerLimits::catalogue, "named" },
        { "catalogue", Tavro::answerLimits::catalogue, "streamed" },
        { "filelist", Tavro::answerLimits::fileList, "reset" },
        { "filelist", Tavro::answerLimits::fileList, "named" },
        { "filelist", Tavro::answerLimits::fileList, "streamed" },
        { "details", Tavro::answerLimits::details, "reset" },
        { "details", Tavro::answerLimits::details, "named" },
        { "details", Tavro::answerLimits::details, "streamed" },
    };

    for (const auto* route : { "catalogue", "filelist", "details" })
        for (const auto* encoding : tavrotest::encodings)
            rows.push_back ({ route, juce::String (route) == "catalogue" ? Tavro::answerLimits::catalogue
                                     : juce::String (route) == "filelist" ? Tavro::answerLimits::fileList
                                                                          : Tavro::answerLimits::details,
                              encoding });

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.route) + " " + row.how);
        resetRow (id);

        const juce::String how (row.how);
        const auto length = tavrotest::oversizedFor (row.cap);
        const auto encoded = how != "reset" && how != "named" && how != "streamed";
        const auto rule = encoded         ? tavrotest::encodedRule (row.route, how, tavrotest::bombBytes)
                          : how == "reset" ? R"({"route":")" + juce::String (row.route) + R"(","reset":true})"
                                           : R"({"route":")" + juce::String (row.route) + R"(","padTo":)" + juce::String (length)
                                                 + (how == "streamed" ? R"(,"omitLength":true})" : "}");
        ASSERT_GT (service.addFault (rule), 0);
        const auto filesBefore = manager->getProduct (id).getFiles();
        const LogMark log;
        const tavrotest::PeakMemory peak;

        if (juce::String (row.route) == "catalogue")
        {
            manager->refreshProducts();
            ASSERT_TRUE (pumpUntil ([&] { return actions.contains ("data_loaded"); }, 120000));
            ASSERT_TRUE (drainPostedCalls());

            // A failed load: no new catalogue, no service message to show, the products as they were.
            EXPECT_FALSE (recorder.calls.contains ("productsUpdated"));
            EXPECT_EQ (manager->getCatalogueFailure(), juce::String());
            EXPECT_EQ (manager->getProduct (id).getFiles(), filesBefore);
        }
        else if (juce::String (row.route) == "filelist")
        {
            ASSERT_TRUE (manager->queueDownload (id, false));
            ASSERT_TRUE (waitUntilIdle (120000));

            // A failed download: no list cached, no file fetched, the product's files as they were.
            EXPECT_TRUE (actions.contains ("flash:failed:" + juce::String (id)));
            EXPECT_FALSE (actions.contains ("flash:finished:" + juce::String (id)));
            EXPECT_FALSE (juce::File (dataFolder.get()).getChildFile ("cache/products/" + juce::String (id) + ".json").exists());
            EXPECT_EQ (manager->getProduct (id).getFiles(), filesBefore);
            EXPECT_EQ (service.requests ("content").size(), 0);
            EXPECT_EQ (log.count (name + ": file list request failed"), 1) << log.linesSince().joinIntoString ("\n");
        }
        else
        {
            metadata = std::make_unique<Metadata> (*manager, *session);
            EXPECT_FALSE (metadata->requestProductJson (manager->getProduct (id), [] {}));
            ASSERT_TRUE (pumpUntil ([&]
            {
                return testAccess (*manager).jobs().getPendingWork() == 0 && metadata->getRunningThreadCount() == 0;
            }, 120000));
            ASSERT_TRUE (drainPostedCalls());

            // No details cached, the failure logged as any other.
            EXPECT_FALSE (Metadata::detailsCacheFile (id).exists());
            EXPECT_FALSE (recorder.calls.contains ("fileListUpdated " + juce::String (id)));
            EXPECT_EQ (log.count ("Failed to download json for: " + name), 1) << log.linesSince().joinIntoString ("\n");
            metadata.reset();
        }

        if (how == "reset")
            continue;

        // A compressed bomb is a burst of a few kilobytes that goes out whole: what counts is what it decodes to.
        if (! encoded)
            tavrotest::expectStoppedNearCap (service, row.route, row.cap);
        tavrotest::expectPeakNearCap (peak, row.cap);

        bool toldWhy = false;
        for (const auto& line : log.linesSince())
            toldWhy = toldWhy || line.contains (Tavro::answerLimits::tooLongText (row.cap));
        EXPECT_TRUE (toldWhy) << log.linesSince().joinIntoString ("\n");
    }
}

// The checked fetch (the self-update's) refuses a longer length named before the body: past its limit as
// a failed request, past an expected size as the wrong size; a longer body without a length ends near
// the limit.
TEST_F (ProductAnswerCapsTest, TheCheckedFetchRefusesALongerLengthBeforeTheBody)
{
    constexpr juce::int64 limit = Tavro::answerLimits::mebibyte;
    const auto address = service.baseUrl() + "/_test/text?text=x";

    struct Case
    {
        const char* name;
        const char* more; // fault fields
        juce::int64 expectedSize;
        Tavro::CheckedFetch::Failure failure;
        const char* error;
    };

    const Case cases[] = {
        { "named, past the limit", "", -1, Tavro::CheckedFetch::Failure::other, "the answer names " },
        { "named, past the expected size", "", 1000, Tavro::CheckedFetch::Failure::size, "the answer names " },
        { "not named", R"(,"omitLength":true)", -1, Tavro::CheckedFetch::Failure::other, "answer too long: " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service.clearFaults());
        ASSERT_TRUE (service.clearLog());
        ASSERT_GT (service.addFault (R"({"route":"test","path":"^/_test/text$","padTo":)" + juce::String (tavrotest::oversizedFor (limit))
                                     + c.more + "}"), 0);

        Tavro::FetchRequest request;
        request.url = juce::URL (address);
        request.maxBytes = limit;
        request.expectedSize = c.expectedSize;

        Tavro::CheckedFetch fetch;
        juce::MemoryBlock body;
        EXPECT_FALSE (fetch.run (request, body));
        EXPECT_TRUE (body.isEmpty());
        EXPECT_EQ (fetch.getFailure(), c.failure);
        EXPECT_TRUE (fetch.getError().startsWith (c.error)) << fetch.getError();
        tavrotest::expectStoppedNearCap (service, "test", limit);
    }
}
