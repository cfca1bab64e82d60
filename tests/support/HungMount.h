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
#include <juce_core/juce_core.h>

namespace tavrotest
{
class HungMount
{
public:
    /** Mounts on the folder (made when missing). A mount that cannot be made (no /dev/fuse, no right
        to mount) leaves isMounted() false and says why. */
    explicit HungMount (const juce::File& mountPoint);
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

private:
    juce::File mountPoint;
    juce::String reason;
    int fd = -1;
};
} // namespace tavrotest
