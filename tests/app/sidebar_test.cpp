// The sidebar: its layout, ten families at the minimum window height (every family reachable and
// clickable), page choices that are refused, the stored family, and the queue button's badge.
#include "app_support.h"

#include <ui/FocusHighlighter.h>
#include <ui/KeyboardNavigation.h>

#include <app/AppSettings.h>
#include <core/Constants.h>
#include <app/views/GUI_Sidebar.h>
#include <app/views/ProductCardModel.h>

#include <algorithm>
#include <set>

#include "support/TestService.h"
#include "support/ProductManagerTestAccess.h"

namespace
{
std::vector<juce::String> tenFamilies()
{
    std::vector<juce::String> names;

    for (int i = 0; i < 9; ++i)
        names.push_back ("FAMILY " + juce::String (i));

    names.push_back ("A FAMILY NAME FAR TOO LONG FOR ITS BUTTON");
    return names;
}

// Builds a sidebar over its own family list. It records every page offered to onPageChosen and
// refuses any page in `refused`.
struct SidebarFixture : public ::testing::Test
{
    SidebarFixture()
    {
        // The file is deleted so that no family is stored when a test starts. Tests that need a
        // stored family write it first.
        settingsFile = juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("sidebar-settings.json");
        settingsFile.deleteFile();
        settings.setFile (settingsFile);
    }

    void build (int height)
    {
        // The lambda captures `this` and returns `families` when it is called, so a change to
        // `families` before a refresh is picked up.
        sidebar = std::make_unique<GUI_Sidebar> (settings, [this] { return families; }, formatter);
        // Returning false refuses the page. The refused-page test shows that a refused page is
        // neither marked nor stored.
        sidebar->onPageChosen = [this] (int page)
        {
            chosen.push_back (page);
            return refused.count (page) == 0;
        };
        sidebar->setSize (SidebarLayout::width, height);
        sidebar->setVisible (true);
        // The refresh makes a first choice. As the later tests show, this is the stored family or
        // page 0, so `chosen` is not empty afterwards.
        sidebar->refresh();
    }

    juce::String storedOnDisk() const
    {
        // Reads ui/selectedFamily from the disk rather than from `settings`, to prove the value
        // was saved. It gives "" when either key is absent.
        return juce::JSON::parse (settingsFile.loadFileAsString()).getProperty ("ui", {}).getProperty ("selectedFamily", {}).toString();
    }

    std::vector<juce::String> families = tenFamilies();
    juce::File settingsFile;
    Tavro::JsonFile settings;
    ProgressFormatter formatter { [] { return ProgressFigures(); } };
    std::unique_ptr<GUI_Sidebar> sidebar;
    std::vector<int> chosen;
    std::set<int> refused;
};
} // namespace

TEST (SidebarLayoutTable, TheFamilyListSitsBetweenTheEmblemAndTheQueueButton)
{
    // Each row gives the layout expected for a height and a family count, with a width of 168. At
    // height 600 the list runs from y 134 for 327 pixels, ending at 461, and the queue button
    // starts at 471.
    const struct
    {
        int height, families;
        juce::Rectangle<int> list;
        int content;
        juce::Rectangle<int> queue, settings;
    } cases[] = {
        { 600, 10, { 0, 134, 168, 327 }, 457, { 11, 471, 146, 67 }, { 11, 543, 146, 39 } },
        { 1000, 3, { 0, 134, 168, 727 }, 149, { 11, 871, 146, 67 }, { 11, 943, 146, 39 } },
        { 200, 0, { 0, 134, 168, 0 }, 0, { 11, 71, 146, 67 }, { 11, 143, 146, 39 } },
    };

    for (const auto& c : cases)
    {
        // Across the three rows the queue button sits at height minus 129 and the settings button
        // at height minus 57. The list's height is height minus 273, floored at 0.
        const auto l = SidebarLayout::compute (168, c.height, c.families);
        EXPECT_EQ (l.familyList, c.list) << c.height;
        EXPECT_EQ (l.listContentHeight, c.content) << c.height;
        EXPECT_EQ (l.queueButton, c.queue) << c.height;
        EXPECT_EQ (l.settingsButton, c.settings) << c.height;
        // At height 200 the list's top, 134, lies below the queue button's top, 71. The ordering
        // check is therefore made only for the taller heights.
        if (c.height >= 600)
        {
            EXPECT_LE (l.familyList.getBottom(), l.queueButton.getY()) << c.height;
        }
    }

    // Unscrolled, the first button stands where it always stood, under the emblem.
    EXPECT_EQ (SidebarLayout::familyButton (2), juce::Rectangle<int> (11, 99, 146, 39));
    // Button 0 is at y 11 inside a list whose top is 134, which gives 145. The next assertion, for
    // button 2, shows y 99, so each button is 44 pixels below the one before it.
    EXPECT_EQ (SidebarLayout::listTop + SidebarLayout::familyButton (0).getY(), 145);
}

