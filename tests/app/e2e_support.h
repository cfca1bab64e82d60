#pragma once

// What the end-to-end tests of the running application share: a home that starts signed in, the demo's
// seeded home, and waiting for the window's dump to show something.
#include "app_support.h"

#include "support/AppHarness.h"
#include "support/Process.h"
#include "support/TestService.h"

#include <app/AppSettings.h>
#include <app/MainComponent.h>

#include <core/JsonFile.h>
#include <Network/ServerLogin.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace apptest
{
/** The agreement accepted and an earlier session's cookies in the home, so a start goes straight to the
    catalogue; a window position is stored too when given. */
inline ::testing::AssertionResult signedInHome (const tavrotest::AppHarness& app, const tavrotest::TestService& service,
                                                const juce::String& windowPos = {})
{
    if (! app.dataFolder().createDirectory())
        return ::testing::AssertionFailure() << "no data folder";

    Tavro::JsonFile settings;
    settings.setFile (app.settingsFile());
    AppSettings::setEulaVersion (settings, MainComponent::getAgreementVersion());

    if (windowPos.isNotEmpty())
        AppSettings::setWindowPos (settings, windowPos);

    Tavro::ServerLogin earlier (app.dataFolder(), "pellar", service.baseUrl());
    bool done = false;
    earlier.loginWithCredentials (service.email(), service.password(), [&] (Tavro::DownloadManager::DownloadResult) { done = true; });

    if (! pumpUntil ([&] { return done; }) || ! earlier.getErrorText().empty())
        return ::testing::AssertionFailure() << "no sign-in: " << earlier.getErrorText();

    return ::testing::AssertionSuccess();
}

/** The demo's returning user: its installed and outdated products in libraries below the home. Automatic
    updates are off unless kept, or they would repair the outdated products at the start. */
inline ::testing::AssertionResult seedDemoHome (const tavrotest::AppHarness& app, bool keepAutoUpdate = false)
{
    const auto seeder = juce::File (TAVRO_SOURCE_DIR).getChildFile ("tools/content-service/seed-demo-home.js");
    tavrotest::Redirections io;
    io.stderrToNull = true;
    std::vector<std::string> args { "/usr/bin/env", "node", seeder.getFullPathName().toStdString(), "--home",
                                    app.home().getFullPathName().toStdString() };
    if (keepAutoUpdate)
        args.push_back ("--keep-auto-update");
    const auto run = tavrotest::runProcess (args, tavrotest::currentEnvironment(), io);
    if (! run.started || run.status != 0)
        return ::testing::AssertionFailure() << "seeding failed: " << run.output;

    return ::testing::AssertionSuccess();
}

/** Dumps the window again and again until the predicate holds or the time is up. */
inline bool dumpUntil (tavrotest::AppHarness& app, const std::function<bool (const tavrotest::UiTree&)>& predicate,
                       int timeoutMs = 30000)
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
/** The sidebar's button of the family, when it shows. */
inline const tavrotest::UiNode* familyButton (const tavrotest::UiTree& tree, const juce::String& family)
{
    for (const auto& n : tree.nodes())
        if (n.showing && n.type.contains ("SidebarButton") && n.text == family)
            return &n;
    return nullptr;
}

/** Whether the family's page shows. */
inline bool pageShows (const tavrotest::UiTree& t, const juce::String& family)
{
    for (const auto& n : t.nodes())
        if (n.showing && n.id == "page:" + family)
            return true;
    return false;
}

inline const tavrotest::UiNode* cardNode (const tavrotest::UiTree& t, int id)
{
    return t.find ("card:" + juce::String (id));
}

/** The percentage a product card's ring shows; -1 when it shows none. */
inline int ringPercent (const tavrotest::UiTree& t, int id)
{
    const auto* c = cardNode (t, id);
    return c != nullptr && c->description.endsWith ("%") ? c->description.upToFirstOccurrenceOf ("%", false, false).getIntValue() : -1;
}

/** What the sidebar's queue button says ("1 queued, 3.2 MB, 41.0%"); empty when the queue is. */
inline juce::String queueButtonText (const tavrotest::UiTree& t)
{
    const auto* b = t.find ("queueButton");
    return b != nullptr ? b->description : juce::String();
}

/** Whether a page of the catalogue shows. */
inline bool anyPageShows (const tavrotest::UiTree& t)
{
    for (const auto& n : t.nodes())
        if (n.showing && n.id.startsWith ("page:"))
            return true;
    return false;
}

/** The loading screen, while it shows. */
inline const tavrotest::UiNode* loadingScreen (const tavrotest::UiTree& t)
{
    for (const auto& n : t.nodes())
        if (n.showing && n.id == "loadingScreen")
            return &n;
    return nullptr;
}

/** A page of the catalogue shows and the loading screen is gone. */
inline bool catalogueShows (tavrotest::AppHarness& app, int timeoutMs = 60000)
{
    return dumpUntil (app, [] (const tavrotest::UiTree& t) { return anyPageShows (t) && loadingScreen (t) == nullptr; }, timeoutMs);
}

/** A tenant of the demo's fixture. */
inline std::unique_ptr<tavrotest::TestService> demoService()
{
    tavrotest::TestService::Options so;
    so.fixture = "demo";
    return std::make_unique<tavrotest::TestService> (so);
}

/** Whether the keyboard focus is on the first showing component that `isPlace` picks, or inside it. */
inline bool focusInside (const tavrotest::UiTree& t, const std::function<bool (const tavrotest::UiNode&)>& isPlace)
{
    const auto& nodes = t.nodes();

    for (size_t i = 0; i < nodes.size(); ++i)
    {
        if (! nodes[i].showing || ! isPlace (nodes[i]))
            continue;

        for (size_t j = i; j < nodes.size() && (j == i || nodes[j].depth > nodes[i].depth); ++j)
            if (nodes[j].focused)
                return true;

        return false;
    }

    return false;
}

/** Starts the application (signedInHome gives it a session) and opens the family's page; `ready` tells what
    else the page must show. Clicks that went astray are tried again; the window is activated once, as a
    user's first click would. */
inline ::testing::AssertionResult openFamily (tavrotest::AppHarness& app, const juce::String& family,
                                              const std::function<bool (const tavrotest::UiTree&)>& ready = {})
{
    if (! app.start())
        return ::testing::AssertionFailure() << "no start: " << app.output();

    // The sidebar picks the stored family once the catalogue is in: a click before that would be overridden.
    if (! dumpUntil (app, [&] (const tavrotest::UiTree& t) { return familyButton (t, family) != nullptr && anyPageShows (t) && loadingScreen (t) == nullptr; }, 60000))
        return ::testing::AssertionFailure() << "no page\n" << app.lastTree().describe() << app.output();

    if (! app.activate())
        return ::testing::AssertionFailure() << "no activation";

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (const auto* b = app.dump() ? familyButton (app.lastTree(), family) : nullptr)
            app.clickAt (b->clickPoint());

        if (dumpUntil (app, [&] (const tavrotest::UiTree& t) { return pageShows (t, family) && (ready == nullptr || ready (t)); }, 10000))
            return ::testing::AssertionSuccess();
    }

    return ::testing::AssertionFailure() << "page not shown\n" << app.lastTree().describe();
}

