// The main component against an emulator tenant: the start-up chain (update offer, licence agreement,
// sign-in, catalogue), the dialog service and its action strings, the sign-in panel's outcomes, the
// quit question, the pages and the user menu's dialogs.
#include "main_support.h"

#include <app/ViewColours.h>

#include <app/views/GUI_ContentArea.h>
#include <app/views/GUI_ProductCard.h>
#include <core/Logging.h>
#include <ui/KeyboardNavigation.h>
#include <ui/LoggingWindow.h>

#include "support/ProductManagerTestAccess.h"

#include <cmath>

using namespace apptest;

namespace
{
// Runs the calls posted to the message thread so far; the tests assert on its result before
// checking any state those calls change.
bool drain()
{
    return tavrotest::drainPostedCalls();
}

// Scans every entry held by the shared logging instance and is true once one starts with the
// prefix.
bool logged (const juce::String& prefix)
{
    for (const auto& entry : Tavro::Logging::getInstance()->getEntries())
        if (entry.text.startsWith (prefix))
            return true;

    return false;
}

class MainFixture : public MainComponentFixture
{
protected:
    // Sets both editors without change notifications and then clicks submit. triggerClick posts
    // the click, so the sign-in starts on a later message-loop turn, which the callers pump for.
    void signIn (const juce::String& email, const juce::String& password)
    {
        main->loginPanel.emailEditor.editor.setText (email, false);
        main->loginPanel.passwordEditor.editor.setText (password, false);
        main->loginPanel.submitButton.triggerClick();
    }
};
} // namespace

//==============================================================================
TEST_F (MainFixture, TheAgreementComesBeforeAnySignInAndAcceptingItSignsInOnce)
{
    // Cookies and a stored family are in place, so the session could sign in at once; the test
    // shows that it waits for the agreement.
    storeCookies();
    AppSettings::setSelectedFamily (settings, "VINTREL");
    make();

    ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("EULA"); }));
    ASSERT_TRUE (sessionIdle());
    EXPECT_TRUE (service.requests ("login").isEmpty()) << "no sign-in before the agreement is accepted";
    EXPECT_TRUE (service.requests ("catalogue").isEmpty());
    // Exactly one update check has run before the agreement was shown.
    EXPECT_EQ (service.requests ("update").size(), 1);
    // Index 0 is Decline and index 1 is Proceed, which press (1) uses below.
    EXPECT_EQ (main->dialog.buttonTexts, juce::StringArray ("Decline", "Proceed"));
    EXPECT_TRUE (main->markdownViewer.isShowing());
    EXPECT_EQ (main->markdownViewer.getTitle(), "End User License Agreement");
    EXPECT_TRUE (main->markdownViewer.content.markdown.isNotEmpty());
    EXPECT_FALSE (main->eulaToggle.getToggleState());

    // The switch is set without notification, and then Proceed is pressed.
    main->eulaToggle.setToggleState (true, juce::dontSendNotification);
    press (1);

    // The start-up chain ends with its time logged and the avatar's picture in; then the session rests.
    ASSERT_TRUE (pumpUntil ([&] { return main->familyPages.size() == 2; }));
    ASSERT_TRUE (pumpUntil ([&] { return logged ("Start up time: ") && main->avatar.image.isValid(); }));
    ASSERT_TRUE (sessionIdle());
    EXPECT_EQ (service.requests ("login").size(), 1) << "one sign-in after the acceptance";
    EXPECT_EQ (service.requests ("catalogue").size(), 1);
    // A second update check runs after acceptance and leads to the single sign-in.
    EXPECT_EQ (service.requests ("update").size(), 2) << "the update check runs again, then leads to the sign-in";
    // The stored version now equals the current agreement's version.
    EXPECT_EQ (AppSettings::getEulaVersion (settings), MainComponent::getAgreementVersion());
    EXPECT_FALSE (main->loginPanel.isShowing());
    EXPECT_FALSE (main->dialog.isShowing());

    // The stored family's page shows; the loading screen has gone and logged the start-up time.
    EXPECT_EQ (main->familyPages[0]->getName(), "TORVANE");
    // The family stored before make is selected, at index 1, rather than the first family.
    EXPECT_EQ (main->familyPages[1]->getName(), "VINTREL");
    EXPECT_FALSE (main->familyPages[0]->isVisible());
    EXPECT_TRUE (main->familyPages[1]->isVisible());
    EXPECT_FALSE (main->loadingScreen.isVisible());
    // The hidden loading screen's spinner must have stopped.
    EXPECT_FALSE (main->loadingScreen.spinner.isAnimating()) << "no timer out of sight";
    EXPECT_TRUE (logged ("Start up time: "));

    // "load_data" set the avatar's picture and tooltip.
    EXPECT_TRUE (main->avatar.image.isValid());
    EXPECT_TRUE (main->avatar.highlightImage.isValid());
    // The tooltip begins with the account line, then '#' and the service's email, then '#' again.
    EXPECT_TRUE (main->avatar.getTooltip().startsWith ("Tavro account\n#" + service.email() + "\n#"));
}

TEST_F (MainFixture, ProceedWithoutTheSwitchAsksAgainAndDeclineQuits)
{
    make();
    ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("EULA"); }));

    // Proceed with the switch off asks again with a message and hides the agreement text.
    press (1);
    ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("EULA") && main->dialog.message == "You must accept the EULA to continue"; }));
    EXPECT_FALSE (main->markdownViewer.isShowing());
    // Decline on that reminder returns to the full agreement with its viewer, the message cleared
    // and the switch still off.
    press (0);

    ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("EULA") && main->dialog.message.isEmpty() && main->markdownViewer.isShowing(); }));
    EXPECT_FALSE (main->eulaToggle.getToggleState());

    // Declining the agreement itself quits, exactly once, with no sign-in and no stored version.
    press (0);
    ASSERT_TRUE (pumpUntil ([&] { return quits > 0; }));
    ASSERT_TRUE (sessionIdle());
    EXPECT_EQ (quits, 1);
    EXPECT_TRUE (service.requests ("login").isEmpty());
    EXPECT_EQ (AppSettings::getEulaVersion (settings), 0);
}

