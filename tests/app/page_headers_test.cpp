// The two headers of a family page as components: the plug-in header's button, version, badge and menu
// by status, its clicks, and its media drawn only once decoded; the expansions header's layout, its
// menus, its stop control with the dialog service's question, and its progress line kept to one line.
#include "app_support.h"
#include "view_fakes.h"

#include "products/ProductTestSupport.h"

#include <app/views/GUI_ExpHeader.h>
#include <app/views/GUI_PluginHeader.h>
#include <app/views/ViewDrawing.h>

#include "support/ProductManagerTestAccess.h"

namespace
{
using viewtest::RecordingActions;

// Holds a dialog service for the header inside it.
struct DialogHost : juce::Component, viewtest::FakeDialogs
{
};

// Each test gets a fresh manager plus the three helpers a header needs (icon loader, page events,
// progress formatter), all built over that manager; headers made here take them by reference.
class PageHeadersTest : public producttest::ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        // The manager comes first: the loader, the events and the headers below all hold a
        // reference to it.
        makeManager();
        GUI_IconLoader::Sources sources;
        // Every address maps to an empty file, so no header media is found; the drawing test
        // replaces the loader with one over a real folder.
        sources.cacheFile = [] (const std::string&) { return juce::File(); };
        loader = std::make_unique<GUI_IconLoader> (*manager, sources);
        events = std::make_unique<PageEvents> (*manager);
        // The formatter's figures are all defaults; the progress test writes its text fields
        // directly instead.
        formatter = std::make_unique<ProgressFormatter> ([] { return ProgressFigures(); });
    }

    void TearDown() override
    {
        // The queue is emptied and the helpers freed before the posted calls are drained and the
        // manager torn down, since each helper was built over that manager.
        testAccess (*manager).queue().takeAll();
        events.reset();
        formatter.reset();
        loader.reset();
        tavrotest::drainPostedCalls();
        ManagerTest::TearDown();
        Tavro::Logging::deleteInstance();
    }

    // Returns the manager's own stored record, not the local one, so a test that changes status,
    // completion or media through it changes what the header reads. The default payment date is
    // far in the past, and the status cases expect no badge with it.
    product::Instance& add (int id, int status, const std::string& paymentDate = "2020-01-01")
    {
        product::Instance record;
        record.info.id = id;
        record.info.family = "VINTREL";
        record.info.category = "main";
        record.info.displayName = "Vintrel";
        record.info.version = "1.2.0";
        record.info.paymentDate = paymentDate;
        record.info.pellarDescription = "A synthesiser.";
        auto& added = testAccess (*manager).addProduct (std::move (record));
        added.status = status;
        return added;
    }

    // The header is sized to 904 wide at its own height; the first id given is the product it
    // shows, as the tests read back with getProductId.
    std::unique_ptr<GUI_PluginHeader> makePluginHeader (std::vector<int> ids)
    {
        auto header = std::make_unique<GUI_PluginHeader> (*manager, actions, *loader, *events);
        header->setSize (904, header->getHeight());
        header->update (std::move (ids));
        return header;
    }

    // A date as year-month-day, counted back from today: daysAgo (30) gives the date thirty days
    // before now.
    static std::string daysAgo (int days)
    {
        return (juce::Time::getCurrentTime() - juce::RelativeTime::days (days)).formatted ("%Y-%m-%d").toStdString();
    }

    // Held as pointers so SetUp can build them after the manager and a test can swap the loader.
    std::unique_ptr<GUI_IconLoader> loader;
    std::unique_ptr<PageEvents> events;
    std::unique_ptr<ProgressFormatter> formatter;
    // Records each action the header asks for as text, such as "download 7".
    RecordingActions actions;
};
} // namespace

