// Verify All's question says what the verification will do with the automatic updates as they are: on, it
// replaces changed files and downloads updates; off, it only marks the expansions for update.
#include "app_support.h"

#include "products/ProductTestSupport.h"

#include <app/views/BulkActions.h>

#include "support/ProductManagerTestAccess.h"

using namespace headermodel;

namespace
{
BulkProduct verifiable (int id)
{
    return { id, "Kit " + juce::String (id), product::installed, product::idle, false, true };
}
} // namespace

TEST (VerifyAllQuestion, SaysWhatTheVerificationWillDoWithTheSettingAsItIs)
{
    struct Case
    {
        bool autoUpdate;
        int count;
        const char* text;   // the whole question
    };

    const Case cases[] = {
        { true, 1, "Verify and repair *1 expansion*? Changed files will be replaced and updates downloaded." },
        { true, 3, "Verify and repair *3 expansions*? Changed files will be replaced and updates downloaded." },
        { false, 1, "Verify *1 expansion*? Expansions with changed files will be marked for update. "
                    "Automatic updates are off, so nothing will be downloaded." },
        { false, 3, "Verify *3 expansions*? Expansions with changed files will be marked for update. "
                    "Automatic updates are off, so nothing will be downloaded." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.autoUpdate ? "on, " : "off, ") + juce::String (c.count));
        std::vector<BulkProduct> listed;

        for (int id = 1; id <= c.count; ++id)
            listed.push_back (verifiable (id));

        const auto plan = planBulk (verifyAll, listed, c.autoUpdate);
        ASSERT_TRUE (plan.ask);
        EXPECT_EQ (plan.question.title, "Verify");
        EXPECT_EQ (plan.question.text, c.text);
        EXPECT_EQ (plan.question.buttons, " Cancel | Verify ");
        EXPECT_EQ (plan.question.defaultButton, 0);
        EXPECT_EQ ((int) plan.ids.size(), c.count);
    }

    // What was skipped is still named after the text, in either case.
    const std::vector<BulkProduct> withBusy = { verifiable (1), { 2, "Kit 2", product::installed, product::downloading, false, true } };

    for (const bool autoUpdate : { true, false })
        EXPECT_TRUE (planBulk (verifyAll, withBusy, autoUpdate).question.text.endsWith ("\n\nSkipped (busy): Kit 2")) << autoUpdate;
}

namespace
{
class VerifyAllManagerTest : public producttest::ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        makeManager();

        testAccess (*manager).addExpansion (1, "Kit 1");
        manager->findProduct (1)->status = product::installed;
    }

    void TearDown() override
    {
        ManagerTest::TearDown();
        Tavro::Logging::deleteInstance();
    }
};
} // namespace

// The manager's calls carry the setting the verifications read, at the moment the action runs.
TEST_F (VerifyAllManagerTest, TheQuestionFollowsTheManagersSetting)
{
    for (const bool autoUpdate : { false, true, false })
    {
        manager->setAutoUpdate (autoUpdate);
        juce::StringArray asked;

        bulkactions::run (verifyAll, bulkactions::readListed (*manager, { 1 }), bulkactions::forManager (*manager),
                          [&asked] (const Question& q, std::function<void (int)> answer)
                          {
                              asked.add (q.text);
                              answer (0);   // "Cancel": nothing is verified
                          });

        ASSERT_EQ (asked.size(), 1);
        EXPECT_EQ (asked[0].contains ("nothing will be downloaded"), ! autoUpdate) << asked[0];
        EXPECT_EQ (asked[0].contains ("updates downloaded"), autoUpdate) << asked[0];
    }
}