TEST_F (SidebarFixture, TenFamiliesAtSixHundredPixelsAreEachReachableAndClickable)
{
    build (600);
    ASSERT_EQ (sidebar->getNumFamilyButtons(), 10);
    const auto queueTop = sidebar->queueButton.getY();

    for (int i = 0; i < 10; ++i)
    {
        // Scrolls the list so button i is in view before its position is checked.
        sidebar->showFamilyButton (i);
        auto* button = sidebar->getFamilyButton (i);
        // The button lives in the scrolled list, so its bounds are converted into sidebar
        // coordinates before they are compared.
        const auto inSidebar = sidebar->getLocalArea (button, button->getLocalBounds());
        const auto list = sidebar->getFamilyViewport().getBounds();

        EXPECT_TRUE (list.contains (inSidebar)) << i;
        EXPECT_LE (inSidebar.getBottom(), queueTop) << i;

        // The focus ring lives in the list, which would cut it (after "Stop all" the focus goes to the top one).
        const auto ring = Tavro::FocusHighlighter::getRingBounds (inSidebar, 3, 0, 0, 0, 0);
        EXPECT_TRUE (list.contains (ring)) << i << ": " << ring.toString() << " in " << list.toString();
        // The click point must hit the button itself and not something lying over it.
        EXPECT_EQ (sidebar->getComponentAt (inSidebar.getCentre()), button) << i;
        EXPECT_EQ (button->getTooltip(), families[(size_t) i]);

        button->triggerClick();
        // The wait pumps the message loop until the click has reached onPageChosen.
        ASSERT_TRUE (apptest::pumpUntil ([&] { return chosen.back() == i; }, 5000)) << i;
        EXPECT_EQ (sidebar->getSelectedPage(), i);
        EXPECT_TRUE (button->getToggleState()) << i;
        EXPECT_EQ (storedOnDisk(), families[(size_t) i]) << i;

        // After each click exactly one family button is marked.
        for (int j = 0; j < 10; ++j)
            if (j != i)
            {
                EXPECT_FALSE (sidebar->getFamilyButton (j)->getToggleState()) << i << " " << j;
            }
    }
}

// Tab and Shift+Tab bring each family button they stop on wholly into the list's view, with its ring; back
// from the queue button below the list, the last family comes into view first.
TEST_F (SidebarFixture, TabAndShiftTabBringEachFamilyButtonIntoTheListsView)
{
    tavrotest::ScopedDisplayLock displayLock;
    build (600);
    // A desktop peer is needed so that key presses and keyboard focus work as they do in a window.
    sidebar->addToDesktop (0);
    // Focus is requested again on each pass, because the window may not be focused the first time.
    ASSERT_TRUE (apptest::pumpUntil ([&]
    {
        auto* peer = sidebar->getPeer();
        if (peer != nullptr && ! peer->isFocused())
        {
            sidebar->toFront (true);
            peer->grabFocus();
        }
        return peer != nullptr && peer->isFocused();
    }));

    const auto list = sidebar->getFamilyViewport().getBounds();
    // If the last button were visible from the start, the walk would not prove that Tab scrolls.
    ASSERT_FALSE (Tavro::isSeen (*sidebar->getFamilyButton (9))) << "the last family starts below the list's view";

    // From `start`, the stops first .. last in turn.
    const auto walk = [&] (juce::Component& start, int first, int last, const juce::KeyPress& key)
    {
        start.grabKeyboardFocus();
        ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), &start);

        // The step is +1 or -1 depending on whether `first` is below `last`. The loop stops after
        // checking `last`.
        for (int i = first;; i += first < last ? 1 : -1)
        {
            // The key is sent through the peer, so the focus traversal runs as it would for a real
            // key press.
            sidebar->getPeer()->handleKeyPress (key);
            auto* button = sidebar->getFamilyButton (i);
            ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), button) << i;

            const auto ring = Tavro::FocusHighlighter::getRingBounds (sidebar->getLocalArea (button, button->getLocalBounds()), 3, 0, 0, 0, 0);
            EXPECT_TRUE (list.contains (ring)) << i << ": " << ring.toString() << " in " << list.toString();
            EXPECT_TRUE (Tavro::isSeen (*button)) << i;

            if (i == last)
                break;
        }
    };

    walk (*sidebar->getFamilyButton (0), 1, 9, juce::KeyPress (juce::KeyPress::tabKey));
    // The list is scrolled back to the top, so the backward walk starting from the queue button
    // has to bring family 9 into view.
    sidebar->getFamilyViewport().setViewPosition (0, 0);
    walk (sidebar->queueButton, 9, 0, juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
    sidebar->removeFromDesktop();
}

