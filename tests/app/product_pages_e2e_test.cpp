// A family page in the running application, as a user works it: the page scrolls under a header that
// stays at the top.
#include "e2e_support.h"

#include "support/AppHarness.h"
#include "support/TestService.h"

#include <app/AppSettings.h>
#include <app/MainComponent.h>

#include <core/JsonFile.h>
#include <Network/ServerLogin.h>

using tavrotest::AppHarness;
using tavrotest::UiNode;
using tavrotest::UiTree;
using namespace apptest;

namespace
{
const juce::String actionsSuffix = " actions";

// The names of the cards the page shows (their action buttons carry them), in layout order.
juce::StringArray shownCards (const UiTree& t)
{
    std::vector<const UiNode*> cards;
    for (const auto& n : t.nodes())
        if (n.showing && n.text.endsWith (actionsSuffix) && ! n.visibleBounds.isEmpty())
            cards.push_back (&n);

    std::stable_sort (cards.begin(), cards.end(), [] (auto* a, auto* b)
    {
        return a->bounds.getY() != b->bounds.getY() ? a->bounds.getY() < b->bounds.getY() : a->bounds.getX() < b->bounds.getX();
    });

    juce::StringArray names;
    for (auto* c : cards)
        names.add (c->text.dropLastCharacters (actionsSuffix.length()));
    return names;
}

const UiNode* expansionsHeader (const UiTree& t)
{
    for (const auto& n : t.nodes())
        if (n.showing && n.title == "expansions")
            return &n;
    return nullptr;
}

const UiNode* cardButton (const UiTree& t, const juce::String& name)
{
    for (const auto& n : t.nodes())
        if (n.showing && n.text == name + actionsSuffix)
            return &n;
    return nullptr;
}

// The family's page is open with its header and cards.
bool pageWithCards (const UiTree& t)
{
    return expansionsHeader (t) != nullptr && ! shownCards (t).isEmpty();
}

const UiNode* gridViewport (const UiTree& t)
{
    for (const auto& n : t.nodes())
        if (n.showing && n.type.contains ("GridViewport"))
            return &n;
    return nullptr;
}

// Picks an entry of the header's filter menu. On a loaded machine an input event can go astray (a
// click while the menu is still opening, a key while the window is changing focus): the steps are tried
// again, as a person would, when what they should cause did not happen.
::testing::AssertionResult pickFilter (AppHarness& app, const juce::String& entry)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (! app.waitFor (entry, 500) && (! app.click ("Filter") || ! app.waitFor (entry, 5000)))
            continue;

        // "Release Date" is only ever in the menu: gone means the menu closed on the click.
        if (app.click (entry) && app.waitUntilGone ("Release Date", 5000))
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no menu entry " << entry << " taken\n" << app.lastTree().describe();
}

// The product cards of the shown page, by their ids ("card:<id>"), in layout order; only those that can
// be seen when inView is set.
std::vector<int> cardIds (const UiTree& t, bool inView)
{
    std::vector<const UiNode*> cards;
    for (const auto& n : t.nodes())
        if (n.showing && n.id.startsWith ("card:") && (! inView || ! n.visibleBounds.isEmpty()))
            cards.push_back (&n);

    std::stable_sort (cards.begin(), cards.end(), [] (auto* a, auto* b)
    {
        return a->bounds.getY() != b->bounds.getY() ? a->bounds.getY() < b->bounds.getY() : a->bounds.getX() < b->bounds.getX();
    });

    std::vector<int> ids;
    for (auto* c : cards)
        ids.push_back (c->id.fromFirstOccurrenceOf (":", false, false).getIntValue());
    return ids;
}

juce::String describeIds (const std::vector<int>& ids)
{
    juce::StringArray s;
    for (auto id : ids)
        s.add (juce::String (id));
    return s.joinIntoString (", ");
}

// A progress text a person could read: no "nan", "inf" or negative figure.
bool isSaneProgressText (const juce::String& text)
{
    const auto lower = text.toLowerCase();
    if (lower.contains ("nan") || lower.contains ("inf"))
        return false;
    for (int i = 0; i + 1 < text.length(); ++i)
        if (text[i] == '-' && juce::CharacterFunctions::isDigit (text[i + 1]))
            return false;
    return true;
}

// The queue header's progress line, read from its bar's description.
juce::String queueLine (const UiTree& t)
{
    for (const auto& n : t.nodes())
        if (n.showing && n.type.contains ("ProgressBar") && n.path.contains ("page:queue") && n.description.isNotEmpty())
            return n.description;
    return {};
}