TEST_F (MainFixture, AFailedSelfUpdateEndsInTheSignInPanel)
{
    struct Case
    {
        const char* fault;
        const char* told;
    };

    // A setup that fails its checksum is refused, and the user reads why.
    const Case cases[] = {
        { R"({"route":"setup","status":500})", "Update has failed to download" },
        { R"({"route":"setup","corrupt":true})",
          "An update to Tavro Pellar 3.2.0 was offered but refused: the downloaded setup does not match the SHA-256 checksum that the offer lists." },
    };

    acceptAgreement();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        // Cleared so that each case starts with no earlier update attempt on record.
        Tavro::testing::resetUpdateAttemptForTesting();
        ASSERT_TRUE (service.clearFaults());
        // A newer version is offered, and the case's fault is then added to the setup download.
        ASSERT_TRUE (service.setUpdateOffer (true, "3.2.0"));
        ASSERT_GE (service.addFault (c.fault), 0);
        // The main component is built anew for each case.
        make();

        ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("Update"); }));
        EXPECT_EQ (main->dialog.message, "Tavro Pellar will now update to version 3.2.0");
        EXPECT_EQ (main->dialog.buttonTexts, juce::StringArray ("Continue"));
        // Continue is the default button, so the Return key below presses it.
        EXPECT_EQ (main->dialog.defaultButton, 0);

        EXPECT_TRUE (main->dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
        ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("Error"); }));
        // A download failure gives a short text; a checksum mismatch names the offered version and
        // the reason for refusing.
        EXPECT_EQ (main->dialog.message, c.told);
        EXPECT_FALSE (main->loginPanel.isShowing());

        // Dismissing the error leads to the sign-in panel without quitting.
        press (0);
        ASSERT_TRUE (pumpUntil ([&] { return main->loginPanel.isShowing(); }));
        EXPECT_EQ (quits, 0);
    }
}

TEST_F (MainFixture, NoWriteAccessAsksOnlyForAnExit)
{
    // A file where the maker's documents folder belongs: it can be neither made nor written.
    const auto blocked = Tavro::platform::documentsFolder().getChildFile ("Tavro");
    // Creates the parent folder, then writes a file where the folder would be.
    ASSERT_TRUE (blocked.getParentDirectory().createDirectory());
    ASSERT_TRUE (blocked.replaceWithText ("not a folder"));

    make();
    ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("Error"); }));
    // The path appears in the message between asterisks.
    EXPECT_TRUE (main->dialog.message.contains ("*" + blocked.getFullPathName() + "*"));
    EXPECT_EQ (main->dialog.buttonTexts, juce::StringArray ("Exit"));

    press (0);
    ASSERT_TRUE (pumpUntil ([&] { return quits > 0; }));
    ASSERT_TRUE (sessionIdle());
    // With no writable folder, neither the update check nor the sign-in is ever sent.
    EXPECT_TRUE (service.requests ("update").isEmpty());
    EXPECT_TRUE (service.requests ("login").isEmpty());
    blocked.deleteFile();
}

//==============================================================================
TEST_F (MainFixture, ConfirmationsAreSkippedOrAskedByTheirSettingsKey)
{
    makeAtSignIn();

    struct Case
    {
        juce::var stored; // void: the key is absent
        const char* key;
        bool asked;
    };

    // An absent key or a stored true both ask. A stored false skips the question and answers 1. A
    // null or empty key always asks, even with false stored.
    const Case cases[] = { { {}, "/confirmDestructive", true }, { true, "/confirmDestructive", true },
                           { false, "/confirmDestructive", false }, { false, nullptr, true }, { false, "", true } };

    for (const auto& c : cases)
    {
        // The agreement version is carried across the clear, so only the confirmation setting
        // changes between cases.
        const auto eula = AppSettings::getEulaVersion (settings);
        settings.clear();
        AppSettings::setEulaVersion (settings, eula);
        if (! c.stored.isVoid())
            AppSettings::setConfirmDestructive (settings, (bool) c.stored);

        int result = -2;
        // The button string is split on '|' and trimmed. {name} is replaced once by "Pack {size}",
        // and the {size} inside the replacement stays literal, as the message check below shows.
        MainComponent::showConfirmDialog (main->queuePage.get(), "Uninstall", "Are you sure you want to uninstall *{name}*?",
                                          " Keep | Uninstall ", [&] (int i) { result = i; }, c.key, { { "name", "Pack {size}" } });
        ASSERT_TRUE (drain());

        const auto what = c.stored.toString() + " " + (c.key != nullptr ? c.key : "null");

        if (! c.asked)
        {
            // Skipped, the callback hears 1, the confirming button, and no dialog opens.
            EXPECT_EQ (result, 1) << what;
            EXPECT_FALSE (main->dialog.isShowing()) << what;
            continue;
        }

        ASSERT_TRUE (dialogShows ("Uninstall")) << what;
        EXPECT_EQ (main->dialog.message, "Are you sure you want to uninstall *Pack {size}*?");
        // Shown, the callback hears nothing until a button is pressed; pressing Keep gives 0.
        EXPECT_EQ (result, -2) << what;
        press (0);
        ASSERT_TRUE (pumpUntil ([&] { return result != -2; }));
        EXPECT_EQ (result, 0);
    }

    // A component outside any main component asks nobody and hears nothing.
    juce::Component stray;
    int strayResult = -2;
    MainComponent::showDialogFrom (&stray, "Lost", "text", "OK", [&] (int i) { strayResult = i; });
    MainComponent::showError (&stray, "lost too");
    ASSERT_TRUE (drain());
    EXPECT_EQ (strayResult, -2);
    EXPECT_FALSE (main->dialog.isShowing());
}

TEST_F (MainFixture, ARequestThatReplacesAnotherAnswersItWithMinusOneFirst)
{
    makeAtSignIn();

    // Two requests in one turn: the first never shows and hears -1.
    juce::Array<int> first, second;
    // Both requests come in one turn, before draining, so the first is replaced before it is ever
    // shown.
    main->showDialog ("First", "one", " Keep | Uninstall ", [&] (int i) { first.add (i); });
    main->showDialog ("Second", "two", "A | B", [&] (int i) { second.add (i); });
    ASSERT_TRUE (drain());
    EXPECT_EQ (first, juce::Array<int> ({ -1 }));
    EXPECT_TRUE (second.isEmpty());
    ASSERT_TRUE (dialogShows ("Second"));

    // A shown question replaced later: answered -1 while its own content is still up, before the new one.
    juce::String titleWhenAnswered;
    // This third request replaces the shown "Second", which hears −1.
    main->showDialog ("Stop", "Stop all downloads?", " Continue | Stop ", [&] (int i)
    {
        second.add (100 + i);
        titleWhenAnswered = main->dialog.title;
    });
    ASSERT_TRUE (drain());
    EXPECT_EQ (second, juce::Array<int> ({ -1 })) << "Second was replaced in turn";

    // The error replaces "Stop". Its callback hears −1, recorded as 100 − 1 = 99, while the
    // dialog's title still reads "Stop".
    main->errorOccurred ("The download failed");
    ASSERT_TRUE (drain());
    EXPECT_EQ (second, juce::Array<int> ({ -1, 99 }));
    EXPECT_EQ (titleWhenAnswered, "Stop");
    ASSERT_TRUE (dialogShows ("Error"));

    // Closing the error calls none of the earlier callbacks again.
    press (0);
    ASSERT_TRUE (pumpUntil ([&] { return ! main->dialog.isShowing(); }));
    EXPECT_EQ (first.size(), 1);
    EXPECT_EQ (second.size(), 2);
}

