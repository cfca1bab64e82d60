// The dialog service, the action strings, the page selection and the question before quitting.
#include <app/MainComponent.h>

#include <app/AppSettings.h>

#include <core/Logging.h>
#include <core/ServiceConfig.h>

// Returns the new request id at once, while title, text and buttons reach the dialog only in a
// later turn of the message loop; a skipped request is also answered in that later turn, with the
// index of its last button (1 for " Continue | Reload "), and never shows.
int MainComponent::showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
                               std::function<void (int)> onResult, bool skip, const Replacements& replacements,
                               int defaultButton, int escapeButton)
{
    const auto list = MainModel::splitButtons (buttons);
    // Ids start at 1 and only grow, so 0 can mean no request to hideDialog and getShownRequest.
    const int id = ++nextRequestId;

    // The geometry at once, so that a caller may adjust it (and add extras) right after its request.
    dialog.borders = { 120, 80, 36, 80 };
    dialog.uniformBorder = 36;
    dialog.setButtonHeight (35);

    // A skipped request never takes the dialog, so it cannot displace the question already shown.
    if (! skip)
        shownRequest = id;

    juce::Component::SafePointer<MainComponent> safeThis (this);

    // Everything is captured by value; when the window is gone before this turn runs, nothing
    // shows and onResult is never called.
    juce::MessageManager::callAsync ([safeThis, id, title, text, list, onResult, skip, replacements, defaultButton, escapeButton]
    {
        auto* self = safeThis.getComponent();

        if (self == nullptr)
            return;

        if (skip)
        {
            if (onResult)
                onResult (list.size() - 1);
            return;
        }

        // Hidden by its end event before it could show, or replaced by a later request already: the
        // question is answered as dismissed.
        if (self->shownRequest != id)
        {
            if (onResult)
                onResult (-1);
            return;
        }

        // The question this one replaces is answered first, so that whoever waits on it goes on.
        if (auto replaced = std::exchange (self->shownCallback, nullptr))
            replaced (-1);

        // The replaced callback may itself have made a new request or hidden this one; then this
        // request stops here, so it does not overwrite the newer state.
        if (self->shownRequest != id)
            return;

        self->shownCallback = onResult;

        auto& d = self->dialog;
        d.defaultButton = MainModel::chooseDefaultButton (list, defaultButton);
        d.escapeButton = escapeButton;
        // A button press counts only while this request is still the shown one, so a press on a
        // dialog already replaced is dropped.
        d.setContent (title, MainModel::replacePlaceholders (text, replacements), list, [safeThis, id] (int index)
        {
            auto* s = safeThis.getComponent();

            if (s == nullptr || s->shownRequest != id)
                return;

            // State is cleared and the dialog hidden before the callback runs, so a callback that
            // asks a new question gets a fresh dialog that this press will not hide.
            s->shownRequest = 0;
            auto callback = std::exchange (s->shownCallback, nullptr);
            s->dialog.hide();
            s->dialogHidden();

            if (callback)
                callback (index);
        });

        d.show (*self);
    });

    return id;
}

void MainComponent::hideDialog (int requestId)
{
    // Panel ids are taken with std::exchange (installPanel, 0), so a second end event passes 0 and
    // does nothing. An id that is no longer shown is ignored too, so a replaced panel's end event
    // cannot hide the newer question.
    if (requestId == 0 || requestId != shownRequest)
        return;

    // A busy panel has no callback; anything else hidden this way counts as dismissed.
    shownRequest = 0;
    // A request still waiting for its turn is not answered here: its pending turn finds
    // shownRequest changed and answers -1 itself.
    auto callback = std::exchange (shownCallback, nullptr);
    dialog.hide();
    dialogHidden();

    if (callback)
        callback (-1);
}

void MainComponent::dialogHidden()
{
    // The bar may still sit in the hidden dialog (an error replaced its panel); its timer stops here.
    progressBar.setVisible (false);
}

void MainComponent::showDialogFrom (juce::Component* from, const juce::String& title, const juce::String& text,
                                    const juce::String& buttons, std::function<void (int)> onResult, bool skip,
                                    const Replacements& replacements, int defaultButton)
{
    // The request goes to the first MainComponent among from and its parents; with none, it is
    // dropped and onResult is never called. The Escape button stays at -1.
    for (auto* c = from; c != nullptr; c = c->getParentComponent())
    {
        if (auto* main = dynamic_cast<MainComponent*> (c))
        {
            main->showDialog (title, text, buttons, std::move (onResult), skip, replacements, defaultButton);
            return;
        }
    }
}

