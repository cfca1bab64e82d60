/*
 * Turns product facts into what the two headers show. For the plug-in header it gives the install
 * button, its bar, the version line, the badge and the menu. For the expansions header it gives
 * the view switch position, the filter and bulk menus, the bulk plans and the progress line. Each
 * function reads only its arguments, plus cardmodel::isNew for the badge, so a caller recomputes
 * whenever the facts change. planBulk decides which ids a bulk action touches and builds the
 * question the caller asks before acting.
 */
#include "HeaderModels.h"

#include "ProductCardModel.h"
#include "ViewDrawing.h"

#include <products/ProductRecords.h>

namespace headermodel
{
InstallButtonState installButtonFor (int status)
{
    switch (status)
    {
        case product::notInstalled: return { true, InstallIcon::download, false, "Install" };
        case product::installed: return { true, InstallIcon::latestVersion, true, "Latest Version" };
        case product::outdated: return { true, InstallIcon::download, false, "Update" };
        // Any other status, such as product::incompatible, gets a disabled Install button.
        default: return { false, InstallIcon::download, false, "Install" };
    }
}

double installProgress (int activity, double completion)
{
    return activity == product::Activity::downloading ? ViewDrawing::clampProgress (completion) : 0.0;
}

juce::String versionText (int status, const juce::String& installedVersion, const juce::String& version)
{
    if (status != product::outdated)
        return version;

    // An outdated product whose installed version equals the offered one shows only the installed
    // version; otherwise, for example, "1.2 → 1.3".
    if (installedVersion != version)
        return installedVersion + juce::String (juce::CharPointer_UTF8 (" \xe2\x86\x92 ")) + version;

    return installedVersion;
}

juce::String pluginBadge (int status, const std::string& paymentDate, juce::Time now)
{
    // UPDATE outranks NEW, so an outdated product bought recently still shows UPDATE.
    if (status == product::outdated)
        return "UPDATE";

    return cardmodel::isNew (paymentDate, now) ? "NEW" : juce::String();
}

std::vector<MenuEntry> pluginMenu (bool known, int status, int activity)
{
    // Verify needs the product idle and known. Install and Uninstall only need it not
    // uninstalling, so they stay enabled during a download or a verification.
    const bool idle = known && activity == product::idle;
    const bool uninstalling = activity == product::uninstalling;     // nothing may act on a product while its files go
    return {
        { pluginInstall, "Install", known && ! uninstalling && (status == product::notInstalled || status == product::outdated) },
        { pluginUninstall, "Uninstall", known && ! uninstalling && (status == product::installed || status == product::outdated) },
        { pluginVerify, "Verify", idle },
        { pluginVersionHistory, "Version History", known },
    };
}

// Counts down from headerWidth / 137 and returns the first 172 (k - 1) - 35 that fits, or
// headerWidth - 20 once k drops below 6. For example, width 1100: k = 8 gives 1169, which is too
// wide, then k = 7 gives 997. Width 800 starts at k = 5 and gives 780.
int viewSwitchRight (int headerWidth)
{
    for (int k = headerWidth / 137; ; --k)
    {
        if (k < 6)
            return headerWidth - 20;

        if (172 * (k - 1) - 35 <= headerWidth)
            return 172 * (k - 1) - 35;
    }
}

std::vector<MenuEntry> filterMenu (int filter, int sort)
{
    // "enabled" doubles as the tick here: every entry is enabled, the ticked one is the current value.
    const auto f = [filter] (int value, const char* text) { return MenuEntry { filterIdBase + value, text, filter == value }; };
    const auto s = [sort] (int value, const char* text) { return MenuEntry { sortIdBase + value, text, sort == value }; };

    // Ids come from the values, so the shown order (6, 5, 2, 3) differs from the numeric one; a
    // default MenuEntry, with id 0, is a separator.
    return { f (0, "Owned"), f (1, "Installed"), {},
             f (6, "New"), f (5, "Free"), f (2, "Not installed"), f (3, "Outdated"), {},
             s (1, "Alphabetical"), s (2, "Purchase Date"), s (3, "Release Date") };
}

std::vector<MenuEntry> bulkMenu()
{
    return { { installAll, "Install All", true }, { updateAll, "Update All", true }, {},
             { verifyAll, "Verify All", true }, { uninstallAll, "Uninstall All", true } };
}

namespace
{
juce::String countText (int n)
{
    // 1 gives "1 expansion", 3 gives "3 expansions".
    return juce::String (n) + (n == 1 ? " expansion" : " expansions");
}

juce::String skippedText (const BulkPlan& plan)
{
    juce::String text;

    // Each skipped group adds its own paragraph, so with nothing skipped the question ends without
    // blank lines.
    if (! plan.skippedInDevelopment.isEmpty())
        text << "\n\nSkipped (in development, may hold your work): " << plan.skippedInDevelopment.joinIntoString (", ");

    if (! plan.skippedBusy.isEmpty())
        text << "\n\nSkipped (busy): " << plan.skippedBusy.joinIntoString (", ");

    return text;
}
} // namespace

BulkPlan planBulk (BulkAction action, const std::vector<BulkProduct>& listed, bool autoUpdate)
{
    BulkPlan plan;

    // Install and update skip neither busy nor in-development products. Update All also takes
    // not-installed products, because only installed and other statuses are filtered out.
    if (action == installAll || action == updateAll)
    {
        // Install All lists everything: the manager itself refuses what is installed or queued.
        juce::StringArray overwritten;

        for (const auto& p : listed)
        {
            if (action == updateAll && p.status != product::notInstalled && p.status != product::outdated)
                continue;

            plan.ids.push_back (p.id);

            // An update replaces files that are there, and those of a product in development may be
            // someone's work.
            if (p.inDevelopment && p.status == product::outdated)
                overwritten.add (p.displayName);
            else
                plan.idsWhenDeclined.push_back (p.id);
        }

        if (! overwritten.isEmpty())
        {
            plan.ask = true;
            const bool one = overwritten.size() == 1;
            // With one name "A": "*A* is in development. Are you sure you want to update it?…".
            // Skip is the default, and alwaysAsk makes the question appear even when confirmations
            // are off.
            plan.question = { "Update",
                              "*" + overwritten.joinIntoString (", ") + (one ? "* is" : "* are")
                                  + " in development. Are you sure you want to update " + (one ? "it" : "them")
                                  + "? This may overwrite files you are working on."
                                  + (plan.idsWhenDeclined.empty() ? juce::String() : juce::String ("\n\n\"Skip\" updates the others only.")),
                              " Skip | I understand ", 0, 1, true };
        }

        return plan;
    }

    for (const auto& p : listed)
    {
        // Only what the card's own menu would allow for the product.
        const bool applies = action == uninstallAll ? (p.status == product::installed || p.status == product::outdated) && p.canUninstall
                                                    : (p.status == product::installed || p.status == product::outdated || p.status == product::incompatible);
        if (! applies)
            continue;

        // Busy is checked first, so a busy product in development is named only as busy.
        if (p.activity != product::idle)
            plan.skippedBusy.add (p.displayName);
        else if (p.inDevelopment)
            plan.skippedInDevelopment.add (p.displayName);
        else
            plan.ids.push_back (p.id);
    }

    // When nothing is left to act on, ask stays false and no question is built, even if products
    // were skipped.
    if (plan.ids.empty())
        return plan;

    const auto n = (int) plan.ids.size();
    plan.ask = true;

    if (action == uninstallAll)
        plan.question = { "Uninstall", "Uninstall *" + countText (n) + "*? Their files will be deleted." + skippedText (plan),
                          " Keep | Uninstall ", 0, 1 };
    else
        plan.question = { "Verify", (autoUpdate ? "Verify and repair *" + countText (n) + "*? Changed files will be replaced and updates downloaded."
                                                : "Verify *" + countText (n) + "*? Expansions with changed files will be marked for update. "
                                                  "Automatic updates are off, so nothing will be downloaded.")
                                        + skippedText (plan),
                          " Cancel | Verify ", 0, 1 };

    return plan;
}

juce::String progressLine (const juce::String& done, const juce::String& total, const juce::String& timeRemaining,
                           const juce::String& speed)
{
    return "Downloading  " + done + " - " + total + " // " + timeRemaining + " // " + speed;
}

juce::String fitOneLine (const juce::String& text, const juce::Font& font, float width)
{
    if (font.getStringWidthFloat (text) <= width)
        return text;

    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    auto cut = text;

    // Drops one character at a time until the text plus the ellipsis fits; if nothing fits, only
    // the ellipsis is returned. trimEnd keeps a space from sitting before it.
    while (cut.isNotEmpty() && font.getStringWidthFloat (cut + ellipsis) > width)
        cut = cut.dropLastCharacters (1);

    return cut.trimEnd() + ellipsis;
}
} // namespace headermodel
