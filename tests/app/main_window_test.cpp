// The main window: "settings.json" written while it is built and again with "/windowPos" when it goes,
// the one-time copy only on the first start, the stored position restored within the displays, the
// minimum size, the flat title bar and the content with its background.
#include "app_support.h"

#include <app/EmptyContent.h>
#include <app/GUI_Background.h>
#include <app/GUI_LookAndFeel.h>
#include <app/PellarApplication.h>
#include <app/WindowPlacement.h>

#include <ui/WindowManagerHints.h>
#include <ui/XInputWaker.h>

#include "support/AppHarness.h"
#include "support/XServerView.h"

#include <core/Constants.h>

#include <sys/stat.h>

using namespace apptest;

namespace
{
// A missing file loads as an empty string, so the lookups made on the parsed result come back
// empty rather than failing.
juce::var readJson (const juce::File& file)
{
    return juce::JSON::parse (file.loadFileAsString());
}

// Tests share the one data folder. TearDown destroys the window first, since destruction is when
// the window writes its position to settings.json.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test starts as a first run with no settings, which the movedUserContent and
        // default-placement checks rely on.
        dataFolder->deleteRecursively();
        ASSERT_FALSE (dataFolder.exists());
    }

    void TearDown() override
    {
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    // Settings written here are read by the next open() as if left by an earlier run. A failed
    // write is reported as a fatal failure.
    void writeSettings (const juce::String& json)
    {
        ASSERT_TRUE (dataFolder->createDirectory());
        ASSERT_TRUE (settingsFile().replaceWithText (json));
    }

    // The factory gets the settings file but ignores it and returns empty content, so the real
    // window is tested without the main component.
    void open()
    {
        // The window's own behaviour, without the main component's network traffic.
        window = std::make_unique<PellarApplication::MainWindow> ("Tavro Pellar 3.1.2", laf, [] (Tavro::JsonFile&)
        {
            return std::unique_ptr<juce::Component> (std::make_unique<EmptyContent>());
        });
    }

    static juce::File settingsFile() { return dataFolder.getChildFile ("settings.json"); }

    // This is the placement used when no stored position is usable: the window's minimum width by
    // the default height for the primary user area, centred on it. It needs an open window,
    // because the minimum width comes from it.
    juce::Rectangle<int> defaultBounds() const
    {
        const auto primary = PellarApplication::MainWindow::getPrimaryUserArea();
        return WindowPlacement::centredBounds (window->getMinimumWidth(), WindowPlacement::getDefaultHeight (primary), primary);
    }

    // Declared before window, so the window is always destroyed first even when TearDown is
    // skipped.
    GUI_LookAndFeel laf;
    std::unique_ptr<PellarApplication::MainWindow> window;
};
} // namespace

// Covers one lifetime: construction writes the flag but no position, destruction adds windowPos,
// and reopening applies it.
TEST_F (MainWindowTest, SettingsAreWrittenWhileBuiltAndAgainWithThePositionWhenDestroyed)
{
    open();

    // The first write comes from the one-time copy's flag.
    ASSERT_TRUE (settingsFile().existsAsFile());
    auto json = readJson (settingsFile());
    EXPECT_TRUE ((bool) json["movedUserContent"]);
    EXPECT_FALSE (json.hasProperty ("windowPos"));
    EXPECT_TRUE (window->isVisible());

    struct stat st {};
    ASSERT_EQ (stat (dataFolder.getFullPathName().toRawUTF8(), &st), 0);
    // Masking with 0777 keeps only the permission bits, so the directory type bits in st_mode do
    // not affect the comparison.
    EXPECT_EQ (st.st_mode & 0777, 0700u) << "the data folder holds account files";

    window->setBounds (120, 90, 1300, 800);
    // Captured before reset because destruction is what stores it, and the stored string must
    // match it exactly.
    const auto state = window->getWindowStateAsString();
    window.reset();

    json = readJson (settingsFile());
    EXPECT_EQ (json["windowPos"].toString(), state);
    EXPECT_TRUE (json["windowPos"].toString().startsWith ("120 90 1300 800")) << json["windowPos"].toString().toStdString();
    EXPECT_TRUE ((bool) json["movedUserContent"]);

    // The next start restores it.
    open();
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (120, 90, 1300, 800));
}

// Destruction rewrites settings.json, and keys it does not own, nested objects included, must keep
// their values through that rewrite.
TEST_F (MainWindowTest, KeysOfOtherOwnersSurvive)
{
    writeSettings (R"({ "confirmDestructive": false, "ui": { "selectedFamily": "2" } })");
    open();
    window.reset();

    const auto json = readJson (settingsFile());
    EXPECT_FALSE ((bool) json["confirmDestructive"]);
    EXPECT_EQ (json["ui"]["selectedFamily"].toString(), "2");
}

