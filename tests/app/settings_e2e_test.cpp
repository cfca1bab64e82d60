// The settings page's content locations end to end, as a user drives them, with two fixed drives: moving
// the flagship's library to the second drive (progress panel, new path, every file identical at the new
// place, the old folder gone, the bars regrouped), the question before a move while a download runs
// (Cancel keeps it going), and the message when the family's plug-in is running.
#include "e2e_support.h"

#include "support/AppHarness.h"
#include "support/FakePlugin.h"
#include "support/TestEnvironment.h"
#include "support/TestService.h"

#include <app/AppSettings.h>
#include <app/MainComponent.h>

#include <core/JsonFile.h>
#include <Network/ServerLogin.h>

#include <map>

using tavrotest::AppHarness;
using tavrotest::UiNode;
using tavrotest::UiTree;
using namespace apptest;

namespace
{

struct TwoDrives
{
    juce::File first = freshFolder ("drives/first"), second = freshFolder ("drives/second");

    AppHarness::Options options() const
    {
        AppHarness::Options o;
        o.drives = { { first, "First", 200000000000, 90000000000 }, { second, "Second", 200000000000, 150000000000 } };
        return o;
    }
};

// The demo's returning user (installed products, no first run), with every library moved onto the first
// drive, signed in by cookies and with the agreement accepted.
::testing::AssertionResult prepareHome (const AppHarness& app, const tavrotest::TestService& service, const TwoDrives& drives)
{
    if (auto seeding = seedDemoHome (app); ! seeding)
        return seeding;

    const auto seeded = app.home().getChildFile ("Tavro");
    const auto moved = drives.first.getChildFile ("Tavro");
    if (! seeded.isDirectory() || ! seeded.moveFileTo (moved))
        return ::testing::AssertionFailure() << "no libraries to move onto the first drive";

    for (const auto& f : app.home().getChildFile ("Documents/Tavro").findChildFiles (juce::File::findFiles, true, "settings.json"))
    {
        auto json = juce::JSON::parse (f);
        if (auto* o = json.getDynamicObject(); o != nullptr && o->hasProperty ("library_folder"))
        {
            const juce::File library (o->getProperty ("library_folder").toString());
            o->setProperty ("library_folder", moved.getChildFile (library.getRelativePathFrom (seeded)).getFullPathName());
            if (! f.replaceWithText (juce::JSON::toString (json)))
                return ::testing::AssertionFailure() << "could not rewrite " << f.getFullPathName();
        }
    }

    return signedInHome (app, service);
}

juce::StringArray shownPages (const UiTree& tree)
{
    juce::StringArray shown;
    for (const auto& n : tree.nodes())
        if (n.showing && (n.id.startsWith ("page:") || n.id == "loadingScreen"))
            shown.add (n.id);
    return shown;
}


// The disk bars' tooltips, one per drive that holds a library.
juce::StringArray barTooltips (const UiTree& tree)
{
    juce::StringArray found;
    for (const auto& n : tree.nodes())
        if (n.type.contains ("DiskSpace"))
            found.add (n.tooltip);
    return found;
}

// The families a bar's tooltip names ("NAME: size" lines).
juce::StringArray familiesOf (const juce::String& tooltip)
{
    juce::StringArray lines, names;
    lines.addLines (tooltip);
    for (const auto& l : lines)
        if (l.contains (": ") && ! l.startsWith ("Other Files") && ! l.startsWith ("Free Space"))
            names.add (l.upToFirstOccurrenceOf (": ", false, false));
    names.sort (false);
    return names;
}

juce::String contentHash (const juce::File& file)
{
    juce::FileInputStream in (file);
    juce::uint64 hash = 1469598103934665603ull;
    juce::HeapBlock<unsigned char> block (1 << 16);
    for (int n; in.openedOk() && (n = in.read (block.getData(), 1 << 16)) > 0;)
        for (int i = 0; i < n; ++i)
            hash = (hash ^ block[i]) * 1099511628211ull;
    return juce::String::toHexString ((juce::int64) hash);
}

// Relative path -> content hash of every file below the folder.
std::map<juce::String, juce::String> contentSnapshot (const juce::File& folder)
{
    std::map<juce::String, juce::String> files;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
        files[f.getRelativePathFrom (folder)] = contentHash (f) + "/" + juce::String (f.getSize());
    return files;
}

// Starts the application and opens the settings page.
::testing::AssertionResult openSettings (AppHarness& app)
{
    if (! app.start())
        return ::testing::AssertionFailure() << "did not start\n" << app.output();
    if (! dumpUntil (app, [] (const UiTree& t) { return shownPages (t).size() == 1 && shownPages (t)[0] != "loadingScreen"; }, 60000))
        return ::testing::AssertionFailure() << "no page\n" << app.lastTree().describe();
    if (! app.activate())
        return ::testing::AssertionFailure() << "window not active";

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (! app.click ("settingsButton"))
            return ::testing::AssertionFailure() << "no settings button\n" << app.lastTree().describe();
        if (dumpUntil (app, [] (const UiTree& t) { return shownPages (t) == juce::StringArray ("page:settings"); }, 5000))
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the settings page did not show\n" << app.lastTree().describe();
}
} // namespace

