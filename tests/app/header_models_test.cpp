// The two page headers' pure parts: the plug-in header's install button by status, version line, badge
// and menu; the expansions header's view-switch position, filter menu, bulk plans with their questions
// (count named, safe default, busy and in-development products skipped and named) and its one-line
// progress text.
#include "app_support.h"

#include <app/views/HeaderModels.h>

#include <ui/LookAndFeel.h>

using namespace headermodel;

namespace
{
// Returns today's date moved back by the given number of days, as a year-month-day string;
// pluginBadge takes this form, and the badge test uses it at 30 and 31 days to sit on each side of
// the NEW window.
juce::String daysAgo (int days)
{
    return (juce::Time::getCurrentTime() - juce::RelativeTime::days (days)).formatted ("%Y-%m-%d");
}

// Builds a product named "Pack <id>", e.g. id 2 gives "Pack 2"; the bulk plans list skipped
// products and name them in their questions by this name, so the expected strings below depend on
// it.
BulkProduct bulkProduct (int id, int status, int activity = 0, bool inDevelopment = false, bool canUninstall = true)
{
    return { id, "Pack " + juce::String (id), status, activity, inDevelopment, canUninstall };
}
} // namespace

TEST (PluginHeaderModel, InstallButtonByStatus)
{
    // One row per status: statuses 0, 1 and 5 all give a disabled plain Install, 3 alone gets the
    // coloured latest-version icon, and 4 is the only one reading Update.
    struct Case { int status; bool enabled; InstallIcon icon; bool coloured; const char* text; };
    const Case cases[] = {
        { 0, false, InstallIcon::download, false, "Install" },
        { 1, false, InstallIcon::download, false, "Install" },
        { 2, true, InstallIcon::download, false, "Install" },
        { 3, true, InstallIcon::latestVersion, true, "Latest Version" },
        { 4, true, InstallIcon::download, false, "Update" },
        { 5, false, InstallIcon::download, false, "Install" },
    };

    for (const auto& c : cases)
    {
        const auto state = installButtonFor (c.status);
        // Each expectation streams the status so that a failing row names itself.
        EXPECT_EQ (state.enabled, c.enabled) << c.status;
        EXPECT_EQ (state.icon, c.icon) << c.status;
        EXPECT_EQ (state.colouredIcon, c.coloured) << c.status;
        EXPECT_EQ (state.text, c.text) << c.status;
    }
}

TEST (PluginHeaderModel, VersionBadgeAndMenu)
{
    const juce::String arrow (juce::CharPointer_UTF8 (" \xe2\x86\x92 "));
    // The separator shows only for status 4, and only when the two versions differ; with equal
    // versions, or status 3 or 2, just the newest version is shown.
    EXPECT_EQ (versionText (4, "1.2.0", "1.3.0"), "1.2.0" + arrow + "1.3.0");
    EXPECT_EQ (versionText (4, "1.3.0", "1.3.0"), "1.3.0");
    EXPECT_EQ (versionText (4, "", "1.3.0"), arrow + "1.3.0");   // no plug-in file found
    EXPECT_EQ (versionText (3, "1.2.0", "1.3.0"), "1.3.0");
    EXPECT_EQ (versionText (2, "", "1.3.0"), "1.3.0");

    const auto now = juce::Time::getCurrentTime();
    // Status 2 released 30 days ago still counts as NEW, while 31 days drops the badge; status 4
    // shows UPDATE even for a recent date.
    EXPECT_EQ (pluginBadge (2, daysAgo (30).toStdString(), now), "NEW");
    EXPECT_EQ (pluginBadge (2, daysAgo (31).toStdString(), now), "");
    EXPECT_EQ (pluginBadge (4, daysAgo (5).toStdString(), now), "UPDATE");

    // Flattens a menu into "text | text", marking disabled entries " (off)", so a single string
    // compare checks both the order and the enabled state of every entry.
    const auto text = [] (const std::vector<MenuEntry>& menu)
    {
        juce::StringArray parts;
        for (const auto& e : menu)
            parts.add (e.text + (e.enabled ? "" : " (off)"));
        return parts.joinIntoString (" | ");
    };

    // Arguments are (bool, status, activity): a false first argument disables every entry, Version
    // History included; a non-zero activity (2 or 4) disables Uninstall and Verify; Install is
    // enabled for status 4 but not for 3.
    EXPECT_EQ (text (pluginMenu (true, 3, 0)), "Install (off) | Uninstall | Verify | Version History");
    EXPECT_EQ (text (pluginMenu (true, 4, 0)), "Install | Uninstall | Verify | Version History");
    EXPECT_EQ (text (pluginMenu (true, 2, 2)), "Install | Uninstall (off) | Verify (off) | Version History");
    EXPECT_EQ (text (pluginMenu (true, 3, 4)), "Install (off) | Uninstall (off) | Verify (off) | Version History");
    EXPECT_EQ (text (pluginMenu (false, 0, 0)), "Install (off) | Uninstall (off) | Verify (off) | Version History (off)");
}