// One row per status value 0 to 5: the button's state and text, the version text, the badge, and
// whether a click asks for a download.
TEST_F (PageHeadersTest, PluginHeaderFollowsTheStatus)
{
    const struct
    {
        int status;
        bool enabled;
        const char* text;
        bool coloured;
        const char* version;
        const char* badge;
        bool clickDownloads;
    } cases[] = {
        { 0, false, "Install", false, "1.2.0", "", false },
        { 1, false, "Install", false, "1.2.0", "", false },
        { 2, true, "Install", false, "1.2.0", "", true },
        { 3, true, "Latest Version", true, "1.2.0", "", false },
        // No plug-in file found here: the installed version is empty.
        { 4, true, "Update", false, " \xe2\x86\x92 1.2.0", "UPDATE", true },
        { 5, false, "Install", false, "1.2.0", "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        // A new id per row (10 + status) keeps each row's record apart; id 99 is never added and
        // only trails the list.
        const int id = 10 + c.status;
        add (id, c.status);
        actions.calls.clear();
        auto header = makePluginHeader ({ id, 99 });

        EXPECT_EQ (header->getProductId(), id);
        EXPECT_EQ (header->installButton.isEnabled(), c.enabled);
        EXPECT_EQ (header->installButton.getButtonText(), c.text);
        EXPECT_EQ (header->installButton.iconColour.has_value(), c.coloured);
        // Only the "Latest Version" row carries an icon colour.
        if (c.coloured)
        {
            EXPECT_EQ (*header->installButton.iconColour, juce::Colour (0xff01e789));
        }
        EXPECT_EQ (header->versionLabel.getText(), juce::String (juce::CharPointer_UTF8 (c.version)));
        EXPECT_EQ (header->getBadge(), c.badge);
        EXPECT_EQ (header->getDescription(), "A synthesiser.");

        // Of the enabled rows, only Install and Update download; "Latest Version" is enabled yet
        // asks for nothing. The button never stays toggled after a click.
        header->installClicked();
        EXPECT_EQ (actions.calls, c.clickDownloads ? juce::StringArray ("download " + juce::String (id)) : juce::StringArray());
        EXPECT_FALSE (header->installButton.getToggleState());
    }
}

TEST_F (PageHeadersTest, PluginHeaderMenuBadgeAndUnknownProduct)
{
    add (7, product::Status::installed, daysAgo (30));
    auto header = makePluginHeader ({ 7 });

    // Installed: "Install" off, "Uninstall" on; the menu acts only on what it offers.
    const auto menu = header->currentMenu();
    // Four entries, install first and uninstall second; for an installed product only the second
    // is enabled.
    ASSERT_EQ (menu.size(), 4u);
    EXPECT_FALSE (menu[0].enabled);
    EXPECT_TRUE (menu[1].enabled);
    // The disabled install entry adds no call, so the three recorded calls come from uninstall,
    // verify and history.
    header->runMenuItem (headermodel::pluginInstall);
    header->runMenuItem (headermodel::pluginUninstall);
    header->runMenuItem (headermodel::pluginVerify);
    header->runMenuItem (headermodel::pluginVersionHistory);
    EXPECT_EQ (actions.calls, juce::StringArray ({ "delete 7", "verify 7", "history 7" }));

    // Bought 30 days ago is new, 31 days ago is not.
    EXPECT_EQ (header->getBadge(), "NEW");
    // The badge is worked out from the record on each call, so changing the payment date alone
    // flips it from "NEW" to empty.
    manager->findProduct (7)->info.paymentDate = daysAgo (31);
    EXPECT_EQ (header->getBadge(), "");

    // A state change through the page reads the record again.
    manager->findProduct (7)->status = product::Status::outdated;
    // The state update travels through the page events and reaches the header in a later turn,
    // hence the pump.
    testAccess (*manager).sendStateUpdate (7);
    ASSERT_TRUE (tavrotest::pumpUntil ([&] { return header->installButton.getButtonText() == "Update"; }));

    // No plug-in: the unknown look, nothing to click, nothing written into a shared record.
    actions.calls.clear();
    // With no ids the header shows product 0, and neither clicks nor any menu entry record an
    // action.
    auto empty = makePluginHeader ({});
    EXPECT_EQ (empty->getProductId(), 0);
    EXPECT_FALSE (empty->installButton.isEnabled());
    empty->installClicked();
    for (const auto& entry : empty->currentMenu())
        empty->runMenuItem (entry.id);
    EXPECT_TRUE (actions.calls.isEmpty());
    EXPECT_EQ (empty->versionLabel.getText(), "");
    // Painting the unknown look must not throw.
    EXPECT_NO_THROW (empty->createComponentSnapshot (empty->getLocalBounds()));
}

TEST_F (PageHeadersTest, PluginHeaderLayoutAndProgress)
{
    auto& record = add (7, product::Status::outdated);
    auto header = makePluginHeader ({ 7 });

    // Right-aligned with a 30 margin at width 904: the label and button start at 904 - 30 - 153 =
    // 721, the menu button 10 further left at 721 - 10 - 38 = 673.
    EXPECT_EQ (header->getHeight(), 232);
    EXPECT_EQ (header->title.getBounds(), juce::Rectangle<int> (0, 0, 471, 74));
    EXPECT_EQ (header->versionLabel.getBounds(), juce::Rectangle<int> (904 - 30 - 153, 117, 153, 15));
    EXPECT_EQ (header->installButton.getBounds(), juce::Rectangle<int> (904 - 30 - 153, 134, 153, 38));
    EXPECT_EQ (header->menuButton.getBounds(), juce::Rectangle<int> (904 - 30 - 153 - 10 - 38, 134, 38, 38));

    // An outdated product keeps most of its bytes: without a download the button shows no bar.
    record.completion = 0.95;
    header->productStateChanged (7);
    header->productProgressChanged (7);
    EXPECT_DOUBLE_EQ (header->installButton.progress, 0.0);
    EXPECT_FALSE (GUI_DownloadButton::showsProgress (header->installButton.progress));

    // The download's bytes drive the button's bar; out-of-range values are clamped.
    record.activity = product::Activity::downloading;
    header->productStateChanged (7);
    const struct
    {
        double completion, shown;
    } cases[] = { { 0.25, 0.25 }, { 1.5, 1.0 }, { -1.0, 0.0 }, { std::nan (""), 0.0 } };

    for (const auto& c : cases)
    {
        record.completion = c.completion;
        header->productProgressChanged (7);
        EXPECT_DOUBLE_EQ (header->installButton.progress, c.shown);
    }

    // Once it ends (verifying, then idle) the bar goes.
    for (const auto activity : { product::Activity::verifying, product::Activity::idle })
    {
        record.activity = activity;
        record.completion = 0.6;
        header->productStateChanged (7);
        EXPECT_DOUBLE_EQ (header->installButton.progress, 0.0) << (int) activity;
    }
}

// The screenshot and the logo are drawn as decoded, at full strength, over the header's shade.
TEST_F (PageHeadersTest, PluginHeaderDrawsItsPictureAndLogoAtFullStrength)
{
    const auto cache = producttest::home().getChildFile ("header-media");
    // Cleared first so files from an earlier run cannot be picked up.
    cache.deleteRecursively();
    ASSERT_TRUE (cache.createDirectory());

    const auto writePng = [&] (const char* name, int w, int h, juce::Colour colour)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        image.clear (image.getBounds(), colour);
        juce::MemoryOutputStream out;
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        ASSERT_TRUE (cache.getChildFile (name).replaceWithData (out.getData(), out.getDataSize()));
    };

    const juce::Colour picture (58, 123, 213);
    writePng ("shot.png", 400, 200, picture);
    writePng ("logo.png", 300, 60, juce::Colour (0xffe0e0e8)); // the artwork's grey, recoloured on loading

    GUI_IconLoader::Sources sources;
    // Each address resolves to a file in the cache folder, so "shot.png" finds the image written
    // above.
    sources.cacheFile = [cache] (const std::string& address) { return cache.getChildFile (juce::String (address)); };
    loader = std::make_unique<GUI_IconLoader> (*manager, sources);

    auto& record = add (7, product::Status::installed);
    record.info.pellarScreenshot = "shot.png";
    record.info.pellarLogo = "logo.png";
    auto header = makePluginHeader ({ 7 });
    // The header draws its media only once the loader has decoded it, so the test waits for that,
    // up to a minute.
    ASSERT_TRUE (tavrotest::pumpUntil ([&] { return loader->getHeaderMedia (7) != nullptr; }, 60000));

    // Scale 1.0 keeps snapshot pixels at component coordinates.
    const auto image = header->createComponentSnapshot (header->getLocalBounds(), true, 1.0f);

    // The screenshot fills (10, 84, 276, 138); the logo, at half size, (306, 114, 150, 30).
    EXPECT_EQ (tavrotest::countPixels (image, { 20, 94, 256, 118 }, picture), 256 * 118) << image.getPixelAt (148, 153).toString();
    // The logo is expected in the colour it takes after loading, not the grey written to the file.
    EXPECT_EQ (tavrotest::countPixels (image, { 310, 118, 140, 22 }, juce::Colour (0xff94aac2)), 140 * 22) << image.getPixelAt (380, 129).toString();
}

