#include "modal_support.h"

#include <core/Logging.h>
#include <core/platform/Folders.h>
#include <ui/LoggingWindow.h>
#include <ui/LookAndFeel.h>
#include <ui/WindowManagerHints.h>
#include <ui/XInputWaker.h>

#include "support/AppHarness.h"
#include "support/XServerView.h"

using namespace uitest;
using Tavro::LoggingWindow;

namespace
{
Tavro::Logging& logger()
{
    return *Tavro::Logging::getInstance();
}

struct LogWindowFixture : public ::testing::Test
{
    void SetUp() override
    {
        settingsFile = LoggingWindow::getSettingsFileFor (
            juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName());
        settingsFile.deleteFile();
        settingsFile.getParentDirectory().createDirectory();
        logger().viewerLevel = 0;
    }

    void TearDown() override
    {
        Tavro::testing::setLogClockForTesting (nullptr, nullptr);
        logger().setWindow (nullptr);
    }

    static LoggingWindow::Options options (float scale = 1.0f)
    {
        LoggingWindow::Options o;
        o.scale = scale;
        o.font = juce::Font (17.6f);
        o.createLookAndFeel = [] { return std::unique_ptr<juce::LookAndFeel> (std::make_unique<Tavro::LookAndFeel>()); };
        return o;
    }

    void writeSettings (const juce::String& json) { ASSERT_TRUE (settingsFile.replaceWithText (json)); }

    static juce::StringArray listedTexts (const LoggingWindow& w)
    {
        juce::StringArray texts;
        for (const auto& e : w.entries)
            texts.add (e.text);
        return texts;
    }

    juce::File settingsFile;
    ScopedDisplayLock displayLock; // the log windows shown here would take the focus of other tests
};

// Every place the window stood on the screen whenever the framework learned of a move: as the server has
// it, and only while the window is really on the screen (between being framed and shown, a window
// manager may hold it at its frame's corner for a moment, where no one sees it).
struct PlaceWatcher : juce::ComponentListener
{
    void componentMovedOrResized (juce::Component& c, bool, bool) override
    {
        if (c.isShowing() && server.isViewable (c))
            if (const auto position = server.contentPosition (c))
                seen.addIfNotAlreadyThere (c.getScreenBounds().withPosition (*position));
    }
    tavrotest::XServerView server;
    juce::Array<juce::Rectangle<int>> seen;
};

// Framed by the window manager, and the framework knows the frame.
bool isFramed (juce::Component& window, tavrotest::XServerView& server)
{
    auto* peer = window.getPeer();
    return peer != nullptr && static_cast<bool> (peer->getFrameSizeIfPresent()) && ! server.isUnframed (window);
}

// A log window made from the stored settings, watched from the test's own connection to the server.
struct WatchedLogWindow
{
    WatchedLogWindow() { window.addComponentListener (&watcher); }
    ~WatchedLogWindow() { window.removeComponentListener (&watcher); }

    tavrotest::XServerView server;
    // As in the application: answers that a round trip moved into Xlib's queue still reach the window.
    Tavro::XInputWaker waker;
    PlaceWatcher watcher;
    LoggingWindow window { logger(), LogWindowFixture::options() };
};

// Entries at every level, newest last, with a marker so that the test finds its own.
juce::StringArray logAllLevels (const juce::String& marker)
{
    juce::StringArray texts;
    for (int level = 0; level <= 4; ++level)
    {
        texts.add (marker + " level " + juce::String (level));
        Tavro::Logging::logMessage (texts[level], (Tavro::LogLevel) level);
    }
    return texts;
}
} // namespace

