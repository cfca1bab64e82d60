#pragma once

#include <app/Controller.h>
#include <app/DialogService.h>
#include <app/ProductActions.h>
#include <app/views/GUI_IconLoader.h>
#include <app/views/ProgressFormatter.h>

#include <core/JsonFile.h>
#include <Network/CrashReporter.h>
#include <Network/CurlManager.h>
#include <Network/ServerLogin.h>
#include <products/AutoUpdater.h>
#include <products/Metadata.h>
#include <products/ProductManager.h>

#include <memory>

// What the application runs on, apart from its window: the account session, product management with
// its metadata and icons, the controller of the user's product actions, the self-updater and the crash
// reporter. The application owns it; the window lays out views over it and, while it shows, answers the
// controller's questions. It is built after the settings are in place and goes before them, after the
// window's content. Message thread.
class AppContext
{
public:
    explicit AppContext (Tavro::JsonFile& settings);
    ~AppContext();

    // The dialog service the controller's questions go to; null while no window shows them (a question
    // is then answered -1 in a later turn, as one dismissed). The window sets itself and clears itself
    // as it goes, which also closes the dialogs the controller showed over it.
    void attachDialogs (DialogService* service);

    // The dialog service the context's parts ask through.
    DialogService& getDialogs() noexcept { return dialogRelay; }

    // True while downloads are queued: quitting asks first.
    bool hasQueueEntries() const;

    // Once: what the user is to be told of settings that could not be read and were reset (empty when
    // they were read). The start-up chain shows it before it asks anything again.
    juce::String takeSettingsNotice();

private:
    // Hands the controller's questions to the attached window.
    class DialogRelay : public DialogService
    {
    public:
        int showDialog (Request request) override;
        void hideDialog (int requestId) override;
        juce::Component* getDialogParent() override;

        DialogService* target = nullptr;
    };

    void setUpCrashReporter();
    // Logs and holds the notice of settings that could not be read.
    void tellUnreadableSettings();

    juce::String settingsNotice;

    // First: the controller holds it to the end.
    DialogRelay dialogRelay;

public:
    //==============================================================================
    // Members, in construction order (destroyed in reverse).
    Tavro::JsonFile& settings;
    std::shared_ptr<Tavro::CurlManager> curlManager;
    AutoUpdater autoUpdater;
    Tavro::CrashReporter crashReporter;
    Tavro::ServerLogin serverLogin;
    ProductManager productManager;
    // The metadata caches and the one icon service the product pages share; both outlive the pages,
    // which are rebuilt with every catalogue load.
    Metadata metadata { productManager, serverLogin };
    GUI_IconLoader iconLoader { productManager,
                                GUI_IconLoader::Sources {
                                    [this] (const std::string& a, std::function<void()> cb) { metadata.requestIcon (a, std::move (cb)); },
                                    [this] (product::Instance& r, std::function<void()> cb) { return metadata.requestProductJson (r, std::move (cb)); },
                                    [] (const std::string& a) { return Metadata::iconCacheFile (a); } } };
    ProgressFormatter progressFormatter { productManager };
    ProductManagerActions productActions { productManager };

    // The user actions of every view (Controller implements UserActions) and the settings' folder actions.
    Controller controller { dialogRelay, productActions };

private:
    JUCE_DECLARE_NON_COPYABLE (AppContext)
};