/** Opens the user menu from the avatar and picks the entry. A click the window manager let go astray is
    tried again; the window is never activated for it, so a focus the program failed to restore stays
    visible to the steps after. */
inline ::testing::AssertionResult pickUserMenu (tavrotest::AppHarness& app, const juce::String& entry)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        // A menu still open from an attempt whose click on the entry went astray.
        if (app.waitFor (entry, 300))
            app.pressKeys ("Escape");

        if (! app.click ("avatar") || ! app.waitFor (entry, 10000))
            continue;

        if (app.click (entry) && app.waitUntilGone ("Show user manual", 5000))
            return ::testing::AssertionSuccess();
    }

    return ::testing::AssertionFailure() << "no menu entry " << entry << "\n" << app.lastTree().describe();
}

/** Clicks a field and types the text. The field's focus is awaited before the keys and its contents
    checked after them; on a busy machine a click can go astray (the window still busy with a long text),
    and then the step is tried again. */
inline bool fillField (tavrotest::AppHarness& app, const juce::String& field, const juce::String& text)
{
    // A field holding a very long text takes its time to clear on a loaded machine.
    const auto holds = [&] (bool wantText)
    {
        return dumpUntil (app, [&] (const tavrotest::UiTree& tree)
        {
            const auto* n = tree.find (field);
            // A password field tells only its length.
            return n != nullptr && n->focused
                && (! wantText || (n->textLength == text.length() && (n->text == text || n->text.containsOnly (n->text.substring (0, 1)))));
        }, wantText ? 20000 : 5000);
    };

    for (int attempt = 0; attempt < 4; ++attempt)
    {
        if (! app.click (field))
            return false;
        if (holds (false) && app.pressKeys ("ctrl+a BackSpace") && app.typeText (text) && holds (true))
            return true;
    }

    return false;
}

