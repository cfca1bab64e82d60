// What users do twice, end to end on the demo: a catalogue load that fails and then succeeds, signing
// out and in again and again, a product downloaded, uninstalled and downloaded again, "Check for updates"
// three times with automatic updates on, and a family's library moved away and back. Each scenario
// checks the second and later times against the first.
#include "e2e_support.h"

#include "support/AppHarness.h"
#include "support/Process.h"
#include "support/TestEnvironment.h"
#include "support/TestService.h"

#include <app/AppSettings.h>
#include <app/MainComponent.h>

#include <core/JsonFile.h>

#include <map>

using tavrotest::AppHarness;
using tavrotest::UiNode;
using tavrotest::UiTree;
using namespace apptest;

namespace
{

// The sidebar's percentage ("1 queued, 3.2 MB, 41.0%"); -1 when it shows none.
double sidebarPercent (const UiTree& t)
{
    const auto text = queueButtonText (t);
    if (! text.endsWith ("%"))
        return -1.0;
    return text.dropLastCharacters (1).fromLastOccurrenceOf (", ", false, false).getDoubleValue();
}

// The loading screen tells the failure and offers "Try again".
bool failureShows (AppHarness& app, const juce::String& text)
{
    return dumpUntil (app, [&] (const UiTree& t)
    {
        const auto* screen = loadingScreen (t);
        return screen != nullptr && screen->description == text && t.find ("Try again") != nullptr;
    }, 60000);
}

int countRequests (const tavrotest::TestService& service, const juce::String& route)
{
    return service.requests (route).size();
}

// Relative path -> size and a hash of the bytes, for every file below the folder.
std::map<juce::String, juce::String> snapshot (const juce::File& folder)
{
    std::map<juce::String, juce::String> files;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
    {
        juce::MemoryBlock bytes;
        f.loadFileAsData (bytes);
        juce::uint64 hash = 1469598103934665603ull;
        for (size_t i = 0; i < bytes.getSize(); ++i)
            hash = (hash ^ (juce::uint8) bytes[i]) * 1099511628211ull;
        files[f.getRelativePathFrom (folder)] = juce::String (f.getSize()) + "/" + juce::String::toHexString ((juce::int64) hash);
    }
    return files;
}

} // namespace

//==============================================================================
TEST (RepeatEndToEnd, AFailedCatalogueLoadSaysWhyTryAgainLoadsItAndSigningOutAndInTwiceLoadsItEachTime)
{
    auto service = demoService();
    ASSERT_TRUE (service->isValid()) << service->error();

    AppHarness app (*service);
    ASSERT_TRUE (seedDemoHome (app));
    ASSERT_TRUE (signedInHome (app, *service));
    ASSERT_GE (service->addFault (R"({"route":"catalogue","status":500,"json":{"status":"error","message":"Down for maintenance"},"times":1})"), 0);

    // The service's own words, and a way to try again instead of a loading screen for ever.
    ASSERT_TRUE (app.start()) << app.output();
    ASSERT_TRUE (failureShows (app, "Down for maintenance")) << app.lastTree().describe();
    EXPECT_FALSE (anyPageShows (app.lastTree()));
    app.screenshot ("catalogue-failed");
    ASSERT_TRUE (app.activate());
    ASSERT_TRUE (app.click ("Try again"));
    ASSERT_TRUE (catalogueShows (app)) << app.lastTree().describe();
    EXPECT_EQ (countRequests (*service, "catalogue"), 2);

    // A connection that breaks during "Check for updates": the connection text, then the catalogue again.
    ASSERT_GE (service->addFault (R"({"route":"catalogue","reset":true,"times":1})"), 0);
    ASSERT_TRUE (pickUserMenu (app, "Check for updates"));
    ASSERT_TRUE (failureShows (app, "Can not connect to 127.0.0.1.")) << app.lastTree().describe();
    ASSERT_TRUE (app.click ("Try again"));
    ASSERT_TRUE (catalogueShows (app)) << app.lastTree().describe();
    app.screenshot ("catalogue-again");

    // Signing out and in, twice: each sign-in loads the catalogue once and its pages show.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (service->clearLog());
        ASSERT_TRUE (pickUserMenu (app, "Log out"));
        ASSERT_TRUE (app.waitFor ("Login again")) << app.lastTree().describe();
        ASSERT_TRUE (app.click ("Login again"));
        ASSERT_TRUE (app.waitFor ("Sign in to Tavro")) << app.lastTree().describe();
        ASSERT_TRUE (app.activate());
        ASSERT_TRUE (fillField (app, "Email", service->email())) << app.lastTree().describe();
        ASSERT_TRUE (fillField (app, "Password", service->password())) << app.lastTree().describe();
        ASSERT_TRUE (app.click ("Sign in"));
        ASSERT_TRUE (app.waitUntilGone ("Sign in to Tavro", 60000)) << app.lastTree().describe();
        ASSERT_TRUE (catalogueShows (app)) << app.lastTree().describe();
        EXPECT_EQ (countRequests (*service, "logout"), 1);
        EXPECT_EQ (countRequests (*service, "login"), 1);
        EXPECT_EQ (countRequests (*service, "catalogue"), 1);
        EXPECT_EQ (app.lastTree().find ("Try again"), nullptr);
    }

    app.screenshot ("signed-in-again");
    app.stop();
}