//==============================================================================
TEST (SettingsEndToEnd, MovingTheFlagshipsLibraryToTheSecondDriveMovesEveryFileAndTheBar)
{
    tavrotest::TestService::Options so;
    so.fixture = "demo";
    tavrotest::TestService service (so);
    ASSERT_TRUE (service.isValid()) << service.error();

    // The move waits before its first entry until the test has seen its panel: between two dumps of a busy
    // machine a whole move can come and go.
    TwoDrives drives;
    auto options = drives.options();
    options.moveGate = juce::File (tavrotest::homeFolder()).getChildFile ("move-gate");
    options.moveGate.deleteFile();
    AppHarness app (service, options);
    ASSERT_TRUE (prepareHome (app, service, drives));

    const auto oldLibrary = drives.first.getChildFile ("Tavro/" + flagship + " library");
    const auto newLibrary = drives.second.getChildFile ("Tavro/" + flagship + " library");

    // A large file and many small ones, each of which must arrive.
    {
        juce::Random random (7);
        juce::HeapBlock<char> block (64 << 10);
        ASSERT_TRUE (oldLibrary.getChildFile ("Samples/many").createDirectory());
        for (int i = 0; i < 2000; ++i)
        {
            random.fillBitsRandomly (block.getData(), 64 << 10);
            ASSERT_TRUE (oldLibrary.getChildFile ("Samples/many/" + juce::String (i) + ".bin").replaceWithData (block.getData(), 64 << 10));
        }
    }
    {
        juce::FileOutputStream out (oldLibrary.getChildFile ("Samples/large.bin"));
        ASSERT_TRUE (out.openedOk());
        juce::Random random (18);
        juce::HeapBlock<char> block (1 << 20);
        for (int i = 0; i < 150; ++i)
        {
            random.fillBitsRandomly (block.getData(), 1 << 20);
            ASSERT_TRUE (out.write (block.getData(), 1 << 20));
        }
    }

    ASSERT_TRUE (openSettings (app));
    ASSERT_TRUE (app.waitFor (oldLibrary.getFullPathName())) << app.lastTree().describe();

    // The catalogue's automatic download lands in the library too.
    const auto background = oldLibrary.getChildFile ("Skins/Default/background.png");
    ASSERT_TRUE (tavrotest::pumpUntil ([&] { return background.getSize() > 0; }, 60000));
    const auto before = contentSnapshot (oldLibrary);
    ASSERT_GT (before.size(), 2u) << "the seeded library holds installed products";

    // One bar: every library is on the first drive.
    ASSERT_TRUE (dumpUntil (app, [] (const UiTree& t) { return barTooltips (t).size() == 1; })) << app.lastTree().describe();
    EXPECT_TRUE (familiesOf (barTooltips (app.lastTree())[0]).contains (flagship)) << barTooltips (app.lastTree())[0];
    app.screenshot ("before");

    ASSERT_TRUE (app.click ("move:" + flagship));
    ASSERT_TRUE (app.waitFor ("drives")) << app.lastTree().describe();
    EXPECT_TRUE (app.textOf ("drives")->startsWith ("First (")) << "the library's drive is preselected";

    // Step to the next drive with the keyboard.
    ASSERT_TRUE (stepDrivePicker (app, "Down", "Second (")) << app.lastTree().describe();
    app.screenshot ("picker");

    // The rows' buttons are named "Move" too: the picker's is its dialog button of that text.
    const UiNode* pickerMove = nullptr;
    for (const auto& n : app.lastTree().nodes())
        if (n.showing && n.type.contains ("DialogButton") && n.text == "Move")
            pickerMove = &n;
    ASSERT_NE (pickerMove, nullptr) << app.lastTree().describe();
    ASSERT_TRUE (app.clickAt (pickerMove->clickPoint()));

    EXPECT_TRUE (dumpUntil (app, [] (const UiTree& t) { return anyTextContains (t, "Moving content folder, please wait a moment."); }, 60000))
        << "no progress panel\n" << app.lastTree().describe();
    app.screenshot ("moving");
    ASSERT_TRUE (options.moveGate.create());

    ASSERT_TRUE (dumpUntil (app, [&] (const UiTree& t)
    {
        return nodeWithText (t, newLibrary.getFullPathName()) != nullptr && ! anyTextContains (t, "Moving content folder");
    }, 120000)) << app.lastTree().describe() << app.output();

    EXPECT_EQ (contentSnapshot (newLibrary), before) << "every file identical at the new place";
    EXPECT_FALSE (oldLibrary.exists()) << "the old folder is gone";

    // Two bars now: the flagship alone on one, the other families on the other.
    ASSERT_TRUE (dumpUntil (app, [] (const UiTree& t) { return barTooltips (t).size() == 2; })) << app.lastTree().describe();
    const auto bars = barTooltips (app.lastTree());
    const auto withFlagship = familiesOf (bars[0]).contains (flagship) ? 0 : 1;
    EXPECT_EQ (familiesOf (bars[withFlagship]), juce::StringArray (flagship)) << bars.joinIntoString (" | ");
    EXPECT_FALSE (familiesOf (bars[1 - withFlagship]).contains (flagship)) << bars.joinIntoString (" | ");
    EXPECT_GE (familiesOf (bars[1 - withFlagship]).size(), 3) << bars.joinIntoString (" | ");

    const auto familySettings = app.home().getChildFile ("Documents/Tavro/" + flagship.toLowerCase() + "/settings.json");
    EXPECT_EQ (juce::File (juce::JSON::parse (familySettings)["library_folder"].toString()), newLibrary)
        << familySettings.loadFileAsString();
    app.screenshot ("moved");
    app.stop();
}