// Every file below the folder, by path.
juce::StringArray filesBelow (const juce::File& folder)
{
    juce::StringArray paths;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
        paths.add (f.getFullPathName());
    paths.sort (false);
    return paths;
}

} // namespace

//==============================================================================
TEST (ProductPagesEndToEnd, TheExpansionsHeaderStaysAtTheTopWhileTheWheelScrollsTheCards)
{
    auto service = demoService();
    ASSERT_TRUE (service->isValid()) << service->error();

    AppHarness app (*service);
    ASSERT_TRUE (signedInHome (app, *service));
    ASSERT_TRUE (openFamily (app, flagship, pageWithCards));
    app.screenshot ("family-page");

    // Copies: every dump replaces the tree.
    ASSERT_NE (gridViewport (app.lastTree()), nullptr);
    const auto viewport = gridViewport (app.lastTree())->bounds;
    ASSERT_NE (expansionsHeader (app.lastTree()), nullptr);
    const auto headerBefore = expansionsHeader (app.lastTree())->bounds;
    ASSERT_GT (headerBefore.getY(), viewport.getY()) << "the plug-in's header is above it at first";

    const juce::String lastCard = shownCards (app.lastTree())[shownCards (app.lastTree()).size() - 1];
    ASSERT_NE (cardButton (app.lastTree(), lastCard), nullptr);
    const auto lastCardBefore = cardButton (app.lastTree(), lastCard)->bounds;

    // Alternate the point: xdotool's synchronous move never returns for a move to where the pointer is.
    int wheelSteps = 0;
    const auto wheel = [&] (int button) { return app.clickAt (viewport.getCentre().translated (wheelSteps++ % 2, 0), button); };
    bool stuck = false;
    for (int step = 0; step < 40 && ! stuck; ++step)
    {
        ASSERT_TRUE (wheel (5));
        juce::Thread::sleep (80);
        ASSERT_TRUE (app.dump());
        const auto* h = expansionsHeader (app.lastTree());
        ASSERT_NE (h, nullptr) << "the header stays on the page\n" << app.lastTree().describe();
        EXPECT_GE (h->bounds.getY(), viewport.getY()) << "never above the visible area";
        stuck = h->bounds.getY() == viewport.getY();
    }
    ASSERT_TRUE (stuck) << app.lastTree().describe();

    // Further down the cards move on and the header stays where it is.
    ASSERT_NE (cardButton (app.lastTree(), lastCard), nullptr);
    const auto lastCardAtStick = cardButton (app.lastTree(), lastCard)->bounds;
    EXPECT_LT (lastCardAtStick.getY(), lastCardBefore.getY());

    for (int step = 0; step < 6; ++step)
        ASSERT_TRUE (wheel (5));

    ASSERT_TRUE (dumpUntil (app, [&] (const UiTree& t)
    {
        const auto* c = cardButton (t, lastCard);
        return c != nullptr && c->bounds.getY() < lastCardAtStick.getY();
    }, 10000)) << "the cards scroll on\n" << app.lastTree().describe();
    ASSERT_NE (expansionsHeader (app.lastTree()), nullptr);
    EXPECT_EQ (expansionsHeader (app.lastTree())->bounds.getY(), viewport.getY());
    EXPECT_EQ (expansionsHeader (app.lastTree())->bounds.getHeight(), headerBefore.getHeight());
    app.screenshot ("page-scrolled");

    // Back up: the header returns below the plug-in's.
    for (int step = 0; step < 60; ++step)
        ASSERT_TRUE (wheel (4));

    EXPECT_TRUE (dumpUntil (app, [&] (const UiTree& t)
    {
        const auto* h = expansionsHeader (t);
        return h != nullptr && h->bounds == headerBefore;
    }, 10000)) << app.lastTree().describe();
    app.stop();
}

namespace
{
const int deepHouse = 240101, factoryLibrary = 240100, pad2 = 240107, pad10 = 240108;

bool idsBecome (AppHarness& app, const std::vector<int>& expected, bool inView)
{
    return dumpUntil (app, [&] (const UiTree& t) { return cardIds (t, inView) == expected; }, 10000);
}
} // namespace