TEST (LogWindowPure, StoredPositionsAndNamesFollowTheRules)
{
    struct Case
    {
        const char* stored;
        juce::Rectangle<int> bounds;
    };
    const Case cases[] = {
        { "fs 10 20 300 400", { 10, 20, 300, 400 } },
        { "10 20 300 400", { 10, 20, 300, 400 } },
        { "  10   20 300\t400 ", { 10, 20, 300, 400 } },
        { "10 20 199 400", { 100, 100, 600, 800 } },
        { "10 20 300 199", { 100, 100, 600, 800 } },
        { "10 20 300", { 100, 100, 600, 800 } },
        { "a b c d", { 100, 100, 600, 800 } },
        { "", { 100, 100, 600, 800 } },
        { "-50 -60 200 200", { -50, -60, 200, 200 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (LoggingWindow::parseWindowPosition (c.stored), c.bounds) << c.stored;

    EXPECT_EQ (LoggingWindow::getSettingsFileFor ("My App.exe").getFileName(), "logging_window_My_App.json");
    EXPECT_EQ (LoggingWindow::getSettingsFileFor ("My App.exe").getParentDirectory(),
               Tavro::platform::userApplicationDataFolder().getChildFile ("Tavro"));
    EXPECT_EQ (LoggingWindow::getSupportFile ("Tavro logging window").getFileName(), "Tavro Support Info.txt");
    EXPECT_EQ (LoggingWindow::getSupportFile ("Tavro Pellar logging window").getFileName(), "Tavro Pellar Support Info.txt");

    EXPECT_EQ (LoggingWindow::getLevelColours (0), std::make_pair (juce::Colour (0xffebfd5a), juce::Colour (0xff000000)));
    EXPECT_TRUE (LoggingWindow::getLevelColours (1).first.isTransparent());
    EXPECT_EQ (LoggingWindow::getLevelColours (1).second, juce::Colour (0xffffffff));
    EXPECT_EQ (LoggingWindow::getLevelColours (2), std::make_pair (juce::Colour (0xff43a047), juce::Colour (0xffffffff)));
    EXPECT_EQ (LoggingWindow::getLevelColours (3), std::make_pair (juce::Colour (0xffecbf54), juce::Colour (0xff000000)));
    EXPECT_EQ (LoggingWindow::getLevelColours (4), std::make_pair (juce::Colour (0xfffc5454), juce::Colour (0xff000000)));

    Tavro::LogEntry e;
    e.time = juce::Time (2025, 0, 31, 9, 5, 3).toMilliseconds() / 1000;
    e.text = "x";
    EXPECT_EQ (LoggingWindow::formatEntry (e), "09:05:03 - x");
}

TEST_F (LogWindowFixture, ListsEveryLevelAndLaysOutItsContent)
{
    const auto texts = logAllLevels ("rows");
    LoggingWindow window (logger(), options());

    EXPECT_EQ (window.getName(), "Tavro logging window");
    EXPECT_FALSE (window.isVisible());
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_EQ (window.getBackgroundColour(), juce::Colour (0xffff7f50));
    const auto listed = listedTexts (window);
    for (const auto& t : texts)
        EXPECT_TRUE (listed.contains (t)) << t;
    EXPECT_EQ (window.content.getNumRows(), window.entries.size());
    EXPECT_EQ (window.content.getNameForRow (window.entries.size() - 1),
               LoggingWindow::formatEntry (window.entries.getLast()));
    EXPECT_EQ (window.content.getNameForRow (window.entries.size()), juce::String());
    EXPECT_EQ (window.content.list.getRowHeight(), 22);

    window.content.setSize (600, 800);
    EXPECT_EQ (window.content.clearButton.getBounds(), juce::Rectangle<int> (7, 7, 56, 26));
    EXPECT_EQ (window.content.saveButton.getBounds(), juce::Rectangle<int> (477, 7, 116, 26));
    EXPECT_EQ (window.content.list.getBounds(), juce::Rectangle<int> (0, 40, 600, 760));
    EXPECT_EQ (window.content.clearButton.getButtonText(), "Clear");
    EXPECT_EQ (window.content.saveButton.getButtonText(), "Save to Desktop");

    window.content.setSize (100, 30);
    EXPECT_EQ (window.content.clearButton.getBounds(), juce::Rectangle<int> (7, 7, 56, 16));
    EXPECT_EQ (window.content.saveButton.getWidth(), 26);
    EXPECT_EQ (window.content.list.getHeight(), 0);
}

TEST_F (LogWindowFixture, RowsCarryALabelInTheLevelsColourExceptPlainLog)
{
    const auto texts = logAllLevels ("paint");
    LoggingWindow window (logger(), options());
    window.setSize (700, 500);

    const int last = window.entries.size() - 1;
    for (int level = 0; level <= 4; ++level)
    {
        const int row = last - 4 + level;
        ASSERT_EQ (window.entries[row].text, texts[level]);

        juce::Image image (juce::Image::ARGB, 600, 22, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colour (0xff13161b));
            window.content.paintListBoxItem (row, g, 600, 22, false);
        }

        const auto [label, ink] = LoggingWindow::getLevelColours (level);
        const auto atLabel = image.getPixelAt (2, 11);
        if (label.isTransparent())
        {
            EXPECT_EQ (atLabel, juce::Colour (0xff13161b)) << level;
        }
        else
        {
            EXPECT_EQ (atLabel, label) << level;
        }

        EXPECT_GT (countOpaquePixels (image, { 4, 0, 500, 22 }, ink, 10), 20) << level;
        // Past the text the row is untouched.
        EXPECT_EQ (image.getPixelAt (590, 11), juce::Colour (0xff13161b)) << level;

        // Selecting a row draws nothing different.
        juce::Image selected (juce::Image::ARGB, 600, 22, true);
        {
            juce::Graphics g (selected);
            g.fillAll (juce::Colour (0xff13161b));
            window.content.paintListBoxItem (row, g, 600, 22, true);
        }
        for (int x = 0; x < 600; x += 7)
            ASSERT_EQ (selected.getPixelAt (x, 11), image.getPixelAt (x, 11)) << level << " " << x;
    }
}

TEST_F (LogWindowFixture, LevelFromTheSettingsFileFiltersAndIsNeverWrittenBack)
{
    writeSettings ("{ \"/log_level\": 3, \"other\": \"kept\" }");
    const auto texts = logAllLevels ("filter");
    {
        LoggingWindow window (logger(), options());
        EXPECT_EQ (logger().viewerLevel, 3);
        for (const auto& e : window.entries)
            EXPECT_GE ((int) e.level, 3);
        EXPECT_TRUE (listedTexts (window).contains (texts[3]));
        EXPECT_TRUE (listedTexts (window).contains (texts[4]));
        EXPECT_FALSE (listedTexts (window).contains (texts[2]));

        window.setVisible (true);
        window.setVisible (false);
        EXPECT_TRUE (window.stateChanged);
    }

    const auto text = settingsFile.loadFileAsString();
    const auto saved = juce::JSON::parse (text);
    EXPECT_EQ ((int) saved.getProperty ("/log_level", -1), 3);
    EXPECT_EQ (saved.getProperty ("other", {}).toString(), "kept");
    EXPECT_TRUE (saved.hasProperty ("/window_pos"));
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
}

TEST_F (LogWindowFixture, ClearListsOnlyLinesOfLaterSeconds)
{
    const auto now = juce::Time::currentTimeMillis();
    Tavro::testing::setLogClockForTesting ([now] { return now - 5000; }, nullptr);
    Tavro::Logging::logMessage ("before clear", Tavro::LogLevel::info);

    LoggingWindow window (logger(), options());
    EXPECT_TRUE (listedTexts (window).contains ("before clear"));

    window.content.clearButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return window.clearTime != 0; }));
    EXPECT_GE (window.clearTime, now / 1000);
    EXPECT_FALSE (listedTexts (window).contains ("before clear"));

    // A second after the clear's, however long the click took on a busy machine.
    const auto later = (window.clearTime + 1) * 1000;
    Tavro::testing::setLogClockForTesting ([later] { return later; }, nullptr);
    Tavro::Logging::logMessage ("after clear", Tavro::LogLevel::warning);
    window.refresh();

    // Listed: the new line, and nothing older than the second of the clear.
    EXPECT_TRUE (listedTexts (window).contains ("after clear"));
    EXPECT_EQ (listedTexts (window).indexOf ("after clear"), window.entries.size() - 1);
    for (const auto& e : window.entries)
    {
        if (e.text != "after clear")
        {
            EXPECT_EQ (e.time, window.clearTime) << e.text;
        }
    }

    // The log itself keeps everything.
    bool found = false;
    for (const auto& e : logger().getEntries())
        found = found || e.text == "before clear";
    EXPECT_TRUE (found);
}