TEST_F (MainFixture, ReturnNeverPressesADestructiveButton)
{
    makeAtSignIn();

    struct Case
    {
        const char* buttons;
        int expected;
    };

    const Case cases[] = { { " Keep | Uninstall ", 0 }, { " Continue | Stop ", 0 }, { " Continue | Exit ", 0 },
                           { " Stop | I understand ", 0 }, { " Keep | Uninstall All ", 0 }, { " Decline | Proceed ", 1 },
                           { "OK", 0 } };

    for (const auto& c : cases)
    {
        int result = -2;
        main->showDialog ("Question", "Sure?", c.buttons, [&] (int i) { result = i; });
        ASSERT_TRUE (drain());
        ASSERT_TRUE (dialogShows ("Question")) << c.buttons;

        // Exactly one button carries the "defaultButton" property, at the expected index.
        for (int i = 0; i < (int) main->dialog.buttons.size(); ++i)
            EXPECT_EQ ((bool) main->dialog.dialogButtons[(size_t) i].getProperties()["defaultButton"], i == c.expected) << c.buttons;

        EXPECT_TRUE (main->dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
        ASSERT_TRUE (pumpUntil ([&] { return result != -2; })) << c.buttons;
        EXPECT_EQ (result, c.expected) << c.buttons;
    }
}

TEST_F (MainFixture, AnEndEventHidesOnlyItsOwnBusyPanel)
{
    makeAtSignIn();

    struct Case
    {
        std::function<void()> start, end;
        const char* title;
        bool bar;
    };

    auto* m = main.get();
    // Three busy panels with no buttons: install shows no bar, while first-run and the
    // content-folder move show the progress bar.
    const Case cases[] = {
        { [m] { m->actionListenerCallback ("install:start:Deep House"); }, [m] { m->actionListenerCallback ("install:finished"); }, "Install", false },
        { [m] { m->actionListenerCallback ("firstrun:start"); }, [m] { m->actionListenerCallback ("firstrun:end"); }, "First Run", true },
        { [m] { m->taskStateChanged (Task::moveContentFolder, State::started, 0); },
          [m] { m->taskStateChanged (Task::moveContentFolder, State::finished, 1); }, "Move Content", true },
    };

    for (const auto& c : cases)
    {
        // Alone: the end event hides the panel.
        c.start();
        ASSERT_TRUE (drain());
        ASSERT_TRUE (dialogShows (c.title));
        EXPECT_TRUE (main->dialog.buttonTexts.isEmpty());
        EXPECT_EQ (main->progressBar.isShowing(), c.bar) << c.title;
        c.end();
        ASSERT_TRUE (drain());
        EXPECT_FALSE (main->dialog.isShowing()) << c.title;
        // The bar must be hidden too, not only taken out of the dialog.
        EXPECT_FALSE (main->progressBar.isVisible()) << c.title << ": its timer would run on out of sight";

        // Replaced by an error: the end event leaves the error alone.
        c.start();
        ASSERT_TRUE (drain());
        main->errorOccurred ("No space left on the drive");
        ASSERT_TRUE (drain());
        c.end();
        ASSERT_TRUE (drain());
        ASSERT_TRUE (dialogShows ("Error")) << c.title;
        EXPECT_EQ (main->dialog.message, "No space left on the drive");
        // Replaced, the bar is detached from any parent.
        EXPECT_EQ (main->progressBar.getParentComponent(), nullptr) << c.title;
        press (0);
        ASSERT_TRUE (pumpUntil ([&] { return ! main->dialog.isShowing(); }));
        EXPECT_FALSE (main->progressBar.isVisible());
    }

    // The end of a content-folder check closes nothing it did not open.
    main->errorOccurred ("Still here");
    ASSERT_TRUE (drain());
    main->actionListenerCallback ("verifycontent:ok");
    ASSERT_TRUE (drain());
    EXPECT_TRUE (dialogShows ("Error"));
}

TEST_F (MainFixture, ActionStringsReachTheirDialogs)
{
    makeAtSignIn();

    // The format is permission_error:<path>:<message>. The path field is percent-encoded so its
    // own colons do not split the string: %3A stands for ':' and %25 for '%'. The message, which
    // may contain colons, is shown as given with one OK button.
    main->actionListenerCallback ("permission_error:/data/My%3A Music %25:Failed to download *Pack*.\n\nTavro Pellar can not create files in */data/My: Music %*.");
    ASSERT_TRUE (drain());
    ASSERT_TRUE (dialogShows ("File Permission Error"));
    EXPECT_EQ (main->dialog.message, "Failed to download *Pack*.\n\nTavro Pellar can not create files in */data/My: Music %*.");
    EXPECT_EQ (main->dialog.buttonTexts, juce::StringArray ("OK"));

    // Everything after "install:start:" is the name, colons included.
    main->actionListenerCallback ("install:start:Deep House: Vol 2");
    ASSERT_TRUE (drain());
    ASSERT_TRUE (dialogShows ("Install"));
    EXPECT_EQ (main->dialog.message, "Installing Deep House: Vol 2");
    EXPECT_TRUE (main->dialog.buttons.empty());

    // firstrun:status sets the progress from its number. Text that is not a number gives 0, and
    // the content-folder task's progress event sets the same field.
    main->actionListenerCallback ("firstrun:status:0.25");
    EXPECT_DOUBLE_EQ (main->progress, 0.25);
    main->actionListenerCallback ("firstrun:status:soon");
    EXPECT_DOUBLE_EQ (main->progress, 0.0);
    main->taskStateChanged (Task::moveContentFolder, State::progress, 0.5f);
    EXPECT_DOUBLE_EQ (main->progress, 0.5);

    // Strings without a handler change nothing.
    for (const auto* ignored : { "flash:queued:240101", "data_loaded", "show_login_now", "" })
        main->actionListenerCallback (ignored);
    ASSERT_TRUE (drain());
    EXPECT_TRUE (dialogShows ("Install"));
    EXPECT_TRUE (main->loginPanel.isShowing());
}

//==============================================================================
TEST_F (MainFixture, AWrongPasswordShowsTheServiceMessageAndEmptiesThePassword)
{
    makeAtSignIn();
    // The email is right but the password is wrong.
    signIn (service.email(), "not the password");

    ASSERT_TRUE (pumpUntil ([&] { return main->loginPanel.isEnabled() && main->loginPanel.errorBox.text.isNotEmpty(); }));
    EXPECT_EQ (service.requests ("login").size(), 1);
    // The service's own error text is shown, not the connection error.
    EXPECT_FALSE (main->loginPanel.errorBox.text.startsWith ("Unable to connect"));
    EXPECT_TRUE (main->loginPanel.passwordEditor.editor.isEmpty());
    EXPECT_EQ (main->loginPanel.emailEditor.editor.getText(), service.email());
    EXPECT_TRUE (main->loginPanel.isShowing());

    // Hiding the panel takes the password with it.
    main->loginPanel.passwordEditor.editor.setText ("typed but never sent", false);
    // hide_login acts at once, with no drain, and clears the password.
    main->actionListenerCallback ("hide_login");
    EXPECT_FALSE (main->loginPanel.isShowing());
    EXPECT_TRUE (main->loginPanel.passwordEditor.editor.isEmpty());
}

TEST_F (MainFixture, SignInChecksLongPastesAndNonAsciiBeforeAnyRequest)
{
    makeAtSignIn();

    struct Case
    {
        juce::String email;
        bool sent;
    };

    // A 100,000-character paste without '@', a long address with '@', and text with no '@' are all
    // refused before sending. Non-ASCII local parts and domains are accepted.
    const Case cases[] = {
        // A paste of 100,000 characters: checked by hand, without a regular expression's recursion.
        { juce::String::repeatedString ("a", 100000), false },
        { juce::String::repeatedString ("a", 50000) + "@" + juce::String::repeatedString ("b", 50000), false },
        { "no-at-sign.example.com", false },
        { juce::String (juce::CharPointer_UTF8 ("j\xc3\xb6rg@ex\xc3\xa4mple.de")), true },
        { juce::String (juce::CharPointer_UTF8 ("\xe7\x94\xa8\xe6\x88\xb7@\xe4\xbe\x8b\xe5\xad\x90.\xe4\xb8\xad\xe5\x9b\xbd")), true },
    };

    for (const auto& c : cases)
    {
        // The request log is cleared, so each case counts only its own sign-in.
        ASSERT_TRUE (service.clearLog());
        // The error box is emptied, so the wait below sees only this case's message.
        main->loginPanel.showError ({});
        signIn (c.email, "long enough password");

        if (c.sent)
        {
            ASSERT_TRUE (pumpUntil ([&] { return service.requests ("login").size() == 1 && main->loginPanel.isEnabled(); }));
        }
        else
        {
            // The check answers in the panel; a request it let through would be under way by then.
            ASSERT_TRUE (pumpUntil ([&] { return main->loginPanel.errorBox.text.isNotEmpty(); }));
            ASSERT_TRUE (sessionIdle());
        }

        // The trace prints only the first 40 characters of the email.
        EXPECT_EQ (service.requests ("login").size(), c.sent ? 1 : 0) << c.email.substring (0, 40);
        EXPECT_TRUE (main->loginPanel.isEnabled());

        if (! c.sent)
        {
            EXPECT_EQ (main->loginPanel.errorBox.text, "You must enter a valid email address");
        }
    }
}

TEST_F (MainFixture, AThirtyLineServiceMessageKeepsThePanelInsideTheWindow)
{
    makeAtSignIn (1113, 600);

    juce::StringArray lines;
    for (int i = 1; i <= 30; ++i)
        lines.add ("Line " + juce::String (i) + " of what the service has to say about this account.");

    // A fault rule for the sign-in route whose JSON body reports an error with a 30-line message.
    // The DynamicObjects are reference-counted and kept alive by the vars holding them.
    auto* rule = new juce::DynamicObject();
    rule->setProperty ("route", "login");
    auto* body = new juce::DynamicObject();
    body->setProperty ("status", "error");
    body->setProperty ("message", lines.joinIntoString ("\n"));
    rule->setProperty ("json", juce::var (body));
    ASSERT_GE (service.addFault (juce::var (rule)), 0);

    signIn (service.email(), service.password());
    ASSERT_TRUE (pumpUntil ([&] { return main->loginPanel.isEnabled() && main->loginPanel.errorBox.text.isNotEmpty(); }));

    // All three rectangles are in the main component's coordinates, so containment compares them
    // directly.
    const auto window = main->getLocalBounds();
    const auto panel = main->getLocalArea (&main->loginPanel, main->loginPanel.getLocalBounds());
    const auto submit = main->getLocalArea (&main->loginPanel.submitButton, main->loginPanel.submitButton.getLocalBounds());
    EXPECT_TRUE (window.contains (panel)) << panel.toString();
    EXPECT_TRUE (window.contains (submit)) << submit.toString();
    EXPECT_TRUE (main->loginPanel.passwordEditor.editor.isEmpty());
    // The log gets the whole message on one line, with each newline written as "\x0A"; the panel
    // shows a shortened text.
    EXPECT_TRUE (logged ("Sign-in message, shown shortened: " + lines.joinIntoString ("\\x0A"))) << "the whole message goes to one log line";
}

//==============================================================================
TEST_F (MainFixture, QuittingOrReloadingWithAQueuedDownloadAsksFirst)
{
    makeAtSignIn();

    // A queue record whose id only needs to be non-zero and distinct.
    auto record = std::make_shared<product::Instance>();
    record->info.id = 424242;
    // Empties the queue and adds the one record, so each use starts from exactly one entry.
    const auto queueOne = [&]
    {
        auto& queue = testAccess (context->productManager).queue();
        queue.takeAll();
        queue.add ({ record, false });
    };

    queueOne();
    ASSERT_TRUE (context->hasQueueEntries());

    // Return keeps the downloads.
    main->askUserToQuit();
    ASSERT_TRUE (drain());
    ASSERT_TRUE (dialogShows ("Quit"));
    EXPECT_EQ (main->dialog.message, "Downloads are currently in progress. Would you like to cancel and exit?");
    EXPECT_EQ (main->dialog.buttonTexts, juce::StringArray ("Continue", "Exit"));
    EXPECT_TRUE (main->dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (pumpUntil ([&] { return ! main->dialog.isShowing(); }));
    EXPECT_EQ (context->productManager.getQueueSize(), 1);

    main->askUserToQuit();
    ASSERT_TRUE (drain());
    // Exit empties the queue.
    press (1);
    ASSERT_TRUE (pumpUntil ([&] { return context->productManager.getQueueSize() == 0; }));
    EXPECT_FALSE (context->hasQueueEntries());

    // "Check for updates" would end the downloads too: it asks, and Continue changes nothing.
    queueOne();
    ASSERT_TRUE (service.clearLog());
    // Reloading with a queued download asks first. Continue sends no catalogue request and keeps
    // the queue. The second button clears the queue and loads the catalogue.
    main->actionListenerCallback ("load_data");
    ASSERT_TRUE (drain());
    ASSERT_TRUE (dialogShows ("Check for updates"));
    EXPECT_EQ (main->dialog.defaultButton, 0);
    press (0);
    ASSERT_TRUE (pumpUntil ([&] { return ! main->dialog.isShowing(); }));
    ASSERT_TRUE (sessionIdle());
    EXPECT_EQ (context->productManager.getQueueSize(), 1);
    EXPECT_TRUE (service.requests ("catalogue").isEmpty());

    main->actionListenerCallback ("load_data");
    ASSERT_TRUE (drain());
    press (1);
    ASSERT_TRUE (pumpUntil ([&] { return service.requests ("catalogue").size() == 1; }));
    EXPECT_EQ (context->productManager.getQueueSize(), 0);
}

TEST_F (MainFixture, PagesLayoutAndSelection)
{
    storeCookies();
    acceptAgreement();
    make (1000, 800);
    ASSERT_TRUE (pumpUntil ([&] { return main->familyPages.size() == 2; }));

    // In a 1000 × 800 window, the avatar is 49 square with its right edge at 993.
    EXPECT_EQ (main->avatar.getBounds(), juce::Rectangle<int> (944, 21, 49, 49));
    // The pages fill x 168 to 986 and y 28 to 786, which leaves 14 pixels at the right and bottom.
    const juce::Rectangle<int> pageArea (168, 28, 818, 758);
    EXPECT_EQ (main->familyPages[0]->getBounds(), pageArea);
    EXPECT_EQ (main->queuePage->getBounds(), pageArea);
    EXPECT_EQ (main->settingsPage->getBounds(), pageArea);
    EXPECT_EQ (main->loadingScreen.getBounds(), pageArea);
    // The avatar stays above the pages and the loading screen (a dialog may stand above it meanwhile).
    const auto avatarIndex = main->getIndexOfChildComponent (&main->avatar);
    for (auto* page : { main->familyPages[0], main->familyPages[1], main->queuePage.get(), main->settingsPage.get(),
                        static_cast<juce::Component*> (&main->loadingScreen) })
        EXPECT_GT (avatarIndex, main->getIndexOfChildComponent (page)) << page->getName();

    const auto visiblePages = [&]
    {
        juce::StringArray shown;
        for (auto* page : main->familyPages)
            if (page->isVisible())
                shown.add (page->getName());
        if (main->queuePage->isVisible()) shown.add ("queue");
        if (main->settingsPage->isVisible()) shown.add ("settings");
        if (main->loadingScreen.isVisible()) shown.add ("loading");
        return shown;
    };

    EXPECT_EQ (visiblePages(), juce::StringArray ("TORVANE")) << "no stored family: the first";

    struct Case { int index; const char* shown; };
    // Positive indexes select families, −1 the queue, −2 settings and 3 the loading screen;
    // exactly one page shows each time.
    const Case cases[] = { { 1, "VINTREL" }, { -1, "queue" }, { -2, "settings" }, { 0, "TORVANE" }, { 3, "loading" } };

    for (const auto& c : cases)
    {
        EXPECT_TRUE (showPage (c.index));
        EXPECT_EQ (visiblePages(), juce::StringArray (c.shown)) << c.index;
    }

    // The last case showed the loading screen, so its spinner runs until another page is selected.
    EXPECT_TRUE (main->loadingScreen.spinner.isAnimating());
    main->selectPage (0);
    EXPECT_FALSE (main->loadingScreen.spinner.isAnimating()) << "hidden, the spinner stops";
}

// Tab stops only where something is seen (never on a card's invisible actions button, whose ring framed
// the card's title), and Space presses a focused card or button as Return does.
TEST_F (MainFixture, TabStopsOnlyOnWhatIsSeenAndSpacePressesCardsAndButtons)
{
    storeCookies();
    acceptAgreement();
    make (1000, 800);
    ASSERT_TRUE (pumpUntil ([&] { return main->familyPages.size() == 2; }));
    // Selects the second family.
    ASSERT_TRUE (main->selectPage (1));   // the family with three products

    std::vector<GUI_ProductCard*> cards;
    ASSERT_TRUE (pumpUntil ([&]
    {
        cards.clear();
        // Walks the whole component tree and keeps the product cards that are currently seen.
        std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
        {
            if (auto* card = dynamic_cast<GUI_ProductCard*> (&c); card != nullptr && Tavro::isSeen (*card))
                cards.push_back (card);
            for (auto* child : c.getChildren())
                collect (*child);
        };
        collect (*main);
        // At least two cards must be seen and loading finished; the wait allows 60 seconds.
        return cards.size() >= 2 && ! main->loadingScreen.isVisible();
    }, 60000));

    auto* peer = main->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto tab = juce::KeyPress (juce::KeyPress::tabKey), space = juce::KeyPress (juce::KeyPress::spaceKey);

    // Round the whole window, through the window's own key handling.
    cards.front()->grabKeyboardFocus();
    juce::Array<juce::Component*> stops;
    for (int i = 0; i < 500 && ! stops.contains (cards.front()); ++i)
    {
        peer->handleKeyPress (tab);
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        ASSERT_NE (focused, nullptr);
        EXPECT_TRUE (Tavro::isSeen (*focused)) << focused->getName() << " " << focused->getComponentID();
        stops.add (focused);
    }

    ASSERT_TRUE (stops.contains (cards.front())) << "the round comes back";
    EXPECT_TRUE (stops.contains (cards[1]));
    for (auto* card : cards)
        EXPECT_FALSE (stops.contains (&card->actionsButton));

    // Space on a button: the settings page.
    main->sidebar.settingsButton.grabKeyboardFocus();
    EXPECT_TRUE (peer->handleKeyPress (space));
    EXPECT_TRUE (pumpUntil ([&] { return main->settingsPage->isVisible(); }));

    // Space on a card: what a click does (a product not installed is downloaded).
    ASSERT_TRUE (showPage (1));
    // Picks a card whose click would start a download.
    GUI_ProductCard* card = nullptr;
    ASSERT_TRUE (pumpUntil ([&]
    {
        for (auto* c : cards)
            if (cardmodel::clickAction (c->readFacts(), false) == cardmodel::ClickAction::download)
                card = c;
        return card != nullptr;
    }, 60000));
    card->grabKeyboardFocus();
    EXPECT_TRUE (peer->handleKeyPress (space));
    // A small product's download can begin and end between two looks: then the card no longer offers one.
    EXPECT_TRUE (pumpUntil ([&]
    {
        const auto facts = card->readFacts();
        // A started download, a card that no longer offers one, or a dialog each count as Space
        // having acted.
        return facts.activity != product::idle || cardmodel::clickAction (facts, false) != cardmodel::ClickAction::download
               || main->dialog.isShowing();
    }, 30000));
}

// On a page taller than its view, Tab and Shift+Tab scroll each card they stop on wholly into the view,
// below the header the cards scroll under and painted unfaded, also when the focus comes back into the
// page from outside it. A key acts on a card only while it is seen: scrolled away, it takes no Space,
// Return or Shift+F10; brought back by the keys, it does. (The window is narrower than a user's can be,
// so that the three cards stand one a row; it cuts the header's controls on the right.)
TEST_F (MainFixture, TabScrollsEachCardIntoViewAndKeysActOnlyOnWhatIsSeen)
{
    storeCookies();
    acceptAgreement();
    // 520 × 560 lays the three cards out one per row.
    make (520, 560);
    ASSERT_TRUE (pumpUntil ([&] { return main->familyPages.size() == 2; }));
    ASSERT_TRUE (main->selectPage (1));   // VINTREL: the plug-in header, the expansions header and three cards
    auto* page = dynamic_cast<GUI_ContentArea*> (main->familyPages[1]);
    ASSERT_NE (page, nullptr);
    auto* view = page->grid.getViewport();
    // Grid items 0 and 1 are headers and items 2 to 4 are the cards, five items in all.
    const auto cardAt = [&] (int index) { return dynamic_cast<GUI_ProductCard*> (page->grid.getComponentForItem (index)); };
    ASSERT_TRUE (pumpUntil ([&] { return ! main->loadingScreen.isVisible() && cardAt (4) != nullptr; }, 60000));
    ASSERT_EQ (page->grid.getModel()->getNumItems(), 5);
    const int ids[] = { cardAt (2)->getProductId(), cardAt (3)->getProductId(), cardAt (4)->getProductId() };
    ASSERT_FALSE (Tavro::isSeen (*cardAt (3)) || Tavro::isSeen (*cardAt (4))) << "the last two cards start below the view";

    auto* peer = main->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto tab = juce::KeyPress (juce::KeyPress::tabKey);
    const auto backTab = juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);
    // The fade start is read from the viewport's properties and used with 20 in fadeMask, as the
    // page's painting uses it.
    const int fadeStart = view->getProperties()["fadeStart"];

    // Walks with the key while the focus stays in the page; the cards it stopped on, in order.
    const auto walk = [&] (const juce::KeyPress& key)
    {
        std::vector<int> stops;

        for (int i = 0; i < 40; ++i)
        {
            peer->handleKeyPress (key);
            auto* focused = juce::Component::getCurrentlyFocusedComponent();

            if (focused == nullptr || ! page->isParentOf (focused))
                break;

            if (auto* card = dynamic_cast<GUI_ProductCard*> (focused))
            {
                EXPECT_TRUE (Tavro::isSeen (*card)) << card->getProductId();
                stops.push_back (card->getProductId());
                const auto y = view->getLocalPoint (card, juce::Point<int>()).getY();
                const auto mask = cardmodel::fadeMask (y, card->getHeight(), fadeStart, 20);
                EXPECT_FALSE (mask.hidden || mask.masked) << card->getProductId() << " at " << y;
                EXPECT_LE (y + card->getHeight(), view->getMaximumVisibleHeight()) << card->getProductId();
            }
        }

        return stops;
    };

    cardAt (2)->grabKeyboardFocus();
    // From card 2, Tab stops on cards 3 and 4 and then leaves the page.
    EXPECT_EQ (walk (tab), (std::vector<int> { ids[1], ids[2] }));

    // Back from outside the page, from the top: the last card first.
    view->setViewPosition (0, 0);
    EXPECT_EQ (walk (backTab), (std::vector<int> { ids[2], ids[1], ids[0] }));

    // A card from below the view that offers the download, focused, then scrolled away as the wheel would.
    // (The products' states come from checks that run after the catalogue is in.)
    GUI_ProductCard* last = nullptr;
    // Cards 3 and 4 start below the view; either one that offers the download will do.
    ASSERT_TRUE (pumpUntil ([&]
    {
        for (const auto index : { 3, 4 })
            if (cardmodel::clickAction (cardAt (index)->readFacts(), false) == cardmodel::ClickAction::download)
                last = cardAt (index);
        return last != nullptr;
    }, 60000));
    const auto lastId = last->getProductId();
    last->grabKeyboardFocus();
    ASSERT_TRUE (Tavro::isSeen (*last));
    // Scrolling the view keeps the focus on the card but takes it out of sight.
    view->setViewPosition (0, 0);
    ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), last);
    ASSERT_EQ (last->getProductId(), lastId);
    ASSERT_FALSE (Tavro::isSeen (*last));

    // Each key is consumed while the card is unseen: no menu opens, the card stays idle, and it
    // still offers the download.
    for (const auto& key : { juce::KeyPress (juce::KeyPress::spaceKey), juce::KeyPress (juce::KeyPress::returnKey),
                             juce::KeyPress (juce::KeyPress::F10Key, juce::ModifierKeys::shiftModifier, 0) })
        EXPECT_TRUE (peer->handleKeyPress (key)) << key.getTextDescription() << ": taken, to do nothing";

    drain();
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus()) << "no menu opened";
    EXPECT_EQ (last->readFacts().activity, product::idle);
    EXPECT_EQ (cardmodel::clickAction (last->readFacts(), false), cardmodel::ClickAction::download);

    // Shift+Tab and Tab come back to it in view, and Space downloads what is seen.
    peer->handleKeyPress (backTab);
    peer->handleKeyPress (tab);
    ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), last);
    ASSERT_TRUE (Tavro::isSeen (*last));
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (pumpUntil ([&]
    {
        const auto facts = last->readFacts();
        return facts.activity != product::idle || cardmodel::clickAction (facts, false) != cardmodel::ClickAction::download
               || main->dialog.isShowing();
    }, 30000));
}

