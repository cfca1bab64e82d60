// The harness's start-up measurement: the process clock it counts from, and the running application
// reporting its first painted family page (and then its icons) without being disturbed by the watching.
#include "e2e_support.h"

#include "support/AppHarness.h"
#include "support/TestService.h"

#include <app/AppSettings.h>
#include <app/MainComponent.h>

#include <ProcessClock.h>

#include <core/JsonFile.h>
#include <Network/ServerLogin.h>

using tavrotest::AppHarness;
using tavrotest::UiNode;
using tavrotest::UiTree;
using namespace apptest;

namespace
{
// The value of "key=value" in a report line; empty when absent.
juce::String field (const juce::String& line, const juce::String& key)
{
    for (const auto& token : juce::StringArray::fromTokens (line, " ", {}))
        if (token.startsWith (key + "="))
            return token.fromFirstOccurrenceOf ("=", false, false);
    return {};
}

// The output's last line of that report kind ("first-paint", "icons"), waiting for one.
juce::String waitForReport (const AppHarness& app, const juce::String& kind, int timeoutMs = 60000)
{
    juce::String found;
    pumpUntil ([&]
    {
        for (const auto& line : juce::StringArray::fromLines (app.output()))
            if (line.startsWith ("tavro-harness " + kind + " "))
                found = line;
        return found.isNotEmpty();
    }, timeoutMs);
    return found;
}

const UiNode* showingId (const UiTree& t, const juce::String& id)
{
    for (const auto& n : t.nodes())
        if (n.showing && n.id == id)
            return &n;
    return nullptr;
}

// Card action buttons ("<name> actions") showing inside the area.
int cardsWithin (const UiTree& t, juce::Rectangle<int> area)
{
    int count = 0;
    for (const auto& n : t.nodes())
        if (n.showing && n.text.endsWith (" actions") && n.visibleBounds.intersects (area))
            ++count;
    return count;
}

// The family page that shows, if any.
const UiNode* shownFamilyPage (const UiTree& t)
{
    for (const auto& n : t.nodes())
        if (n.showing && n.id.startsWith ("page:") && n.id != "page:queue" && n.id != "page:settings")
            return &n;
    return nullptr;
}

} // namespace

