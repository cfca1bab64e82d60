// The start-up chain: the self-update offer, the licence agreement and the sign-in.
#include <app/MainComponent.h>

#include <app/AppSettings.h>
#include <app/ViewColours.h>

#include <core/Logging.h>
#include <core/ServiceConfig.h>
#include <ui/LookAndFeel.h>
#include <ui/Resources.h>

// Runs the start-up chain. It checks for an update, then either installs it or tells a refusal and
// goes on to loginUser. loginUser shows any settings notice, then compares the stored agreement
// version with a hash of the embedded agreement text: a match signs in with cookies, and a
// mismatch shows the EULA. The EULA is shown in a later turn via the eulaRequested flag and
// handleAsyncUpdate. It fills the shared dialog with markdownViewer and eulaToggle until
// acceptAgreement clears it. Proceeding with the box ticked stores the version and starts the
// update check again. Credential sign-in goes from the login panel's onSubmit to
// handleSignInResult.
juce::String MainComponent::getAgreementText()
{
    int size = 0;
    // A missing resource or a zero size yields empty text rather than a read of the data.
    const auto* data = Tavro::findEmbeddedResource ("eula_md", size);
    return data != nullptr && size > 0 ? juce::String::fromUTF8 (data, size) : juce::String();
}

int MainComponent::getAgreementVersion()
{
    // The version is a hash of the text itself, so any change to the embedded agreement makes the
    // stored version stale, and the agreement is asked again.
    return MainModel::agreementHash (getAgreementText());
}

Tavro::MarkdownStyle MainComponent::makeDocumentStyle()
{
    return Tavro::MarkdownStyle::document (getLookAndFeel(), ViewColours::text);
}

//==============================================================================
void MainComponent::checkForUpdates()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    autoUpdater.checkForUpdatesAsync ([safeThis] (juce::String version)
    {
        auto* self = safeThis.getComponent();

        if (self == nullptr)
            return;

        // An empty version means no update is offered, and any refusal text is checked next.
        if (version.isEmpty())
        {
            // A refused offer is told, then the start goes on as without one.
            if (const auto refusal = self->autoUpdater.getRefusal(); refusal.isNotEmpty())
            {
                self->showDialog ("Update", refusal, "OK", [safeThis] (int)
                                  {
                                      if (auto* s = safeThis.getComponent())
                                          s->loginUser();
                                  });
                return;
            }

            self->loginUser();
            return;
        }

        // The only button is Continue, so every answer leads to the install.
        self->showDialog ("Update", "Tavro Pellar will now update to version " + version, " Continue",
                          [safeThis, version] (int)
                          {
                              if (auto* s = safeThis.getComponent())
                                  s->installUpdates (version);
                          });
    });
}

void MainComponent::installUpdates (const juce::String& version)
{
    // The panel has no buttons; its id is kept in updatePanel.
    updatePanel = showDialog ("Update", "Updating to version " + version + "...", {});

    juce::Component::SafePointer<MainComponent> safeThis (this);

    autoUpdater.updateNowAsync ([safeThis] (bool ok)
    {
        auto* self = safeThis.getComponent();

        // On success the setup runs and the application is already asked to quit.
        if (self == nullptr || ok)
            return;

        // A failed download must not leave the user stranded: after the error comes the sign-in. A setup
        // that failed its size or checksum is told as refused, with why.
        const auto refusal = self->autoUpdater.getRefusal();
        self->showDialog ("Error", refusal.isNotEmpty() ? refusal : juce::String ("Update has failed to download"), "OK", [safeThis] (int)
        {
            if (auto* s = safeThis.getComponent())
                s->loginUser();
        });
    });
}

void MainComponent::loginUser()
{
    // Settings that could not be read are told before anything is asked again (the agreement first).
    if (const auto notice = context.takeSettingsNotice(); notice.isNotEmpty())
    {
        juce::Component::SafePointer<MainComponent> safeThis (this);
        // After OK, loginUser runs again, and the chain goes on from the agreement check.
        showDialog ("Settings reset", notice, "OK", [safeThis] (int)
        {
            if (auto* s = safeThis.getComponent())
                s->loginUser();
        });
        return;
    }

    // A stored version equal to the current hash means this exact agreement was already accepted.
    if (AppSettings::getEulaVersion (settings) == getAgreementVersion())
    {
        signInWithCookies();
        return;
    }

    // The EULA is shown from handleAsyncUpdate in a later turn rather than inside the caller,
    // which may itself be a dialog callback.
    eulaRequested = true;
    triggerAsyncUpdate();
}

void MainComponent::signInWithCookies()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    // A sign-in counts only if the result is ok and the server reported no error text. An id of -1
    // means no cookie sign-in was started, so the login panel is asked for at once.
    const int id = serverLogin.loginWithCookies ([safeThis] (Tavro::DownloadManager::DownloadResult result)
    {
        if (auto* self = safeThis.getComponent())
            self->sendActionMessage (result.ok && self->serverLogin.getErrorText().empty() ? "load_data" : "show_login");
    });

    if (id == -1)
        sendActionMessage ("show_login");
}

void MainComponent::handleAsyncUpdate()
{
    // exchange clears the flag, so several triggers before the update show the dialog only once.
    if (std::exchange (eulaRequested, false))
        showEulaDialog();
}

