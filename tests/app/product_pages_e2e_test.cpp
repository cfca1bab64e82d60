// A family page in the running application, as a user works it: the page scrolls under a header that
// stays at the top.
#include "app_support.h"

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
const auto* const gui = ::testing::AddGlobalTestEnvironment (new GuiEnvironment());

const juce::String flagship = "VINTREL";
const juce::String actionsSuffix = " actions";

// A home that starts signed in (cookies of an earlier session) with the agreement accepted.
bool prepareHome (const AppHarness& app, const tavrotest::TestService& service)
{
    if (! app.dataFolder().createDirectory())
        return false;

    Tavro::JsonFile settings;
    settings.setFile (app.settingsFile());
    AppSettings::setEulaVersion (settings, MainComponent::getAgreementVersion());

    Tavro::ServerLogin earlier (app.dataFolder(), "pellar", service.baseUrl());
    bool done = false;
    earlier.loginWithCredentials (service.email(), service.password(), [&] (Tavro::DownloadManager::DownloadResult) { done = true; });
    return pumpUntil ([&] { return done; }) && earlier.getErrorText().empty();
}

bool dumpUntil (AppHarness& app, const std::function<bool (const UiTree&)>& predicate, int timeoutMs = 30000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (auto tree = app.dump(); tree && predicate (*tree))
            return true;
        juce::Thread::sleep (100);
    }
    return false;
}

bool pageShows (const UiTree& t, const juce::String& family)
{
    for (const auto& n : t.nodes())
        if (n.showing && n.id == "page:" + family)
            return true;
    return false;
}

const UiNode* familyButton (const UiTree& tree, const juce::String& family)
{
    for (const auto& n : tree.nodes())
        if (n.showing && n.type.contains ("SidebarButton") && n.text == family)
            return &n;
    return nullptr;
}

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

// All cards of the page, whether scrolled into view or not.
juce::StringArray allCards (const UiTree& t)
{
    juce::StringArray names;
    for (const auto& n : t.nodes())
        if (n.visible && n.text.endsWith (actionsSuffix))
            names.addIfNotAlreadyThere (n.text.dropLastCharacters (actionsSuffix.length()));
    names.sort (true);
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

// Starts the application signed in and opens the family's page.
::testing::AssertionResult openFamily (AppHarness& app, const juce::String& family)
{
    if (! app.start())
        return ::testing::AssertionFailure() << "no start: " << app.output();

    if (! dumpUntil (app, [&] (const UiTree& t) { return familyButton (t, family) != nullptr; }))
        return ::testing::AssertionFailure() << "no family button\n" << app.lastTree().describe() << app.output();

    // The sidebar picks the stored family once the catalogue is in: wait for any page first.
    if (! dumpUntil (app, [] (const UiTree& t)
         {
             for (const auto& n : t.nodes())
                 if (n.showing && n.id.startsWith ("page:"))
                     return true;
             return false;
         }))
        return ::testing::AssertionFailure() << "no page\n" << app.lastTree().describe();

    if (! app.activate())
        return ::testing::AssertionFailure() << "no activation";

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (! app.dump())
            break;

        if (auto* b = familyButton (app.lastTree(), family))
            app.clickAt (b->clickPoint());

        if (dumpUntil (app, [&] (const UiTree& t) { return pageShows (t, family) && expansionsHeader (t) != nullptr && ! shownCards (t).isEmpty(); }, 10000))
            return ::testing::AssertionSuccess();
    }

    return ::testing::AssertionFailure() << "page not shown\n" << app.lastTree().describe();
}

std::unique_ptr<tavrotest::TestService> demoService()
{
    tavrotest::TestService::Options so;
    so.fixture = "demo";
    return std::make_unique<tavrotest::TestService> (so);
}

const UiNode* gridViewport (const UiTree& t)
{
    for (const auto& n : t.nodes())
        if (n.showing && n.type.contains ("GridViewport"))
            return &n;
    return nullptr;
}

// Waits until the card names in view are exactly these, in this order.
bool cardsBecome (AppHarness& app, const juce::StringArray& expected)
{
    return dumpUntil (app, [&] (const UiTree& t) { return shownCards (t) == expected; }, 10000);
}

// Picks an entry of the header's filter menu.
::testing::AssertionResult pickFilter (AppHarness& app, const juce::String& entry)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (! app.click ("Filter"))
            return ::testing::AssertionFailure() << "no filter button";

        if (app.waitFor (entry, 5000))
            return app.click (entry) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "click on " << entry;
    }
    return ::testing::AssertionFailure() << "no menu entry " << entry << "\n" << app.lastTree().describe();
}
} // namespace

//==============================================================================
TEST (ProductPagesEndToEnd, TheExpansionsHeaderStaysAtTheTopWhileTheWheelScrollsTheCards)
{
    auto service = demoService();
    ASSERT_TRUE (service->isValid()) << service->error();

    AppHarness app (*service);
    ASSERT_TRUE (prepareHome (app, *service));
    ASSERT_TRUE (openFamily (app, flagship));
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