TEST (ExpHeaderModel, ViewSwitchLinesUpWithTheLastCardColumn)
{
    struct Case { int width, right; };
    // Widths 800 and 0 land 20 to their left (780, -20), while 1000 and 1100 both give 997, so the
    // position stops growing past some width and is not clamped at zero.
    const Case cases[] = { { 904, 825 }, { 800, 780 }, { 1100, 997 }, { 1000, 997 }, { 0, -20 } };

    for (const auto& c : cases)
        EXPECT_EQ (viewSwitchRight (c.width), c.right) << c.width;
}

TEST (ExpHeaderModel, FilterMenuTicksOneFilterAndOneSort)
{
    // Filter 4 is absent from the loop; every other filter is crossed with every sort.
    for (int filter : { 0, 1, 2, 3, 5, 6 })
        for (int sort : { 1, 2, 3 })
        {
            int filters = 0, sorts = 0;
            for (const auto& e : filterMenu (filter, sort))
            {
                // Here "enabled" marks the ticked entry: exactly one filter id (filterIdBase plus
                // filter) and one sort id (sortIdBase plus sort) may be on, and every other entry
                // must be off.
                if (e.enabled && e.id == filterIdBase + filter) ++filters;
                else if (e.enabled && e.id == sortIdBase + sort) ++sorts;
                else EXPECT_FALSE (e.enabled) << e.text;
            }
            EXPECT_EQ (filters, 1);
            EXPECT_EQ (sorts, 1);
        }

    juce::StringArray texts;
    for (const auto& e : filterMenu (0, 1))
        texts.add (e.id == 0 ? "---" : e.text);
    EXPECT_EQ (texts.joinIntoString ("|"), "Owned|Installed|---|New|Free|Not installed|Outdated|---|Alphabetical|Purchase Date|Release Date");
}

TEST (ExpHeaderModel, BulkConfirmations)
{
    // Install All and Update All act on the same products (statuses 2 and 4), asking nothing.
    const std::vector<BulkProduct> mixed = { bulkProduct (1, 2), bulkProduct (2, 3), bulkProduct (3, 4), bulkProduct (4, 5) };
    EXPECT_EQ (planBulk (updateAll, mixed, true).ids, (std::vector<int> { 1, 3 }));
    EXPECT_EQ (planBulk (installAll, mixed, true).ids, (std::vector<int> { 1, 2, 3, 4 }));   // the manager refuses 2 and 4
    EXPECT_FALSE (planBulk (installAll, mixed, true).ask);
    EXPECT_FALSE (planBulk (updateAll, mixed, true).ask);

    // Uninstall All: the second is downloading and is skipped, not cancelled; the rest goes on.
    const std::vector<BulkProduct> uninstall = { bulkProduct (1, 3), bulkProduct (2, 4, 2), bulkProduct (3, 3), bulkProduct (4, 4, 0, true),
                                                 bulkProduct (5, 3, 0, false, false), bulkProduct (6, 2) };
    // Of the six, 1 and 3 remain: 2 is busy (activity 2), 4 is in development, 5 cannot be
    // uninstalled and 6 is not installed; only 2 and 4 are named, so 5 and 6 drop out silently.
    const auto plan = planBulk (uninstallAll, uninstall, true);
    EXPECT_EQ (plan.ids, (std::vector<int> { 1, 3 }));
    EXPECT_EQ (plan.skippedBusy, juce::StringArray ("Pack 2"));
    EXPECT_EQ (plan.skippedInDevelopment, juce::StringArray ("Pack 4"));
    ASSERT_TRUE (plan.ask);
    EXPECT_EQ (plan.question.buttons, " Keep | Uninstall ");
    EXPECT_EQ (plan.question.defaultButton, 0);       // Return keeps the files
    EXPECT_EQ (plan.question.confirmButton, 1);
    // The count in the question is the two planned ids, not the six products given.
    EXPECT_TRUE (plan.question.text.contains ("*2 expansions*"));
    EXPECT_TRUE (plan.question.text.contains ("Pack 4"));
    EXPECT_TRUE (plan.question.text.contains ("Pack 2"));

    // Verify All: installed, outdated and incompatible products that are idle; one product, singular.
    const std::vector<BulkProduct> verify = { bulkProduct (1, 2), bulkProduct (2, 3), bulkProduct (3, 3, 1), bulkProduct (4, 5, 0, true) };
    // Product 1 has status 2, product 3 is busy with activity 1 and product 4 is in development,
    // which leaves only 2.
    const auto verifyPlan = planBulk (verifyAll, verify, true);
    EXPECT_EQ (verifyPlan.ids, (std::vector<int> { 2 }));
    ASSERT_TRUE (verifyPlan.ask);
    EXPECT_EQ (verifyPlan.question.buttons, " Cancel | Verify ");
    EXPECT_EQ (verifyPlan.question.defaultButton, 0);
    EXPECT_TRUE (verifyPlan.question.text.contains ("*1 expansion*"));

    // Nothing to do: nothing asked.
    EXPECT_FALSE (planBulk (uninstallAll, { bulkProduct (1, 2) }, true).ask);
    // An empty list yields an empty plan rather than failing.
    EXPECT_TRUE (planBulk (uninstallAll, {}, true).ids.empty());
}