TEST (ProductPagesEndToEnd, SearchIgnoresCaseAndClearingItShowsEveryCardAgain)
{
    auto service = demoService();
    ASSERT_TRUE (service->isValid()) << service->error();

    AppHarness app (*service);
    ASSERT_TRUE (signedInHome (app, *service));
    ASSERT_TRUE (openFamily (app, flagship, pageWithCards));

    // Only the page's own cards: the plug-in's header is no card.
    const auto inViewAtFirst = cardIds (app.lastTree(), true);
    ASSERT_FALSE (inViewAtFirst.empty());
    ASSERT_EQ (cardIds (app.lastTree(), false).size(), 16u) << describeIds (cardIds (app.lastTree(), false));

    ASSERT_TRUE (search (app, "deep"));
    EXPECT_TRUE (idsBecome (app, { deepHouse }, false)) << describeIds (cardIds (app.lastTree(), false));
    app.screenshot ("search-deep");

    ASSERT_TRUE (search (app, "DEEP"));
    EXPECT_TRUE (idsBecome (app, { deepHouse }, false)) << "case is ignored: " << describeIds (cardIds (app.lastTree(), false));

    ASSERT_TRUE (search (app, "no such expansion"));
    EXPECT_TRUE (idsBecome (app, {}, false)) << describeIds (cardIds (app.lastTree(), false));
    EXPECT_NE (expansionsHeader (app.lastTree()), nullptr) << "the header stays, so the search can be cleared";

    ASSERT_TRUE (app.click ("clear search"));
    EXPECT_TRUE (idsBecome (app, inViewAtFirst, true)) << describeIds (cardIds (app.lastTree(), true));
    EXPECT_EQ (cardIds (app.lastTree(), false).size(), 16u);
    ASSERT_NE (app.lastTree().find ("search"), nullptr);
    EXPECT_EQ (app.lastTree().find ("search")->text, "");
    app.stop();
}

TEST (ProductPagesEndToEnd, TheFreeFilterInAlphabeticalOrderShowsTheFreeExpansionsInNaturalOrder)
{
    auto service = demoService();
    ASSERT_TRUE (service->isValid()) << service->error();

    AppHarness app (*service);
    ASSERT_TRUE (signedInHome (app, *service));
    ASSERT_TRUE (openFamily (app, flagship, pageWithCards));

    ASSERT_TRUE (app.click ("Filter"));
    ASSERT_TRUE (app.waitFor ("Free", 5000)) << app.lastTree().describe();
    app.screenshot ("filter-menu");
    ASSERT_TRUE (pickFilter (app, "Free"));

    const auto freeOnes = [] (std::vector<int> ids) { std::sort (ids.begin(), ids.end()); return ids; };
    EXPECT_TRUE (dumpUntil (app, [&] (const UiTree& t)
    {
        return freeOnes (cardIds (t, false)) == std::vector<int> { factoryLibrary, pad2, pad10 };
    }, 10000)) << describeIds (cardIds (app.lastTree(), false));

    ASSERT_TRUE (pickFilter (app, "Alphabetical"));
    EXPECT_TRUE (idsBecome (app, { factoryLibrary, pad2, pad10 }, true))
        << "\"Pad 2\" before \"Pad 10\": " << describeIds (cardIds (app.lastTree(), true));
    app.screenshot ("free-alphabetical");
    app.stop();
}