TEST_F (MainFixture, TheBackgroundGlowsRightOfTheSidebarAndStaysThereWhenResized)
{
    storeCookies();
    acceptAgreement();
    make (1113, 800);
    ASSERT_TRUE (pumpUntil ([&] { return main->familyPages.size() == 2; }));

    // Two sizes, larger and smaller; the background's bounds must not follow the window.
    for (const auto size : { juce::Point<int> (1300, 900), juce::Point<int> (1113, 700) })
    {
        SCOPED_TRACE (size.toString());
        main->setSize (size.x, size.y);
        EXPECT_EQ (main->background.getBounds(), juce::Rectangle<int> (168, 0, 548, 548));

        const auto image = main->createComponentSnapshot (main->getLocalBounds(), true, 1.0f);

        // The sidebar strip above its logo and along its left edge is the sidebar's own colour, with
        // no glow and no page colour in it.
        EXPECT_EQ (tavrotest::countPixels (image, { 0, 0, 50, 36 }, ViewColours::sidebar, 2, tavrotest::Alpha::ignored), 50 * 36);
        EXPECT_EQ (tavrotest::countPixels (image, { 0, 0, 4, size.y }, ViewColours::sidebar, 2, tavrotest::Alpha::ignored), 4 * size.y);

        // The glow starts at the page area's corner.
        EXPECT_TRUE (coloursClose (image.getPixelAt (169, 1), ViewColours::glow, 6, tavrotest::Alpha::ignored))
            << image.getPixelAt (169, 1).toDisplayString (false);
        EXPECT_TRUE (coloursClose (image.getPixelAt (size.x - 20, size.y - 20), ViewColours::content, 2, tavrotest::Alpha::ignored))
            << image.getPixelAt (size.x - 20, size.y - 20).toDisplayString (false);
    }
}

