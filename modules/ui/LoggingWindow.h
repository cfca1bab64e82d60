#pragma once

#include <core/Logging.h>
#include <ui/FrontRequest.h>
#include <ui/WindowManagerHints.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Tavro
{
/** The log viewer: a top-level window listing the process-wide log as it grows, coloured by level,
    with "Clear" and "Save to Desktop". The logger owns it; closing it only hides it. It remembers its
    bounds in a small settings file of its own. */
class LoggingWindow : public juce::DocumentWindow,
                      public Logging::Window
{
public:
    /** Given by whoever first asks for the window; later requests reuse the window as it is. */
    struct Options
    {
        float scale = 1.0f;
        int rowHeight = 22;
        juce::Font font { 17.6f };
        std::function<std::unique_ptr<juce::LookAndFeel>()> createLookAndFeel;
    };

    class Content : public juce::Component,
                    public juce::ListBoxModel
    {
    public:
        explicit Content (LoggingWindow& owner);
        ~Content() override;

        void paint (juce::Graphics&) override;
        void resized() override;

        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
        juce::String getNameForRow (int row) override;

        LoggingWindow& window;
        juce::ListBox list;
        juce::TextButton clearButton { "Clear" };
        juce::TextButton saveButton { "Save to Desktop" };
    };

    LoggingWindow (Logging& logger, const Options& options);
    ~LoggingWindow() override;

    void refresh() override;

    /** "Clear": hides every entry logged before the present second. */
    void clear();
    /** "Save to Desktop": writes the support information beside the user's other desktop files. */
    void saveToDesktop();

    /** The support file for a window of this name. */
    static juce::File getSupportFile (const juce::String& windowName);
    /** The settings file for an executable of this file name (extension ignored). */
    static juce::File getSettingsFileFor (const juce::String& executableName);
    /** The text of one listed entry: local time "%T", " - ", the text. */
    static juce::String formatEntry (const LogEntry&);
    /** Label background and text colour of a level; a transparent background draws no label. */
    static std::pair<juce::Colour, juce::Colour> getLevelColours (int level);
    /** Bounds from a stored "/window_pos" text: (100, 100, 600, 800) when it holds no usable size. */
    static juce::Rectangle<int> parseWindowPosition (const juce::String& stored);

    /** What "/window_pos" holds: the last normal bounds "x y w h", after "fs " when full screen. */
    juce::String getStoredWindowState();

    void closeButtonPressed() override;
    void visibilityChanged() override;
    float getDesktopScaleFactor() const override;

    Logging& logging;
    juce::String settingsFile;
    std::unique_ptr<juce::LookAndFeel> lookAndFeel;
    juce::Array<LogEntry> entries;
    juce::int64 clearTime = 0;
    bool stateChanged = false;
    Options options;
    Content content { *this };

    /** Brings the window to the user once shown, as one who opened it expects. */
    FrontRequest frontRequest { *this };

private:
    void restoreBounds (const juce::var& settings);
    void saveSettings();

    // The window manager puts the window where it was left, from the moment it first shows it.
    WindowManagerHints::Keeper windowManagerHints { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoggingWindow)
};

/** The logger's window, made with these options on the first request and registered with the logger,
    which owns it from then on. */
LoggingWindow& getLoggingWindow (Logging& logger, const LoggingWindow::Options& options);

/** The process's log window, with the options taken from the requesting component. */
LoggingWindow& getLogWindow (juce::Component& requester);

} // namespace Tavro