TEST_F (LogWindowFixture, SaveToDesktopWritesTheSupportInformationWithWindowsLineBreaks)
{
    Tavro::Logging::logMessage ("line one\nline two", Tavro::LogLevel::error);
    LoggingWindow window (logger(), options());
    window.setName ("Tavro Pellar logging window");

    const auto file = Tavro::platform::desktopFolder().getChildFile ("Tavro Pellar Support Info.txt");
    file.deleteFile();
    window.content.saveButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return file.existsAsFile(); }));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_NE ((juce::uint8) bytes[0], 0xef); // no byte-order mark
    EXPECT_TRUE (text.contains ("line one\r\nline two"));
    EXPECT_TRUE (text.contains ("Location:  "));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    // Saving again replaces the file.
    Tavro::Logging::logMessage ("second save", Tavro::LogLevel::info);
    window.saveToDesktop();
    EXPECT_TRUE (file.loadFileAsString().contains ("second save"));
}

TEST_F (LogWindowFixture, RestoresStoredBoundsThatLieOnADisplay)
{
    writeSettings ("{ \"/window_pos\": \"fs 10 20 300 400\" }");
    {
        LoggingWindow window (logger(), options());
        EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (10, 20, 300, 400));
    }

    writeSettings ("{ \"/window_pos\": \"10 20 199 400\" }");
    {
        LoggingWindow window (logger(), options());
        EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (100, 100, 600, 800));
    }

    // Off every display: 100 px right of and below the main display's corner, 600 x 800.
    const auto main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    writeSettings ("{ \"/window_pos\": \"" + juce::String (main.getRight() + 500) + " 20 300 400\" }");
    {
        LoggingWindow window (logger(), options());
        EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (main.getX() + 100, main.getY() + 100, 600, 800));
    }

    // The displays' areas count divided by the window's scale.
    writeSettings ("{ \"/window_pos\": \"" + juce::String (main.getWidth() / 2 + 10) + " 20 300 300\" }");
    {
        LoggingWindow window (logger(), options (2.0f));
        EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (main.getX() / 2 + 100, main.getY() / 2 + 100, 600, 800));
        EXPECT_FLOAT_EQ (window.getDesktopScaleFactor(), 2.0f * juce::Desktop::getInstance().getGlobalScaleFactor());
    }
    {
        LoggingWindow window (logger(), options (1.0f));
        EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (main.getWidth() / 2 + 10, 20, 300, 300));
    }

    writeSettings ("not json at all");
    {
        LoggingWindow window (logger(), options());
        EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (100, 100, 600, 800));
        EXPECT_EQ (logger().viewerLevel, 0);
    }

    // No usable scale counts as 1, for the bounds and for the window's own scale alike.
    {
        LoggingWindow window (logger(), options (0.0f));
        EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (100, 100, 600, 800));
        EXPECT_FLOAT_EQ (window.getDesktopScaleFactor(), juce::Desktop::getInstance().getGlobalScaleFactor());
    }
}