// The source is a sub-folder whose name is 32 'a' characters. Its contents are copied into the
// data folder only while movedUserContent is false.
TEST_F (MainWindowTest, OldContentIsCopiedOnlyWhileNotYetMoved)
{
    const auto old = dataFolder.getChildFile (juce::String::repeatedString ("a", 32));
    ASSERT_TRUE (old.getChildFile ("presets/one.txt").create());
    ASSERT_TRUE (old.getChildFile ("presets/one.txt").replaceWithText ("one"));

    writeSettings (R"({ "movedUserContent": true })");
    open();
    window.reset();
    // With the flag already true the copy is skipped altogether, so the file is missing even
    // though its source exists.
    EXPECT_FALSE (dataFolder.getChildFile ("presets/one.txt").exists()) << "no sub-folder is looked at once moved";

    writeSettings (R"({ "movedUserContent": false })");
    open();
    EXPECT_EQ (dataFolder.getChildFile ("presets/one.txt").loadFileAsString(), "one");
    // Read while the window is still open: the flag is written when the copy is made, not only on
    // destruction.
    EXPECT_TRUE ((bool) readJson (settingsFile())["movedUserContent"]);
}

// Each stored string is written and the window opened afresh. Empty or unparsable text, a negative
// x, or a place that runs past the right edge falls back to defaultBounds(), and only the
// rectangle that fits is kept.
TEST_F (MainWindowTest, StoredPositionsWithinAndBeyondTheDisplays)
{
    const auto primary = PellarApplication::MainWindow::getPrimaryUserArea();
    ASSERT_TRUE (primary.has_value());

    struct Case
    {
        juce::String stored;
        bool expectDefault;
    };

    const juce::String insideOne = "100 80 1200 700";
    const Case cases[] = {
        { "", true },
        { insideOne, false },
        { juce::String (primary->getRight() - 500) + " 10 1200 700", true },   // reaches beyond the right edge
        { "-50 10 1200 700", true },
        { "garbage", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        dataFolder->deleteRecursively();
        writeSettings ("{ \"movedUserContent\": true, \"windowPos\": \"" + c.stored + "\" }");
        open();

        if (c.expectDefault)
        {
            EXPECT_EQ (window->getBounds(), defaultBounds());
        }
        else
        {
            EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (100, 80, 1200, 700));
        }

        // Even a rejected position must never open the window full screen.
        EXPECT_FALSE (window->isFullScreen());
        window.reset();
    }

    // The default is the minimum width by 90 % of the primary display's user-area height.
    dataFolder->deleteRecursively();
    open();
    EXPECT_EQ (window->getWidth(), window->getMinimumWidth());
    // For example, a 1040-pixel-high user area gives a default height of 0.9 × 1040 = 936.
    EXPECT_EQ (window->getHeight(), (int) std::nearbyint (0.9 * primary->getHeight()));
}

// A state string starting with "fs " opens full screen, and destruction writes the prefix back, so
// full screen lasts from one start to the next.
TEST_F (MainWindowTest, StoredFullScreenStateIsRestoredFullScreen)
{
    writeSettings (R"({ "movedUserContent": true, "windowPos": "fs 100 80 1200 700" })");
    open();
    EXPECT_TRUE (window->isFullScreen());

    window.reset();
    EXPECT_TRUE (readJson (settingsFile())["windowPos"].toString().startsWith ("fs "));
}