TEST (RepeatEndToEnd, DownloadUninstallAndDownloadAgainShowRisingProgressEveryTime)
{
    auto service = demoService();
    ASSERT_TRUE (service->isValid()) << service->error();

    // Slow enough that the figures can be read while the download runs.
    ASSERT_GE (service->addFault (R"({"route":"content","path":"files/240114/","throttle":400000})"), 0);

    AppHarness app (*service);
    ASSERT_TRUE (signedInHome (app, *service));
    ASSERT_TRUE (openFamily (app, flagship));
    ASSERT_TRUE (search (app, "grand piano"));

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);

        // The card offers the download: a click starts it (clicked again only while it still offers it).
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

        // The ring and the sidebar's figures rise while it runs.
        const auto ring = ringPercent (app.lastTree(), grandPiano);
        EXPECT_TRUE (dumpUntil (app, [&] (const UiTree& t) { return ringPercent (t, grandPiano) > ring || cardNode (t, grandPiano)->description.isEmpty(); }))
            << "the ring rises from " << ring;
        EXPECT_TRUE (dumpUntil (app, [] (const UiTree& t) { return sidebarPercent (t) > 0.0 || queueButtonText (t).isEmpty(); }))
            << queueButtonText (app.lastTree());
        EXPECT_FALSE (queueButtonText (app.lastTree()).contains ("0.00 MB, 0.0%")) << queueButtonText (app.lastTree());

        // Done: installed, the queue empty.
        ASSERT_TRUE (dumpUntil (app, [] (const UiTree& t)
        {
            const auto* card = cardNode (t, grandPiano);
            return card != nullptr && card->description.isEmpty() && ! card->text.endsWith (" download") && queueButtonText (t).isEmpty();
        }, 120000)) << app.lastTree().describe();

        if (round == 2)
            break;

        // Uninstalled through the card's menu: the card offers the download again.
        bool uninstalled = false;
        for (int attempt = 0; attempt < 3 && ! uninstalled; ++attempt)
        {
            if (app.waitFor ("Uninstall", 300))
                app.pressKeys ("Escape");
            const auto* card = app.dump() ? cardNode (app.lastTree(), grandPiano) : nullptr;
            if (card == nullptr || ! app.clickAt (card->clickPoint(), 3) || ! app.waitFor ("Uninstall", 5000) || ! app.click ("Uninstall"))
                continue;

            // The question's confirming button is named "Uninstall" too.
            if (dumpUntil (app, [] (const UiTree& t) { return t.find ("Keep") != nullptr; }, 5000))
                for (const auto& n : app.lastTree().nodes())
                    if (n.showing && n.type.contains ("Button") && n.text.trim() == "Uninstall")
                    {
                        app.clickAt (n.clickPoint());
                        break;
                    }

            uninstalled = dumpUntil (app, [] (const UiTree& t)
            {
                const auto* card = cardNode (t, grandPiano);
                return card != nullptr && card->text.endsWith (" download");
            }, 30000);
        }
        ASSERT_TRUE (uninstalled) << app.lastTree().describe();
    }

    app.stop();
}