TEST_F (LogWindowFixture, RemembersItsBoundsOnlyOnceShownOrHidden)
{
    {
        LoggingWindow window (logger(), options());
        window.setBounds (150, 160, 500, 450);
    }
    EXPECT_FALSE (settingsFile.exists());

    juce::String state;
    {
        LoggingWindow window (logger(), options());
        window.setBounds (150, 160, 500, 450);
        window.setVisible (true);
        window.closeButtonPressed();
        EXPECT_FALSE (window.isVisible());
        state = window.getStoredWindowState();
    }
    ASSERT_TRUE (settingsFile.existsAsFile());
    EXPECT_EQ (juce::JSON::parse (settingsFile).getProperty ("/window_pos", {}).toString(), state);
    EXPECT_EQ (state, "150 160 500 450");

    LoggingWindow again (logger(), options());
    EXPECT_EQ (again.getBounds().getWidth(), 500);
    EXPECT_EQ (again.getBounds().getHeight(), 450);
}

TEST_F (LogWindowFixture, TheLoggerOwnsOneWindowAndRefreshesItAsLinesArrive)
{
    juce::Component requester;
    auto& window = Tavro::getLogWindow (requester);
    EXPECT_EQ (logger().getWindowIfOpen(), &window);
    EXPECT_NE (dynamic_cast<Tavro::LookAndFeel*> (&window.getLookAndFeel()), nullptr);
    EXPECT_FLOAT_EQ (window.options.font.getHeight(), 17.6f);
    EXPECT_EQ (window.options.rowHeight, 22);

    auto other = options (3.0f);
    EXPECT_EQ (&Tavro::getLoggingWindow (logger(), other), &window);
    EXPECT_FLOAT_EQ (window.options.scale, 1.0f);

    Tavro::Logging::logMessage ("arrives later", Tavro::LogLevel::info);
    EXPECT_TRUE (pumpUntil ([&] { return listedTexts (window).contains ("arrives later"); }));

    logger().setWindow (nullptr);
    EXPECT_EQ (logger().getWindowIfOpen(), nullptr);
}

