// The sidebar and its pages in the running application, as a user sees them: every family, the queue
// and the settings in turn show exactly one page with their button marked; with ten families in a
// window of the minimum size every family can be scrolled to and opened; the settings page's switches
// outlive a restart.
#include "e2e_support.h"

#include "support/AppHarness.h"
#include "support/Pixels.h"
#include "support/TestService.h"

#include <app/AppSettings.h>
#include <app/MainComponent.h>

#include <core/JsonFile.h>
#include <Network/ServerLogin.h>

#include <set>

using tavrotest::AppHarness;
using tavrotest::UiNode;
using tavrotest::UiTree;
using namespace apptest;

namespace
{
std::vector<const UiNode*> familyButtons (const UiTree& tree)
{
    std::vector<const UiNode*> found;
    for (const auto& n : tree.nodes())
        if (n.showing && n.type.contains ("SidebarButton"))
            found.push_back (&n);
    return found;
}

// The ids of the pages that show.
juce::StringArray shownPages (const UiTree& tree)
{
    juce::StringArray shown;
    for (const auto& n : tree.nodes())
        if (n.showing && (n.id.startsWith ("page:") || n.id == "loadingScreen"))
            shown.add (n.id);
    return shown;
}

// The sidebar buttons that are marked, by text.
juce::StringArray markedButtons (const UiTree& tree)
{
    juce::StringArray marked;
    for (const auto& n : tree.nodes())
        if (n.showing && n.toggle.value_or (false)
            && (n.type.contains ("SidebarButton") || n.id == "queueButton" || n.id == "settingsButton"))
            marked.add (n.id.isNotEmpty() ? n.id : n.text);
    return marked;
}

// Dumps until the predicate holds; the last tree stays in app.lastTree().
// The showing component with the keyboard focus, if any.
const UiNode* focusedNode (const UiTree& tree)
{
    for (const auto& n : tree.nodes())
        if (n.showing && n.focused)
            return &n;
    return nullptr;
}

// Where the ring stands around a component with the default distance: 3 px, and 8 px of its own margin.
juce::Rectangle<int> ringAround (const UiNode& n)
{
    return n.bounds.expanded (11);
}

// Pixels of the focus ring's colour in the band 1 to 3 px outside the component (where the ring lies),
// and inside the window.
int ringPixels (const juce::Image& shot, const UiNode& n)
{
    int count = 0;
    const auto outer = n.bounds.expanded (3), inner = n.bounds.expanded (1);
    for (int y = outer.getY(); y < outer.getBottom(); ++y)
        for (int x = outer.getX(); x < outer.getRight(); ++x)
            if (! inner.contains (x, y) && shot.getBounds().contains (x, y)
                && tavrotest::coloursClose (shot.getPixelAt (x, y), juce::Colours::cornflowerblue, 24, tavrotest::Alpha::ignored))
                ++count;
    return count;
}
} // namespace

//==============================================================================
TEST (PagesEndToEnd, EachFamilyTheQueueAndTheSettingsShowExactlyOnePageWithTheirButtonMarked)
{
    tavrotest::TestService::Options so;
    so.fixture = "demo";
    tavrotest::TestService service (so);
    ASSERT_TRUE (service.isValid()) << service.error();

    AppHarness app (service);
    ASSERT_TRUE (signedInHome (app, service));
    ASSERT_TRUE (app.start()) << app.output();

    ASSERT_TRUE (dumpUntil (app, [] (const UiTree& t) { return familyButtons (t).size() >= 2; }))
        << app.lastTree().describe() << app.output();

    juce::StringArray families;
    for (auto* n : familyButtons (app.lastTree()))
        families.add (n->text);
    ASSERT_GE (families.size(), 2);

    const auto storedFamily = [&] { return juce::JSON::parse (app.settingsFile())["ui"]["selectedFamily"].toString(); };

    struct Step { juce::String button, page, mark; bool isFamily; };
    std::vector<Step> steps;
    for (const auto& f : families)
        steps.push_back ({ f, "page:" + f, f, true });
    steps.push_back ({ "queueButton", "page:queue", "queueButton", false });
    steps.push_back ({ "settingsButton", "page:settings", "settingsButton", false });
    steps.push_back ({ families[0], "page:" + families[0], families[0], true });

    juce::String lastFamily;
    ASSERT_TRUE (dumpUntil (app, [] (const UiTree& t) { return shownPages (t).size() == 1 && shownPages (t)[0] != "loadingScreen"; }))
        << app.lastTree().describe();
    ASSERT_TRUE (app.activate());

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.button.toStdString());
        ASSERT_TRUE (app.dump());

        if (s.isFamily)
        {
            const auto* b = familyButton (app.lastTree(), s.button);
            ASSERT_NE (b, nullptr) << app.lastTree().describe();
            ASSERT_TRUE (app.clickAt (b->clickPoint()));
        }
        else
        {
            ASSERT_TRUE (app.click (s.button));
        }

        const bool reached = dumpUntil (app, [&] (const UiTree& t)
        {
            return shownPages (t) == juce::StringArray (s.page) && markedButtons (t) == juce::StringArray (s.mark);
        }, 10000);
        EXPECT_TRUE (reached) << "pages: " << shownPages (app.lastTree()).joinIntoString (", ")
                              << "; marked: " << markedButtons (app.lastTree()).joinIntoString (", ");

        if (s.isFamily)
            lastFamily = s.button;

        EXPECT_EQ (storedFamily(), lastFamily) << "stored only on family clicks";
    }

    app.screenshot ("first-family");
    app.stop();
}