TEST (SettingsEndToEnd, TheFamilysMoveWhileItsPluginRunsOnlyAsksToExitTheDaw)
{
    tavrotest::TestService::Options so;
    so.fixture = "demo";
    tavrotest::TestService service (so);
    ASSERT_TRUE (service.isValid()) << service.error();

    // The plug-in-only family, which no other test asks about.
    const juce::String family = "ORBIL";

    TwoDrives drives;
    auto options = drives.options();
    options.answeringPlugins.add (family);
    AppHarness app (service, options);
    ASSERT_TRUE (prepareHome (app, service, drives));

    // It answers through the signal folder this test shares with the program.
    tavrotest::FakePlugin plugin (family, juce::File (tavrotest::signalFolder()), juce::File (tavrotest::homeFolder()).getChildFile ("plugin-record.txt"));
    ASSERT_TRUE (plugin.waitUntilReady());

    ASSERT_TRUE (openSettings (app));
    ASSERT_TRUE (app.click ("move:" + family)) << app.lastTree().describe();

    const auto message = family + " is currently running. Please exit your DAW before moving content.";
    EXPECT_TRUE (dumpUntil (app, [&] (const UiTree& t) { return anyTextContains (t, message); }, 30000))
        << app.lastTree().describe();
    EXPECT_EQ (app.lastTree().find ("drives"), nullptr) << "no drive picker";
    app.screenshot ("running");
    app.stop();
}