void MainComponent::showConfirmDialog (juce::Component* from, const juce::String& title, const juce::String& text,
                                       const juce::String& buttons, std::function<void (int)> onResult,
                                       const char* settingsKey, const Replacements& replacements, int defaultButton)
{
    for (auto* c = from; c != nullptr; c = c->getParentComponent())
    {
        if (auto* main = dynamic_cast<MainComponent*> (c))
        {
            // The question is skipped only for a non-empty key stored as false; a missing key
            // counts as true, so it shows. A skipped question is answered with its last button.
            const bool skip = settingsKey != nullptr && *settingsKey != 0 && ! main->settings.getBool (settingsKey, true);
            main->showDialog (title, text, buttons, std::move (onResult), skip, replacements, defaultButton);
            return;
        }
    }
}

void MainComponent::showError (juce::Component* from, const juce::String& text)
{
    showDialogFrom (from, "Error", text, "OK");
}

//==============================================================================
void MainComponent::actionListenerCallback (const juce::String& message)
{
    using Kind = MainModel::Action::Kind;
    const auto action = MainModel::parseAction (message);

    switch (action.kind)
    {
        case Kind::none:
            break;

        case Kind::showLogin:
            showLoginPanel();
            break;

        case Kind::hideLogin:
            hideLoginPanel();
            break;

        case Kind::logout:
        {
            serverLogin.logout();

            juce::Component::SafePointer<MainComponent> safeThis (this);
            // 0 signs in again and 1 exits; -1, for a dismissed or replaced dialog, leaves the
            // user signed out with no panel.
            showDialog ("Logout", "Logout successful.", "Login again | Exit", [safeThis] (int answer)
            {
                if (auto* self = safeThis.getComponent())
                {
                    if (answer == 0)
                        self->sendActionMessage ("show_login");
                    else if (answer == 1)
                        self->quitApplication();
                }
            });
            break;
        }

        case Kind::loadData:
            loadData();
            break;

        case Kind::dataLoaded:
            catalogueAnswered();
            break;

        case Kind::verifyContent:
            // The setup panel hides whether the check passed or failed; only a failure opens the
            // settings page.
            hideDialog (std::exchange (setupPanel, 0));

            if (action.failed)
                selectPage (-2);
            break;

        case Kind::permissionError:
            Tavro::Logging::logMessage ("No write permission in " + action.folder, Tavro::LogLevel::error);
            showDialog ("File Permission Error", action.text, "OK");
            break;

        case Kind::installStart:
            // No buttons make this a busy panel that only installFinished hides.
            installPanel = showDialog ("Install", "Installing " + action.text, {});
            break;

        case Kind::installFinished:
            hideDialog (std::exchange (installPanel, 0));
            break;

        case Kind::firstRunStart:
            progress = 0.0;
            progressBar.setSize (400, 25);
            firstRunPanel = showDialog ("First Run", "Checking existing expansions, please wait a moment.\n\n\n", {});
            // The bar goes in right after the request, which works because the geometry is set at
            // once while the content comes later.
            dialog.addComponent (&progressBar, true);
            break;

        case Kind::firstRunEnd:
            hideDialog (std::exchange (firstRunPanel, 0));
            // Updates start only after the first-run panel has been asked to hide.
            productManager.startFirstRunOrAutoUpdate();
            removeProgressBar();
            break;

        case Kind::firstRunStatus:
            progress = action.fraction;
            break;
    }
}

void MainComponent::loadData()
{
    // Reloading ends every download: with some queued, the user decides first.
    if (productManager.hasQueuedDownloads())
    {
        juce::Component::SafePointer<MainComponent> safeThis (this);
        // Default button 0, so Return keeps the downloads; only answer 1 reloads.
        showDialog ("Check for updates", "Downloads are currently in progress. Would you like to cancel them and reload your products?",
                    " Continue | Reload ", [safeThis] (int answer)
                    {
                        auto* self = safeThis.getComponent();

                        if (self == nullptr || answer != 1)
                            return;

                        // Downloaded files stay; the reload verifies them again.
                        self->productManager.cancelAll (false);
                        self->finishLoadData();
                    }, false, {}, 0);
        return;
    }

    finishLoadData();
}