TEST_F (LogWindowFixture, ReopensWhereItWasLeftOverRepeatedCycles)
{
    // Under the window manager the native frame is added around the window, and each cycle stores what
    // the last restored: the window must come back to the same place every time, not creep by the frame.
    writeSettings ("{ \"/window_pos\": \"100 100 500 400\" }");

    juce::Array<juce::Rectangle<int>> shown;
    juce::StringArray stored;
    tavrotest::XServerView server;
    ASSERT_TRUE (server.isOpen());

    for (int cycle = 0; cycle < 6; ++cycle)
    {
        LoggingWindow window (logger(), options());
        window.setVisible (true);
        ASSERT_TRUE (pumpUntil ([&] { return window.isShowing() && window.getPeer() != nullptr; }));

        // The window manager places it, then it is moved back once its frame is known; on a loaded
        // machine that takes a while. A window that creeps never gets there and fails below.
        pumpUntil ([&]
        {
            return static_cast<bool> (window.getPeer()->getFrameSizeIfPresent())
                && window.getScreenBounds() == juce::Rectangle<int> (100, 100, 500, 400);
        }, 10000);
        // Whatever the window manager and the program still had to do with the window is done.
        ASSERT_TRUE (server.settle (window)) << "cycle " << cycle;

        shown.add (window.getScreenBounds());
        window.closeButtonPressed();
        pump();
        stored.add (window.getStoredWindowState());
    }

    for (int i = 0; i < shown.size(); ++i)
    {
        EXPECT_EQ (shown[i], juce::Rectangle<int> (100, 100, 500, 400)) << "cycle " << i;
        EXPECT_EQ (stored[i], "100 100 500 400") << "cycle " << i;
    }
}

TEST_F (LogWindowFixture, AppearsWhereItWasLeftFromTheFirstMomentAndTheWindowManagerKnowsWhy)
{
    // The window manager is told before it first sees the window that the place is the program's and
    // names the content: it frames the window there, instead of putting the frame's corner there (the
    // content then lies a title bar lower) or placing the window by its own policy, to be moved back
    // afterwards.
    writeSettings ("{ \"/window_pos\": \"300 200 500 400\" }");
    const juce::Rectangle<int> left (300, 200, 500, 400);

    for (int cycle = 0; cycle < 3; ++cycle)
    {
        SCOPED_TRACE (cycle);
        PlaceWatcher watcher;
        LoggingWindow window (logger(), options());
        window.addComponentListener (&watcher);

        window.setVisible (true);
        const auto hints = Tavro::WindowManagerHints::read (window);
        ASSERT_TRUE (hints.has_value());
        EXPECT_TRUE (hints->programPosition);
        EXPECT_TRUE (hints->programSize);
        EXPECT_EQ (hints->bounds, left);

        ASSERT_TRUE (pumpUntil ([&] { return window.getPeer() != nullptr
                                             && static_cast<bool> (window.getPeer()->getFrameSizeIfPresent())
                                             && window.getScreenBounds() == left; }, 20000))
            << window.getScreenBounds().toString();
        // Framed; whatever the window manager and the program still had to do with the window is done.
        ASSERT_TRUE (watcher.server.settle (window));

        EXPECT_EQ (window.getScreenBounds(), left);
        for (const auto& r : watcher.seen)
            EXPECT_EQ (r, left) << "shown at " << r.toString();

        window.removeComponentListener (&watcher);
        window.closeButtonPressed();
        pump();
        EXPECT_EQ (window.getStoredWindowState(), "300 200 500 400");
    }
}

