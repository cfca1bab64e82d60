// Texts from the service in the running application: a sign-in refusal and a product name that hold
// terminal escapes, a bell, C1 controls, a line separator and direction controls reach the window, the
// log file, standard error and the support file escaped, never as they came.
#include "e2e_support.h"

#include "support/AppHarness.h"
#include "support/RawControls.h"
#include "support/TestService.h"

#include <app/AppSettings.h>
#include <app/MainComponent.h>

#include <core/JsonFile.h>

using tavrotest::AppHarness;
using tavrotest::UiTree;

namespace
{
const juce::String supportFileName = "Tavro Pellar Support Info.txt";
const juce::String logWindowName = "Tavro Pellar logging window";

// ESC [31m, BEL, NEL and CSI (C1), a line separator, a right-to-left override and a left-to-right isolate.
const auto hostile = juce::String::fromUTF8 ("\x1B[31m\a\xC2\x85\xC2\x9B" "2J\xE2\x80\xA8\xE2\x80\xAE\xE2\x81\xA6");
const juce::String hostileShown = "\\x1B[31m\\x07\\u0085\\u009B2J\\u2028\\u202E\\u2066";

// The default fixture with the hostile text in an expansion's name.
juce::var fixtureWithHostileName()
{
    auto fixture = juce::JSON::parse (juce::File (TAVRO_SOURCE_DIR).getChildFile ("tools/content-service/fixtures/default.json"));

    for (const auto& family : *fixture["families"].getArray())
        for (const auto& product : *family["products"].getArray())
            if ((int) product["id"] == 240100)
                product.getDynamicObject()->setProperty ("displayName", "Factory" + hostile);

    return fixture;
}

// The first text of the dump that holds a raw control, with where it is; empty when none does.
juce::String rawControlInDump (const UiTree& tree)
{
    for (const auto& n : tree.nodes())
        for (const auto* text : { &n.text, &n.title, &n.tooltip, &n.description, &n.name })
            if (const auto found = tavrotest::firstRawControl (*text, true); found.isNotEmpty())
                return found + " at " + n.path;

    return {};
}

bool dumpHoldsText (const UiTree& tree, const juce::String& text)
{
    for (const auto& n : tree.nodes())
        if (n.showing && (n.text.contains (text) || n.title.contains (text)))
            return true;

    return false;
}

// Clicks the button and waits for the support file it writes (any earlier one removed first).
::testing::AssertionResult saveSupportFile (AppHarness& app, const juce::String& button)
{
    const auto file = app.desktopFolder().getChildFile (supportFileName);
    file.deleteFile();

    if (! app.click (button))
        return ::testing::AssertionFailure() << "no button " << button << "\n" << app.lastTree().describe();

    if (! tavrotest::pumpUntil ([&] { return file.getSize() > 0; }, 30000))
        return ::testing::AssertionFailure() << "no support file " << file.getFullPathName();

    return ::testing::AssertionSuccess();
}
} // namespace

TEST (ServiceTextsEndToEnd, ARefusalAndAProductNameReachWindowLogAndSupportFileEscaped)
{
    tavrotest::TestService::Options so;
    so.inlineFixture = fixtureWithHostileName();
    tavrotest::TestService service (so);
    ASSERT_TRUE (service.isValid()) << service.error();

    AppHarness app (service);
    {
        ASSERT_TRUE (app.dataFolder().createDirectory());
        Tavro::JsonFile settings (app.settingsFile());
        AppSettings::setEulaVersion (settings, MainComponent::getAgreementVersion());
        AppSettings::setSelectedFamily (settings, "VINTREL");
        settings.save();
    }
    ASSERT_TRUE (app.desktopFolder().createDirectory());

    auto* refusal = new juce::DynamicObject();
    refusal->setProperty ("status", "error");
    refusal->setProperty ("message", "Refused" + hostile);
    auto* rule = new juce::DynamicObject();
    rule->setProperty ("route", "login");
    rule->setProperty ("times", 1);
    rule->setProperty ("json", juce::var (refusal));
    ASSERT_GE (service.addFault (juce::var (rule)), 0);

    ASSERT_TRUE (app.start()) << app.output();
    ASSERT_TRUE (app.waitFor ("Sign in to Tavro", 60000)) << app.lastTree().describe() << app.output();
    ASSERT_TRUE (app.activate());

    // The refusal's words in the panel's error text.
    const auto signIn = [&]
    {
        return apptest::fillField (app, "Email", service.email()) && apptest::fillField (app, "Password", service.password())
               && app.click ("Sign in");
    };
    ASSERT_TRUE (signIn()) << app.lastTree().describe();
    EXPECT_TRUE (apptest::dumpUntil (app, [] (const UiTree& t) { return dumpHoldsText (t, "Refused" + hostileShown); }, 60000))
        << app.lastTree().describe();
    app.screenshot ("refusal");
    EXPECT_EQ (rawControlInDump (app.lastTree()), juce::String());
    ASSERT_TRUE (saveSupportFile (app, "Save log file to Desktop"));

    // Signed in: the product's name on its card and in the log.
    ASSERT_TRUE (signIn()) << app.lastTree().describe();
    EXPECT_TRUE (apptest::dumpUntil (app, [] (const UiTree& t) { return dumpHoldsText (t, "Factory" + hostileShown); }, 60000))
        << app.lastTree().describe() << app.output();
    ASSERT_TRUE (app.waitForLogLine ("Factory" + hostileShown, 60000)) << app.latestLogFile().loadFileAsString();
    app.screenshot ("catalogue");
    EXPECT_EQ (rawControlInDump (app.lastTree()), juce::String());

    // The log window shows the same lines; its "Save to Desktop" writes them into the support file.
    ASSERT_TRUE (app.activate());
    ASSERT_TRUE (apptest::pickUserMenu (app, "Show log window"));
    ASSERT_TRUE (app.waitFor (logWindowName)) << app.lastTree().describe();
    EXPECT_EQ (rawControlInDump (app.lastTree()), juce::String());
    ASSERT_TRUE (saveSupportFile (app, "Save to Desktop"));

    const auto supportText = app.desktopFolder().getChildFile (supportFileName).loadFileAsString();
    EXPECT_TRUE (supportText.contains ("Factory" + hostileShown)) << supportText.substring (0, 4000);
    EXPECT_EQ (tavrotest::firstRawControl (supportText, true), juce::String());
    EXPECT_EQ (tavrotest::firstRawControl (app.latestLogFile().loadFileAsString(), true), juce::String());

    // What went to standard error, once the program has ended.
    app.stop();
    EXPECT_EQ (tavrotest::firstRawControl (app.output(), true), juce::String());
}