void MainComponent::finishLoadData()
{
    // Set until the pools have drained and the catalogue request is made.
    loadingData = true;

    for (auto* page : familyPages)
        page->setVisible (false);

    if (queuePage != nullptr)
        queuePage->setVisible (false);

    if (settingsPage != nullptr)
        settingsPage->setVisible (false);

    loadingScreen.setNoProducts (false);
    loadingScreen.setFailure ({});
    loadingScreen.setVisible (true);

    avatar.reloadImage();
    avatar.setTooltip (MainModel::avatarTooltip (juce::String::fromUTF8 (serverLogin.getShownUserName().c_str()),
                                                 juce::SystemStats::getComputerName().substring (0, 127)));

    juce::Component::SafePointer<MainComponent> safeThis (this);

    // The pools drain on a worker; the message thread goes on painting meanwhile.
    productManager.clearAndStopAsync ([safeThis]
    {
        if (auto* self = safeThis.getComponent())
        {
            self->loadingData = false;
            // Set only here, so catalogueAnswered acts on the answer to this window's own load.
            self->awaitingCatalogue = true;
            self->productManager.refreshProducts();
        }
    });
}

void MainComponent::catalogueAnswered()
{
    // Only the answer of a load this window started.
    if (! std::exchange (awaitingCatalogue, false) || productManager.hasCatalogue())
        return;

    // A failed load leaves no page: the page area says why and offers the load again. What the last
    // run remembered stays (only a real catalogue replaces it).
    auto text = productManager.getCatalogueFailure();

    // With no reason given, the content service's host is named instead.
    if (text.isEmpty())
        text = "Can not connect to " + MainModel::hostOf (Tavro::getServiceConfig().contentServiceUrl) + ".";

    Tavro::Logging::logMessage ("The catalogue could not be loaded: " + text, Tavro::LogLevel::error);
    loadingScreen.setNoProducts (false);
    loadingScreen.setFailure (text);

    for (auto* page : familyPages)
        page->setVisible (false);

    if (queuePage != nullptr)
        queuePage->setVisible (false);

    if (settingsPage != nullptr)
        settingsPage->setVisible (false);

    loadingScreen.setVisible (true);
    loadingScreen.toFront (false);
    avatar.toFront (false);
}

//==============================================================================
bool MainComponent::selectPage (int index)
{
    // Only leaving a visible settings page is checked, and not while librariesFoundReady is set.
    // It is set only during the sidebar.select call below, so the selection that call leads to
    // passes this guard; the ScopedValueSetter then restores false.
    if (index != -2 && settingsPage != nullptr && settingsPage->isVisible() && ! librariesFoundReady)
    {
        // Whether each library folder is ready is asked on workers (a drive may not answer); the page
        // changes once they all are.
        juce::Component::SafePointer<MainComponent> safeThis (this);

        productManager.askLibraryFoldersReady ([safeThis, index] (juce::StringArray notReady)
        {
            auto* self = safeThis.getComponent();

            // Another page was chosen meanwhile.
            if (self == nullptr || self->settingsPage == nullptr || ! self->settingsPage->isVisible())
                return;

            // Only the first library that is not ready is named, in one error dialog; the page
            // stays on settings.
            if (! notReady.isEmpty())
            {
                // A drive that does not answer is no invalid folder: said as its row says it.
                const bool answers = self->productManager.getLibraryAnswer (notReady[0]) != ProductManager::LibraryAnswer::unanswered;
                self->errorOccurred (answers ? "Please set a valid library folder for " + notReady[0]
                                             : juce::String (product::driveNotAvailableMessage));
                return;
            }

            const juce::ScopedValueSetter<bool> found (self->librariesFoundReady, true);
            self->sidebar.select (index);
        });

        // No page changes yet; the answer may come later or not at all when a library is not
        // ready.
        return false;
    }

    // Family pages show when their index matches, the settings page for -2 and the queue for -1.
    // Any other index shows no page.
    selectedPage = index;

    for (int i = 0; i < familyPages.size(); ++i)
        familyPages[i]->setVisible (i == index);

    if (settingsPage != nullptr)
        settingsPage->setVisible (index == -2);

    if (queuePage != nullptr)
        queuePage->setVisible (index == -1);

    // The loading screen takes the area only for a family index past the last page; with no
    // families, for example after a failed load, index 0 shows it, while -1 and -2 hide it.
    loadingScreen.setVisible (index >= 0 && index >= familyPages.size());
    return true;
}

void MainComponent::askUserToQuit()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    // Only answer 1, Exit, cancels and queues the quit; Continue or a dismissed dialog (-1) leaves
    // the downloads running.
    showDialog ("Quit", "Downloads are currently in progress. Would you like to cancel and exit?", " Continue | Exit ",
                [safeThis] (int answer)
                {
                    if (auto* self = safeThis.getComponent())
                    {
                        if (answer == 1)
                        {
                            self->productManager.cancelAll (false);
                            self->productManager.queueQuit();
                        }
                    }
                });
}