TEST (PagesEndToEnd, TenFamiliesInTheSmallestWindowCanEachBeScrolledToAndOpened)
{
    tavrotest::TestService::Options so;
    so.fixture = "demo-many";
    tavrotest::TestService service (so);
    ASSERT_TRUE (service.isValid()) << service.error();

    AppHarness app (service);
    ASSERT_TRUE (signedInHome (app, service, "40 40 1113 600"));
    ASSERT_TRUE (app.start()) << app.output();

    ASSERT_TRUE (dumpUntil (app, [] (const UiTree& t) { return familyButtons (t).size() >= 10; }))
        << app.lastTree().describe() << app.output();

    // Copies: every dump replaces the tree the pointers point into.
    ASSERT_NE (app.lastTree().find ("sidebar"), nullptr);
    const auto sidebarBounds = app.lastTree().find ("sidebar")->bounds;
    EXPECT_LE (sidebarBounds.getHeight(), 620) << "the window is at its smallest height";

    ASSERT_TRUE (dumpUntil (app, [] (const UiTree& t) { return shownPages (t).size() == 1 && shownPages (t)[0] != "loadingScreen"; }))
        << app.lastTree().describe();
    ASSERT_TRUE (app.activate());

    juce::StringArray families;
    for (auto* n : familyButtons (app.lastTree()))
        families.add (n->text);
    ASSERT_EQ (families.size(), 10);

    ASSERT_NE (app.lastTree().find ("queueButton"), nullptr);
    const auto queueTop = app.lastTree().find ("queueButton")->bounds.getY();

    for (const auto& family : families)
    {
        SCOPED_TRACE (family.toStdString());

        // Scroll the list (wheel over it) until the button is wholly in view, above the queue button.
        bool inView = false;
        for (int attempt = 0; attempt < 30 && ! inView; ++attempt)
        {
            ASSERT_TRUE (app.dump());
            const auto* b = familyButton (app.lastTree(), family);
            ASSERT_NE (b, nullptr);
            inView = b->visibleBounds == b->bounds && b->bounds.getBottom() <= queueTop;

            if (! inView)
            {
                const bool below = b->bounds.getBottom() > queueTop || b->visibleBounds.getBottom() < b->bounds.getBottom();
                const auto listPoint = juce::Point<int> (sidebarBounds.getX() + 80, sidebarBounds.getY() + 200);
                ASSERT_TRUE (app.clickAt (listPoint, below ? 5 : 4));
                juce::Thread::sleep (100);
            }
        }
        ASSERT_TRUE (inView) << app.lastTree().describe();

        // On a loaded machine a wheel step may still move the list after the dump: the button is found
        // again and clicked again (choosing a family twice changes nothing).
        const auto opened = [&] (const UiTree& t)
        {
            return shownPages (t) == juce::StringArray ("page:" + family) && markedButtons (t) == juce::StringArray (family);
        };
        bool open = false;
        for (int attempt = 0; attempt < 3 && ! open; ++attempt)
        {
            const auto* b = app.dump() ? familyButton (app.lastTree(), family) : nullptr;
            ASSERT_NE (b, nullptr);
            ASSERT_TRUE (app.clickAt (b->clickPoint()));
            open = dumpUntil (app, opened, 5000);
        }
        EXPECT_TRUE (open) << shownPages (app.lastTree()).joinIntoString (", ") << " / " << markedButtons (app.lastTree()).joinIntoString (", ");
    }

    app.screenshot ("last-family");
    app.stop();
}