TEST (RepeatEndToEnd, CheckForUpdatesThreeTimesQueuesNothingForProductsThatAreUpToDate)
{
    auto service = demoService();
    ASSERT_TRUE (service->isValid()) << service->error();

    // The returning user with two outdated products and automatic updates on (the program's default).
    AppHarness app (*service);
    ASSERT_TRUE (seedDemoHome (app, true));
    ASSERT_TRUE (signedInHome (app, *service));
    ASSERT_TRUE (app.start()) << app.output();
    ASSERT_TRUE (catalogueShows (app)) << app.lastTree().describe();

    const auto sweeps = [&]
    {
        const auto log = app.latestLogFile().loadFileAsString();
        int n = 0;
        for (int at = log.indexOf ("Auto updating"); at >= 0; at = log.indexOf (at + 1, "Auto updating"))
            ++n;
        return n;
    };

    // The seeded states are remembered, so the start's own sweep updates the outdated products at once;
    // wait until that batch has ended.
    ASSERT_TRUE (dumpUntil (app, [&] (const UiTree&) { return sweeps() > 0; }, 120000)) << app.output();
    ASSERT_TRUE (dumpUntil (app, [&] (const UiTree&) { return countRequests (*service, "content") > 0; }, 60000));
    ASSERT_TRUE (dumpUntil (app, [] (const UiTree& t) { return queueButtonText (t).isEmpty(); }, 180000))
        << queueButtonText (app.lastTree());

    // The plug-in's installer and the check after it run once its download has left the queue; a check
    // for updates before they end would rightly find it outdated still. Wait until nothing shown offers
    // an update, nothing is busy and no sweep is still to come.
    const auto settled = [] (const UiTree& t)
    {
        bool sawCard = false;
        for (const auto& n : t.nodes())
        {
            if (n.type == "GUI_ProductCard")
            {
                sawCard = true;
                if (n.text.endsWith (" update") || n.description.isNotEmpty())
                    return false;
            }
            if (n.type == "GUI_DownloadButton" && n.text == "Update")
                return false;
        }
        return sawCard && queueButtonText (t).isEmpty() && t.productsSettled();
    };
    ASSERT_TRUE (dumpUntil (app, settled, 180000)) << app.lastTree().describe();

    // Then three checks in a row: each loads the catalogue again and queues nothing.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (service->clearLog());
        const auto sweepsBefore = sweeps();
        ASSERT_TRUE (pickUserMenu (app, "Check for updates"));
        ASSERT_TRUE (dumpUntil (app, [&] (const UiTree&) { return countRequests (*service, "catalogue") == 1; }, 30000));
        ASSERT_TRUE (catalogueShows (app)) << app.lastTree().describe();

        // Watched until product management would start nothing more by itself (a sweep comes back while
        // an installer or a details request is still under way): nothing is queued, nothing fetched.
        juce::String queued;
        ASSERT_TRUE (dumpUntil (app, [&] (const UiTree& t)
        {
            if (queued.isEmpty())
                queued = queueButtonText (t);
            return t.productsSettled();
        }, 180000)) << app.lastTree().describe();
        EXPECT_TRUE (queued.isEmpty()) << queued;
        EXPECT_EQ (countRequests (*service, "content"), 0);
        EXPECT_EQ (sweeps(), sweepsBefore) << "nothing left to update";
    }

    app.stop();
}