//==============================================================================
TEST_F (MainFixture, UserMenuTicksTheLogWindowAndShowsTheLicences)
{
    makeAtSignIn();

    // Builds a fresh menu on each call and reads the tick of the log-window item.
    const auto logWindowTicked = [&]
    {
        auto menu = main->createUserMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().itemID == MainModel::showLogWindow)
                return it.getItem().isTicked;
        return false;
    };

    auto& logWindow = Tavro::getLogWindow (*main);
    logWindow.setVisible (false);
    EXPECT_FALSE (logWindowTicked());
    // The same menu result shows the log window, then hides it.
    main->handleUserMenuResult (MainModel::showLogWindow);
    EXPECT_TRUE (logWindow.isVisible());
    EXPECT_TRUE (logWindowTicked());
    main->handleUserMenuResult (MainModel::showLogWindow);
    EXPECT_FALSE (logWindow.isVisible());
    EXPECT_EQ (logWindow.getName(), "Tavro Pellar logging window");

    main->showLicensingInformation();
    ASSERT_TRUE (drain());
    ASSERT_TRUE (dialogShows ("Licensing Information"));
    ASSERT_TRUE (main->markdownViewer.isShowing());

    const auto text = main->markdownViewer.content.markdown;
    // The text must stay under the viewer's byte limit, so it is shown whole.
    EXPECT_LT (text.getNumBytesAsUTF8(), (size_t) Tavro::MarkdownViewerComponent::maxTextBytes) << "shown whole, never cut";
    EXPECT_FALSE (text.contains ("(licence text missing)"));

    // Each library must have its own "# name" heading line.
    for (const auto* library : { "libpng", "libjpeg-turbo", "zlib", "libcurl", "nghttp2", "OpenSSL", "libwebp", "ISA-L",
                                 "FreeType", "GLib", "gdk-pixbuf", "libnotify", "JUCE", "Inter", "Bootstrap Icons" })
        EXPECT_TRUE (text.contains (juce::String ("# ") + library + "\n")) << library;

    // The viewer is 400 pixels narrower than the main component.
    EXPECT_EQ (main->markdownViewer.getWidth(), main->getWidth() - 400);
    press (0);
    ASSERT_TRUE (pumpUntil ([&] { return ! main->dialog.isShowing(); }));
    // Closing clears the extra components and the layout callback, so the next dialog starts bare.
    EXPECT_TRUE (main->dialog.extraComponents.empty()) << "the next dialog shows no leftover text";
    EXPECT_FALSE (main->dialog.onLayout);
}