// Leaving full screen must return to usable normal bounds. The stored bounds are kept while they
// still fit, defaultBounds() replaces them when x now runs past the right edge, and zero width and
// height give a normal default window. A trailing frame section is accepted.
TEST_F (MainWindowTest, RestoringAWindowStoredFullScreenReturnsToItsStoredBoundsOnTheScreen)
{
    const auto primary = PellarApplication::MainWindow::getPrimaryUserArea();
    ASSERT_TRUE (primary.has_value());

    struct Case
    {
        juce::String stored;
        bool fullScreen, expectDefault;
    };

    const Case cases[] = {
        { "fs 100 80 1200 700", true, false },
        { "fs 100 80 1200 700 frame 0 0 0 0", true, false },
        { "fs " + juce::String (primary->getRight() - 300) + " 80 1200 700", true, true },  // the monitor is narrower now
        { "fs 100 80 0 0", false, true },                                                  // no usable bounds
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        dataFolder->deleteRecursively();
        writeSettings ("{ \"movedUserContent\": true, \"windowPos\": \"" + c.stored + "\" }");
        open();
        ASSERT_TRUE (pumpUntil ([&] { return window->isShowing(); }));

        if (! c.fullScreen)
        {
            EXPECT_FALSE (window->isFullScreen());
            EXPECT_EQ (window->getBounds(), defaultBounds());
            window.reset();
            continue;
        }

        EXPECT_TRUE (window->isFullScreen());
        // While full screen, the normal bounds follow "fs " in the state string, and for the
        // off-screen row they are already the corrected default.
        EXPECT_TRUE (window->getWindowStateAsString().startsWith ("fs " + (c.expectDefault ? defaultBounds() : juce::Rectangle<int> (100, 80, 1200, 700)).toString()))
            << window->getWindowStateAsString();

        // The title bar's button, as a user restores the window.
        window->maximiseButtonPressed();
        // Pressing maximise while full screen leaves it and uses the normal bounds from the state
        // string, which must lie inside one display.
        EXPECT_FALSE (window->isFullScreen());
        EXPECT_EQ (window->getBounds(), c.expectDefault ? defaultBounds() : juce::Rectangle<int> (100, 80, 1200, 700));
        EXPECT_TRUE (WindowPlacement::liesInsideOneDisplay (window->getBounds(), PellarApplication::MainWindow::getUserAreas()));
        window.reset();
    }

    // What a user does: a normal window maximised, the program ended and started again, then restored.
    dataFolder->deleteRecursively();
    writeSettings (R"({ "movedUserContent": true, "windowPos": "120 90 1300 800" })");
    // The first start maximises a normal window, and the next two only open and close it. Each
    // time full screen must be stored and restored, and the final restore must still reach 120 90
    // 1300 800, so repeated full-screen saves keep the normal bounds.
    for (int start = 0; start < 3; ++start)
    {
        SCOPED_TRACE (start);
        open();
        ASSERT_TRUE (pumpUntil ([&] { return window->isShowing(); }));
        if (start == 0)
            window->maximiseButtonPressed();
        EXPECT_TRUE (window->isFullScreen());
        window.reset();
    }

    open();
    ASSERT_TRUE (pumpUntil ([&] { return window->isShowing(); }));
    window->maximiseButtonPressed();
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (120, 90, 1300, 800));
}