TEST (ProductPagesEndToEnd, ADownloadShowsItsRingBadgeAndQueueTextsPausesWithShiftAndStops)
{
    auto service = demoService();
    ASSERT_TRUE (service->isValid()) << service->error();

    // Slower than the demo's own pace (five files of 15 MB at 100 kB/s each: over two minutes), so a slow
    // machine still reaches the stop before the end.
    ASSERT_GE (service->addFault (R"({"route":"content","path":"files/240114/","throttle":100000})"), 0);

    AppHarness app (*service);
    ASSERT_TRUE (signedInHome (app, *service));
    ASSERT_TRUE (openFamily (app, flagship, pageWithCards));

    // The search brings the card into view; a click on a card that offers the download starts it.
    ASSERT_TRUE (search (app, "grand piano"));
    ASSERT_TRUE (idsBecome (app, { grandPiano }, true)) << describeIds (cardIds (app.lastTree(), true));
    // Clicked again only while the card still offers the download (a second click would cancel it).
    bool started = false;
    for (int attempt = 0; attempt < 3 && ! started; ++attempt)
    {
        const auto* card = app.dump() ? cardNode (app.lastTree(), grandPiano) : nullptr;
        ASSERT_NE (card, nullptr) << app.lastTree().describe();
        if (card->text.endsWith (" download"))
        {
            ASSERT_TRUE (app.clickAt (card->clickPoint()));
        }
        started = dumpUntil (app, [] (const UiTree& t) { return ringPercent (t, grandPiano) > 0; }, 15000);
    }
    ASSERT_TRUE (started) << "the ring shows a percentage\n" << app.lastTree().describe();
    const auto first = ringPercent (app.lastTree(), grandPiano);
    app.screenshot ("ring-first");
    EXPECT_TRUE (queueButtonText (app.lastTree()).startsWith ("1 queued")) << queueButtonText (app.lastTree());

    ASSERT_TRUE (dumpUntil (app, [&] (const UiTree& t) { return ringPercent (t, grandPiano) > first; }))
        << "the percentage rises from " << first;
    EXPECT_LT (ringPercent (app.lastTree(), grandPiano), 100);
    app.screenshot ("ring-later");

    // The queue page: its card and the batch's texts, read again and again while they change.
    bool onQueuePage = false;
    for (int attempt = 0; attempt < 3 && ! onQueuePage; ++attempt)
        onQueuePage = app.click ("queueButton")
                      && dumpUntil (app, [] (const UiTree& t) { return pageShows (t, "queue") && cardNode (t, grandPiano) != nullptr; }, 5000);
    ASSERT_TRUE (onQueuePage) << app.lastTree().describe();
    ASSERT_TRUE (dumpUntil (app, [] (const UiTree& t) { return queueLine (t).endsWith ("/s"); }))
        << "the speed shows: " << queueLine (app.lastTree());

    for (int look = 0; look < 10; ++look)
    {
        ASSERT_TRUE (app.dump());
        const auto line = queueLine (app.lastTree());
        EXPECT_TRUE (line.startsWith ("Downloading")) << line;
        EXPECT_TRUE (isSaneProgressText (line)) << line;
        EXPECT_TRUE (isSaneProgressText (queueButtonText (app.lastTree()))) << queueButtonText (app.lastTree());
        juce::Thread::sleep (200);
    }
    app.screenshot ("queue-page");

    // The batch's totals count the product's bytes also after its details came in again.
    EXPECT_TRUE (dumpUntil (app, [] (const UiTree& t) { return queueButtonText (t).contains (" MB,"); }, 10000))
        << queueButtonText (app.lastTree()) << " / " << queueLine (app.lastTree());

    // Shift-click on the stop control sets the pause flag without a question: the speed shows "-" (the
    // transfers themselves go on; the flag is what the texts read while a question is open).
    const auto* stop = app.lastTree().find ("Cancel");
    ASSERT_NE (stop, nullptr) << app.lastTree().describe();
    const auto stopPoint = stop->clickPoint();
    const auto shiftClick = [&] (juce::Point<int> p)
    {
        const bool down = tavrotest::xdotool ({ "keydown", "shift" });
        const bool clicked = down && app.clickAt (p);
        const bool up = tavrotest::xdotool ({ "keyup", "shift" });
        return down && clicked && up;
    };
    const auto question = [] (const UiTree& t)
    {
        for (const auto& n : t.nodes())
            if (n.showing && n.type.contains ("ModalDialog") && n.title.contains ("Stop all downloads?"))
                return true;
        return false;
    };

    // A toggle: clicked again only when the last click changed nothing.
    const auto toggleUntil = [&] (juce::Point<int> p, const std::function<bool (const UiTree&)>& done)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            if (! shiftClick (p.translated (attempt % 2, 0)))
                return false;
            if (dumpUntil (app, done, 5000))
                return true;
        }
        return false;
    };

    ASSERT_TRUE (toggleUntil (stopPoint, [] (const UiTree& t) { return queueLine (t).endsWith ("// -"); }))
        << "paused: " << queueLine (app.lastTree());
    EXPECT_FALSE (question (app.lastTree())) << "no question for a pause";
    EXPECT_TRUE (isSaneProgressText (queueLine (app.lastTree()))) << queueLine (app.lastTree());
    app.screenshot ("queue-paused");

    // Shift again resumes; a plain click asks, and "Stop" empties the queue.
    ASSERT_TRUE (toggleUntil (stopPoint.translated (1, 0), [] (const UiTree& t) { return queueLine (t).endsWith ("/s"); }))
        << "resumed: " << queueLine (app.lastTree());

    bool asked = false;
    for (int attempt = 0; attempt < 3 && ! asked; ++attempt)
        asked = (question (app.lastTree()) || app.clickAt (stopPoint.translated (attempt % 2, 0))) && dumpUntil (app, question, 5000);
    ASSERT_TRUE (asked) << app.lastTree().describe();
    bool answeredStop = false;
    for (int attempt = 0; attempt < 3 && ! answeredStop; ++attempt)
        answeredStop = (! question (app.lastTree()) || app.click ("Stop")) && dumpUntil (app, [&] (const UiTree& t) { return ! question (t); }, 5000);
    ASSERT_TRUE (answeredStop) << app.lastTree().describe();
    EXPECT_TRUE (dumpUntil (app, [] (const UiTree& t) { return cardNode (t, grandPiano) == nullptr && queueButtonText (t).isEmpty(); }))
        << "the queue empties\n" << app.lastTree().describe();
    app.stop();

    const auto faults = service->control ("GET", "/faults")["faults"];
    ASSERT_TRUE (faults.isArray() && faults.size() == 1) << juce::JSON::toString (faults);
    EXPECT_GT ((int) faults[0]["applied"], 0) << "the slower pace was used";
}