TEST_F (MainFixture, LicencesOpenAtTheirTopAfterTheAgreementAndReturnClosesThem)
{
    storeCookies();
    make();

    // The agreement shares the viewer: read to its end, accepted.
    ASSERT_TRUE (pumpUntil ([&] { return dialogShows ("EULA"); }));
    // The agreement is scrolled to its end before it is accepted; the licences, which share the
    // viewer, must still open at the top.
    main->markdownViewer.setViewPosition (0, main->markdownViewer.content.getHeight());
    ASSERT_GT (main->markdownViewer.getViewPositionY(), 0);
    main->eulaToggle.setToggleState (true, juce::dontSendNotification);
    press (1);
    ASSERT_TRUE (pumpUntil ([&] { return main->familyPages.size() == 2 && ! main->dialog.isShowing(); }));

    // Two rounds, so the second checks the scroll reset after the first round scrolled to 4000.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        main->showLicensingInformation();
        ASSERT_TRUE (drain());
        ASSERT_TRUE (dialogShows ("Licensing Information"));
        EXPECT_EQ (main->markdownViewer.getViewPositionY(), 0) << "a new document starts at its top";
        // OK is the default button.
        EXPECT_TRUE ((bool) main->dialog.dialogButtons[0].getProperties()["defaultButton"]);

        // The licence files' own lines: nothing in them is laid out as a list item, so no line runs
        // into the next one.
        auto* group = main->markdownViewer.content.group.get();
        ASSERT_NE (group, nullptr);
        int lines = 0;
        for (auto* item : group->items)
            if (auto* text = dynamic_cast<Tavro::MarkdownText*> (item))
            {
                ++lines;
                EXPECT_EQ (text->bulletWidth, 0) << text->plainText;
                // The laid-out text's height, rounded up, fits the item, so a line cannot overlap
                // the next.
                EXPECT_LE ((int) std::ceil (text->textLayout.getHeight()), text->getHeight()) << text->plainText;
            }
        EXPECT_GT (lines, 500);

        // Scrolled away for the next round; Return presses OK from wherever the focus is in the dialog.
        main->markdownViewer.setViewPosition (0, 4000);
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        // Starts from the focused component if it is inside the dialog, otherwise from the viewer.
        auto* target = focused != nullptr && (focused == &main->dialog || main->dialog.isParentOf (focused))
                           ? focused : static_cast<juce::Component*> (&main->markdownViewer);
        ASSERT_TRUE (main->dialog.isParentOf (target));
        juce::KeyPress returnKey (juce::KeyPress::returnKey);
        bool used = false;
        // Offers Return to each parent in turn until one uses it, as key dispatch walks up the
        // hierarchy.
        for (auto* c = target; c != nullptr && ! used; c = c->getParentComponent())
            used = c->keyPressed (returnKey);
        EXPECT_TRUE (used);
        ASSERT_TRUE (pumpUntil ([&] { return ! main->dialog.isShowing(); }));
    }
}