TEST_F (LogWindowFixture, IsMadeAtItsPlaceWithNoOtherOnTheWay)
{
    // The window manager passes on a new window's requests in order whenever it runs; had the window
    // asked for any other place first, the server would put it there for a moment, and the program,
    // reading where its window lies at such a moment, would take that place for its own and ask for it
    // again later (seen on a busy machine: the window ended at 0, 0 at the smallest size).
    writeSettings ("{ \"/window_pos\": \"300 200 500 400\" }");
    const juce::Rectangle<int> left (300, 200, 500, 400);

    tavrotest::XServerView server;
    ASSERT_TRUE (server.isOpen());
    server.watchTopLevelPlaces();

    LoggingWindow window (logger(), options());
    ASSERT_TRUE (pumpUntil ([&] { return server.contentPosition (window) == std::optional<juce::Point<int>> (left.getPosition()); }, 20000));
    ASSERT_TRUE (server.settle (window));
    EXPECT_EQ (window.getScreenBounds(), left);
    const auto places = server.places (window);
    ASSERT_FALSE (places.isEmpty());
    for (const auto& r : places)
        EXPECT_EQ (r, left) << "put at " << r.toString();

    window.setVisible (true);
    EXPECT_TRUE (pumpUntil ([&] { return isFramed (window, server) && window.getScreenBounds() == left; }, 20000))
        << window.getScreenBounds().toString();
}

TEST_F (LogWindowFixture, AppearsWhereItWasLeftWhenTheWindowManagerTakesItLate)
{
    // A window manager held up (on a busy machine it need only not be scheduled) takes the window after
    // the program has gone on: after its first paint, and after the program read a notification of where
    // the window lies (the window manager's answer to the program's own placing, or to the last hiding).
    // What it then reads decides where the window appears: the program's place, named as the content's.
    writeSettings ("{ \"/window_pos\": \"300 200 500 400\" }");
    const juce::Rectangle<int> left (300, 200, 500, 400);

    WatchedLogWindow watched;
    auto& server = watched.server;
    auto& watcher = watched.watcher;
    auto& window = watched.window;
    ASSERT_TRUE (server.isOpen());

    for (int shown = 0; shown < 3; ++shown)
    {
        SCOPED_TRACE (shown);
        // Hidden and out of any frame: the server holds it where the program put it.
        ASSERT_TRUE (pumpUntil ([&] { return server.isUnframed (window) && server.contentPosition (window) == left.getPosition(); },
                                20000));
        server.watchHints (window);

        {
            tavrotest::HeldWindowManager windowManager;
            ASSERT_TRUE (windowManager.isHeld());

            window.setVisible (true);
            window.repaint();
            window.getPeer()->performAnyPendingRepaintsNow();

            server.forgetHintWrites();
            ASSERT_TRUE (server.sendConfigureNotify (window));
            ASSERT_TRUE (pumpUntil ([&] { return server.hintWrites() > 0; }, 10000)) << "the notification was not handled";
        }

        ASSERT_TRUE (pumpUntil ([&] { return isFramed (window, server) && window.getScreenBounds() == left; }, 20000))
            << window.getScreenBounds().toString();
        // Framed; whatever the window manager and the program still had to do with the window is done.
        ASSERT_TRUE (server.settle (window));

        EXPECT_EQ (window.getScreenBounds(), left);
        EXPECT_EQ (server.contentPosition (window), std::optional<juce::Point<int>> (left.getPosition()));
        for (const auto& r : watcher.seen)
            EXPECT_EQ (r, left) << "shown at " << r.toString();
        watcher.seen.clearQuick();

        const auto hints = Tavro::WindowManagerHints::read (window);
        ASSERT_TRUE (hints.has_value());
        EXPECT_TRUE (hints->programPosition);
        EXPECT_TRUE (hints->placedByContent);

        window.closeButtonPressed();
        pump();
        EXPECT_EQ (window.getStoredWindowState(), "300 200 500 400");
    }
}