// The hints are the flags, place and size limits the window manager reads. They are checked after
// construction, after paints, and after moves and resizes by the program and by the window
// manager.
TEST_F (MainWindowTest, TheWindowManagerGetsTheSameLimitsAndThePlaceBeforeTheWindowShowsAndKeepsThem)
{
    writeSettings (R"({ "movedUserContent": true, "windowPos": "100 80 1200 700" })");

    // The content counts the paints that reach it.
    int paints = 0;
    // Counting paints lets the test wait until a paint has really reached the window before it
    // reads the hints again.
    struct CountingContent : EmptyContent
    {
        explicit CountingContent (int& n) : count (n) {}
        void paint (juce::Graphics& g) override
        {
            EmptyContent::paint (g);
            ++count;
        }
        int& count;
    };
    window = std::make_unique<PellarApplication::MainWindow> ("Tavro Pellar 3.1.2", laf, [&paints] (Tavro::JsonFile&)
    {
        return std::unique_ptr<juce::Component> (std::make_unique<CountingContent> (paints));
    });

    // Read before any message pumping, so the constructor itself must have set them.
    const auto hints = Tavro::WindowManagerHints::read (*window);
    ASSERT_TRUE (hints.has_value()) << "hints set while the window is built";
    EXPECT_TRUE (hints->programPosition);
    EXPECT_TRUE (hints->programSize);
    EXPECT_EQ (hints->bounds, juce::Rectangle<int> (100, 80, 1200, 700));
    EXPECT_EQ (hints->minimum, juce::Point<int> (1113, 600));
    EXPECT_EQ (hints->maximum, juce::Point<int> (10000, 10000));

    // The window manager places the window when it maps it, which a busy machine delays: wait for its word.
    ASSERT_TRUE (pumpUntil ([&] { return window->isShowing() && window->getPeer() != nullptr
                                         && window->getScreenBounds() == juce::Rectangle<int> (100, 80, 1200, 700); }))
        << window->getScreenBounds().toString();

    // The framework's first paint of a window (as the first after a pause) writes the hints anew, without
    // the limits and without telling the window.
    struct Case
    {
        const char* what;
        std::function<void()> act;
        juce::Rectangle<int> bounds;
    };
    // Rows build on each other: the resize keeps the position from the move, giving 150, 100 with
    // the new 1280 by 730.
    const Case cases[] = {
        { "the first paint", [] {}, { 100, 80, 1200, 700 } },
        { "a move by the program", [&] { window->setBounds (150, 100, 1250, 720); }, { 150, 100, 1250, 720 } },
        { "a resize by the program", [&] { window->setSize (1280, 730); }, { 150, 100, 1280, 730 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int before = paints;
        c.act();
        window->repaint();
        // Waiting for the count to pass its earlier value makes sure the hints are read only after
        // the paint that could rewrite them.
        ASSERT_TRUE (pumpUntil ([&] { return paints > before; }));

        const auto after = Tavro::WindowManagerHints::read (*window);
        ASSERT_TRUE (after.has_value());
        EXPECT_EQ (after->minimum, juce::Point<int> (1113, 600));
        EXPECT_EQ (after->maximum, juce::Point<int> (10000, 10000));
        EXPECT_EQ (after->bounds, c.bounds);
    }

    // A window-manager resize below the limits, then one within them as a marker: the window never
    // became smaller than its own border allows.
    struct SizeWatcher : juce::ComponentListener
    {
        // Keeps the smallest width and height seen at any move or resize, so a brief shrink below
        // the minimum is caught even if it is later undone.
        void componentMovedOrResized (juce::Component& c, bool, bool) override
        {
            smallest = { juce::jmin (smallest.x, c.getWidth()), juce::jmin (smallest.y, c.getHeight()) };
        }
        juce::Point<int> smallest { INT_MAX, INT_MAX };
    } watcher;
    window->addComponentListener (&watcher);

    // As in the application: the window manager's answers must not wait in Xlib's queue.
    Tavro::XInputWaker waker;
    ASSERT_TRUE (waker.isActive());

    // The peer's native handle, printed as an unsigned integer, is the window id that xdotool
    // takes on its command line.
    const auto id = std::to_string ((juce::pointer_sized_uint) window->getPeer()->getNativeHandle());
    // 800 by 500 is below the 1113 by 600 minimum. The 1300 by 760 request that follows serves as
    // the marker: once the window reports it, up to 30 seconds later, the earlier request has been
    // dealt with.
    ASSERT_TRUE (tavrotest::xdotool ({ "windowsize", id, "800", "500" }));
    ASSERT_TRUE (tavrotest::xdotool ({ "windowsize", id, "1300", "760" }));
    EXPECT_TRUE (pumpUntil ([&] { return window->getWidth() == 1300 && window->getHeight() == 760; }, 30000))
        << window->getBounds().toString();
    window->removeComponentListener (&watcher);

    EXPECT_GE (watcher.smallest.x, 1113);
    EXPECT_GE (watcher.smallest.y, 600);
    const auto last = Tavro::WindowManagerHints::read (*window);
    ASSERT_TRUE (last.has_value());
    EXPECT_EQ (last->minimum, juce::Point<int> (1113, 600));
}

TEST_F (MainWindowTest, AppearsAtItsPlaceWithItsLimitsWhenTheWindowManagerTakesItLate)
{
    // A window manager held up (a busy machine need only not schedule it) takes the window after the
    // program has shown and painted it: what it then reads must be the stored place and the limits.
    writeSettings (R"({ "movedUserContent": true, "windowPos": "100 80 1200 700" })");

    tavrotest::XServerView server;
    ASSERT_TRUE (server.isOpen());
    // Watching starts before open(), so every place the server gives the window is recorded.
    server.watchTopLevelPlaces();
    Tavro::XInputWaker waker;

    {
        // The block bounds the hold: the window is opened and painted while the window manager is
        // held, and it can only take the window once this scope ends.
        tavrotest::HeldWindowManager windowManager;
        ASSERT_TRUE (windowManager.isHeld());

        open();
        ASSERT_TRUE (window->isVisible());
        window->repaint();
        // Paints at once instead of waiting, so the hints are checked after the first paint, which
        // the previous test shows rewrites them.
        window->getPeer()->performAnyPendingRepaintsNow();

        const auto hints = Tavro::WindowManagerHints::read (*window);
        ASSERT_TRUE (hints.has_value());
        EXPECT_TRUE (hints->programPosition);
        EXPECT_TRUE (hints->programSize);
        EXPECT_EQ (hints->bounds, juce::Rectangle<int> (100, 80, 1200, 700));
        EXPECT_EQ (hints->minimum, juce::Point<int> (1113, 600));
        EXPECT_EQ (hints->maximum, juce::Point<int> (10000, 10000));
    }

    // Waits up to 20 seconds for the window to be framed with its content at 100, 80.
    EXPECT_TRUE (pumpUntil ([&] { return ! server.isUnframed (*window)
                                         && server.contentPosition (*window) == std::optional<juce::Point<int>> ({ 100, 80 }); }, 20000));
    EXPECT_EQ (window->getScreenBounds(), juce::Rectangle<int> (100, 80, 1200, 700));

    // Its first request named its place: the server never put it anywhere else on the way, where the
    // program could have read another place back as its own.
    const auto places = server.places (*window);
    // An empty list would let the loop pass without checking anything, so at least one recorded
    // place is required.
    ASSERT_FALSE (places.isEmpty());
    for (const auto& r : places)
        EXPECT_EQ (r, juce::Rectangle<int> (100, 80, 1200, 700)) << "put at " << r.toString();
}

TEST_F (MainWindowTest, CannotBeMadeSmallerThanTheMinimum)
{
    open();

    auto* constrainer = window->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // The outer minimum is the content's 1113 plus the frame's left and right borders when the
    // peer reports a frame, while the minimum height stays at 600.
    EXPECT_EQ (window->getMinimumWidth(), 1113 + (window->getPeer() != nullptr && window->getPeer()->getFrameSizeIfPresent()
                                                      ? window->getPeer()->getFrameSizeIfPresent()->getLeftAndRight() : 0));
    EXPECT_EQ (constrainer->getMinimumWidth(), window->getMinimumWidth());
    EXPECT_EQ (constrainer->getMinimumHeight(), 600);
    EXPECT_EQ (constrainer->getMaximumWidth(), 10000);
    EXPECT_EQ (constrainer->getMaximumHeight(), 10000);

    // A 300 by 200 request is raised to the minimum. The 1500 by 900 request fits the limits, so
    // it and its position are kept unchanged.
    window->setBoundsConstrained ({ 50, 50, 300, 200 });
    EXPECT_EQ (window->getWidth(), window->getMinimumWidth());
    EXPECT_EQ (window->getHeight(), 600);

    window->setBoundsConstrained ({ 50, 50, 1500, 900 });
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (50, 50, 1500, 900));
}

TEST_F (MainWindowTest, OwnTitleBarWithButtonsAtTheOuterCornerAndTheBackgroundInside)
{
    open();
    window->setBounds (100, 80, 1200, 700);

    EXPECT_FALSE (window->isUsingNativeTitleBar());
    EXPECT_EQ (window->getTitleBarHeight(), 26);
    EXPECT_TRUE (window->isResizable());

    const int w = window->getWidth();
    ASSERT_NE (window->getCloseButton(), nullptr);
    // Buttons are 44 by 30 from the right edge with close outermost. At width 1200, close starts
    // at x 1156, maximise at 1112 and minimise at 1068.
    EXPECT_EQ (window->getCloseButton()->getBounds(), juce::Rectangle<int> (w - 44, 0, 44, 30));
    EXPECT_EQ (window->getMaximiseButton()->getBounds(), juce::Rectangle<int> (w - 88, 0, 44, 30));
    EXPECT_EQ (window->getMinimiseButton()->getBounds(), juce::Rectangle<int> (w - 132, 0, 44, 30));

    auto* content = window->getContentComponent();
    ASSERT_NE (content, nullptr);
    const auto border = window->getBorderThickness();
    // The content sits inside the border and below the 26-pixel bar. Its height is 700 less the
    // top and bottom borders and the bar.
    EXPECT_EQ (content->getBounds(), juce::Rectangle<int> (border.getLeft(), border.getTop() + 26,
                                                           w - border.getLeftAndRight(), 700 - border.getTopAndBottom() - 26));

    ASSERT_GT (content->getNumChildComponents(), 0);
    auto* background = dynamic_cast<GUI_Background*> (content->getChildComponent (0));
    ASSERT_NE (background, nullptr) << "the background is the content's first child";
    // Placed in content coordinates, so its x of 168 does not include the window's border.
    EXPECT_EQ (background->getBounds(), juce::Rectangle<int> (168, 0, 548, 548));

    // The bar is drawn flat in the application's colour; the glow shows at the page area's corner.
    const auto image = window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);
    // The snapshot is taken at scale 1 with children included, so pixel positions are window
    // coordinates. The glow sample below allows a wider tolerance of 6.
    EXPECT_TRUE (coloursClose (image.getPixelAt (40, border.getTop() + 5), juce::Colour (0xff252f3a)));
    EXPECT_TRUE (coloursClose (image.getPixelAt (border.getLeft() + 169, border.getTop() + 27), juce::Colour (0xff143646), 6));
    EXPECT_TRUE (coloursClose (image.getPixelAt (border.getLeft() + 20, 400), juce::Colour (0xff13161b)));
}
