// The main window end to end, as a user drives it: the real application under the harness in a private
// home against an emulator tenant, found by name in the component dump, clicked and typed into with
// xdotool. First start with the licence agreement, the sign-in panel and its failures, the support file,
// the catalogue load, a restart from cookies, the user menu, a slow version history, signing out and in,
// and a documents folder that cannot be written.
#include "app_support.h"
#include "e2e_support.h"

#include "support/AppHarness.h"
#include "support/TestService.h"

#include <app/AppSettings.h>
#include <app/MainComponent.h>

#include <core/Constants.h>
#include <core/JsonFile.h>

#include <sys/stat.h>

using apptest::fillField;
using tavrotest::AppHarness;
using tavrotest::UiNode;

namespace
{
const juce::String windowName = "Tavro Pellar " + juce::String (applicationVersion);

// Component names as the application gives them.
const juce::String licenceViewer = "End User License Agreement";
const juce::String licenceSwitch = "I accept the terms in the License Agreement";
const juce::String signInPanel = "Sign in to Tavro";
const juce::String emailField = "Email";
const juce::String passwordField = "Password";
const juce::String submitButton = "Sign in";
const juce::String saveLogButton = "Save log file to Desktop";
const juce::String logWindowName = "Tavro Pellar logging window";
const juce::String supportFileName = "Tavro Pellar Support Info.txt";

// The family the settings name as last shown: the second of the default fixture, so the page that shows
// is not merely the first one.
const juce::String storedFamily = "TORVANE";

void writeSettings (const AppHarness& app, bool agreementAccepted)
{
    app.dataFolder().createDirectory();
    Tavro::JsonFile settings (app.settingsFile());
    AppSettings::setSelectedFamily (settings, storedFamily);
    if (agreementAccepted)
        AppSettings::setEulaVersion (settings, MainComponent::getAgreementVersion());
    settings.save();
}

int storedAgreementVersion (const AppHarness& app)
{
    Tavro::JsonFile settings (app.settingsFile());
    return AppSettings::getEulaVersion (settings);
}

bool contains (const juce::Rectangle<int>& outer, const UiNode& inner)
{
    return outer.contains (inner.bounds);
}

// Types into the sign-in panel and submits, as a user does.
::testing::AssertionResult signIn (AppHarness& app, const juce::String& email, const juce::String& password)
{
    if (! app.waitFor (signInPanel))
        return ::testing::AssertionFailure() << "no sign-in panel\n" << app.lastTree().describe();
    if (! app.activate())
        return ::testing::AssertionFailure() << "window not active";
    if (email.isNotEmpty() && ! fillField (app, emailField, email))
        return ::testing::AssertionFailure() << "could not type the e-mail\n" << app.lastTree().describe();
    if (! fillField (app, passwordField, password))
        return ::testing::AssertionFailure() << "could not type the password\n" << app.lastTree().describe();
    if (! app.click (submitButton))
        return ::testing::AssertionFailure() << "no submit button\n" << app.lastTree().describe();
    return ::testing::AssertionSuccess();
}

// The page of the stored family shows, in the page area right of the sidebar, with no panel over it.
::testing::AssertionResult familyPageShows (AppHarness& app)
{
    const auto page = app.waitFor (storedFamily, 60000);
    if (! page)
        return ::testing::AssertionFailure() << "no page \"" << storedFamily << "\"\n" << app.lastTree().describe();

    const auto* window = app.lastTree().find (windowName);
    if (window == nullptr || ! window->bounds.contains (page->bounds))
        return ::testing::AssertionFailure() << "page outside the window\n" << app.lastTree().describe();
    if (app.lastTree().find (signInPanel) != nullptr)
        return ::testing::AssertionFailure() << "the sign-in panel still shows\n" << app.lastTree().describe();
    return ::testing::AssertionSuccess();
}

// Opens the user menu from the avatar and waits for one of its entries.
std::optional<UiNode> openUserMenu (AppHarness& app, const juce::String& entry)
{
    if (! app.click ("avatar"))
        return std::nullopt;
    return app.waitFor (entry, 10000);
}

// Dumps until a showing component's accessible title holds the text (dialogs tell their message there).
std::optional<UiNode> waitForTitle (AppHarness& app, const juce::String& text, int timeoutMs = 30000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    do
    {
        if (const auto tree = app.dump())
            for (const auto& n : tree->nodes())
                if (n.showing && n.title.contains (text))
                    return n;
    } while (juce::Time::getMillisecondCounter() < end && app.isRunning());
    return std::nullopt;
}

// Whether the X server has the log window mapped, whatever the program thinks of it.
bool logWindowMapped()
{
    return tavrotest::xdotool ({ "search", "--onlyvisible", "--name", logWindowName.toStdString() });
}

// Whether the window manager has the log window as its active window, the one that gets the keys.
bool logWindowActive()
{
    tavrotest::Redirections io;
    io.stdinFromNull = true;
    io.stderrToNull = true;
    const auto active = tavrotest::runProcess ({ "/usr/bin/xdotool", "getactivewindow", "getwindowname" },
                                               tavrotest::currentEnvironment(), io);
    return active.started && active.status == 0 && juce::String (active.output).trim() == logWindowName;
}

juce::String entriesText (const juce::Array<juce::var>& entries)
{
    juce::String s;
    for (const auto& e : entries)
        s << e["method"].toString() << " " << e["path"].toString() << "\n";
    return s;
}
} // namespace