TEST_F (MainFixture, VersionHistoryLoadsOffTheMessageThreadBehindABusyPanel)
{
    makeAtSignIn();
    // The version route answers once after a 4-second delay.
    ASSERT_GE (service.addFault (R"({"route":"version","delayMs":4000,"times":1})"), 0);

    // The message loop keeps running while the answer is awaited; counted from the request on, as a
    // busy machine may spend most of the delay showing the panel.
    int ticks = 0;
    // A 10 ms timer on the message thread, so its count grows only while the message loop keeps
    // running.
    struct Ticker : juce::Timer
    {
        int& n;
        explicit Ticker (int& count) : n (count) { startTimer (10); }
        void timerCallback() override { ++n; }
    } ticker (ticks);

    main->showVersionHistory();
    ASSERT_TRUE (drain());
    ASSERT_TRUE (dialogShows ("Version History"));
    EXPECT_EQ (main->dialog.buttonTexts, juce::StringArray ("Cancel"));

    ASSERT_TRUE (pumpUntil ([&] { return main->standaloneDialogs.size() == 1; }));
    // More than five ticks means the loop kept turning while the request waited.
    EXPECT_GT (ticks, 5);
    EXPECT_FALSE (main->dialog.isShowing()) << "the busy panel went";

    auto shown = main->standaloneDialogs.front();
    EXPECT_EQ (shown->title, "Version History");
    // The answer is a standalone dialog with two extra components, the first being a markdown
    // viewer with a heading.
    ASSERT_EQ (shown->extraComponents.size(), 2u);
    auto* viewer = dynamic_cast<Tavro::MarkdownViewerComponent*> (shown->extraComponents[0].first);
    ASSERT_NE (viewer, nullptr);
    EXPECT_TRUE (viewer->content.markdown.contains ("# "));

    shown->dialogButtons[0].triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return main->standaloneDialogs.empty(); }));
    // A use count of 1 means the main component holds no reference once the dialog is answered.
    EXPECT_EQ (shown.use_count(), 1) << "freed once answered";
    shown.reset();

    // A failed request: the connection error.
    ASSERT_GE (service.addFault (R"({"route":"version","status":500,"times":1})"), 0);
    main->showVersionHistory();
    ASSERT_TRUE (pumpUntil ([&] { return main->standaloneDialogs.size() == 1; }));
    EXPECT_EQ (main->standaloneDialogs.front()->title, "Error");
    EXPECT_EQ (main->standaloneDialogs.front()->message, "Can not connect to *127.0.0.1*.");

    // "Cancel" on the busy panel ends a request that hangs, at once and without a second error.
    ASSERT_GE (service.addFault (R"({"route":"version","delayMs":60000,"times":1})"), 0);
    main->showVersionHistory();
    ASSERT_TRUE (drain());
    ASSERT_TRUE (dialogShows ("Version History"));
    press (0);
    EXPECT_TRUE (pumpUntil ([&] { return main->versionRequest == nullptr && ! main->dialog.isShowing(); }, 5000));
    // The service saw the request end without its answer; anything the request posted has run.
    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto versions = service.requests ("version");
        return ! versions.isEmpty() && ! versions.getLast()["aborted"].isVoid();
    }));
    EXPECT_EQ (service.requests ("version").getLast()["aborted"].toString(), "client");
    ASSERT_TRUE (drain());
    // Only the earlier error dialog remains; the cancelled request added none.
    EXPECT_EQ (main->standaloneDialogs.size(), 1u) << "a cancelled request shows nothing";

    // Quitting with one still open, and with a request under way, frees both at once.
    ASSERT_GE (service.addFault (R"({"route":"version","delayMs":20000,"times":1})"), 0);
    // versionRequest is cleared before the new call, and sent records the request count so the
    // wait sees the new request arrive.
    main->versionRequest = nullptr;
    const auto sent = service.requests ("version").size();
    main->showVersionHistory();
    ASSERT_TRUE (pumpUntil ([&] { return service.requests ("version").size() > sent; }));
    // Watches the dialog still open from the step before. Destroying the main component while a
    // delayed request runs must free that dialog at once.
    std::weak_ptr<Tavro::ModalDialog> left = main->standaloneDialogs.front();
    main.reset();
    EXPECT_TRUE (left.expired());
}

