#pragma once

#include <app/AppContext.h>
#include <app/BackgroundWork.h>
#include <app/DialogService.h>
#include <app/GUI_Background.h>
#include <app/settings/GUI_SettingsFrame.h>
#include <app/settings/SettingsHost.h>
#include <app/views/GUI_Sidebar.h>
#include <app/views/GUI_Avatar.h>
#include <app/views/GUI_LoadingScreen.h>
#include <app/views/MainModel.h>
#include <app/views/TextRequest.h>

#include <ui/FocusHighlighter.h>
#include <ui/KeyboardNavigation.h>
#include <ui/MarkdownViewer.h>
#include <ui/ModalDialog.h>
#include <ui/ModalLogin.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The main window's content: lays out the views over the application context (session, product core,
// controller) and wires them to it. It runs the start-up chain (write-access check, self-update offer,
// licence agreement, sign-in, catalogue load), is the only place that asks the user questions (the
// dialog service), reacts to the action strings and holds the user menu. The context outlives it.
class MainComponent : public juce::Component,
                      public juce::ActionBroadcaster,
                      public juce::ActionListener,
                      public juce::AsyncUpdater,
                      public ProductManager::Listener,
                      public DialogService,
                      public SettingsHost
{
public:
    using Replacements = MainModel::Replacements;

    explicit MainComponent (AppContext& context);
    ~MainComponent() override;

    AppContext& getContext() const noexcept { return context; }

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    //==============================================================================
    // Product core
    void productsUpdated() override;
    void errorOccurred (const juce::String& message) override;
    void taskStateChanged (Task task, State state, float value) override;

    void handleAsyncUpdate() override;

    // The embedded agreement and its version.
    static juce::String getAgreementText();
    static int getAgreementVersion();

    //==============================================================================
    // Dialog service. Every question of the application goes through the one dialog. The request is
    // answered in a later turn of the message loop; its id lets a busy panel (no buttons) be hidden by
    // the event that ends it, and only then. A request that replaces one still shown first answers the
    // replaced callback with -1. defaultButton: the button Return presses, -1 for the rule of
    // MainModel::chooseDefaultButton (the safe first button when the last one destroys). escapeButton: the
    // button Escape presses, -1 for none.
    int showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
                    std::function<void (int)> onResult = nullptr, bool skip = false,
                    const Replacements& replacements = {}, int defaultButton = -1, int escapeButton = -1);

    // Hides the dialog when it shows (or is about to show) this request; otherwise nothing.
    void hideDialog (int requestId) override;

    // The service as the controller and the views see it.
    int showDialog (Request request) override;
    juce::Component* getDialogParent() override { return this; }
    // The request the dialog shows or will show next; 0 when hidden.
    int getShownRequest() const noexcept { return shownRequest; }

    static void showDialogFrom (juce::Component* from, const juce::String& title, const juce::String& text,
                                const juce::String& buttons, std::function<void (int)> onResult = nullptr,
                                bool skip = false, const Replacements& replacements = {}, int defaultButton = -1);
    static void showConfirmDialog (juce::Component* from, const juce::String& title, const juce::String& text,
                                   const juce::String& buttons, std::function<void (int)> onResult,
                                   const char* settingsKey, const Replacements& replacements = {},
                                   int defaultButton = -1);
    static void showError (juce::Component* from, const juce::String& text);

    void actionListenerCallback (const juce::String& message) override;

    // -1 the download-queue page, -2 the settings page, 0 and up the family pages. Leaving the settings
    // page first asks whether every family's library folder is ready: false meanwhile, and the page
    // changes when they are (an error names the first that is not).
    bool selectPage (int index);
    int getSelectedPage() const noexcept { return selectedPage; }

    // The question before quitting while downloads are queued (AppContext::hasQueueEntries).
    void askUserToQuit();

    //==============================================================================
    // What the settings page asks of its window
    void showError (const juce::String& text) override;
    void ask (const juce::String& title, const juce::String& text, const juce::StringArray& buttons,
              int defaultButton, std::function<void (int)> onAnswer) override;
    void chooseFolder (const juce::String& title, const juce::File& start,
                       std::function<void (const juce::File&)> onChosen) override;
    void chooseDrive (const juce::StringArray& entries, int selected, std::function<void (int)> onChosen) override;
    void runInBackground (const juce::String& title, std::function<void()> work, std::function<void()> done) override;
    void moveContentFolder (const juce::String& family, const juce::String& folder) override;
    void setContentFolder (const juce::String& family, const juce::String& folder) override;
    juce::ModifierKeys modifierKeys() override;

    //==============================================================================
    // User menu and the dialogs behind it
    juce::PopupMenu createUserMenu();
    void handleUserMenuResult (int itemId);
    void showVersionHistory();
    void showLicensingInformation();

    //==============================================================================
    // The views and dialogs tests look at. Members, in construction order (destroyed in reverse).
    GUI_Background background;
    Tavro::ModalLogin loginPanel { 1013 };
    Tavro::ModalDialog dialog;
    double progress = 0.0;
    juce::ProgressBar progressBar { progress };
    Tavro::MarkdownViewerComponent markdownViewer;
    juce::ToggleButton eulaToggle;
    GUI_Avatar avatar;
    GUI_Sidebar sidebar;     // built from the context handed to the constructor
    juce::OwnedArray<juce::Component> familyPages;
    std::unique_ptr<juce::Component> queuePage;
    std::unique_ptr<juce::Component> settingsPage;     // the settings frame, page -2
    GUI_LoadingScreen loadingScreen;

    // How the application is asked to end; tests record it instead.
    std::function<void()> quitApplication;

    // The request behind the version-history busy dialog, while it runs.
    std::unique_ptr<TextRequest> versionRequest;

    // Dialogs that stand over the shared one (version histories, the drive picker) while they show.
    std::vector<std::shared_ptr<Tavro::ModalDialog>> standaloneDialogs;

