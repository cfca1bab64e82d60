// The window as a user meets it, end to end: a window maximised, the program ended and started again,
// then restored; the background beside the sidebar; the licensing information after the licence
// agreement has been read, and Return on it.
#include "app_support.h"
#include "e2e_support.h"

#include "support/AppHarness.h"
#include "support/TestService.h"

#include <app/ViewColours.h>

#include <core/Constants.h>

using tavrotest::AppHarness;
using tavrotest::UiNode;

namespace
{
const juce::String windowName = "Tavro Pellar " + juce::String (applicationVersion);
const juce::String licenceViewer = "End User License Agreement";
const juce::String licenceSwitch = "I accept the terms in the License Agreement";
const juce::String licensingViewer = "Licensing Information";

// How far the viewer of that name is scrolled: its content's top above the viewer's.
std::optional<int> scrolledBy (AppHarness& app, const juce::String& viewer)
{
    const auto tree = app.dump();
    if (! tree)
        return std::nullopt;

    const UiNode* view = nullptr;
    for (const auto& n : tree->nodes())
        if (n.showing && n.type == "Tavro::MarkdownViewerComponent" && n.title == viewer)
            view = &n;
    if (view == nullptr)
        return std::nullopt;

    for (const auto& n : tree->nodes())
        if (n.showing && n.type == "Tavro::MarkdownViewerComponent::Content" && view->bounds.intersects (n.bounds))
            return view->bounds.getY() - n.bounds.getY();

    return std::nullopt;
}

// Waits until the window's bounds in the dump satisfy the check.
std::optional<juce::Rectangle<int>> windowBoundsWhen (AppHarness& app, const std::function<bool (juce::Rectangle<int>)>& check)
{
    std::optional<juce::Rectangle<int>> last;
    apptest::dumpUntil (app, [&] (const tavrotest::UiTree& tree)
    {
        const auto* w = tree.find (windowName);
        if (w == nullptr)
            return false;
        last = w->bounds;
        return check (w->bounds);
    }, 30000);
    return last;
}
} // namespace

TEST (WindowEndToEnd, MaximisedEndedStartedAgainAndRestoredReturnsToTheStoredBounds)
{
    tavrotest::TestService service;
    ASSERT_TRUE (service.isValid()) << service.error();

    const juce::Rectangle<int> stored (100, 80, 1200, 700);
    AppHarness app (service);
    ASSERT_TRUE (apptest::signedInHome (app, service, stored.toString()));

    ASSERT_TRUE (app.start()) << app.output();
    ASSERT_TRUE (app.waitFor ("settingsButton", 60000)) << app.lastTree().describe() << app.output();
    ASSERT_TRUE (windowBoundsWhen (app, [&] (auto b) { return b == stored; })) << app.lastTree().describe();

    // The background's glow starts right of the sidebar; the sidebar strip is its own colour.
    {
        const auto* content = app.lastTree().findType ("MainComponent");
        ASSERT_NE (content, nullptr);
        const auto shot = app.screenshot ("normal");
        ASSERT_TRUE (shot.isValid());
        const auto origin = content->bounds.getPosition();
        EXPECT_EQ (tavrotest::countPixels (shot, juce::Rectangle<int> (0, 0, 50, 36) + origin, ViewColours::sidebar, 2,
                                           tavrotest::Alpha::ignored), 50 * 36);
        EXPECT_TRUE (tavrotest::coloursClose (shot.getPixelAt (origin.x + 169, origin.y + 1), ViewColours::glow, 6,
                                              tavrotest::Alpha::ignored))
            << shot.getPixelAt (origin.x + 169, origin.y + 1).toDisplayString (false);
    }

    ASSERT_TRUE (app.activate());
    ASSERT_TRUE (app.click ("maximise"));
    const auto screen = windowBoundsWhen (app, [&] (auto b) { return b.getWidth() > stored.getWidth(); });
    ASSERT_TRUE (screen.has_value() && screen->getWidth() > stored.getWidth()) << app.lastTree().describe();
    ASSERT_TRUE (app.click ("close"));
    ASSERT_EQ (app.wait (60000), 0) << app.output();
    EXPECT_TRUE (juce::JSON::parse (app.settingsFile())["windowPos"].toString().startsWith ("fs " + stored.toString()))
        << app.settingsFile().loadFileAsString();

    // Started again: full screen; restored, it is where it was before, with the whole sidebar on the screen.
    ASSERT_TRUE (app.start()) << app.output();
    ASSERT_TRUE (app.waitFor ("settingsButton", 60000)) << app.lastTree().describe() << app.output();
    ASSERT_TRUE (windowBoundsWhen (app, [&] (auto b) { return b == *screen; })) << app.lastTree().describe();
    ASSERT_TRUE (app.activate());
    ASSERT_TRUE (app.click ("maximise"));
    const auto restored = windowBoundsWhen (app, [&] (auto b) { return b == stored; });
    EXPECT_EQ (restored, std::optional<juce::Rectangle<int>> (stored)) << app.lastTree().describe();

    const auto settingsButton = app.waitFor ("settingsButton");
    ASSERT_TRUE (settingsButton);
    EXPECT_TRUE (screen->contains (settingsButton->bounds)) << settingsButton->bounds.toString();
    app.screenshot ("restored");

    ASSERT_TRUE (app.click ("close"));
    EXPECT_EQ (app.wait (60000), 0) << app.output();
    EXPECT_TRUE (juce::JSON::parse (app.settingsFile())["windowPos"].toString().startsWith (stored.toString()));
}