//==============================================================================
TEST_F (MainFixture, AFailedCatalogueLoadSaysWhyAndTryAgainLoadsIt)
{
    struct Case
    {
        const char* rule;
        const char* text;
    };

    // A 500 with a JSON message and a JSON error with no 500 both show the service's message. A
    // 500 without JSON, a non-JSON body and a dropped connection all show the connection text.
    const Case cases[] = {
        { R"({"route":"catalogue","status":500,"json":{"status":"error","message":"Maintenance until 10:00"},"times":1})", "Maintenance until 10:00" },
        { R"({"route":"catalogue","status":500,"times":1})", "Can not connect to 127.0.0.1." },
        { R"({"route":"catalogue","body":"<html>proxy</html>","times":1})", "Can not connect to 127.0.0.1." },
        { R"({"route":"catalogue","json":{"status":"error","message":"Account locked"},"times":1})", "Account locked" },
        { R"({"route":"catalogue","reset":true,"times":1})", "Can not connect to 127.0.0.1." },
    };

    storeCookies();
    acceptAgreement();
    AppSettings::setSelectedFamily (settings, "TORVANE");

    // What an earlier run remembered stays until a catalogue replaces it.
    const auto states = dataFolder.getChildFile ("lastKnownState.json");
    // A state file left by an earlier run; only the first case checks that it survives, since each
    // retry loads a catalogue that may replace it.
    ASSERT_TRUE (states.replaceWithText (R"([{"id":240101,"status":3,"completion":1.0,"preset":"","sample":""}])"));
    const auto remembered = states.loadFileAsString();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        ASSERT_GE (service.addFault (c.rule), 0);

        // The first case builds the main component; later cases reload the catalogue through
        // load_data.
        if (main == nullptr)
            make();
        else
            main->actionListenerCallback ("load_data");

        // Waits up to 30 seconds for the loading screen's failure text, which replaces the spinner
        // with a retry button.
        ASSERT_TRUE (pumpUntil ([&] { return main->loadingScreen.getFailure().isNotEmpty(); }, 30000));
        EXPECT_EQ (main->loadingScreen.getFailure(), c.text);
        EXPECT_TRUE (main->loadingScreen.isShowing());
        EXPECT_TRUE (main->loadingScreen.retryButton.isShowing());
        EXPECT_FALSE (main->loadingScreen.spinner.isVisible());
        EXPECT_TRUE (main->familyPages.isEmpty());
        if (&c == &cases[0])
        {
            EXPECT_EQ (states.loadFileAsString(), remembered) << "nothing loaded yet: the earlier run's states stay";
        }
        // A failed load leaves the stored family selection as it was.
        EXPECT_EQ (AppSettings::getSelectedFamily (settings), "TORVANE");

        // "Try again" loads it (the fault is spent): the pages come and the text goes.
        main->loadingScreen.retryButton.triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return main->familyPages.size() == 2 && main->familyPages[0]->isVisible(); }, 30000));
        EXPECT_TRUE (main->loadingScreen.getFailure().isEmpty());
        EXPECT_FALSE (main->loadingScreen.isVisible());
        EXPECT_FALSE (main->dialog.isShowing()) << main->dialog.title << ": " << main->dialog.message;
    }
}
