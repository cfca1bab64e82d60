#pragma once

// Window tests: one GUI runtime per test process that survives X errors, and a lock that keeps the
// windows of test processes running side by side from taking each other's keyboard focus.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <memory>

namespace tavrotest
{
/** The GUI runtime for a whole test program; register it once:
        const auto* const gui = ::testing::AddGlobalTestEnvironment (new tavrotest::GuiEnvironment());
    A program that registers it holds the display lock (below) through every test suite it runs, so
    no window test of it races with another process's windows for the keyboard focus.
    JUCE installs its tolerant X error handler only inside a running application. Without one, Xlib's
    default handler ends the process on a harmless error, for example a BadWindow for a window that has
    just been replaced, or for a window of a test running beside this one that vanished while JUCE asks
    which window has the focus; this environment installs one that ignores them. */
class GuiEnvironment : public ::testing::Environment
{
public:
    GuiEnvironment();
    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

/** Tests of other processes share the display, and the window manager gives the keyboard focus to
    every window that appears: while one of these is alive, no other test process holding it shows a
    window, so focus checks see only their own windows. Counted, so nested holders in one process are
    fine; the lock file lives in the display fixture's folder. */
class ScopedDisplayLock
{
public:
    ScopedDisplayLock();
    ~ScopedDisplayLock();

    ScopedDisplayLock (const ScopedDisplayLock&) = delete;
    ScopedDisplayLock& operator= (const ScopedDisplayLock&) = delete;
};

/** Holds the display's window manager still (SIGSTOP) until released or destroyed, as a busy machine
    does when it does not schedule it: requests that the window manager answers (mapping a window,
    moving it) wait, and the program meanwhile goes on. A watchdog process lets it go again within
    `limitMs` whatever happens to the test process, so no later test meets a frozen display. Hold the
    display lock while using it. */
class HeldWindowManager
{
public:
    explicit HeldWindowManager (int limitMs = 20000);
    ~HeldWindowManager();

    /** False when the display fixture's window manager could not be found or stopped. */
    bool isHeld() const { return watchdog > 0; }
    void release();

    HeldWindowManager (const HeldWindowManager&) = delete;
    HeldWindowManager& operator= (const HeldWindowManager&) = delete;

private:
    int pid = -1, watchdog = -1, pipeToWatchdog = -1;
};
} // namespace tavrotest