TEST (MainEndToEnd, DecliningTheLicenceEndsTheProgramBeforeAnySignIn)
{
    tavrotest::TestService service;
    ASSERT_TRUE (service.isValid()) << service.error();

    AppHarness app (service);
    ASSERT_TRUE (app.start()) << app.output();

    // First start: the agreement comes up with its switch off and nothing has been sent to sign in.
    ASSERT_TRUE (app.waitFor (licenceViewer, 60000)) << app.lastTree().describe() << app.output();
    const auto toggle = app.waitFor (licenceSwitch);
    ASSERT_TRUE (toggle) << app.lastTree().describe();
    EXPECT_EQ (toggle->toggle, std::optional<bool> (false));
    EXPECT_EQ (app.lastTree().find (signInPanel), nullptr);
    app.screenshot ("licence");

    ASSERT_TRUE (app.click ("Decline"));
    EXPECT_EQ (app.wait (60000), 0) << app.output();

    EXPECT_TRUE (service.requests ("login").isEmpty()) << entriesText (service.requests ("login"));
    EXPECT_TRUE (service.requests ("catalogue").isEmpty());
    EXPECT_NE (storedAgreementVersion (app), MainComponent::getAgreementVersion()) << "nothing was accepted";
}

TEST (MainEndToEnd, FirstStartWrongPasswordSupportFileSignInAndRestartFromCookies)
{
    tavrotest::TestService service;
    ASSERT_TRUE (service.isValid()) << service.error();

    AppHarness app (service);
    writeSettings (app, false);
    ASSERT_TRUE (app.desktopFolder().createDirectory());
    ASSERT_TRUE (app.start()) << app.output();

    // "Proceed" with the switch off only says that the agreement must be accepted, and asks again.
    ASSERT_TRUE (app.waitFor (licenceViewer, 60000)) << app.lastTree().describe() << app.output();
    ASSERT_TRUE (app.activate());
    ASSERT_TRUE (app.click ("Proceed"));
    ASSERT_TRUE (waitForTitle (app, "You must accept the EULA to continue")) << app.lastTree().describe();
    ASSERT_TRUE (app.click ("OK"));
    ASSERT_TRUE (app.waitFor (licenceViewer)) << app.lastTree().describe();
    EXPECT_TRUE (service.requests ("login").isEmpty());

    // Accepted: the agreement's version is stored and the sign-in panel shows (no cookies yet, so no
    // request either).
    // A busy window takes the click a while after the dump request that follows it.
    ASSERT_TRUE (app.click (licenceSwitch));
    EXPECT_TRUE (apptest::dumpUntil (app, [&] (const tavrotest::UiTree& t)
    {
        const auto* toggle = t.find (licenceSwitch);
        return toggle != nullptr && toggle->toggle == std::optional<bool> (true);
    })) << app.lastTree().describe();
    ASSERT_TRUE (app.click ("Proceed"));
    ASSERT_TRUE (app.waitFor (signInPanel, 60000)) << app.lastTree().describe() << app.output();
    app.screenshot ("signin");
    EXPECT_EQ (storedAgreementVersion (app), MainComponent::getAgreementVersion());
    EXPECT_TRUE (service.requests ("catalogue").isEmpty());

    // A wrong password: the service's message shows in the panel, which stays inside the window, and
    // the password field is empty again.
    const juce::String wrongPassword = "wrong-Pa55word";
    ASSERT_TRUE (signIn (app, service.email(), wrongPassword));
    const auto message = app.waitFor ("Invalid e-mail address or password.", 60000);
    ASSERT_TRUE (message) << app.lastTree().describe() << app.output();
    {
        const auto& tree = app.lastTree();
        const auto* window = tree.find (windowName);
        ASSERT_NE (window, nullptr) << tree.describe();
        for (const auto& name : { signInPanel, submitButton, saveLogButton })
        {
            const auto* n = tree.find (name);
            ASSERT_NE (n, nullptr) << name << "\n" << tree.describe();
            EXPECT_TRUE (contains (window->bounds, *n)) << name << " " << n->bounds.toString() << " in " << window->bounds.toString();
        }
        EXPECT_TRUE (contains (window->bounds, *message));
        const auto* password = tree.find (passwordField);
        ASSERT_NE (password, nullptr);
        EXPECT_EQ (password->textLength, 0);
        EXPECT_TRUE (tree.find (signInPanel)->enabled);
    }
    ASSERT_EQ (service.requests ("login").size(), 1) << entriesText (service.requests ("login"));
    EXPECT_TRUE (service.requests ("catalogue").isEmpty());
    const auto shot = app.screenshot ("wrong-password");

    // The panel grew for its message: the shadow under it fades evenly, with no edge left where the
    // smaller panel's shadow ended.
    if (const auto* panel = app.lastTree().find (signInPanel); panel != nullptr && shot.isValid())
    {
        const auto x = panel->bounds.getCentreX();
        int steepest = 0, at = -1;
        for (int y = panel->bounds.getBottom() + 4; y < panel->bounds.getBottom() + 60 && y + 1 < shot.getHeight(); ++y)
        {
            const auto step = std::abs ((int) shot.getPixelAt (x, y + 1).getGreen() - (int) shot.getPixelAt (x, y).getGreen());
            if (step > steepest)
            {
                steepest = step;
                at = y;
            }
        }
        EXPECT_LE (steepest, 2) << "an edge in the shadow at y " << at << " under the panel " << panel->bounds.toString();
    }

    // The support file on the desktop: the log of this run, without the password or any cookie.
    const auto supportFile = app.desktopFolder().getChildFile (supportFileName);
    ASSERT_TRUE (app.click (saveLogButton));
    ASSERT_TRUE (tavrotest::pumpUntil ([&] { return supportFile.getSize() > 0; }, 30000)) << supportFile.getFullPathName();
    {
        const auto text = supportFile.loadFileAsString();
        EXPECT_TRUE (text.contains ("Checking for updates of Tavro Pellar")) << text.substring (0, 2000);
        EXPECT_FALSE (text.contains (wrongPassword));
        EXPECT_FALSE (text.contains (service.password()));
        EXPECT_FALSE (text.containsIgnoreCase ("tavro_session="));
        EXPECT_FALSE (text.containsIgnoreCase ("tavro_login="));
    }

    // The demo account: one sign-in, one catalogue request, the stored family's page, the start-up
    // time in the log.
    ASSERT_TRUE (service.clearLog());
    ASSERT_TRUE (signIn (app, {}, service.password()));
    ASSERT_TRUE (app.waitUntilGone (signInPanel, 60000)) << app.lastTree().describe() << app.output();
    ASSERT_TRUE (familyPageShows (app));
    EXPECT_TRUE (app.waitForLogLine ("Start up time: "));
    EXPECT_EQ (service.requests ("login").size(), 1) << entriesText (service.requests());
    EXPECT_EQ (service.requests ("catalogue").size(), 1) << entriesText (service.requests());
    app.screenshot ("signed-in");

    const auto before = app.waitFor (windowName);
    ASSERT_TRUE (before);
    ASSERT_TRUE (app.click ("close"));
    EXPECT_EQ (app.wait (60000), 0) << app.output();

    // The next start signs in from the stored cookies, without the panel, and shows the same family in
    // the same place.
    ASSERT_TRUE (service.clearLog());
    ASSERT_TRUE (app.start()) << app.output();
    ASSERT_TRUE (familyPageShows (app)) << app.output();
    const auto after = app.waitFor (windowName);
    ASSERT_TRUE (after);
    EXPECT_EQ (after->bounds, before->bounds);
    EXPECT_EQ (app.lastTree().find (licenceViewer), nullptr);

    const auto logins = service.requests ("login");
    ASSERT_EQ (logins.size(), 1) << entriesText (service.requests());
    EXPECT_TRUE (juce::JSON::toString (logins[0]["headers"]).contains ("tavro_login=")) << juce::JSON::toString (logins[0]);
    EXPECT_FALSE (logins[0]["body"].toString().contains (service.password()));
    EXPECT_EQ (service.requests ("catalogue").size(), 1) << entriesText (service.requests());

    ASSERT_TRUE (app.click ("close"));
    EXPECT_EQ (app.wait (60000), 0) << app.output();
}