TEST (ExpHeaderModel, AnUpdateOfProductsInDevelopmentAsksOnceWithTheSafeButtonFirst)
{
    struct Case
    {
        BulkAction action;
        std::vector<BulkProduct> list;
        // ids is what runs when the question is confirmed; idsWhenDeclined is what runs when Skip
        // is chosen, i.e. the same list minus the products in development.
        std::vector<int> ids, idsWhenDeclined;
        const char* named;      // the question's highlighted names; "" for no question
    };

    const Case cases[] = {
        // An outdated product in development among others: one question naming it.
        { updateAll, { bulkProduct (1, 4), bulkProduct (2, 4, 0, true), bulkProduct (3, 2) }, { 1, 2, 3 }, { 1, 3 }, "*Pack 2* is" },
        { installAll, { bulkProduct (1, 4), bulkProduct (2, 4, 0, true), bulkProduct (3, 2) }, { 1, 2, 3 }, { 1, 3 }, "*Pack 2* is" },
        // Two of them: still one question, naming both.
        { updateAll, { bulkProduct (1, 4, 0, true), bulkProduct (2, 4, 0, true) }, { 1, 2 }, {}, "*Pack 1, Pack 2* are" },
        // Not installed yet, or installed and up to date: nothing of theirs is overwritten.
        { updateAll, { bulkProduct (1, 2, 0, true), bulkProduct (2, 3, 0, true) }, { 1 }, { 1 }, "" },
        { installAll, { bulkProduct (1, 2, 0, true), bulkProduct (2, 3, 0, true) }, { 1, 2 }, { 1, 2 }, "" },
    };

    for (const auto& c : cases)
    {
        const auto plan = planBulk (c.action, c.list, true);
        EXPECT_EQ (plan.ids, c.ids) << c.named;
        EXPECT_EQ (plan.ask, juce::String (c.named).isNotEmpty()) << c.named;

        // Declined ids and the question's wording mean something only when there is a question.
        if (! plan.ask)
            continue;

        EXPECT_EQ (plan.idsWhenDeclined, c.idsWhenDeclined) << c.named;
        // The question opens with the highlighted names and a verb that agrees with their number,
        // e.g. "*Pack 2* is" against "*Pack 1, Pack 2* are".
        EXPECT_TRUE (plan.question.text.startsWith (c.named)) << plan.question.text;
        EXPECT_TRUE (plan.question.text.contains ("This may overwrite files you are working on.")) << plan.question.text;
        EXPECT_EQ (plan.question.buttons, " Skip | I understand ");
        EXPECT_EQ (plan.question.defaultButton, 0);
        EXPECT_EQ (plan.question.confirmButton, 1);
        EXPECT_TRUE (plan.question.alwaysAsk) << "someone's work is at stake whatever the setting";
    }
}

TEST (ExpHeaderModel, ProgressIsOneLineWithAnEllipsis)
{
    const auto line = progressLine ("1.23 GB", "4.56 GB", "5 minutes", "12 MB/s");
    // Two spaces follow "Downloading", and the other parts are separated by " // ".
    EXPECT_EQ (line, "Downloading  1.23 GB - 4.56 GB // 5 minutes // 12 MB/s");

    Tavro::LookAndFeel lf;
    const auto font = lf.getFontForWeight (400, 10);
    // With room to spare the line comes back unchanged.
    EXPECT_EQ (fitOneLine (line, font, 2000.0f), line);

    // At 60 pixels the line must be cut: it has to end in the single ending character, fit the
    // width in that font and stay on one line.
    const auto cut = fitOneLine (line, font, 60.0f);
    EXPECT_TRUE (cut.endsWith (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"))));
    EXPECT_LE (font.getStringWidthFloat (cut), 60.0f);
    EXPECT_FALSE (cut.containsChar ('\n'));
}
