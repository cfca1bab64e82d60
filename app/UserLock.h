#pragma once

#include <juce_core/juce_core.h>

// A lock that only one process of this user and data folder can hold at a time: an flock on a file in
// the private data folder (~/.config/Tavro/pellar, mode 0700), so every instance meets the same lock
// whatever its environment, and no other user can make or take it. Other users are never locked out
// (JUCE's InterProcessLock is one file per machine).
class UserLock
{
public:
    explicit UserLock (const juce::String& lockName);
    ~UserLock();

    // Takes the lock without waiting. False while another process, or another UserLock object, holds
    // it, and when no lock file of this user can be opened.
    bool tryEnter();

    // Whether the last tryEnter failed because no lock file could be opened (why, for a person), rather
    // than because another holds the lock; empty otherwise.
    const juce::String& getOpenProblem() const noexcept { return openProblem; }

    // Releases the lock; nothing when it is not held.
    void exit();

    bool isHeld() const noexcept { return fd >= 0; }

    // The file that stands for a lock of this name: in the data folder.
    static juce::File getLockFile (const juce::String& lockName);

    // Opens (creating it with mode 0600, and the data folder with mode 0700) this user's file for the
    // name: never through a symbolic link, only a regular file owned by this user, and only in a data
    // folder of this user that nobody else may write into (a wider mode is narrowed to 0700). -1 on
    // failure, with why in whyNot when given. The descriptor is close-on-exec.
    static int openLockFile (const juce::String& lockName, juce::String* whyNot = nullptr);

private:
    const juce::String name;
    int fd = -1;
    juce::String openProblem;

    JUCE_DECLARE_NON_COPYABLE (UserLock)
};

// Makes a name exist for as long as this process runs, as a named mutex does: this user's file of that
// name is opened and held with a shared lock; the descriptor is never closed. False when the file
// cannot be opened.
bool createNamedMutex (const juce::String& mutexName);