TEST (ProductPagesEndToEnd, UninstallAsksFirstAndReturnKeepsTheFiles)
{
    auto service = demoService();
    ASSERT_TRUE (service->isValid()) << service->error();

    AppHarness app (*service);
    ASSERT_TRUE (seedDemoHome (app));
    ASSERT_TRUE (signedInHome (app, *service));
    const auto libraries = app.home().getChildFile ("Tavro");

    // The catalogue's automatic download lands in the flagship's library once the app has loaded it.
    const auto background = libraries.getChildFile ("VINTREL library/Skins/Default/background.png");
    background.getParentDirectory().createDirectory();
    ASSERT_TRUE (background.replaceWithText ("placeholder"));
    const auto before = filesBelow (libraries);
    ASSERT_FALSE (before.isEmpty());
    ASSERT_TRUE (openFamily (app, flagship, pageWithCards));

    ASSERT_TRUE (search (app, "factory"));
    ASSERT_TRUE (idsBecome (app, { factoryLibrary }, true)) << describeIds (cardIds (app.lastTree(), true));

    // The card's menu, its "Uninstall" and the question; tried again when a click went astray.
    const auto ask = [&] (bool screenshots)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            if (app.waitFor ("Uninstall", 300))
                app.pressKeys ("Escape");

            const auto* card = app.dump() ? cardNode (app.lastTree(), factoryLibrary) : nullptr;
            if (card == nullptr || ! app.clickAt (card->clickPoint(), 3) || ! app.waitFor ("Uninstall", 5000))
                continue;

            if (screenshots)
                app.screenshot ("card-menu");

            if (app.click ("Uninstall") && app.waitFor ("Keep", 5000))
                return true;
        }
        return false;
    };

    // Return takes the default answer, which keeps the files. The question takes the keyboard focus itself
    // once the menu has gone: the key goes to the window as it stands, never after activating it again,
    // which would hide a question that lost the focus.
    ASSERT_TRUE (ask (true)) << app.lastTree().describe();
    app.screenshot ("uninstall-question");
    const auto question = [] (const UiNode& n) { return n.type.contains ("ModalDialog") && n.name == "Uninstall"; };
    ASSERT_TRUE (dumpUntil (app, [&] (const UiTree& t) { return focusInside (t, question); }, 10000))
        << "the question has the keyboard focus\n" << app.lastTree().describe();
    ASSERT_TRUE (app.pressKeys ("Return"));
    ASSERT_TRUE (app.waitUntilGone ("Keep")) << app.lastTree().describe();

    // The answer ran as the question went: an uninstall it had started would have logged itself already.
    const auto deletions = [&]
    {
        int n = 0;
        for (const auto& line : juce::StringArray::fromLines (app.latestLogFile().loadFileAsString()))
            n += line.contains ("Deleting product: ") ? 1 : 0;
        return n;
    };
    EXPECT_EQ (deletions(), 0);
    EXPECT_EQ (filesBelow (libraries), before) << "nothing is deleted";

    // Answered with "Uninstall", the product's files go and the card offers the download again.
    ASSERT_TRUE (ask (false)) << app.lastTree().describe();
    const auto* confirm = [&]() -> const UiNode*
    {
        for (const auto& n : app.lastTree().nodes())
            if (n.showing && n.type.contains ("Button") && n.text.trim() == "Uninstall")
                return &n;
        return nullptr;
    }();
    ASSERT_NE (confirm, nullptr) << app.lastTree().describe();
    ASSERT_TRUE (app.clickAt (confirm->clickPoint()));
    EXPECT_TRUE (dumpUntil (app, [] (const UiTree& t)
    {
        const auto* card = cardNode (t, factoryLibrary);
        return card != nullptr && card->text.endsWith (" download");
    })) << app.lastTree().describe();

    EXPECT_EQ (deletions(), 1) << "only the second answer uninstalled";
    const auto after = filesBelow (libraries);
    EXPECT_LT (after.size(), before.size());
    for (const auto& f : after)
        EXPECT_TRUE (before.contains (f)) << f;
    app.stop();
}