TEST_F (PageHeadersTest, ExpansionsHeaderLayoutAndMenus)
{
    GUI_ExpHeader header (*manager, *formatter);
    // The expansions header keeps a height of 101 whatever its width.
    EXPECT_EQ (header.getHeight(), 101);

    const struct
    {
        int width, switchRight;
    } widths[] = { { 904, 825 }, { 800, 780 } };

    // The view switch's right edge follows the width: 825 at 904 wide, 780 at 800; its bottom
    // lines up with the filter button's.
    for (const auto& w : widths)
    {
        header.setSize (w.width, 101);
        EXPECT_EQ (header.viewButton.getRight(), w.switchRight);
        EXPECT_EQ (header.viewButton.getBottom(), header.filterButton.getBottom());
    }

    EXPECT_EQ (header.searchBox.getBounds(), juce::Rectangle<int> (0, 54, 472, 47));
    EXPECT_EQ (header.filterButton.getBounds(), juce::Rectangle<int> (482, 54, 85, 47));
    EXPECT_EQ (header.menuButton.getBounds(), juce::Rectangle<int> (577, 54, 47, 47));
    EXPECT_EQ (header.progressBar.getBounds(), juce::Rectangle<int> (230, 28, 480, 4));
    // Read after the last resize to 800: the cancel button's left edge is 800 - 94 - 13 = 693.
    EXPECT_EQ (header.cancelButton.getBounds(), juce::Rectangle<int> (800 - 94 - 13, 11, 13, 13));
    // The view switch and the cancel control start hidden, and the icon view is the starting one.
    EXPECT_FALSE (header.viewButton.isVisible());
    EXPECT_FALSE (header.cancelButton.isVisible());
    EXPECT_TRUE (header.isIconView());

    std::vector<std::pair<int, int>> chosen;
    header.onFilterChanged = [&] (int f, int s) { chosen.emplace_back (f, s); };
    // Menu ids are offsets from the filter and sort bases: the first choice reports filter 5 with
    // sort 1, and the sort choice keeps filter 5 while taking sort 3. Id 0 is a dismissed menu and
    // reports nothing.
    header.chooseFilterMenuItem (headermodel::filterIdBase + 5);
    header.chooseFilterMenuItem (headermodel::sortIdBase + 3);
    header.chooseFilterMenuItem (0);     // dismissed
    EXPECT_EQ (chosen, (std::vector<std::pair<int, int>> { { 5, 1 }, { 5, 3 } }));
}