TEST (PagesEndToEnd, NotificationsTurnedOffStayOffAfterARestart)
{
    tavrotest::TestService::Options so;
    so.fixture = "demo";
    tavrotest::TestService service (so);
    ASSERT_TRUE (service.isValid()) << service.error();

    const juce::String toggleText = "Show notifications on download completion";
    AppHarness app (service);
    ASSERT_TRUE (signedInHome (app, service));

    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (run);
        ASSERT_TRUE (app.start()) << app.output();
        ASSERT_TRUE (dumpUntil (app, [] (const UiTree& t) { return familyButtons (t).size() >= 2; }))
            << app.lastTree().describe() << app.output();

        // The sidebar chooses the stored family once the catalogue is in; a click before that would be
        // overridden, so wait for a page first.
        ASSERT_TRUE (dumpUntil (app, [] (const UiTree& t) { return shownPages (t).size() == 1 && shownPages (t)[0] != "loadingScreen"; }))
            << app.lastTree().describe();
        ASSERT_TRUE (app.activate());

        // A later catalogue load shows the stored family again, and a click can go astray on a loaded
        // machine: the settings button is pressed again until its page shows.
        std::optional<UiNode> toggle;
        for (int attempt = 0; attempt < 3 && ! toggle.has_value(); ++attempt)
        {
            ASSERT_TRUE (app.click ("settingsButton"));
            toggle = app.waitFor (toggleText, 10000);
        }
        ASSERT_TRUE (toggle.has_value()) << app.lastTree().describe();
        ASSERT_TRUE (toggle->toggle.has_value());

        if (run == 0)
        {
            EXPECT_TRUE (*toggle->toggle) << "on by default";
            // The page may still be laying out when it first shows: click again only while it is still on.
            bool off = false;
            for (int attempt = 0; attempt < 3 && ! off; ++attempt)
            {
                ASSERT_TRUE (app.click (toggleText));
                off = dumpUntil (app, [&] (const UiTree& t)
                {
                    const auto* n = t.find (toggleText);
                    return n != nullptr && n->toggle == std::optional<bool> (false);
                }, 5000);
            }
            EXPECT_TRUE (off) << app.lastTree().describe();
            EXPECT_TRUE (pumpUntil ([&] { return juce::JSON::parse (app.settingsFile())["notifications"].equals (false); }, 10000))
                << app.settingsFile().loadFileAsString();
            app.screenshot ("settings");
        }
        else
        {
            EXPECT_FALSE (*toggle->toggle) << "still off after the restart";
        }

        app.stop();
    }

    EXPECT_TRUE (juce::JSON::parse (app.settingsFile())["notifications"].equals (false));
}

TEST (PagesEndToEnd, TheKeyboardFocusRingFramesCardsAndTheFilterButton)
{
    auto service = demoService();
    ASSERT_TRUE (service->isValid()) << service->error();

    AppHarness app (*service);
    ASSERT_TRUE (signedInHome (app, *service));
    ASSERT_TRUE (openFamily (app, flagship, [] (const UiTree& t) { return t.find ("Filter") != nullptr; }));

    // The keyboard walks the page; each component the focus reaches waits for the dump to show it there.
    juce::StringArray framed;
    juce::String previous;
    for (int step = 0; step < 80 && framed.size() < 2; ++step)
    {
        ASSERT_TRUE (app.pressKeys ("Tab"));
        if (! dumpUntil (app, [&] (const UiTree& t)
            {
                const auto* f = focusedNode (t);
                return f != nullptr && f->path + f->bounds.toString() != previous;
            }, 10000))
            continue;

        const auto focused = *focusedNode (app.lastTree());
        previous = focused.path + focused.bounds.toString();
        const auto kind = focused.id.startsWith ("card:") ? juce::String ("card") : focused.text == "Filter" ? juce::String ("Filter") : juce::String();
        if (kind.isEmpty() || framed.contains (kind) || focused.visibleBounds != focused.bounds)
            continue;

        const auto* ring = app.lastTree().findType ("Tavro::FocusHighlighter");
        ASSERT_NE (ring, nullptr) << kind << "\n" << app.lastTree().describe();
        EXPECT_EQ (ring->bounds, ringAround (focused)) << kind;

        // The window paints a moment after its tree has the focus: a ring all round, 2 px wide.
        const auto perimeter = 2 * (focused.bounds.getWidth() + focused.bounds.getHeight()) * 2;
        int found = 0;
        const auto ringShows = [&]
        {
            found = ringPixels (app.screenshot ("ring-" + kind), focused);
            return found >= perimeter * 3 / 4;
        };
        EXPECT_TRUE (pumpUntil (ringShows, 30000)) << kind << ": " << found << " of " << perimeter << " ring pixels around "
                                                   << focused.bounds.toString();
        framed.add (kind);
    }

    EXPECT_TRUE (framed.contains ("card") && framed.contains ("Filter")) << framed.joinIntoString (", ") << "\n" << app.lastTree().describe();

    app.stop();
}