TEST_F (LogWindowFixture, GoesWhereTheProgramMovesItShownOrHiddenOnceFramed)
{
    // Once framed, the framework moves the window by its frame's corner; the window manager must put the
    // content where the program said, also for a window moved while hidden and shown again.
    writeSettings ("{ \"/window_pos\": \"300 200 500 400\" }");

    WatchedLogWindow watched;
    auto& server = watched.server;
    auto& watcher = watched.watcher;
    auto& window = watched.window;
    ASSERT_TRUE (server.isOpen());
    window.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return isFramed (window, server); }, 20000));

    struct Case
    {
        const char* what;
        bool hidden;
        juce::Rectangle<int> to;
    };
    const Case cases[] = {
        { "moved while shown", false, { 420, 260, 500, 400 } },
        { "moved and resized while shown", false, { 360, 240, 520, 430 } },
        { "moved while hidden, then shown", true, { 250, 150, 520, 430 } },
        { "moved and resized while hidden, then shown", true, { 480, 300, 450, 380 } },
        { "moved back while shown", false, { 300, 200, 500, 400 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        if (c.hidden)
        {
            window.closeButtonPressed();
            ASSERT_TRUE (pumpUntil ([&] { return server.isUnframed (window); }, 20000));
        }

        // The program's own move is told to the window before the server has done it: watched after it.
        const auto from = window.getScreenPosition();
        window.setBounds (c.to);
        watcher.seen.clearQuick();

        if (c.hidden)
            window.setVisible (true);

        EXPECT_TRUE (pumpUntil ([&] { return ! server.isUnframed (window) && window.getScreenBounds() == c.to
                                             && server.contentPosition (window) == std::optional<juce::Point<int>> (c.to.getPosition()); },
                                20000))
            << window.getScreenBounds().toString();
        ASSERT_TRUE (server.settle (window));

        EXPECT_EQ (window.getScreenBounds(), c.to);
        EXPECT_EQ (server.contentPosition (window), std::optional<juce::Point<int>> (c.to.getPosition()));
        // Until the window manager has done the move the window stands where it stood, and the window
        // manager moves the frame before it resizes the window in it (the old size at the new place): on
        // the way the window may stand at its old place or its new one, never a third.
        for (const auto& r : watcher.seen)
            EXPECT_TRUE (r.getPosition() == c.to.getPosition() || (! c.hidden && r.getPosition() == from))
                << "shown at " << r.toString();
    }
}

// The log window opened from the menu is asked to the front until it is active, and no longer: once
// active it is never raised again, so nothing the user opens afterwards is covered by it.
TEST_F (LogWindowFixture, AskedToTheFrontUntilActiveAndNoLonger)
{
    WatchedLogWindow watched;
    auto& window = watched.window;
    TestWindow other (300, 200);
    ASSERT_TRUE (other.activate());

    window.setVisible (true);
    window.frontRequest.start (60000);
    ASSERT_TRUE (pumpUntil ([&] { return ! window.frontRequest.isAsking(); }, 60000)) << window.frontRequest.getRequestCount();
    EXPECT_TRUE (window.getPeer()->isFocused());

    // What the user opens next stays in front.
    ASSERT_TRUE (other.activate());
    EXPECT_FALSE (window.frontRequest.isAsking());
    EXPECT_FALSE (window.getPeer()->isFocused());
    window.setVisible (false);
}

// A window manager that never activates the window: the requests end at the user's next click or key in
// any window of the program, or when the window hides.
TEST_F (LogWindowFixture, AskingEndsAtTheUsersNextInputAnywhere)
{
    WatchedLogWindow watched;
    auto& window = watched.window;
    TestWindow other (300, 200, juce::Colour (0xff3a6ea5), 700, 100);
    ASSERT_TRUE (other.activate());
    window.setVisible (true);

    const struct
    {
        const char* what;
        std::function<bool()> act;
    } cases[] = {
        { "a click in another window", [&] { return tavrotest::xdotool ({ "mousemove", "--sync", "800", "200", "click", "1" }); } },
        { "a key in another window", [&] { return other.getPeer()->handleKeyPress (juce::KeyPress ('a')), true; } },
        { "a key in the window itself", [&] { return window.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)), true; } },
        { "the window hidden", [&] { return window.setVisible (false), true; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        window.setVisible (true);
        window.frontRequest.isActive = [] { return false; };
        window.frontRequest.start (600000);
        ASSERT_TRUE (pumpUntil ([&] { return window.frontRequest.getRequestCount() >= 3; }, 60000));
        ASSERT_TRUE (window.frontRequest.isAsking());

        ASSERT_TRUE (c.act());
        EXPECT_TRUE (pumpUntil ([&] { return ! window.frontRequest.isAsking(); }, 30000));
    }

    window.setVisible (false);
}