/** Steps the drive picker's box with the key ("Down", "Up") until it shows the drive whose text starts with
    `target`, as a user does: a click opens its menu, Escape closes it and the key moves the box. A click
    or key the window manager let go astray is tried again; every step waits for the window's answer. */
inline bool stepDrivePicker (tavrotest::AppHarness& app, const juce::String& key, const juce::String& target)
{
    const auto menuOpen = [] (const tavrotest::UiTree& t)
    {
        for (const auto& n : t.nodes())
            if (n.showing && n.type.contains ("PopupMenu"))
                return true;
        return false;
    };
    const auto boxShows = [&] (const tavrotest::UiTree& t)
    {
        const auto* n = t.find ("drives");
        return n != nullptr && n->text.startsWith (target);
    };

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (! app.click ("drives"))
            return false;
        if (! dumpUntil (app, menuOpen, 5000))
            continue;
        if (! app.pressKeys ("Escape") || ! dumpUntil (app, [&] (const tavrotest::UiTree& t) { return ! menuOpen (t); }, 10000))
            return false;
        if (app.pressKeys (key) && dumpUntil (app, boxShows, 10000))
            return true;
    }

    return false;
}

/** Clicks the search box and types into it, again when keystrokes went astray. */
inline ::testing::AssertionResult search (tavrotest::AppHarness& app, const juce::String& text)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (! app.click ("search"))
            return ::testing::AssertionFailure() << "no search box";
        if (! app.pressKeys ("ctrl+a BackSpace") || ! app.typeText (text))
            return ::testing::AssertionFailure() << "typing failed";
        if (dumpUntil (app, [&] (const tavrotest::UiTree& t)
            {
                const auto* s = t.find ("search");
                return s != nullptr && s->text == text;
            }, 5000))
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the box does not read " << text << "\n" << app.lastTree().describe();
}

/** The family the end-to-end cases open, and a product of it. */
inline const juce::String flagship = "VINTREL";
constexpr int grandPiano = 240114;

/** An empty folder below the test's home. */
inline juce::File freshFolder (const juce::String& name)
{
    auto f = juce::File (tavrotest::homeFolder()).getChildFile (name);
    f.deleteRecursively();
    f.createDirectory();
    return f;
}

inline const tavrotest::UiNode* nodeWithText (const tavrotest::UiTree& tree, const juce::String& text)
{
    for (const auto& n : tree.nodes())
        if (n.showing && n.text == text)
            return &n;
    return nullptr;
}

inline bool anyTextContains (const tavrotest::UiTree& tree, const juce::String& part)
{
    for (const auto& n : tree.nodes())
        if (n.showing && (n.text.contains (part) || n.title.contains (part)))
            return true;
    return false;
}
} // namespace apptest