//==============================================================================
TEST (HarnessProcessClock, ReadsTheStartTimeAfterTheLastParenthesisOfTheName)
{
    // Fields 3 to 21 stand between the name and the start time (field 22).
    const std::string middle = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 ";

    struct Case
    {
        std::string line;
        std::optional<long long> expected;
    };

    const Case cases[] = {
        { "4242 (tavro-harness)" + middle + "123456 789 0 0", 123456 },
        { "4242 (a) b (c) d)" + middle + "77 1", 77 },                   // a name with blanks and parentheses
        { "4242 (x)" + middle + "9", 9 },                                // nothing after the start time
        { "4242 (x)" + middle, std::nullopt },                           // cut before it
        { "4242 (x)" + middle + "12a4 5", std::nullopt },                // not a number
        { "4242 (x)" + middle + "-5 5", std::nullopt },
        { "4242 x" + middle + "12 5", std::nullopt },                    // no name
        { ")(" + middle + "12 5", std::nullopt },
        { "", std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (harness::parseStartTicks (c.line), c.expected) << c.line;

    // This process: started before now, and after the machine did.
    const auto start = harness::processStartMs();
    ASSERT_TRUE (start.has_value());
    EXPECT_GE (*start, 0.0);
    EXPECT_LE (*start, harness::bootClockMs());
}

TEST (HarnessFirstPaint, ReportsTheFirstPaintedFamilyPageAndItsIconsAndLeavesTheWindowAsItIs)
{
    tavrotest::TestService::Options so;
    so.fixture = "demo";
    tavrotest::TestService service (so);
    ASSERT_TRUE (service.isValid()) << service.error();

    AppHarness::Options options;
    options.environment = { "TAVRO_HARNESS_FIRST_PAINT=1" };
    AppHarness app (service, options);
    ASSERT_TRUE (signedInHome (app, service));

    const auto launched = harness::bootClockMs();
    ASSERT_TRUE (app.start()) << app.output();

    const auto line = waitForReport (app, "first-paint");
    const auto seen = harness::bootClockMs();
    ASSERT_TRUE (line.isNotEmpty()) << app.output();

    // Counted from the process's start: after main() was entered, and no longer than the test has
    // waited (the kernel's start time is whole 10 ms ticks, rounded down).
    const auto sinceStart = field (line, "ms").getIntValue();
    const auto sinceMain = field (line, "since-main-ms").getIntValue();
    EXPECT_GE (sinceStart, sinceMain) << line;
    EXPECT_GE (sinceMain, 0) << line;
    EXPECT_LE (sinceStart, (int) (seen - launched) + 20) << line;

    // The page it names shows, with cards in view.
    const auto page = field (line, "page");
    ASSERT_TRUE (page.startsWith ("page:") && page != "page:queue" && page != "page:settings") << line;
    EXPECT_GT (field (line, "cards").getIntValue(), 0) << line;
    ASSERT_TRUE (dumpUntil (app, [&] (const UiTree& t) { return showingId (t, page) != nullptr; })) << app.lastTree().describe();
    EXPECT_GT (cardsWithin (app.lastTree(), showingId (app.lastTree(), page)->visibleBounds), 0) << app.lastTree().describe();

    // Then icons, later than the page and never more than the cards.
    const auto icons = waitForReport (app, "icons");
    ASSERT_TRUE (icons.isNotEmpty()) << app.output();
    EXPECT_EQ (field (icons, "page"), page);
    EXPECT_GE (field (icons, "ms").getIntValue(), sinceStart);
    EXPECT_GE (field (icons, "with-icons").getIntValue(), 1);
    EXPECT_LE (field (icons, "with-icons").getIntValue(), field (icons, "cards").getIntValue());

    // The watcher over the window takes no clicks: the sidebar still changes the page.
    const juce::String other = page == "page:TORVANE" ? "VINTREL" : "TORVANE";
    ASSERT_TRUE (app.activate());
    ASSERT_TRUE (dumpUntil (app, [&] (const UiTree& t) { return familyButton (t, other) != nullptr; }));
    bool switched = false;
    for (int attempt = 0; attempt < 3 && ! switched; ++attempt)
    {
        ASSERT_TRUE (app.clickAt (familyButton (app.lastTree(), other)->clickPoint()));
        switched = dumpUntil (app, [&] (const UiTree& t) { return showingId (t, "page:" + other) != nullptr; }, 10000);
    }
    EXPECT_TRUE (switched) << app.lastTree().describe();

    // Only one report of the first paint, whatever is painted after it.
    EXPECT_EQ (app.output().indexOf ("first-paint"), app.output().lastIndexOf ("first-paint")) << app.output();

    app.stop();
    EXPECT_FALSE (app.isRunning());
}

TEST (HarnessFirstPaint, SaysNothingUnlessAsked)
{
    tavrotest::TestService::Options so;
    so.fixture = "demo";
    tavrotest::TestService service (so);
    ASSERT_TRUE (service.isValid()) << service.error();

    AppHarness app (service);
    ASSERT_TRUE (signedInHome (app, service));
    ASSERT_TRUE (app.start()) << app.output();

    // Once the family page is there, a report would have been made.
    ASSERT_TRUE (dumpUntil (app, [&] (const UiTree& t)
    {
        const auto* page = shownFamilyPage (t);
        return page != nullptr && cardsWithin (t, page->visibleBounds) > 0;
    })) << app.lastTree().describe();
    ASSERT_TRUE (app.dump());
    EXPECT_FALSE (app.output().contains ("tavro-harness first-paint")) << app.output();
    EXPECT_FALSE (app.output().contains ("tavro-harness icons")) << app.output();
}
