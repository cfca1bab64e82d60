// The user menu behind the avatar and the informational dialogs it opens.
#include <app/MainComponent.h>

#include <app/UrlOpener.h>
#include <app/views/LicensingText.h>

#include <core/Constants.h>
#include <core/ServiceConfig.h>
#include <ui/LoggingWindow.h>

// Builds the avatar's popup menu, dispatches the chosen item id, and opens the informational
// dialogs behind those items. The manual is opened on a background worker, and an error is shown
// only if no browser opened it. The version history runs in two steps: showVersionHistory shows a
// cancellable panel and starts a TextRequest, then showVersionHistoryAnswer hides that panel and
// shows a standalone dialog, which standaloneDialogs keeps alive until its answer. The licensing
// text reuses the shared dialog and the member markdownViewer, so that dialog's onLayout and
// components must be removed again when it is answered.
juce::PopupMenu MainComponent::createUserMenu()
{
    juce::PopupMenu menu;
    menu.addItem (MainModel::checkForUpdates, "Check for updates");
    menu.addItem (MainModel::showUserManual, "Show user manual");
    menu.addItem (MainModel::showVersionHistory, "Show version history");
    // The fourth argument ticks the item while the log window is visible, so choosing it again
    // hides the window.
    menu.addItem (MainModel::showLogWindow, "Show log window", true, Tavro::getLogWindow (*this).isVisible());
    menu.addSeparator();
    menu.addItem (MainModel::showLicensingInformation, "Show Licensing Information");
    menu.addSeparator();
    menu.addItem (MainModel::logOut, "Log out");
    return menu;
}

void MainComponent::showUserMenu()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    // The menu answers asynchronously, so the callback may run after this component is gone; the
    // SafePointer turns that case into a no-op.
    createUserMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&avatar), [safeThis] (int result)
    {
        if (auto* self = safeThis.getComponent())
        {
            // Puts the avatar button back to its normal look once the menu has closed, whatever
            // was chosen.
            self->avatar.setState (juce::Button::buttonNormal);
            self->handleUserMenuResult (result);
        }
    });
}

void MainComponent::handleUserMenuResult (int itemId)
{
    switch (itemId)
    {
        case MainModel::checkForUpdates:
            // Sends the same "load_data" action message that a successful sign-in sends.
            sendActionMessage ("load_data");
            break;

        case MainModel::showUserManual:
            showUserManual();
            break;

        case MainModel::showVersionHistory:
            MainComponent::showVersionHistory();
            break;

        case MainModel::showLogWindow:
        {
            auto& window = Tavro::getLogWindow (*this);
            // Toggles the window, so the same item both shows and hides it.
            window.setVisible (! window.isVisible());

            // Activated only after the menu has finished: the menu gives the focus back to the main window
            // after this call, and the window manager's close key would then quit the program instead of
            // closing the log window the user sees in front.
            if (window.isVisible())
                juce::MessageManager::callAsync ([w = juce::Component::SafePointer<Tavro::LoggingWindow> (&window)]
                {
                    if (w != nullptr)
                        w->frontRequest.start();
                });
            break;
        }

        case MainModel::showLicensingInformation:
            MainComponent::showLicensingInformation();
            break;

        case MainModel::logOut:
            sendActionMessage ("logout");
            break;

        default:
            break;
    }
}

void MainComponent::showUserManual()
{
    const auto address = MainModel::manualAddress (Tavro::getServiceConfig().manualUrl, applicationVersion);
    // The flag is shared by the worker, which writes it, and the completion callback, which reads
    // it; the shared_ptr keeps it alive for both lambdas.
    auto opened = std::make_shared<std::atomic<bool>> (false);
    juce::Component::SafePointer<MainComponent> safeThis (this);

    // The predicate handed to urlopener reports whether the worker thread was asked to exit, so
    // the open can see a stop request.
    backgroundWork.run ("Open manual", [address, opened]
    {
        *opened = urlopener::open (address, [] { return juce::Thread::currentThreadShouldExit(); });
    },
    [safeThis, address, opened]
    {
        // The error is shown only while the window exists and no browser opened the address; the
        // *{address}* placeholder is filled from the replacements entry with the key "address".
        if (auto* self = safeThis.getComponent(); self != nullptr && ! opened->load())
            self->showDialog ("Error", "No web browser could open the user manual. You find it at *{address}*.", "OK",
                              nullptr, false, { { "address", address } });
    });
}