TEST (MainEndToEnd, UserMenuLogWindowSlowVersionHistoryAndSigningOutAndIn)
{
    tavrotest::TestService service;
    ASSERT_TRUE (service.isValid()) << service.error();

    AppHarness app (service);
    writeSettings (app, true);
    ASSERT_TRUE (app.start()) << app.output();

    // The agreement was accepted before: straight to the sign-in panel.
    ASSERT_TRUE (signIn (app, service.email(), service.password()));
    ASSERT_TRUE (familyPageShows (app)) << app.output();
    ASSERT_TRUE (app.activate());

    // The log window from the user menu; the menu ticks its entry while the window shows. Until then
    // it is nowhere on the screen either.
    EXPECT_FALSE (logWindowMapped());
    auto entry = openUserMenu (app, "Show log window");
    ASSERT_TRUE (entry) << app.lastTree().describe();
    EXPECT_FALSE (entry->toggle.value_or (false)) << "an unticked entry";
    app.screenshot ("usermenu");
    ASSERT_TRUE (app.click ("Show log window"));
    const auto logWindow = app.waitFor (logWindowName);
    ASSERT_TRUE (logWindow) << app.lastTree().describe();
    EXPECT_EQ (logWindow->depth, 0);
    EXPECT_TRUE (tavrotest::pumpUntil (logWindowMapped, 10000));

    ASSERT_TRUE (app.activate());
    entry = openUserMenu (app, "Show log window");
    ASSERT_TRUE (entry) << app.lastTree().describe();
    EXPECT_EQ (entry->toggle, std::optional<bool> (true));
    ASSERT_TRUE (app.click ("Show log window"));
    ASSERT_TRUE (app.waitUntilGone (logWindowName)) << app.lastTree().describe();
    EXPECT_TRUE (tavrotest::pumpUntil ([] { return ! logWindowMapped(); }, 10000));

    // A version history whose answer is late: a busy panel shows at once and the window goes on
    // answering and painting while the request is out.
    ASSERT_GE (service.addFault (R"({"route":"version","delayMs":6000,"times":1})"), 0);
    ASSERT_TRUE (app.activate());
    const auto quiet = app.screenshot ("before-history");
    ASSERT_TRUE (openUserMenu (app, "Show version history")) << app.lastTree().describe();
    ASSERT_TRUE (app.click ("Show version history"));
    const auto busy = app.waitFor ("Version History", 5000);
    ASSERT_TRUE (busy) << app.lastTree().describe();
    {
        // The panel shows before the request is sent; on a fast machine it can show before the
        // service has seen the request.
        EXPECT_TRUE (tavrotest::pumpUntil ([&] { return service.requests ("version").size() > 0; }, 10000));
        const auto versions = service.requests ("version");
        ASSERT_EQ (versions.size(), 1) << entriesText (service.requests());
        EXPECT_FALSE ((bool) versions[0]["completed"]) << "the fault holds the answer back";
    }
    ASSERT_TRUE (quiet.isValid());
    {
        // The busy panel is painted over the page while the answer is held back: the screen comes to
        // differ where it stands (a busy machine paints a while after the tree has it).
        const auto b = busy->visibleBounds;
        int changed = 0;
        const auto painted = [&]
        {
            const auto shot = app.screenshot ("history-waiting");
            changed = 0;
            for (int y = b.getY(); shot.isValid() && y < b.getBottom(); y += 4)
                for (int x = b.getX(); x < b.getRight(); x += 4)
                    if (shot.getPixelAt (x, y) != quiet.getPixelAt (x, y))
                        ++changed;
            return changed > 100 || (bool) service.requests ("version")[0]["completed"];
        };
        EXPECT_TRUE (tavrotest::pumpUntil (painted, 30000));
        EXPECT_GT (changed, 100) << b.toString();
    }
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (app.dump (5000)) << "the message thread stopped answering";
        const auto versions = service.requests ("version");
        ASSERT_EQ (versions.size(), 1);
        if ((bool) versions[0]["completed"])
            break;
        EXPECT_NE (app.lastTree().find ("Version History"), nullptr);
    }

    // The answer arrives: the history in its own dialog, closed with "OK".
    const auto history = app.waitFor ("OK", 60000);
    ASSERT_TRUE (history) << app.lastTree().describe();
    ASSERT_TRUE (app.waitFor ("Version History"));
    app.screenshot ("history");
    ASSERT_TRUE (app.click ("OK"));
    ASSERT_TRUE (app.waitUntilGone ("Version History")) << app.lastTree().describe();

    // Signing out and in again: the panel keeps the e-mail, one sign-in, one catalogue request.
    ASSERT_TRUE (app.activate());
    ASSERT_TRUE (openUserMenu (app, "Log out")) << app.lastTree().describe();
    ASSERT_TRUE (app.click ("Log out"));
    ASSERT_TRUE (waitForTitle (app, "Logout successful.")) << app.lastTree().describe();
    EXPECT_EQ (service.requests ("logout").size(), 1) << entriesText (service.requests());
    ASSERT_TRUE (app.click ("Login again"));
    ASSERT_TRUE (app.waitFor (signInPanel)) << app.lastTree().describe();
    EXPECT_EQ (app.textOf (emailField), std::optional<juce::String> (service.email()));

    // A 100,000-character e-mail address pasted from the clipboard: this process owns the selection
    // and answers the program's request while it pumps its own message loop. The program takes it
    // whole, checks it without trouble and sends it; the service refuses it and the panel stays.
    {
        const auto longEmail = juce::String::repeatedString ("a", 100000 - 12) + "@example.com";
        juce::SystemClipboard::copyTextToClipboard (longEmail);
        ASSERT_TRUE (app.activate());
        ASSERT_TRUE (app.click (emailField));
        ASSERT_TRUE (app.pressKeys ("ctrl+a BackSpace"));

        // Key presses and dumps pump this process's message loop while they wait.
        ASSERT_TRUE (app.pressKeys ("ctrl+v"));

        const auto end = juce::Time::getMillisecondCounter() + 30000;
        std::optional<UiNode> field;
        while (juce::Time::getMillisecondCounter() < end)
        {
            // The paste of 100,000 characters keeps a busy machine's message thread a good while.
            ASSERT_TRUE (app.dump (60000)) << app.output();
            field = app.lastTree().find (emailField) != nullptr ? std::optional<UiNode> (*app.lastTree().find (emailField)) : std::nullopt;
            if (field && field->textLength == longEmail.length())
                break;
        }
        ASSERT_TRUE (field) << app.lastTree().describe();
        ASSERT_EQ (field->textLength, longEmail.length()) << "the paste did not arrive whole";

        ASSERT_TRUE (service.clearLog());
        ASSERT_TRUE (signIn (app, {}, "wrong-Pa55word"));
        ASSERT_TRUE (app.waitFor ("Invalid e-mail address or password.", 60000)) << app.lastTree().describe() << app.output();
        const auto* window = app.lastTree().find (windowName);
        ASSERT_NE (window, nullptr);
        for (const auto& name : { signInPanel, submitButton })
        {
            const auto* n = app.lastTree().find (name);
            ASSERT_NE (n, nullptr) << name;
            EXPECT_TRUE (contains (window->bounds, *n)) << name;
        }
        const auto logins = service.requests ("login");
        ASSERT_EQ (logins.size(), 1) << entriesText (service.requests());
        EXPECT_GT ((int) logins[0]["bodyLength"], 100000);
        app.screenshot ("long-paste");
    }

    ASSERT_TRUE (service.clearLog());
    ASSERT_TRUE (signIn (app, service.email(), service.password()));
    ASSERT_TRUE (app.waitUntilGone (signInPanel, 60000)) << app.lastTree().describe();
    ASSERT_TRUE (familyPageShows (app));
    EXPECT_EQ (service.requests ("login").size(), 1) << entriesText (service.requests());
    EXPECT_EQ (service.requests ("catalogue").size(), 1) << entriesText (service.requests());

    ASSERT_TRUE (app.click ("close"));
    EXPECT_EQ (app.wait (60000), 0) << app.output();
}