void MainComponent::showEulaDialog()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    // Answer 0 is Decline and 1 is Proceed; -1 can come from another request replacing the dialog.
    showDialog ("EULA", {}, " Decline | Proceed ", [safeThis] (int answer)
    {
        if (auto* self = safeThis.getComponent())
            self->acceptAgreement (answer);
    });

    markdownViewer.setTitle ("End User License Agreement");
    markdownViewer.setSize (juce::jmax (0, getWidth() - 400), juce::jmax (0, getHeight() - 400));
    markdownViewer.setText (getAgreementText());
    markdownViewer.setStyle (makeDocumentStyle());

    // The box is unticked on every showing, so acceptance must be ticked again each time.
    eulaToggle.setToggleState (false, juce::dontSendNotification);
    eulaToggle.setButtonText ("I accept the terms in the License Agreement");
    // The width is the component width less 800, never negative, and the height stays at 25.
    eulaToggle.setSize (juce::jmax (0, getWidth() - 800), 25);

    auto* spacer = new juce::Component();
    spacer->setSize (25, 25);

    dialog.clearComponents();
    dialog.borders = { 90, 50, 50, 50 };
    dialog.uniformBorder = 36;
    dialog.setButtonHeight (35);
    dialog.addComponent (&markdownViewer, true);
    dialog.addComponent (spacer, false);
    dialog.addComponent (&eulaToggle, true);

    dialog.onLayout = [safeThis]
    {
        if (auto* self = safeThis.getComponent())
        {
            self->markdownViewer.setSize (juce::jmax (0, self->getWidth() - 400), juce::jmax (0, self->getHeight() - 400));
            self->eulaToggle.setSize (juce::jmax (0, self->getWidth() - 800), 25);
        }
    };
}

void MainComponent::acceptAgreement (int answer)
{
    // Cleared for every answer, so a dialog shown after this starts without the EULA components.
    dialog.clearComponents();
    dialog.onLayout = nullptr;

    if (answer == 1 && eulaToggle.getToggleState())
    {
        storeEulaVersion();

        // The update check leads to the sign-in (loginUser) by itself: signing in here as well would
        // start a second sign-in and a second catalogue load.
        Tavro::Logging::logMessage ("Checking for updates of Tavro Pellar", Tavro::LogLevel::info);
        checkForUpdates();
        return;
    }

    if (answer == 1)
    {
        juce::Component::SafePointer<MainComponent> safeThis (this);
        // Proceed without the box ticked shows an error after a 50 ms delay; the error then leads
        // back to the agreement.
        juce::Timer::callAfterDelay (50, [safeThis]
        {
            if (auto* self = safeThis.getComponent())
                self->showEulaError();
        });
        return;
    }

    // "Decline" (0); a request that replaced the agreement (-1) is no acceptance either, but no refusal:
    // the agreement comes back once it is answered.
    if (answer == 0)
    {
        quitApplication();
        return;
    }

    // The -1 case puts the agreement back in the queue.
    eulaRequested = true;
    triggerAsyncUpdate();
}

void MainComponent::showEulaError()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    // Any answer reopens the agreement after 50 ms, so the loop ends only with acceptance or
    // Decline.
    showDialog ("EULA", "You must accept the EULA to continue", " OK ", [safeThis] (int)
    {
        juce::Timer::callAfterDelay (50, [safeThis]
        {
            if (auto* self = safeThis.getComponent())
                self->showEulaDialog();
        });
    });
}

void MainComponent::storeEulaVersion()
{
    AppSettings::setEulaVersion (settings, getAgreementVersion());
}

//==============================================================================
void MainComponent::configureLoginPanel()
{
    loginPanel.headerColour = juce::Colour (0xffb5b7c4);
    loginPanel.setBackgroundBlur (loginPanel.backgroundColour.withMultipliedBrightness (0.5f), 0);
    loginPanel.setName ("Sign in to Tavro");
    loginPanel.submitButton.iconName = Tavro::Icons::loginSignUp;
    loginPanel.submitButton.setButtonText ("Sign in");
    loginPanel.busyText = "Logging you in.\n\nPlease wait.";

    juce::Component::SafePointer<MainComponent> safeThis (this);

    // The email and password are read at submit time, not when the panel is configured.
    loginPanel.onSubmit = [safeThis]
    {
        auto* self = safeThis.getComponent();

        if (self == nullptr)
            return;

        self->serverLogin.loginWithCredentials (self->loginPanel.emailEditor.editor.getText(),
                                                self->loginPanel.passwordEditor.editor.getText(),
                                                [safeThis] (Tavro::DownloadManager::DownloadResult result)
                                                {
                                                    if (auto* s = safeThis.getComponent())
                                                        s->handleSignInResult (result);
                                                });
    };
}

void MainComponent::handleSignInResult (const Tavro::DownloadManager::DownloadResult& result)
{
    // On success the panel is hidden before the catalogue load is requested.
    if (result.ok && serverLogin.getErrorText().empty())
    {
        sendActionMessage ("hide_login");
        sendActionMessage ("load_data");
        return;
    }

    // The server's error text is converted from UTF-8. Empty text falls back to a
    // connection-failed message naming the content service host.
    auto message = juce::String::fromUTF8 (serverLogin.getErrorText().c_str());

    if (message.isEmpty())
        message = MainModel::connectionFailedText (MainModel::hostOf (Tavro::getServiceConfig().contentServiceUrl));

    // The password is cleared and the panel re-enabled, so the user can try again.
    loginPanel.passwordEditor.editor.setText ({}, true);
    loginPanel.showError (message);
    loginPanel.setEnabled (true);
}

void MainComponent::showLoginPanel()
{
    loginPanel.setEnabled (true);
    // The email field is prefilled with the last user name, and the password always starts empty.
    loginPanel.emailEditor.editor.setText (juce::String::fromUTF8 (serverLogin.getUserName().c_str()), false);
    loginPanel.passwordEditor.editor.setText ({}, false);
    loginPanel.show (*this);
}

void MainComponent::hideLoginPanel()
{
    // The panel empties its password as it hides.
    loginPanel.hide();
}
