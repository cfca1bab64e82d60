#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <string>
#include <vector>

// What the plug-in header and the expansions header show and do, as pure functions of product facts.
namespace headermodel
{
//==============================================================================
// Plug-in header.
enum class InstallIcon
{
    download,
    latestVersion
};

struct InstallButtonState
{
    bool enabled = false;
    InstallIcon icon = InstallIcon::download;
    bool colouredIcon = false;            // true: the icon in 0xff01e789, else in the text colour
    juce::String text;
};

InstallButtonState installButtonFor (int status);

// The install button's bar: the bytes present while the product downloads, else none (an outdated
// product keeps most of its bytes and would look like a download nearly done).
double installProgress (int activity, double completion);

// The version line: for an outdated product the installed version, and " → " + the offered one when
// they differ; otherwise the catalogue's version.
juce::String versionText (int status, const juce::String& installedVersion, const juce::String& version);

// "UPDATE" for an outdated product, else "NEW" for one bought fewer than 31 days ago, else empty.
juce::String pluginBadge (int status, const std::string& paymentDate, juce::Time now);

struct MenuEntry
{
    int id = 0;               // 0: separator
    juce::String text;
    bool enabled = false;
};

enum PluginMenu
{
    pluginInstall = 1,
    pluginUninstall = 2,
    pluginVerify = 3,
    pluginVersionHistory = 4
};

// known: the catalogue holds the header's product.
std::vector<MenuEntry> pluginMenu (bool known, int status, int activity);

//==============================================================================
// Expansions header.

// The right edge of the view switch, lined up with the last complete column of icon-view cards.
int viewSwitchRight (int headerWidth);

enum FilterMenuIds
{
    filterIdBase = 100,       // + filter value
    sortIdBase = 200          // + sort value
};

// The filter and sort menu: exactly one ticked filter and one ticked sort.
std::vector<MenuEntry> filterMenu (int filter, int sort);

enum BulkAction
{
    installAll = 1,
    updateAll = 2,
    verifyAll = 3,
    uninstallAll = 4
};

std::vector<MenuEntry> bulkMenu();

// What the bulk actions read of one listed expansion.
struct BulkProduct
{
    int id = 0;
    juce::String displayName;
    int status = 0;
    int activity = 0;
    bool inDevelopment = false;
    bool canUninstall = false;            // ProductManager::canUninstall
};

struct Question
{
    juce::String title, text, buttons;
    int defaultButton = 0;                // the safe button
    int confirmButton = 1;                // the index that acts
    bool alwaysAsk = false;               // asked even with "/confirmDestructive" off
};

// What a bulk action will do: the ids it acts on in list order, and, for the destructive ones, the
// question to ask first. Busy products are skipped (never cancelled); products in development are
// skipped and named in the question, since their files may be someone's work. An update of products in
// development asks once, as a single card does: confirmed, every id is queued; any other answer queues
// only idsWhenDeclined (the others).
struct BulkPlan
{
    std::vector<int> ids;
    juce::StringArray skippedBusy, skippedInDevelopment;
    bool ask = false;
    Question question;
    std::vector<int> idsWhenDeclined;
};

// autoUpdate is the automatic-update setting as the verifications will read it: without it a
// verification downloads nothing, and the question says so.
BulkPlan planBulk (BulkAction action, const std::vector<BulkProduct>& listed, bool autoUpdate);

// The single line of download progress: "Downloading  done - total // time // speed", cut with an
// ellipsis when the font does not fit it into width.
juce::String progressLine (const juce::String& done, const juce::String& total, const juce::String& timeRemaining,
                           const juce::String& speed);
juce::String fitOneLine (const juce::String& text, const juce::Font& font, float width);
} // namespace headermodel
