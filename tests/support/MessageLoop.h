#pragma once

#include <functional>

// Waiting on the message thread of a test: the message loop runs while the test waits, so callbacks
// posted by the code under test arrive.
namespace tavrotest
{
/** Runs the message loop until the condition holds; false when it did not within the time-out. A
    process without a message manager (one that only watches child processes) just waits. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 30000);

/** Runs the message loop for a fixed while: the window in which a wrong extra callback would show, or
    the time queued messages need after an action that posts them. */
void pumpFor (int ms);

/** Runs the message loop until everything posted before this call has been delivered. */
bool drainPostedCalls();

/** Runs the message loop until the condition holds, and holds still once everything posted meanwhile has
    been delivered: work that ends by posting more work has ended, whatever it would still have done. */
bool pumpUntilSettled (const std::function<bool()>& condition, int timeoutMs = 60000);

/** Runs the message loop until every timer that is running now with a period of at most periodMs has
    fired at least once: the framework calls due timers soonest first, so a timer of that period started
    now fires after them. A timer's late work has then had its turn, however slowly the machine runs.
    False when that did not happen within the time-out. */
bool pumpUntilTimersHaveFired (int periodMs, int timeoutMs = 60000);

/** Waits without running the message loop (on a thread of its own, or while the loop must stay still)
    until the condition holds, looking every pollMs; false when it did not within the time-out. */
bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 60000, int pollMs = 2);
} // namespace tavrotest