TEST (MainEndToEnd, TheWindowManagersCloseKeyOnTheLogWindowClosesOnlyIt)
{
    tavrotest::TestService service;
    ASSERT_TRUE (service.isValid()) << service.error();

    AppHarness app (service);
    ASSERT_TRUE (apptest::signedInHome (app, service));
    ASSERT_TRUE (app.start()) << app.output();
    ASSERT_TRUE (apptest::catalogueShows (app)) << app.lastTree().describe() << app.output();
    ASSERT_TRUE (app.activate());

    // Twice, as a user who opens the window again after closing it.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (openUserMenu (app, "Show log window")) << app.lastTree().describe();
        ASSERT_TRUE (app.click ("Show log window"));
        ASSERT_TRUE (app.waitFor (logWindowName)) << app.lastTree().describe();
        ASSERT_TRUE (tavrotest::pumpUntil (logWindowMapped, 30000));

        // The window the user just opened takes the keys: the window manager's close key closes it.
        ASSERT_TRUE (tavrotest::pumpUntil (logWindowActive, 30000)) << "the log window never becomes the active one";
        ASSERT_TRUE (app.pressKeys ("alt+F4"));
        ASSERT_TRUE (tavrotest::pumpUntil ([] { return ! logWindowMapped(); }, 30000)) << "the log window stays";
        ASSERT_TRUE (app.waitUntilGone (logWindowName)) << app.lastTree().describe();

        ASSERT_TRUE (app.isRunning()) << app.output();
        ASSERT_TRUE (app.dump()) << "the program stopped answering\n" << app.output();
        EXPECT_NE (app.lastTree().find (windowName), nullptr) << app.lastTree().describe();
        ASSERT_TRUE (app.activate());
    }

    // The main window's close key still quits.
    ASSERT_TRUE (app.pressKeys ("alt+F4"));
    EXPECT_EQ (app.wait (60000), 0) << app.output();
}

