#pragma once

// A file system that never answers, for the cases of a library, user folder or listed file on a network
// share whose server has gone: this process mounts it through /dev/fuse, answers the kernel's opening
// handshake and nothing after it, so every lookup, stat or access below its root waits for good, as on a
// hard-mounted share. No package is needed: it speaks the kernel's protocol itself.
//
//   tavrotest::HungMount mount (freshFolder ("share"));
//   if (! mount.isMounted())
//       GTEST_SKIP() << mount.whyNot();
//   ... mount.root().getChildFile ("library") hangs whoever touches it ...
//   mount.end();   // detached and its connection aborted: every waiter wakes with an error
//
// Given a backing folder, it answers instead, read-only, with what that folder holds (a share that is
// there): each request once released (release(); at once unless holdAnswers, or from the next read on
// after holdFromNextRead), and reads fail with failReadsWith's errno while one is set (a server that
// went while a file was read).
#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tavrotest
{
class HungMount
{
public:
    /** Mounts on the folder (made when missing). A mount that cannot be made (no /dev/fuse, no right
        to mount) leaves isMounted() false and says why. */
    explicit HungMount (const juce::File& mountPoint);

    struct Answering
    {
        juce::File backing;         // what the mount shows, read-only
        bool holdAnswers = false;   // no request is answered before release()
    };

    /** Mounts a file system that answers from the backing folder. */
    HungMount (const juce::File& mountPoint, const Answering& answering);
    /** Ends it as end() does. */
    ~HungMount();

    HungMount (const HungMount&) = delete;
    HungMount& operator= (const HungMount&) = delete;

    bool isMounted() const noexcept { return fd >= 0; }
    juce::String whyNot() const { return reason; }
    juce::File root() const { return mountPoint; }

    /** Detaches the mount and aborts its connection: every call waiting below it ends with an error
        (ECONNABORTED), and the folder is an empty one again. Any number of times. */
    void end();

    /** Answering: lets the held requests be answered, and every later one at once. */
    void release();
    /** Answering: whether a request is waiting for release() (a caller touched the mount). */
    bool hasHeldRequest() const noexcept { return held.load(); }
    /** Answering: the next read and every request after it wait for release(), as a share whose server
        went while a file was read. */
    void holdFromNextRead() { holdAtRead = true; }
    /** Answering: reads fail with that errno (ENOTCONN, EIO ...); 0 reads the backing files again. */
    void failReadsWith (int error) { readError = error; }

private:
    void serve (juce::File backing);

    juce::File mountPoint;
    juce::String reason;
    int fd = -1;
    std::atomic<bool> stopping { false }, released { true }, held { false }, holdAtRead { false };
    std::atomic<int> readError { 0 };
    std::thread server;
};

/** Ends the mount when a case has not finished within the bound: a message thread waiting on the mount
    goes on only that way, so the case fails instead of hanging. */
class HungMountWatchdog
{
public:
    explicit HungMountWatchdog (HungMount& mount, int boundSeconds = 20);
    /** Finishes as finish() does. */
    ~HungMountWatchdog();

    /** Ends the watch: true when the mount had to be ended (something waited on it). */
    bool finish();
    bool hasFired() const noexcept { return fired.load(); }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    std::atomic<bool> fired { false };
    std::thread thread;
};
} // namespace tavrotest