TEST_F (SidebarFixture, ARefusedPageChangeMarksAndStoresNothing)
{
    build (600);
    sidebar->select (2);
    ASSERT_EQ (storedOnDisk(), "FAMILY 2");

    refused = { 5, GUI_Sidebar::queuePage };
    sidebar->getFamilyButton (5)->triggerClick();
    ASSERT_TRUE (apptest::pumpUntil ([&] { return chosen.back() == 5; }, 5000));

    EXPECT_EQ (storedOnDisk(), "FAMILY 2");
    EXPECT_EQ (sidebar->getSelectedPage(), 2);
    EXPECT_FALSE (sidebar->getFamilyButton (5)->getToggleState());
    EXPECT_TRUE (sidebar->getFamilyButton (2)->getToggleState());

    sidebar->select (GUI_Sidebar::queuePage);
    EXPECT_FALSE (sidebar->queueButton.getToggleState());
    EXPECT_TRUE (sidebar->getFamilyButton (2)->getToggleState());
}

TEST_F (SidebarFixture, QueueAndSettingsLeaveTheStoredFamilyAlone)
{
    build (800);
    sidebar->select (4);
    // The queue page unmarks family 4 but does not change what is stored.
    sidebar->select (GUI_Sidebar::queuePage);
    EXPECT_TRUE (sidebar->queueButton.getToggleState());
    EXPECT_FALSE (sidebar->getFamilyButton (4)->getToggleState());

    sidebar->select (GUI_Sidebar::settingsPage);
    EXPECT_TRUE (sidebar->settingsButton.getToggleState());
    EXPECT_FALSE (sidebar->queueButton.getToggleState());
    EXPECT_EQ (storedOnDisk(), "FAMILY 4");

    // The next catalogue load returns to the stored family, scrolled into view.
    chosen.clear();
    sidebar->refresh();
    // The refresh offers the stored family once, and offers nothing else.
    EXPECT_EQ (chosen, std::vector<int> ({ 4 }));
}

TEST_F (SidebarFixture, TheStoredFamilyIsRestoredAndShown)
{
    // At 600 pixels, family 9 is out of the list's view at first, so restoring it must also scroll
    // it into view.
    AppSettings::setSelectedFamily (settings, families[9]);
    build (600);

    EXPECT_EQ (chosen, std::vector<int> ({ 9 }));
    auto* button = sidebar->getFamilyButton (9);
    EXPECT_TRUE (button->getToggleState());
    EXPECT_TRUE (sidebar->getFamilyViewport().getBounds().contains (sidebar->getLocalArea (button, button->getLocalBounds())));

    // A family that left the account: the first one.
    AppSettings::setSelectedFamily (settings, "GONE");
    chosen.clear();
    sidebar->refresh();
    EXPECT_EQ (chosen, std::vector<int> ({ 0 }));
}