// The flagship's page is taller than the window. Each card that Tab reaches scrolls wholly into view below
// the expansions header, framed by the ring; Space on a card that started below the view downloads that
// card, which the user sees.
TEST (PagesEndToEnd, TabScrollsEachCardIntoViewAndSpaceActsOnTheCardSeen)
{
    auto service = demoService();
    ASSERT_TRUE (service->isValid()) << service->error();

    AppHarness app (*service);
    ASSERT_TRUE (signedInHome (app, *service));
    ASSERT_TRUE (openFamily (app, flagship, [] (const UiTree& t) { return t.find ("Filter") != nullptr; }));
    ASSERT_TRUE (app.dump());

    // The cards that have components but start wholly out of the view.
    std::set<juce::String> below;
    for (const auto& n : app.lastTree().nodes())
        if (n.showing && n.id.startsWith ("card:") && n.visibleBounds.isEmpty())
            below.insert (n.id);
    ASSERT_FALSE (below.empty()) << app.lastTree().describe();

    juce::String previous, reached;
    for (int step = 0; step < 80 && reached.isEmpty(); ++step)
    {
        ASSERT_TRUE (app.pressKeys ("Tab"));
        ASSERT_TRUE (dumpUntil (app, [&] (const UiTree& t)
        {
            const auto* f = focusedNode (t);
            const auto* ring = t.findType ("Tavro::FocusHighlighter");
            // The ring follows the focus on its own next paint: a dump may come between the two.
            return f != nullptr && f->path + f->id != previous
                && (! f->id.startsWith ("card:") || (ring != nullptr && ring->showing && ring->bounds == ringAround (*f)));
        }, 10000)) << step << "\n" << app.lastTree().describe();

        const auto focused = *focusedNode (app.lastTree());
        previous = focused.path + focused.id;
        if (! focused.id.startsWith ("card:"))
            continue;

        const auto* header = app.lastTree().findType ("GUI_ExpHeader");
        ASSERT_NE (header, nullptr);
        EXPECT_EQ (focused.visibleBounds, focused.bounds) << focused.id << " is wholly in view";
        EXPECT_GE (focused.bounds.getY(), header->bounds.getBottom()) << focused.id << " is below the header";
        EXPECT_EQ (app.lastTree().findType ("Tavro::FocusHighlighter")->bounds, ringAround (focused)) << focused.id;

        if (below.count (focused.id) > 0)
            reached = focused.id;
    }

    ASSERT_TRUE (reached.isNotEmpty()) << "Tab reached a card from below the view\n" << app.lastTree().describe();
    app.screenshot ("tab-card-from-below");
    ASSERT_TRUE (app.lastTree().find (reached) != nullptr);
    ASSERT_TRUE (app.lastTree().find (reached)->text.endsWith (" download")) << app.lastTree().find (reached)->text;

    ASSERT_TRUE (app.pressKeys ("space"));
    const auto id = reached.fromFirstOccurrenceOf ("card:", false, false).getIntValue();
    EXPECT_TRUE (dumpUntil (app, [&] (const UiTree& t)
    {
        const auto* card = t.find (reached);
        return card != nullptr && (ringPercent (t, id) >= 0 || ! card->text.endsWith (" download"));
    })) << "the card seen takes the download\n" << app.lastTree().describe();
    app.screenshot ("space-on-card-seen");

    app.stop();
}
