#pragma once

#include <app/GUI_LookAndFeel.h>
#include <app/UserLock.h>

#include <core/JsonFile.h>

#include <ui/WindowManagerHints.h>
#include <ui/XInputWaker.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

class AppContext;

// The application object: one instance per user, the main window, the application context the window
// shows and the application look-and-feel. The context is built from the window's settings as the window
// is built; it goes after the window's content and before the window with its settings.
class PellarApplication : public juce::JUCEApplication
{
public:
    static constexpr const char* applicationName = "Tavro Pellar";
    static constexpr const char* instanceLockName = "Tavro_Pellar";
    static constexpr const char* mutexName = "Tavro_Pellar_Mutex";

    // The main window: owns the application settings ("settings.json" in the data folder) and its
    // content, and keeps its position in them.
    class MainWindow : public juce::DocumentWindow,
                       public juce::ComponentMovementWatcher
    {
    public:
        static constexpr int titleBarHeight = 26;

        // Makes the window's content from the settings, once they are in place: the application builds
        // its context and the main component over it; the window tests give a content that starts no
        // network traffic.
        using ContentFactory = std::function<std::unique_ptr<juce::Component> (Tavro::JsonFile&)>;

        MainWindow (const juce::String& name, juce::LookAndFeel& lookAndFeel, ContentFactory makeContent);
        ~MainWindow() override;

        void closeButtonPressed() override;

        void componentPeerChanged() override;
        void componentMovedOrResized (bool, bool) override {}
        void componentVisibilityChanged() override {}

        // 1113 plus the frame widths the native peer reports.
        int getMinimumWidth() const;

        // The user areas of the connected displays, and the primary display's.
        static juce::Array<juce::Rectangle<int>> getUserAreas();
        static std::optional<juce::Rectangle<int>> getPrimaryUserArea();

        Tavro::JsonFile settings;
        std::shared_ptr<juce::TooltipWindow> tooltipWindow;

    private:
        void setResizeLimitsForPeer();
        void placeWindow();

        // The window manager gets the place and the same size limits as the window's border, from the
        // moment the window is first shown.
        Tavro::WindowManagerHints::Keeper windowManagerHints { *this };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    PellarApplication();
    ~PellarApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override;
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}
    void memoryWarningReceived() override {}
    bool backButtonPressed() override { return false; }

    // The four lines the start-up logs: name, version and libcurl version; the date; the computer's
    // name; the time since the system started.
    static juce::StringArray getStartupLogLines();

    // The process's one tooltip window, made again when nobody holds it any more.
    static std::shared_ptr<juce::TooltipWindow> getSharedTooltipWindow();

    GUI_LookAndFeel lookAndFeel;
    std::unique_ptr<MainWindow> mainWindow;
    // The session, product management and the services around them; built with the window's content.
    std::unique_ptr<AppContext> context;
    // Input stranded in Xlib's queue would otherwise wait for the next event.
    std::unique_ptr<Tavro::XInputWaker> inputWaker;
    UserLock instanceLock { instanceLockName };
    bool lockHeld = false;

private:
    JUCE_DECLARE_NON_COPYABLE (PellarApplication)
};

// The framework's factory for the application object.
juce::JUCEApplicationBase* createPellarApplication();