TEST_F (SidebarFixture, WithoutFamiliesPageZeroIsChosenAndNothingIsStoredOrMarked)
{
    // With no families, page 0 is still offered. The checks that follow show it is neither stored
    // nor marked.
    families.clear();
    build (600);

    EXPECT_EQ (chosen, std::vector<int> ({ 0 }));
    EXPECT_EQ (storedOnDisk(), "");
    EXPECT_FALSE (sidebar->queueButton.getToggleState());
    EXPECT_FALSE (sidebar->settingsButton.getToggleState());
}

TEST (SidebarQueueButton, TheBadgeIsACircleForOneDigitAndAPillBeyond)
{
    const struct
    {
        float textWidth;
        bool pill;
        juce::Rectangle<float> area;
    } cases[] = {
        { 7.0f, false, { 118.0f, 12.0f, 16.0f, 16.0f } },
        { 10.0f, false, { 118.0f, 12.0f, 16.0f, 16.0f } },
        { 14.0f, true, { 114.0f, 12.0f, 20.0f, 16.0f } },
    };

    for (const auto& c : cases)
    {
        bool pill = ! c.pill;
        // For a button 146 wide, the badge's right edge stays at 134 in every case. Text 7 or 10
        // wide gets a 16 by 16 circle at x 118, while text 14 wide gets a 20-wide pill at x 114.
        EXPECT_EQ (GUI_QueueButton::badgeArea (146, c.textWidth, pill), c.area) << c.textWidth;
        EXPECT_EQ (pill, c.pill) << c.textWidth;
    }
}

TEST (SidebarQueueButton, FollowsTheFormattersProgress)
{
    ProgressFigures figures;
    figures.queueSize = 2;
    figures.bytesTotal = 1000;
    figures.bytesDone = 250;
    // The formatter reads `figures` by reference, so later changes would be seen on the next
    // update. Here 250 of 1000 bytes gives 0.25.
    ProgressFormatter formatter ([&] { return figures; });

    {
        GUI_QueueButton button (formatter, "Queued...");
        formatter.update();
        EXPECT_DOUBLE_EQ (button.bar.progress, 0.25);
        EXPECT_EQ (button.bar.getBounds(), juce::Rectangle<int> (12, 40, 125, 2));
    }

    // Once the button is destroyed, no callback of the formatter should still refer to it.
    EXPECT_TRUE (formatter.updateCallbacks.empty());
}

TEST_F (SidebarFixture, TheTenFamilyDemoFixtureFitsAtTheMinimumHeight)
{
    tavrotest::TestService::Options options;
    options.fixture = "demo-many";
    tavrotest::TestService service (options);
    ASSERT_TRUE (service.isValid()) << service.error();

    const auto fixtureFamilies = service.fixture()["families"];
    ASSERT_TRUE (fixtureFamilies.isArray());
    ASSERT_EQ (fixtureFamilies.size(), 10);

    families.clear();

    for (const auto& f : *fixtureFamilies.getArray())
        families.push_back (f["name"].toString());

    // Sorting gives the families a fixed order, so each name matches one button index.
    std::sort (families.begin(), families.end());
    build (600);

    for (int i = 0; i < (int) families.size(); ++i)
    {
        sidebar->showFamilyButton (i);
        auto* button = sidebar->getFamilyButton (i);
        const auto centre = sidebar->getLocalArea (button, button->getLocalBounds()).getCentre();
        EXPECT_EQ (sidebar->getComponentAt (centre), button) << families[(size_t) i];
    }
}