TEST (RepeatEndToEnd, AFamilysLibraryMovedAwayAndBackKeepsEveryFile)
{
    auto service = demoService();
    ASSERT_TRUE (service->isValid()) << service->error();

    const auto first = freshFolder ("drives/first"), second = freshFolder ("drives/second");
    AppHarness::Options options;
    options.drives = { { first, "First", 200000000000, 90000000000 }, { second, "Second", 200000000000, 150000000000 } };
    AppHarness app (*service, options);
    ASSERT_TRUE (seedDemoHome (app));

    // Every seeded library onto the first drive.
    const auto seeded = app.home().getChildFile ("Tavro");
    const auto moved = first.getChildFile ("Tavro");
    ASSERT_TRUE (seeded.isDirectory() && seeded.moveFileTo (moved));
    for (const auto& f : app.home().getChildFile ("Documents/Tavro").findChildFiles (juce::File::findFiles, true, "settings.json"))
    {
        auto json = juce::JSON::parse (f);
        if (auto* o = json.getDynamicObject(); o != nullptr && o->hasProperty ("library_folder"))
        {
            const juce::File library (o->getProperty ("library_folder").toString());
            o->setProperty ("library_folder", moved.getChildFile (library.getRelativePathFrom (seeded)).getFullPathName());
            ASSERT_TRUE (f.replaceWithText (juce::JSON::toString (json)));
        }
    }
    ASSERT_TRUE (signedInHome (app, *service));

    const juce::File libraries[] = { first.getChildFile ("Tavro/" + flagship + " library"), second.getChildFile ("Tavro/" + flagship + " library") };
    const auto before = snapshot (libraries[0]);
    ASSERT_GT (before.size(), 2u);

    ASSERT_TRUE (app.start()) << app.output();
    ASSERT_TRUE (catalogueShows (app)) << app.lastTree().describe();
    ASSERT_TRUE (app.activate());
    bool onSettings = false;
    for (int attempt = 0; attempt < 3 && ! onSettings; ++attempt)
        onSettings = app.click ("settingsButton") && dumpUntil (app, [] (const UiTree& t) { return pageShows (t, "settings"); }, 5000);
    ASSERT_TRUE (onSettings) << app.lastTree().describe();

    // Away to the second drive, then back to the first: each time every file arrives and the old folder goes.
    for (int step = 0; step < 2; ++step)
    {
        SCOPED_TRACE (step);
        const auto& from = libraries[step];
        const auto& to = libraries[1 - step];
        const auto target = step == 0 ? juce::String ("Second (") : juce::String ("First (");
        ASSERT_TRUE (app.waitFor (from.getFullPathName())) << app.lastTree().describe();

        // The picker follows the click within a second. A click placed from a dump taken just before the
        // page was laid out anew (the last move's notices rebuild its drive rows) can miss the button on a
        // loaded machine: once nothing came of it, the button is found again and clicked.
        bool pickerShows = false;
        for (int attempt = 0; attempt < 3 && ! pickerShows; ++attempt)
            pickerShows = app.click ("move:" + flagship) && app.waitFor ("drives", 20000).has_value();
        ASSERT_TRUE (pickerShows) << app.lastTree().describe();

        ASSERT_TRUE (stepDrivePicker (app, step == 0 ? "Down" : "Up", target)) << app.lastTree().describe();

        // The rows' buttons are named "Move" too: the picker's is its dialog button of that text. Clicked
        // again when the click went astray (the picker still shows).
        bool picked = false;
        for (int attempt = 0; attempt < 3 && ! picked; ++attempt)
        {
            const UiNode* pickerMove = nullptr;
            if (app.dump())
                for (const auto& n : app.lastTree().nodes())
                    if (n.showing && n.type.contains ("DialogButton") && n.text == "Move")
                        pickerMove = &n;
            if (pickerMove == nullptr)
                break;
            ASSERT_TRUE (app.clickAt (pickerMove->clickPoint().translated (attempt % 2, 0)));
            picked = app.waitUntilGone ("drives", 5000);
        }
        ASSERT_TRUE (picked) << app.lastTree().describe();

        ASSERT_TRUE (dumpUntil (app, [&] (const UiTree& t)
        {
            return nodeWithText (t, to.getFullPathName()) != nullptr && ! anyTextContains (t, "Moving content folder");
        }, 120000)) << app.lastTree().describe() << app.output();

        // The skin that the catalogue's automatic download wrote after the first look moves along too.
        auto arrived = snapshot (to);
        arrived.erase ("Skins/Default/background.png");
        EXPECT_EQ (arrived, before) << "every file identical at the new place";
        EXPECT_FALSE (from.exists()) << "the old folder is gone";
        const auto familySettings = app.home().getChildFile ("Documents/Tavro/" + flagship.toLowerCase() + "/settings.json");
        EXPECT_EQ (juce::File (juce::JSON::parse (familySettings)["library_folder"].toString()), to) << familySettings.loadFileAsString();
    }

    app.screenshot ("moved-back");
    app.stop();
}
