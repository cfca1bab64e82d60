// The widgets of the expansions header that stand alone: the search box (one callback per change, the clear
// button shown with text, clearing calls once more), the view switch's layout and radio behaviour, and
// the bulk actions carried out: destructive ones only after the confirming answer, the rest at once.
#include "app_support.h"

#include "products/ProductTestSupport.h"

#include <app/views/BulkActions.h>
#include <app/views/GUI_SearchBox.h>
#include <app/views/GUI_ViewButton.h>

#include "support/ProductManagerTestAccess.h"

using namespace headermodel;

namespace
{
// Stands in for both the product actions and the dialog: every action call is logged to `log` and
// every question asked to `questions`, so a case compares joined strings.
struct Recorder
{
    // Each callback captures `this`, so the Recorder must outlive the `run` call; each logs "verb
    // id", which gives logs such as "uninstall 1,uninstall 3".
    bulkactions::Calls calls()
    {
        bulkactions::Calls c;
        c.queueDownload = [this] (int id) { log.add ("queue " + juce::String (id)); };
        c.verify = [this] (int id) { log.add ("verify " + juce::String (id)); };
        c.uninstall = [this] (int id) { log.add ("uninstall " + juce::String (id)); };
        return c;
    }

    // The returned Ask answers at once, inside the call, with the fixed button; the cases pass -1
    // for a dialog that was dismissed.
    bulkactions::Ask answering (int button)
    {
        return [this, button] (const Question& q, std::function<void (int)> answer)
        {
            // This flat form is what the cases search: a count such as "*2 expansions*", a name
            // such as "Pack 4", and the trailing "default 0".
            questions.add (q.title + ": " + q.text + " [" + q.buttons + "] default " + juce::String (q.defaultButton));
            answer (button);
        };
    }

    juce::StringArray log, questions;
};

// Every product gets the name "Pack id" and its last field set to true; status, activity and
// in-development come from the arguments.
BulkProduct listed (int id, int status, int activity = 0, bool inDevelopment = false)
{
    return { id, "Pack " + juce::String (id), status, activity, inDevelopment, true };
}
} // namespace

TEST (SearchBox, EveryChangeCallsOnceAndClearingHidesTheButton)
{
    GUI_SearchBox box;
    box.setSize (472, 47);
    juce::StringArray texts;
    box.onTextChanged = [&] (const juce::String& text) { texts.add (text); };

    EXPECT_FALSE (box.clearButton.isVisible());

    // The editor reports changes asynchronously: one call per change once the loop has run.
    for (const char* text : { "d", "de", "dee", "deep" })
    {
        // Each setText must add exactly one call, checked against the count taken before it.
        const int before = texts.size();
        box.editor.setText (text, true);
        ASSERT_TRUE (tavrotest::pumpUntil ([&] { return texts.size() == before + 1; }));
    }

    // Once the posted calls have drained, a late duplicate report would already be in `texts`.
    ASSERT_TRUE (tavrotest::drainPostedCalls()); // a change reported twice would come in by now
    EXPECT_EQ (texts, juce::StringArray ("d", "de", "dee", "deep"));
    EXPECT_TRUE (box.clearButton.isVisible());
    // In the 472 by 47 box the clear button's top right sits at (452, 15).
    EXPECT_EQ (box.clearButton.getBounds().getTopRight(), juce::Point<int> (452, 15));

    // Clearing reports the empty text as the fifth call.
    box.clearButton.triggerClick();
    ASSERT_TRUE (tavrotest::pumpUntil ([&] { return texts.size() == 5; }));
    EXPECT_EQ (texts[4], "");
    EXPECT_FALSE (box.clearButton.isVisible());
    EXPECT_EQ (box.editor.getBounds(), juce::Rectangle<int> (62, 10, 409, 27));
}

TEST (ViewButton, LayoutAndOneButtonOn)
{
    GUI_ViewButton view;
    EXPECT_EQ (view.getBounds().getWidth(), 75);
    // Called directly so the buttons are laid out: a 3 inset and a 3 gap give 3+33 = 36, 39+33 =
    // 72, and 72+3 = 75, the whole width.
    view.resized();
    EXPECT_EQ (view.iconViewButton.getBounds(), juce::Rectangle<int> (3, 3, 33, 20));
    EXPECT_EQ (view.listViewButton.getBounds(), juce::Rectangle<int> (39, 3, 33, 20));
    EXPECT_TRUE (view.iconViewButton.getToggleState());
    EXPECT_FALSE (view.listViewButton.getToggleState());

    int clicks = 0;
    // The toggle is already on when onClick runs, so the radio switch happens before the callback.
    view.listViewButton.onClick = [&] { ++clicks; EXPECT_TRUE (view.listViewButton.getToggleState()); };
    view.listViewButton.triggerClick();
    ASSERT_TRUE (tavrotest::pumpUntil ([&] { return clicks == 1; }));
    EXPECT_FALSE (view.iconViewButton.getToggleState());

    view.setSize (4, 4);      // smaller than its insets: empty buttons, no negative sizes
    EXPECT_TRUE (view.iconViewButton.getBounds().isEmpty());
}

