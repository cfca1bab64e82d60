#include <app/MainComponent.h>

#include <app/AppSettings.h>
#include <app/ViewColours.h>
#include <app/views/MainPages.h>

#include <core/Constants.h>
#include <core/Logging.h>
#include <core/SystemInfo.h>
#include <core/platform/Folders.h>
#include <ui/KeyboardNavigation.h>
#include <ui/LoggingWindow.h>
#include <core/DiskNames.h>

MainComponent::MainComponent (AppContext& appContext)
    : sidebar (appContext.settings, appContext.productManager, appContext.progressFormatter),
      quitApplication ([] { juce::JUCEApplicationBase::quit(); }),
      context (appContext),
      settings (appContext.settings),
      serverLogin (appContext.serverLogin),
      productManager (appContext.productManager),
      autoUpdater (appContext.autoUpdater),
      controller (appContext.controller)
{
    setOpaque (true);
    addAndMakeVisible (background);

    addActionListener (this);
    productManager.addActionListener (this);
    context.attachDialogs (this);

    Tavro::getLogWindow (*this).setName ("Tavro Pellar logging window");

    setSize (1113, 1113);

    sidebar.onPageChosen = [this] (int page) { return selectPage (page); };
    sidebar.setComponentID ("sidebar");
    sidebar.queueButton.setComponentID ("queueButton");
    sidebar.settingsButton.setComponentID ("settingsButton");
    addAndMakeVisible (sidebar);

    // Building the settings page pushes the stored settings into the product core.
    settingsPage = MainPages::createSettingsPage (context, *this);
    settingsPage->setComponentID ("page:settings");
    addChildComponent (*settingsPage);

    configureLoginPanel();

    avatar.setSize (49, 49);
    avatar.onClick = [this] { showUserMenu(); };
    addAndMakeVisible (avatar);

    if (checkWriteAccess())
    {
        Tavro::Logging::logMessage ("Checking for updates of Tavro Pellar", Tavro::LogLevel::info);
        checkForUpdates();
    }

    productManager.addListener (this);

    loadingScreen.setComponentID ("loadingScreen");
    loadingScreen.onRetry = [this] { sendActionMessage ("load_data"); };
    addChildComponent (loadingScreen);

    productsUpdated();
    avatar.toFront (false);
}

MainComponent::~MainComponent()
{
    // Nothing may call back into a half-destroyed component: workers and requests first, then the
    // product core's work; the context itself stays for its owner to end.
    backgroundWork.stopAll (ProductManager::defaultQuitWaitMs);
    versionRequest = nullptr;
    cancelPendingUpdate();

    productManager.removeListener (this);
    productManager.stopAll();

    productManager.removeActionListener (this);
    removeActionListener (this);
    context.attachDialogs (nullptr);

    // Dialogs standing over the shared one are freed here, not left to the process's end.
    for (auto& shown : standaloneDialogs)
        shown->hide();

    standaloneDialogs.clear();

    shownRequest = 0;
    shownCallback = nullptr;
    dialog.hide();
    dialog.clearComponents();
    loginPanel.hide();

    // The log itself goes after the window, in the application's shutdown: members still log as they go.
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    paintContentBackground (g, getLocalBounds());
}

void MainComponent::resized()
{
    avatar.setTopLeftPosition (getWidth() - 56, 21);
    focusHighlighter.setBounds (getLocalBounds());

    const int sidebarWidth = juce::jmin (168, getWidth());
    sidebar.setBounds (0, 0, sidebarWidth, getHeight());
    const juce::Rectangle<int> pages (sidebarWidth, 28, juce::jmax (0, getWidth() - sidebarWidth - 14),
                                      juce::jmax (0, getHeight() - 28 - 14));

    for (auto* page : familyPages)
        page->setBounds (pages);

    if (queuePage != nullptr)
        queuePage->setBounds (pages);

    if (settingsPage != nullptr)
        settingsPage->setBounds (pages);

    loadingScreen.setBounds (pages);
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    // Buttons take only Return (unseenKeyGuard keeps it from one not seen); a focused card or button is
    // pressed with Space too.
    return Tavro::pressFocusedButtonOnSpace (key);
}

std::unique_ptr<juce::ComponentTraverser> MainComponent::createKeyboardFocusTraverser()
{
    return std::make_unique<Tavro::SeenFocusTraverser>();
}

//==============================================================================
void MainComponent::productsUpdated()
{
    familyPages.clear();

    // Pages are known by id ("page:" + family, "page:queue", "page:settings"), whatever their views name.
    auto newQueuePage = MainPages::createQueuePage (context);
    newQueuePage->setComponentID ("page:queue");
    addChildComponent (*newQueuePage);
    queuePage = std::move (newQueuePage);

    for (const auto& family : productManager.getFamilies())
    {
        auto page = MainPages::createFamilyPage (context, family);
        page->setComponentID ("page:" + family);
        addChildComponent (*page);
        familyPages.add (page.release());
    }

    resized();
    avatar.toFront (false);

    // Every product's icon and details once per catalogue load, after the pages are bound.
    context.iconLoader.loadAllAsync();

    checkPaths();

    loadingScreen.setNoProducts (productManager.hasNoProducts());

    // The sidebar gets its family buttons in this same turn and chooses the page, so that a page never
    // shows beside a sidebar without its families.
    sidebar.refresh();
}

void MainComponent::errorOccurred (const juce::String& message)
{
    showDialog ("Error", message, "OK");
}

void MainComponent::taskStateChanged (Task task, State state, float value)
{
    if (task != Task::moveContentFolder)
        return;

    switch (state)
    {
        case State::started:
            progress = 0.0;
            progressBar.setSize (400, 25);
            movePanel = showDialog ("Move Content", "Moving content folder, please wait a moment.\n\n\n", {});
            dialog.addComponent (&progressBar, true);
            break;

        case State::progress:
            progress = juce::jlimit (0.0, 1.0, std::isfinite (value) ? (double) value : 0.0);
            break;

        case State::finished:
            // Only the move's own panel: an error that replaced it stays until answered.
            hideDialog (std::exchange (movePanel, 0));
            removeProgressBar();
            break;
    }
}

bool MainComponent::checkWriteAccess()
{
    if (isCommonDocumentsFolderWritable())
        return true;

    const auto path = Tavro::platform::documentsFolder().getChildFile ("Tavro").getFullPathName();
    Tavro::Logging::logMessage ("No write access to public documents folder: " + Tavro::names::shownText (path), Tavro::LogLevel::error);

    showDialog ("Error", "Tavro Pellar does not have write access to *{file}*.\n\nPlease fix file permissions and restart Tavro Pellar.",
                " Exit ", [this] (int) { quitApplication(); }, false, { { "file", path } });
    return false;
}

void MainComponent::removeProgressBar()
{
    dialog.removeComponent (&progressBar);

    // Out of sight its timer would keep running.
    progressBar.setVisible (false);
}