TEST_F (SidebarFixture, BuiltOnTheManagerItFollowsEachCatalogueLoad)
{
    juce::File (dataFolder.get()).createDirectory();
    Tavro::ServerLogin session (juce::File (dataFolder.get()), "pellar", "https://127.0.0.1:9");
    Tavro::JsonFile managerSettings;
    auto manager = std::make_unique<ProductManager> (session, managerSettings);
    ProgressFormatter managerFormatter (*manager);

    {
        // This sidebar takes its families from the manager rather than from a function, and it
        // follows the manager's catalogue loads.
        GUI_Sidebar managed (settings, *manager, managerFormatter);
        managed.setSize (SidebarLayout::width, 600);
        managed.onPageChosen = [this] (int page)
        {
            chosen.push_back (page);
            return true;
        };

        const auto catalogue = juce::File (TAVRO_SOURCE_DIR).getChildFile ("tests/products/fixtures/catalogue_two_families.json");
        Tavro::DownloadManager::DownloadResult answer;
        answer.ok = true;
        answer.httpCode = 200;
        const auto body = catalogue.loadFileAsString();
        answer.data.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
        testAccess (*manager).parseCatalogue (answer);

        // The buttons appear only after the load has been passed on, so the message loop is pumped
        // until they exist.
        ASSERT_TRUE (apptest::pumpUntil ([&] { return managed.getNumFamilyButtons() > 0; }, 10000));
        EXPECT_EQ (managed.getNumFamilyButtons(), (int) manager->getFamilies().size());
        // No family is stored, so the first load chooses page 0.
        EXPECT_EQ (chosen, std::vector<int> ({ 0 }));
        EXPECT_EQ (managed.getFamilyButton (0)->getButtonText(), manager->getFamilies()[0]);

        // Clearing the products must also clear the sidebar's buttons.
        manager->clearProducts();
        ASSERT_TRUE (apptest::pumpUntil ([&] { return managed.getNumFamilyButtons() == 0; }, 10000));
    }

    manager->stopAll();
}

// A queue of verifications fetches nothing: the queue button shows what the products' cards show, not
// the batch's empty byte count.
TEST_F (SidebarFixture, TheQueueButtonShowsAVerificationsProgressAsItsCardDoes)
{
    juce::File (dataFolder.get()).createDirectory();
    Tavro::ServerLogin session (juce::File (dataFolder.get()), "pellar", "https://127.0.0.1:9");
    Tavro::JsonFile managerSettings;
    auto manager = std::make_unique<ProductManager> (session, managerSettings);
    ProgressFormatter managerFormatter (*manager);
    const auto access = testAccess (*manager);
    access.addExpansion (9101, "Checked");
    access.addExpansion (9102, "Waiting");
    access.addExpansion (9103, "Fetched");

    {
        GUI_QueueButton button (managerFormatter, "Queued...");
        const auto checked = manager->findProduct (9101);
        std::uint64_t ticket = 0;
        int size = 0;

        // As the verification's job reports it.
        ASSERT_TRUE (access.queue().addVerification (checked, ticket, size));
        access.sendQueueSizeChange (size);
        checked->activity = product::verifying;
        checked->verifyProgress = 0.463;
        access.sendProgressUpdate (9101);

        cardmodel::ProductFacts card;
        card.known = true;
        card.activity = checked->activity.load();
        card.verifyProgress = checked->verifyProgress.load();
        // From the same 0.463, the card shows a whole percent, 46%, and the formatter shows one
        // decimal, 46.3%. The bar must equal the card's ring value.
        ASSERT_EQ (cardmodel::percentText (cardmodel::ringValue (card)), "46%");

        ASSERT_TRUE (apptest::pumpUntil ([&] { return managerFormatter.percentText == "46.3%"; }, 10000)) << managerFormatter.percentText;
        EXPECT_NEAR (button.bar.progress, cardmodel::ringValue (card), 1e-9);

        // A second verification not started yet: the queue is half as far as the first.
        ASSERT_TRUE (access.queue().addVerification (manager->findProduct (9102), ticket, size));
        access.sendQueueSizeChange (size);
        ASSERT_TRUE (apptest::pumpUntil ([&] { return managerFormatter.percentText == "23.1%"; }, 10000)) << managerFormatter.percentText;
        EXPECT_NEAR (button.bar.progress, 0.463 / 2, 1e-9);

        // A download in the queue: its batch's bytes count, as before.
        const auto fetched = manager->findProduct (9103);
        // One file of 1000 bytes, of which 100 are fetched, gives 10.0%.
        auto files = std::make_shared<product::FileList> (1);
        (*files)[0].path = "$lib$/a";
        (*files)[0].size = 1000;
        fetched->setFiles (files);
        // The filter accepts every file. The call returns the new queue size.
        size = access.queue().addDownload (fetched, [] (const product::Filesystem::File&) { return true; });
        (*files)[0].bytesDownloaded = 100;
        access.sendQueueSizeChange (size);
        ASSERT_TRUE (apptest::pumpUntil ([&] { return managerFormatter.percentText == "10.0%"; }, 10000)) << managerFormatter.percentText;
    }

    manager->stopAll();
}