TEST (BulkActions, DestructiveActionsActOnlyAfterTheConfirmingAnswer)
{
    // With uninstallAll, product 2 (activity 2) and product 4 (in development) are skipped, which
    // leaves 1 and 3; the question counts two expansions and names Pack 4.
    const std::vector<BulkProduct> list = { listed (1, 3), listed (2, 4, 2), listed (3, 4), listed (4, 3, 0, true) };

    struct Case { BulkAction action; int answer; const char* log; };
    const Case cases[] = {
        { uninstallAll, 0, "" },                           // Keep (also what Return presses)
        { uninstallAll, -1, "" },                          // dismissed or replaced by another dialog
        { uninstallAll, 1, "uninstall 1,uninstall 3" },    // the busy and the in-development one skipped
        { verifyAll, 0, "" },
        { verifyAll, 1, "verify 1,verify 3" },
    };

    for (const auto& c : cases)
    {
        Recorder r;
        bulkactions::run (c.action, list, r.calls(), r.answering (c.answer));
        // On failure the action and the answer are printed to show which case broke.
        EXPECT_EQ (r.log.joinIntoString (","), c.log) << c.action << " " << c.answer;
        ASSERT_EQ (r.questions.size(), 1);
        EXPECT_TRUE (r.questions[0].contains ("*2 expansions*")) << r.questions[0];
        EXPECT_TRUE (r.questions[0].contains ("Pack 4")) << r.questions[0];
        // Every question defaults to button 0, so Return never picks the destructive answer.
        EXPECT_TRUE (r.questions[0].endsWith ("default 0")) << r.questions[0];
    }

    // Without a dialog service nothing destructive happens.
    Recorder silent;
    // An empty Ask means no question can be asked, so neither destructive action runs.
    bulkactions::run (uninstallAll, list, silent.calls(), {});
    EXPECT_TRUE (silent.log.isEmpty());
}

TEST (BulkActions, InstallAndUpdateActAtOnce)
{
    // Statuses 2, 3 and 4: install queues all of them, while update queues only statuses 2 and 4
    // (ids 1 and 3). Nothing is in development, so no question is asked.
    const std::vector<BulkProduct> list = { listed (1, 2), listed (2, 3), listed (3, 4) };

    Recorder install;
    bulkactions::run (installAll, list, install.calls(), install.answering (0));
    EXPECT_EQ (install.log.joinIntoString (","), "queue 1,queue 2,queue 3");
    EXPECT_TRUE (install.questions.isEmpty());

    Recorder update;
    bulkactions::run (updateAll, list, update.calls(), update.answering (0));
    EXPECT_EQ (update.log.joinIntoString (","), "queue 1,queue 3");
    EXPECT_TRUE (update.questions.isEmpty());
}

namespace
{
// Builds a product manager for each case; TearDown also deletes the Logging instance after the
// base teardown.
class BulkListTest : public producttest::ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        makeManager();
    }

    void TearDown() override
    {
        ManagerTest::TearDown();
        Tavro::Logging::deleteInstance();
    }
};
} // namespace

TEST_F (BulkListTest, ListedProductsAreReadFromTheRecordsNow)
{
    for (int id : { 1, 2 })
    {
        product::Instance record;
        record.info.id = id;
        record.info.family = "VINTREL";
        record.info.category = "exp";
        record.info.displayName = "Pack " + juce::String (id);
        record.info.inDevelopment = id == 2;
        testAccess (*manager).addProduct (std::move (record));
    }

    // Changed after the records were added, so the list must reflect the manager's current values,
    // not copies taken earlier.
    manager->findProduct (1)->status = 3;
    manager->findProduct (2)->activity = 1;

    // The unknown id 99 is dropped, and the result follows the order of the ids given (2, then 1).
    const auto list = bulkactions::readListed (*manager, { 2, 99, 1 });
    ASSERT_EQ (list.size(), 2u);
    EXPECT_EQ (list[0].id, 2);
    EXPECT_TRUE (list[0].inDevelopment);
    EXPECT_EQ (list[0].activity, 1);
    EXPECT_EQ (list[1].id, 1);
    EXPECT_EQ (list[1].status, 3);
    EXPECT_TRUE (list[1].canUninstall);
}

TEST (BulkActions, AnUpdateOfAProductInDevelopmentQueuesItOnlyAfterTheConfirmingAnswer)
{
    // Only product 2 is in development; ids 1 and 3 (statuses 4 and 2) are queued whatever the
    // answer, and 2 only on answer 1.
    const std::vector<BulkProduct> list = { listed (1, 4), listed (2, 4, 0, true), listed (3, 2) };

    struct Case { BulkAction action; int answer; const char* log; };
    const Case cases[] = {
        { updateAll, 0, "queue 1,queue 3" },               // "Skip", also what Return presses
        { updateAll, -1, "queue 1,queue 3" },              // dismissed or replaced by another dialog
        { updateAll, 1, "queue 1,queue 2,queue 3" },       // in list order
        { installAll, 0, "queue 1,queue 3" },
        { installAll, 1, "queue 1,queue 2,queue 3" },
    };

    for (const auto& c : cases)
    {
        Recorder r;
        bulkactions::run (c.action, list, r.calls(), r.answering (c.answer));
        EXPECT_EQ (r.log.joinIntoString (","), c.log) << c.action << " " << c.answer;
        ASSERT_EQ (r.questions.size(), 1);
        EXPECT_TRUE (r.questions[0].contains ("*Pack 2* is in development")) << r.questions[0];
        EXPECT_TRUE (r.questions[0].endsWith ("default 0")) << r.questions[0];
    }

    // Without a dialog service the product in development stays as it is.
    Recorder silent;
    // Without a dialog the other products are still queued, but the one in development is not.
    bulkactions::run (updateAll, list, silent.calls(), {});
    EXPECT_EQ (silent.log.joinIntoString (","), "queue 1,queue 3");
}