void MainComponent::showVersionHistory()
{
    // One request at a time; a second click while it runs changes nothing.
    if (versionRequest != nullptr)
        return;

    juce::Component::SafePointer<MainComponent> safeThis (this);

    // "Cancel" ends the request at once; the panel hidden by the answer reports -1.
    historyPanel = showDialog ("Version History", "Loading the version history...", "Cancel", [safeThis] (int answer)
    {
        // Only Cancel (0) clears the panel id and drops the request, so a later click can start a
        // new one. The -1 that hiding reports is left to showVersionHistoryAnswer.
        if (auto* self = safeThis.getComponent(); self != nullptr && answer == 0)
        {
            self->historyPanel = 0;
            self->versionRequest = nullptr;
        }
    }, false, {}, 0);

    // The account service URL plus "/version/", with the family and the running version as query
    // parameters.
    const auto url = juce::URL (Tavro::getServiceConfig().accountServiceUrl + "/version/")
                         .withParameter ("family", "pellar")
                         .withParameter ("version", applicationVersion);

    // Empty text in the callback is later treated as a failed connection.
    versionRequest = std::make_unique<TextRequest> (url, true, [safeThis] (juce::String markdown)
    {
        if (auto* self = safeThis.getComponent())
            self->showVersionHistoryAnswer (markdown);
    });

    versionRequest->start();
}

void MainComponent::showVersionHistoryAnswer (const juce::String& markdown)
{
    // The request is finished; it may go now that its callback has been copied out of it.
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<MainComponent> (this)]
    {
        if (auto* self = safeThis.getComponent())
            self->versionRequest = nullptr;
    });

    // The id is zeroed before hiding. Hiding reports -1, which the Cancel handler ignores.
    hideDialog (std::exchange (historyPanel, 0));

    auto* top = getTopLevelComponent();
    auto shown = std::make_shared<Tavro::ModalDialog>();
    std::weak_ptr<Tavro::ModalDialog> weakShown = shown;

    // Empty markdown means no answer arrived, so an error naming the account service host is shown
    // instead of the history.
    if (markdown.isEmpty())
    {
        shown->setContent ("Error", "Can not connect to *" + MainModel::hostOf (Tavro::getServiceConfig().accountServiceUrl) + "*.",
                           { "OK" }, nullptr);
        shown->borders = { 120, 80, 36, 80 };
        shown->uniformBorder = 36;
        shown->setButtonHeight (35);
    }
    else
    {
        auto* viewer = new Tavro::MarkdownViewerComponent();
        // The viewer is the top-level size less 400 on each axis, never negative: a 1200 by 800
        // window gives 800 by 400.
        viewer->setSize (juce::jmax (0, top->getWidth() - 400), juce::jmax (0, top->getHeight() - 400));
        viewer->setStyle (makeDocumentStyle());
        viewer->setText (markdown);

        shown->setContent ("Version History", {}, { "OK" }, nullptr);
        shown->borders = { 90, 50, 50, 50 };
        shown->uniformBorder = 36;
        shown->setButtonHeight (35);
        shown->addComponent (viewer, false);
        shown->addSpacer (5);

        juce::Component::SafePointer<juce::Component> safeTop (top);
        // Keeps the viewer sized to the top-level component when the dialog lays out again;
        // safeTop guards against that component having gone.
        shown->onLayout = [viewer, safeTop]
        {
            if (auto* t = safeTop.getComponent())
                viewer->setSize (juce::jmax (0, t->getWidth() - 400), juce::jmax (0, t->getHeight() - 400));
        };
    }

    // These dialogs stand over the shared one. The component keeps them, so that one still open at quit
    // is freed with it; an answer frees it in the next turn, once its button has finished.
    standaloneDialogs.push_back (shown);
    juce::Component::SafePointer<MainComponent> safeThis (this);

    // The button index is ignored: any answer frees this dialog.
    shown->show (*this, [safeThis, weakShown] (int)
    {
        juce::MessageManager::callAsync ([safeThis, weakShown]
        {
            if (auto* self = safeThis.getComponent())
                if (auto done = weakShown.lock())
                    self->standaloneDialogs.erase (std::remove (self->standaloneDialogs.begin(), self->standaloneDialogs.end(), done),
                                                   self->standaloneDialogs.end());
        });
    });
}

void MainComponent::showLicensingInformation()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    // Any answer clears onLayout and takes the viewer out of the shared dialog, so the next user
    // of that dialog (such as the EULA) starts without it.
    showDialog ("Licensing Information", {}, " OK ", [safeThis] (int)
    {
        if (auto* self = safeThis.getComponent())
        {
            self->dialog.onLayout = nullptr;
            self->dialog.removeComponent (&self->markdownViewer);
        }
    });

    markdownViewer.setSize (juce::jmax (0, getWidth() - 400), juce::jmax (0, getHeight() - 400));
    markdownViewer.setTitle ("Licensing Information");
    markdownViewer.setText (LicensingText::build());
    markdownViewer.setStyle (makeDocumentStyle());

    dialog.borders = { 90, 50, 50, 50 };
    dialog.uniformBorder = 36;
    dialog.setButtonHeight (35);
    dialog.addComponent (&markdownViewer, true);
    dialog.onLayout = [safeThis]
    {
        if (auto* self = safeThis.getComponent())
            self->markdownViewer.setSize (juce::jmax (0, self->getWidth() - 400), juce::jmax (0, self->getHeight() - 400));
    };
}
