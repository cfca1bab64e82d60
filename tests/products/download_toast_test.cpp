// The end of a download batch: the toast's text, the names, and the batch number.

#include "ProductTestSupport.h"

#include "support/ProductManagerTestAccess.h"

using namespace producttest;

namespace
{
// Fixture whose toasts are captured rather than shown, so each test reads exactly which toasts one
// update produced.
class DownloadToastTest : public ManagerTest
{
protected:
    // Builds the manager, then swaps its presentToast hook for one that joins app, title and text
    // with "|" into shown, which is the form the expectations compare against.
    void SetUp() override
    {
        ManagerTest::SetUp();
        auto& pm = makeManager();
        testAccess (pm).hooks().presentToast = [this] (const juce::String& app, const juce::String& title, const juce::String& text) { shown.add (app + "|" + title + "|" + text); };
    }

    juce::StringArray shown;
};
} // namespace

// Each row clears the finished names and sets notifications, then runs one update; an empty
// expected text means no toast at all. For example, five names keep the first two and count the
// rest, "3 others", and duplicate names are not merged.
TEST_F (DownloadToastTest, TextTable)
{
    struct Row { juce::StringArray names; bool notify; juce::String text; };

    const Row rows[] = {
        { {}, true, {} },
        { { "A" }, true, "A has completed downloading." },
        { { "A", "B" }, true, "A and B have completed downloading." },
        { { "A", "B", "C" }, true, "A, B and 1 other have completed downloading." },
        { { "A", "B", "C", "D" }, true, "A, B and 2 others have completed downloading." },
        { { "A", "B", "C", "D", "E" }, true, "A, B and 3 others have completed downloading." },
        { { "A", "A" }, true, "A and A have completed downloading." },
        { { "A", "B" }, false, {} },
    };

    for (const auto& row : rows)
    {
        auto& pm = *manager;
        shown.clear();
        pm.setNotifications (row.notify);
        auto& queue = testAccess (pm).queue();
        // Read before the update so the check below can measure the advance: one step whenever a
        // name finished, even with notifications off as in the last row, and none for the empty
        // row.
        const int batch = queue.getCurrentBatch();
        queue.forgetFinishedNames();

        for (const auto& name : row.names)
            queue.addFinishedName (name);

        testAccess (pm).handleAsyncUpdate();

        if (row.text.isEmpty())
        {
            EXPECT_TRUE (shown.isEmpty()) << row.names.joinIntoString (",");
        }
        else
        {
            EXPECT_EQ (shown, juce::StringArray ("Tavro Pellar|Download Complete|" + row.text));
        }

        EXPECT_TRUE (queue.getFinishedNames().isEmpty());
        EXPECT_EQ (queue.getCurrentBatch(), batch + (row.names.isEmpty() ? 0 : 1)) << "the number advances only after a finished download";
    }
}

// While the queue still holds an entry, the update keeps the finished names and shows nothing;
// after takeAll empties the queue, the same update shows a single toast.
TEST_F (DownloadToastTest, ABatchGoesOnWhileTheQueueHoldsEntries)
{
    auto& pm = *manager;
    auto record = std::make_shared<product::Instance>();
    auto& queue = testAccess (pm).queue();
    queue.add ({ record, true });
    queue.addFinishedName ("A");

    testAccess (pm).handleAsyncUpdate();
    EXPECT_TRUE (shown.isEmpty());
    EXPECT_EQ (queue.getFinishedNames(), juce::StringArray ("A"));

    queue.takeAll();

    testAccess (pm).handleAsyncUpdate();
    EXPECT_EQ (shown.size(), 1);
}