TEST (WindowEndToEnd, LicencesOpenAtTheirTopAfterTheAgreementWasReadAndReturnClosesThem)
{
    tavrotest::TestService service;
    ASSERT_TRUE (service.isValid()) << service.error();

    // A session from before, but the agreement not yet accepted: it comes first.
    AppHarness app (service);
    ASSERT_TRUE (apptest::signedInHome (app, service));
    {
        Tavro::JsonFile settings;
        settings.setFile (app.settingsFile());
        AppSettings::setEulaVersion (settings, 0);
    }

    ASSERT_TRUE (app.start()) << app.output();
    const auto agreement = app.waitFor (licenceViewer, 60000);
    ASSERT_TRUE (agreement) << app.lastTree().describe() << app.output();
    ASSERT_TRUE (app.activate());

    // Read down with the wheel.
    for (int turn = 0; turn < 30; ++turn)
        ASSERT_TRUE (app.clickAt (agreement->clickPoint(), 5));
    const auto readDown = [&] { const auto s = scrolledBy (app, licenceViewer); return s.has_value() && *s > 200; };
    ASSERT_TRUE (tavrotest::pumpUntil (readDown, 30000)) << app.lastTree().describe();

    ASSERT_TRUE (app.click (licenceSwitch));
    ASSERT_TRUE (app.click ("Proceed"));
    ASSERT_TRUE (app.waitFor ("settingsButton", 60000)) << app.lastTree().describe() << app.output();
    ASSERT_TRUE (app.waitUntilGone (licenceViewer));

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (app.activate());
        ASSERT_TRUE (app.click ("avatar"));
        ASSERT_TRUE (app.waitFor ("Show Licensing Information", 10000)) << app.lastTree().describe();
        ASSERT_TRUE (app.click ("Show Licensing Information"));
        const auto viewer = app.waitFor (licensingViewer);
        ASSERT_TRUE (viewer) << app.lastTree().describe();
        // (While the panel comes in, a dump may catch the viewer before its content is laid out.)
        EXPECT_TRUE (tavrotest::pumpUntil ([&] { return scrolledBy (app, licensingViewer) == std::optional<int> (0); }, 20000))
            << "the first heading shows; scrolled by " << scrolledBy (app, licensingViewer).value_or (-1);
        app.screenshot ("licences-" + juce::String (round));

        // Read down a little, for the next round, then Return.
        for (int turn = 0; turn < 5; ++turn)
            ASSERT_TRUE (app.clickAt (viewer->clickPoint(), 5));
        ASSERT_TRUE (tavrotest::pumpUntil ([&] { const auto s = scrolledBy (app, licensingViewer); return s.has_value() && *s > 0; }, 30000));
        ASSERT_TRUE (app.pressKeys ("Return"));
        const bool closed = app.waitUntilGone (licensingViewer, 30000);
        if (! closed)
            app.screenshot ("return-" + juce::String (round));
        EXPECT_TRUE (closed) << "Return presses OK\n" << app.lastTree().describe();
    }
}