TEST_F (PageHeadersTest, ExpansionsHeaderStopAndBulkQuestionsGoToTheDialogService)
{
    // The header sits inside the host, so its questions land in the host's recorded requests
    // rather than a real dialog.
    DialogHost host;
    GUI_ExpHeader header (*manager, *formatter);
    host.addAndMakeVisible (header);

    // Shift toggles the paused flag without a question.
    header.cancelClicked (juce::ModifierKeys::shiftModifier);
    EXPECT_TRUE (manager->isPaused());
    header.cancelClicked (juce::ModifierKeys::shiftModifier);
    EXPECT_FALSE (manager->isPaused());
    EXPECT_TRUE (host.shown.empty());

    // Otherwise paused while asked; "Continue" (the default) resumes and cancels nothing.
    header.cancelClicked ({});
    ASSERT_EQ (host.shown.size(), 1u);
    EXPECT_EQ (host.shown[0].text, "Stop all downloads?");
    EXPECT_EQ (host.shown[0].buttons, " Continue | Stop ");
    EXPECT_EQ (host.shown[0].defaultButton, 0);
    EXPECT_STREQ (host.shown[0].settingsKey, "/confirmDestructive");
    EXPECT_TRUE (manager->isPaused());
    host.answer (0);
    EXPECT_FALSE (manager->isPaused());

    // "Uninstall All" asks first, naming the count, the safe button as default; declining does nothing.
    for (int id : { 11, 12 })
    {
        product::Instance record;
        record.info.id = id;
        record.info.family = "VINTREL";
        record.info.category = "exp";
        record.info.displayName = "Pack " + juce::String (id);
        testAccess (*manager).addProduct (std::move (record)).status = product::Status::installed;
    }

    // The bulk uninstall acts on the ids set here; its question names the count of two, and
    // answering the default 0 leaves both packs installed.
    header.setExpansionIds ({ 11, 12 });
    header.runBulkAction (headermodel::uninstallAll);
    ASSERT_EQ (host.shown.size(), 2u);
    EXPECT_TRUE (host.shown[1].text.contains ("2"));
    EXPECT_EQ (host.shown[1].defaultButton, 0);
    EXPECT_STREQ (host.shown[1].settingsKey, "/confirmDestructive");
    host.answer (0);
    EXPECT_EQ (manager->findProduct (11)->status.load(), product::Status::installed);
    EXPECT_EQ (manager->findProduct (12)->status.load(), product::Status::installed);
}

