#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace Tavro::platform
{
// Cross-process, cross-user broadcast of bare names. Every name has a small state file in a shared
// folder (sticky, mode 1777, never a link); a pulse rewrites that file in place and every process that
// watches the folder with inotify wakes up. The state carries a generation, so a listener that is slow
// to look still sees a pulse that was raised while it waited, and sees each pulse once.

// The shared folder: /dev/shm/tavro-signals unless a test chose another.
juce::File getBroadcastFolder();

// A name as its state file is called: letters, digits, "_", "-" and inner "." stay, every other byte
// becomes "%" and two hex digits; very long names are shortened with a hash. Empty for an empty name.
juce::String escapeBroadcastName (const juce::String& name);

// One pulse state as it is kept in the state file.
struct BroadcastState
{
    bool raised = false;
    uint64_t generation = 0;
    int64_t raisedAtMs = 0; // CLOCK_BOOTTIME, the same clock for every process on the machine
};

class BroadcastSender
{
public:
    explicit BroadcastSender (const juce::String& name);
    ~BroadcastSender();

    // False when the shared folder or the state file could not be opened safely; then nothing is sent.
    bool isValid() const { return valid; }

    bool raise(); // starts a pulse: every listener of the name wakes
    bool lower(); // ends it

private:
    juce::String fileName;
    int folderFd = -1;
    bool valid = false;

    JUCE_DECLARE_NON_COPYABLE (BroadcastSender)
};

class BroadcastListener
{
public:
    // onlyLaterPulses: a pulse already raised when the listener is made is never reported; only pulses
    // raised afterwards are.
    explicit BroadcastListener (const juce::String& name, bool onlyLaterPulses = false);
    ~BroadcastListener();

    bool isValid() const { return valid; }

    enum class WaitResult
    {
        signalled,   // a pulse this listener has not reported yet
        interrupted, // interrupt() was called
        failed
    };

    // Blocks until a pulse is raised that this listener has not reported yet. Unless the listener was made
    // for later pulses only, a pulse that is under way when the wait begins counts, as a set event would
    // wake a waiter at once.
    WaitResult waitForSignal();

    // Sleeps for the given time unless interrupted; false when interrupted.
    bool pause (int milliseconds);

    // Any thread: ends the current wait or pause at once, and every later one.
    void interrupt();

    // Tests only: called on the waiting thread each time a wait has read the name's state, found nothing
    // to report and is about to block; raised tells whether that state is a pulse still up. Set it
    // before the first wait. It lets a test see the look that would have reported a pulse.
    std::function<void (bool raised)> onLookedForTesting;

private:
    juce::String fileName;
    int folderFd = -1;
    int inotifyFd = -1;
    int stopFd = -1;
    bool valid = false;
    bool haveDelivered = false;
    uint64_t lastDelivered = 0;
    bool firstWait = true;
    uint64_t firstBaseline = 0;

    JUCE_DECLARE_NON_COPYABLE (BroadcastListener)
};

namespace testing
{
// Points every sender and listener created afterwards at another folder; File() restores the default.
// The folder must still pass the same checks (a real folder of mode 1777).
void setBroadcastFolderForTesting (const juce::File& folder);

// The state of a name as its state file holds it now (the quiet state when there is none yet).
BroadcastState readBroadcastStateForTesting (const juce::String& name);
} // namespace testing
} // namespace Tavro::platform