private:
    // False, after asking for an exit, when the maker's documents folder cannot be written.
    bool checkWriteAccess();

    // Start-up: update offer, licence agreement, sign-in.
    void checkForUpdates();
    void installUpdates (const juce::String& version);
    void loginUser();
    void showEulaDialog();
    void showEulaError();
    void storeEulaVersion();

    void showUserMenu();
    // Opens the manual in a browser on a worker; says so when nothing could open it.
    void showUserManual();

    // The document style of the application's Markdown dialogs.
    Tavro::MarkdownStyle makeDocumentStyle();

    // The settings page, or null when it is not built.
    GUI_SettingsFrame* getSettingsFrame() const;

    void configureLoginPanel();
    void showLoginPanel();
    void hideLoginPanel();
    void signInWithCookies();
    void handleSignInResult (const Tavro::DownloadManager::DownloadResult& result);
    void acceptAgreement (int answer);
    void loadData();
    void finishLoadData();
    void catalogueAnswered();
    void setUpCrashReporter();
    void removeProgressBar();
    void dialogHidden();
    void showVersionHistoryAnswer (const juce::String& markdown);

    void checkPaths();
    // Asks to reconnect the drive of every library on no present drive or without an answer, or to reset
    // them; false when there is none.
    bool askToReconnectLibraries();

    // The context and the parts of it the window uses most.
    AppContext& context;
    Tavro::JsonFile& settings;
    Tavro::ServerLogin& serverLogin;
    ProductManager& productManager;
    AutoUpdater& autoUpdater;
    Controller& controller;

    Tavro::FocusHighlighter focusHighlighter;
    Tavro::UnseenKeyGuard unseenKeyGuard;   // Return on a button scrolled out of view does nothing
    Tavro::FocusFollower focusFollower;     // every control the keys reach comes into view
    bool eulaRequested = false;

    // Workers of runInBackground and of opening addresses; stopped and waited for first as the window goes.
    BackgroundWork backgroundWork;

    int nextRequestId = 0;
    int shownRequest = 0;                       // the request on the dialog (or about to be)
    std::function<void (int)> shownCallback;    // its callback, until answered or replaced

    int installPanel = 0, firstRunPanel = 0, setupPanel = 0, movePanel = 0, updatePanel = 0, historyPanel = 0;
    int selectedPage = 0;
    bool librariesFoundReady = false;   // while the settings page is left after its libraries were asked
    bool loadingData = false;
    bool awaitingCatalogue = false;     // a load this window started has not been answered yet

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