TEST_F (PageHeadersTest, ExpansionsHeaderProgressStaysOnOneLine)
{
    GUI_ExpHeader header (*manager, *formatter);
    // The line is built from these texts, so setting them fixes what each segment holds.
    formatter->doneText = "1.23 GB";
    formatter->totalText = "4.56 GB";
    formatter->timeRemainingText = "5 minutes";
    formatter->speedText = "12 MB/s";

    // Sums each segment's width in the font the header draws it with, so the check measures what
    // would be drawn.
    const auto width = [&] (const std::vector<GUI_QueueHeader::Segment>& segments)
    {
        float w = 0.0f;
        for (const auto& p : segments)
            w += ViewDrawing::font (header, p.weight, p.height).getStringWidthFloat (p.text);
        return w;
    };

    // Wide: the whole line.
    header.setSize (1400, 101);
    auto line = header.shownProgressLine();
    ASSERT_EQ (line.size(), 5u);
    EXPECT_EQ (line[0].text, "Downloading  ");
    EXPECT_EQ (line[4].text, " // 12 MB/s");

    // Narrow: cut with "..." inside the area instead of running over the title.
    for (const int w : { 520, 420, 360 })
    {
        SCOPED_TRACE (w);
        header.setSize (w, 101);
        line = header.shownProgressLine();
        ASSERT_FALSE (line.empty());
        EXPECT_LT (line.size(), 5u);
        EXPECT_TRUE (line.back().text.endsWith ("..."));
        EXPECT_LE (width (line), header.progressLineArea().getWidth());
    }
}
