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

} // namespace apptest
