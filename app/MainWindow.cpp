#include <app/PellarApplication.h>

#include <app/AppSettings.h>
#include <app/CopyOldUserContent.h>
#include <app/WindowPlacement.h>

#include <core/Constants.h>

#include <ui/WindowManagerHints.h>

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
    : juce::DocumentWindow (name, juce::Colour (0xff000000), juce::DocumentWindow::allButtons, false),
      juce::ComponentMovementWatcher (this)
{
    tooltipWindow = getSharedTooltipWindow();
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    createPrivateFolder (dataFolder.get());
    settings.setFile (dataFolder.getChildFile ("settings.json"), AppSettings::ownSettings());

    if (! AppSettings::getMovedUserContent (settings))
    {
        copyOldUserContent();
        AppSettings::setMovedUserContent (settings, true);
    }

    setContentOwned (makeContent (settings).release(), true);

    setResizable (true, false);
    setUsingNativeTitleBar (false);
    setTitleBarHeight (titleBarHeight);
    setResizeLimitsForPeer();

    placeWindow();
    // Before the window manager first sees the window: the limits may have changed without a move.
    windowManagerHints.announce();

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
    const auto stored = WindowPlacement::parseWindowState (AppSettings::getWindowPos (settings));

    // The normal bounds, also of a window stored full screen: a restore returns to them. A monitor that
    // was there last time may be gone: bounds that leave every display give the default.
    std::optional<juce::Rectangle<int>> restored;
    if (stored.has_value())
        restored = WindowPlacement::withinSizeLimits (stored->bounds, getMinimumWidth());

    const auto normal = WindowPlacement::choose (restored, getMinimumWidth(), getUserAreas(), getPrimaryUserArea());
    setBounds (normal);

    // Onto the desktop only now, so that the window's first request names its place: requests for the
    // sizes it had while being built would put it at each for a moment, and the framework could read
    // such a place back as its own.
    if (! isOnDesktop())
        addToDesktop();

    // The framework takes the bounds the window has when it restores a full-screen state as the ones to
    // return to, so the normal bounds are in place first.
    if (stored.has_value() && stored->fullScreen)
        restoreWindowStateFromString ("fs " + normal.toString());
}

void PellarApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void PellarApplication::MainWindow::componentPeerChanged()
{
    // A new peer may report other frame widths, and its window has heard nothing yet.
    setResizeLimitsForPeer();
    windowManagerHints.announce();
}
