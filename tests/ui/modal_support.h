#pragma once

// Shared by the window tests of the modal layer, the dialog, the editors, the busy indicators and the
// log window: one GUI runtime per test process, a message-loop pump and top-level test windows.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/TestEnvironment.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

namespace uitest
{
class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // JUCE installs its forgiving X error handlers only in a standalone application. Without them
        // Xlib's default handler ends the process on any error, for example a window of a test running
        // beside this one vanishing while JUCE asks which window has the focus.
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override { gui.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

inline const auto* const guiEnvironment = ::testing::AddGlobalTestEnvironment (new GuiEnvironment());

/** Tests of other processes share the display, and the window manager gives the keyboard focus to
    every window that appears: while one of these is alive, no other test process holding it shows a
    window, so focus checks see only their own windows. Counted, so nested holders in one process are
    fine; the lock file lives in the display fixture's folder. */
class ScopedDisplayLock
{
public:
    ScopedDisplayLock()
    {
        if (count()++ > 0)
            return;

        const auto path = tavrotest::fixtureDir() + "/display/window.lock";
        fd() = ::open (path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd() >= 0)
            while (::flock (fd(), LOCK_EX) != 0 && errno == EINTR) {}
    }

    ~ScopedDisplayLock()
    {
        if (--count() > 0 || fd() < 0)
            return;

        ::flock (fd(), LOCK_UN);
        ::close (fd());
        fd() = -1;
    }

    ScopedDisplayLock (const ScopedDisplayLock&) = delete;
    ScopedDisplayLock& operator= (const ScopedDisplayLock&) = delete;

private:
    static int& count() { static int n = 0; return n; }
    static int& fd() { static int f = -1; return f; }
};

/** Runs the message loop until the condition holds; false when it did not within the time-out. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

/** Lets queued messages run (no condition to wait for: used only after actions that post messages). */
inline void pump (int ms = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** A top-level window of one colour. */
class TestWindow : public juce::Component
{
public:
    TestWindow (int width, int height, juce::Colour fill = juce::Colour (0xff3a6ea5), int x = 100, int y = 100)
        : colour (fill)
    {
        setOpaque (true);
        setBounds (x, y, width, height);
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
    }

    ~TestWindow() override
    {
        removeFromDesktop();
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (colour);
        if (paintHook)
            paintHook (g);
    }

    /** Brings the window to the front with the keyboard focus and waits until the system agrees. */
    bool activate()
    {
        return pumpUntil ([this]
        {
            if (auto* peer = getPeer())
            {
                if (peer->isFocused())
                    return true;
                toFront (true);
                peer->grabFocus();
            }
            return false;
        });
    }

    juce::Colour colour;
    std::function<void (juce::Graphics&)> paintHook;

private:
    ScopedDisplayLock displayLock; // taken before the constructor shows the window, freed after it is gone
};

/** A focusable child that records keys reaching it. */
class FocusBox : public juce::Component
{
public:
    explicit FocusBox (const juce::String& name = {}) : juce::Component (name) { setWantsKeyboardFocus (true); }

    bool keyPressed (const juce::KeyPress&) override
    {
        ++keys;
        return false;
    }

    int keys = 0;
};

/** Sends a key press through the window's peer, as a real key would arrive. */
inline bool pressKey (juce::Component& anyInWindow, const juce::KeyPress& key)
{
    if (auto* peer = anyInWindow.getPeer())
        return peer->handleKeyPress (key);
    return false;
}

inline bool coloursClose (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/** Pixels of `image` within `area` whose colour lies within the tolerance of `colour`. */
inline int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int n = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (coloursClose (image.getPixelAt (x, y), colour, tolerance))
                ++n;
    return n;
}

} // namespace uitest
