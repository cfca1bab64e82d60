#pragma once

// End-to-end tests: the real application, started through the test-only harness (tools/harness) under
// the display fixture (Xvfb with openbox), in a private HOME, against an emulator tenant. Tests find
// components by name in the harness's dump of the component tree, click them with xdotool, type, press
// keys, read texts and take screenshots, as a user would.
//
//   tavrotest::TestService service;
//   tavrotest::AppHarness app (service);
//   ASSERT_TRUE (app.start()) << app.output();
//   ASSERT_TRUE (app.waitFor ("close")) << app.lastTree().describe();
//   app.click ("close");
//   EXPECT_EQ (app.wait(), 0);
//
// A name is matched against, in this order, a component's id, its name, its accessible title and its
// text; among several matches the front-most showing one wins.
#include "support/GuiTest.h"

#include <juce_graphics/juce_graphics.h>

#include <climits>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrotest
{
class TestService;

/** One component of a dump. */
struct UiNode
{
    juce::String type, id, name, title, text, tooltip, description;
    int textLength = 0;
    juce::Rectangle<int> bounds;        // on the screen
    juce::Rectangle<int> visibleBounds; // the part its ancestors do not clip away
    bool visible = false, showing = false, enabled = false, focused = false, modal = false;
    std::optional<bool> toggle;         // buttons and checkable items only
    int window = -1;                    // which top-level window of the dump
    int depth = 0;                      // 0 for a top-level window
    juce::String path;                  // names from the window down, for messages

    /** Where a click lands: the middle of the visible part. */
    juce::Point<int> clickPoint() const { return visibleBounds.getCentre(); }
};

/** A parsed dump: every component, depth first, children from back to front. */
class UiTree
{
public:
    UiTree() = default;
    explicit UiTree (const juce::var& dump);

    bool isValid() const { return valid; }
    int sequence() const { return (int) raw_["seq"]; }
    const juce::var& raw() const { return raw_; }
    const std::vector<UiNode>& nodes() const { return nodes_; }

    /** The top-level windows. */
    std::vector<const UiNode*> windows() const;

    const UiNode* find (const juce::String& name, bool showingOnly = true) const;
    std::vector<const UiNode*> findAll (const juce::String& name, bool showingOnly = true) const;

    /** The first showing component of a type ("MainComponent", "Tavro::FocusHighlighter"), or null. */
    const UiNode* findType (const juce::String& type) const;

    /** The drive list and the content service the application sees. */
    juce::var drives() const { return raw_["drives"]; }
    juce::String contentService() const { return raw_["contentService"].toString(); }

    /** Whether product management would start nothing more by itself: nothing queued, held, running or
        pending, no install's check on its way, and no automatic update due or waiting to come back. */
    bool productsSettled() const { return (bool) raw_["productsSettled"]; }

    /** One line per showing component, indented, for failure messages. */
    juce::String describe() const;

private:
    juce::var raw_;
    std::vector<UiNode> nodes_;
    bool valid = false;
};

/** A folder standing for a drive, as the harness hands it to the program. */
struct HarnessDrive
{
    juce::File root;
    juce::String label = "Local Disk";
    juce::int64 totalBytes = 100000000000;
    juce::int64 freeBytes = 50000000000;
};

/** The application under the harness, one process at a time; it may be started again in the same home. */
class AppHarness
{
public:
    struct Options
    {
        juce::File home;                        // default: a new folder in this test's HOME
        std::vector<HarnessDrive> drives;       // empty: the program's own drive list
        std::vector<std::string> prefix;        // before the program, e.g. asNobody(); chown the home
                                                // to that user first (and let it through its parents)
        std::vector<std::string> environment;   // extra "NAME=value" entries
        juce::File signalFolder;                // system-wide signals; default: this test's own folder
        juce::StringArray answeringPlugins;     // families whose fake plug-in answers: the program waits
                                                // long enough for it on a busy machine
        juce::File moveGate;                    // content moves wait before their first entry until
                                                // this file exists
    };

    explicit AppHarness (const TestService& service, Options options = {});
    ~AppHarness();

    AppHarness (const AppHarness&) = delete;
    AppHarness& operator= (const AppHarness&) = delete;

    /** Starts the application and waits until the harness answers (its first dump); false when it
        could not start or ended before that. An instance that ends at once (a second one) gives false
        too: check `wait()`. */
    bool start (int timeoutMs = 120000);

    /** Starts without waiting for anything. */
    bool launch();

    bool isRunning();
    pid_t pid() const { return pid_; }

    /** Waits for the end: the exit code, -(signal) for a signal, or INT_MIN when it did not end in time. */
    int wait (int timeoutMs = 60000);

    /** Asks the application to quit as a terminal's interrupt does. */
    void interrupt();

    /** Interrupts and waits; kills it when it does not end within 60 s. */
    void stop();

    /** What the application wrote to its standard output and error in its last run. */
    juce::String output() const;

    /** A fresh dump, made after this call; nullopt when the application does not answer in time. */
    std::optional<UiTree> dump (int timeoutMs = 15000);

    /** The last dump any call made. */
    const UiTree& lastTree() const { return tree; }

    /** Dumps until a showing component of that name is there. */
    std::optional<UiNode> waitFor (const juce::String& name, int timeoutMs = 30000);

    /** Dumps until no showing component of that name is there. */
    bool waitUntilGone (const juce::String& name, int timeoutMs = 30000);

    /** The text of the showing component of that name (waits for it). */
    std::optional<juce::String> textOf (const juce::String& name, int timeoutMs = 30000);

    /** Makes the application's window the active one, with the keyboard focus, and waits until the
        window manager has done it. The window manager activates a new window by itself a moment after it
        appears; call this before keys or text go to it, or before checks that depend on activity (the
        title bar buttons are disabled while the window is inactive). */
    bool activate();

    /** Clicks the middle of the component's visible part with a mouse button (1 left, 3 right). An
        entry of a popup menu is clicked only once the menu takes clicks (see AppHarness.cpp). */
    bool click (const juce::String& name, int button = 1, int timeoutMs = 30000);
    bool clickAt (juce::Point<int> screenPoint, int button = 1);

    /** Types text into the focused window, as keystrokes. */
    bool typeText (const juce::String& text);

    /** Presses keys in xdotool's names: "Return", "Tab", "ctrl+a", "alt+F4"; blanks separate presses. */
    bool pressKeys (const juce::String& keys);

    /** The whole screen, also saved as <build>/tests/screenshots/<test>-<label>.png for a person to look
        at; an invalid image when it could not be taken. */
    juce::Image screenshot (const juce::String& label);
    juce::File lastScreenshotFile() const { return lastShot; }

    juce::File home() const { return options.home; }
    juce::File dataFolder() const { return options.home.getChildFile (".config/Tavro/pellar"); }
    juce::File settingsFile() const { return dataFolder().getChildFile ("settings.json"); }
    juce::File desktopFolder() const { return options.home.getChildFile ("Desktop"); }

    /** The newest log file of the data folder's "log" folder. */
    juce::File latestLogFile() const;

    /** Waits until the newest log file holds the text. */
    bool waitForLogLine (const juce::String& text, int timeoutMs = 30000);

    /** The harness's configuration file of the last start. */
    juce::File configFile() const { return config; }

private:
    bool writeConfig();

    Options options;
    juce::String contentUrl, accountUrl, manualUrl;
    juce::File caFile, config, dumpFile, outFile, lastShot;
    pid_t pid_ = -1;
    int exitCode = INT_MIN;
    UiTree tree;
    ScopedDisplayLock displayLock;
};

/** Runs xdotool on the fixture's display; true when it succeeded. */
bool xdotool (const std::vector<std::string>& args);

/** The harness program the build made beside the application. */
std::string harnessBinary();
} // namespace tavrotest
