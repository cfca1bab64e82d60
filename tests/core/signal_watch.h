#pragma once

#include <core/GlobalNotifications.h>

#include "support/MessageLoop.h"

#include <atomic>

namespace signaltest
{
// What a listener's thread tells: the callbacks it posted, its looks that found nothing new, and for how
// many of its callbacks it has since seen the pulse end. A check that nothing more arrives waits for that
// end first: until then a wrong second callback could still come. It must outlive the notifications.
struct ListenerWatch
{
    Tavro::GlobalNotifications::Timing timing (int pulseMs = 500, int pauseMs = 1100)
    {
        Tavro::GlobalNotifications::Timing t;
        t.pulseMs = pulseMs;
        t.pauseMs = pauseMs;
        t.onCallbackPosted = [this] (const juce::String&) { ++posted; };
        t.onLooked = [this] (const juce::String&, bool raised)
        {
            ++looks;
            if (! raised)
                endsSeen = posted.load();
        };
        return t;
    }

    // Waits until the listener has seen the pulse of its n-th callback end, then runs what it posted.
    bool sawEndOf (int callbacks)
    {
        return tavrotest::pumpUntil ([&] { return endsSeen >= callbacks; }) && tavrotest::drainPostedCalls();
    }

    // Waits until the listener has looked and found nothing, then runs what it posted.
    bool lookedOnce()
    {
        return tavrotest::pumpUntil ([&] { return looks > 0; }) && tavrotest::drainPostedCalls();
    }

    std::atomic<int> posted { 0 }, looks { 0 }, endsSeen { 0 };
};
} // namespace signaltest
