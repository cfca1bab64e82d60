#include <app/PellarApplication.h>

#include <app/AppSettings.h>
#include <app/CopyOldUserContent.h>
#include <app/MainComponent.h>
#include <app/WindowPlacement.h>

#include <core/Constants.h>

#include <sys/stat.h>

namespace
{
void createPrivateFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return;

    folder.createDirectory();
    ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
}
} // namespace

std::shared_ptr<juce::TooltipWindow> PellarApplication::getSharedTooltipWindow()
{
    static std::weak_ptr<juce::TooltipWindow> shared;

    auto window = shared.lock();

    if (window == nullptr)
    {
        window = std::make_shared<juce::TooltipWindow> (nullptr, 700);
        shared = window;
    }

    return window;
}

PellarApplication::MainWindow::MainWindow (const juce::String& name, juce::LookAndFeel& lookAndFeel,
                                          ContentFactory makeContent)
    : juce::DocumentWindow (name, juce::Colour (0xff000000), juce::DocumentWindow::allButtons, true),
      juce::ComponentMovementWatcher (this)
{
    tooltipWindow = getSharedTooltipWindow();
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    createPrivateFolder (dataFolder.get());
    settings.setFile (dataFolder.getChildFile ("settings.json"));

    if (! AppSettings::getMovedUserContent (settings))
    {
        copyOldUserContent();
        AppSettings::setMovedUserContent (settings, true);
    }

    if (makeContent)
        setContentOwned (makeContent (settings).release(), true);
    else
        setContentOwned (new MainComponent (settings), true);

    setResizable (true, false);
    setUsingNativeTitleBar (false);
    setTitleBarHeight (titleBarHeight);
    setResizeLimitsForPeer();

    placeWindow();

    tooltipWindow->setOpaque (false);
    setVisible (true);
}

PellarApplication::MainWindow::~MainWindow()
{
    AppSettings::setWindowPos (settings, getWindowStateAsString());

    // The content may refer to the settings: it goes first.
    clearContentComponent();
}

int PellarApplication::MainWindow::getMinimumWidth() const
{
    int frameWidth = 0;

    if (auto* peer = getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            frameWidth = frame->getLeftAndRight();

    return WindowPlacement::minimumContentWidth + frameWidth;
}

void PellarApplication::MainWindow::setResizeLimitsForPeer()
{
    setResizeLimits (getMinimumWidth(), WindowPlacement::minimumHeight, WindowPlacement::maximumSize,
                     WindowPlacement::maximumSize);
}

juce::Array<juce::Rectangle<int>> PellarApplication::MainWindow::getUserAreas()
{
    juce::Array<juce::Rectangle<int>> areas;

    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        areas.add (display.userArea);

    return areas;
}

std::optional<juce::Rectangle<int>> PellarApplication::MainWindow::getPrimaryUserArea()
{
    if (const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return primary->userArea;

    return std::nullopt;
}

void PellarApplication::MainWindow::placeWindow()
{
    const auto primary = getPrimaryUserArea();
    const auto defaultBounds = WindowPlacement::centredBounds (getMinimumWidth(), WindowPlacement::getDefaultHeight (primary),
                                                               primary);
    const auto stored = AppSettings::getWindowPos (settings);

    if (stored.isEmpty() || ! restoreWindowStateFromString (stored))
        setBounds (defaultBounds);

    // A monitor that was there last time may be gone.
    if (! WindowPlacement::liesInsideOneDisplay (getBounds(), getUserAreas()))
        setBounds (defaultBounds);
}

void PellarApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void PellarApplication::MainWindow::componentPeerChanged()
{
    // A new peer may report other frame widths.
    setResizeLimitsForPeer();
}