TEST (MainEndToEnd, ADocumentsFolderThatCannotBeWrittenEndsInAnErrorAndExit)
{
    tavrotest::TestService service;
    ASSERT_TRUE (service.isValid()) << service.error();

    AppHarness::Options options;
    options.home = juce::File (tavrotest::homeFolder()).getChildFile ("readonly-documents");
    ASSERT_TRUE (options.home.createDirectory());
    const auto documents = options.home.getChildFile ("Documents");
    ASSERT_TRUE (documents.createDirectory());

    // A user who may not write there: another user when the tests run as root (who may write
    // anywhere), else this one with the folder made read-only.
    bool asOtherUser = false;
    if (geteuid() == 0)
    {
        if (! juce::File ("/usr/bin/setpriv").existsAsFile())
            GTEST_SKIP() << "needs setpriv to run as another user";
        const auto probe = tavrotest::runProcess ({ "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                                    "/usr/bin/test", "-x", tavrotest::harnessBinary() }, { "PATH=/usr/bin:/bin" });
        chmod (tavrotest::homeFolder().c_str(), 0755);
        if (! probe.started || probe.status != 0)
            GTEST_SKIP() << "uid 65534 may not run " << tavrotest::harnessBinary();
        ASSERT_EQ (chown (options.home.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        options.prefix = tavrotest::asNobody();
        asOtherUser = true;
    }
    ASSERT_EQ (chmod (documents.getFullPathName().toRawUTF8(), 0555), 0);

    AppHarness app (service, options);
    ASSERT_TRUE (app.start()) << app.output();

    const auto path = documents.getChildFile ("Tavro").getFullPathName();
    const auto error = waitForTitle (app, "does not have write access to *" + path + "*", 60000);
    ASSERT_TRUE (error) << app.lastTree().describe() << app.output();
    EXPECT_EQ (error->name, "Error");
    EXPECT_EQ (app.lastTree().find (licenceViewer), nullptr);
    EXPECT_EQ (app.lastTree().find (signInPanel), nullptr);
    app.screenshot ("no-write-access");

    ASSERT_TRUE (app.activate());
    ASSERT_TRUE (app.click ("Exit"));
    EXPECT_EQ (app.wait (60000), 0) << app.output();
    EXPECT_TRUE (app.latestLogFile().loadFileAsString().contains ("No write access to public documents folder: " + path))
        << app.latestLogFile().getFullPathName();
    EXPECT_TRUE (service.requests ("login").isEmpty());
    EXPECT_FALSE (documents.getChildFile ("Tavro").exists());

    chmod (documents.getFullPathName().toRawUTF8(), 0755);
    if (asOtherUser)
        documents.deleteRecursively();
}
