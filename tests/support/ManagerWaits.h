#pragma once

// Waits on a product manager's work, for tests that prove a step left nothing behind.
#include "support/MessageLoop.h"
#include "support/ProductManagerTestAccess.h"

// Waits until the manager's pools hold no job, none is held back and what the jobs posted has run, again
// while that handed in more: the work a step started is over, whatever it would still have changed.
inline bool waitUntilJobsSettle (ProductManager& manager, int timeoutMs = 60000)
{
    auto& jobs = testAccess (manager).jobs();

    return tavrotest::pumpUntilSettled ([&jobs]
    {
        return ! jobs.holdsAny() && jobs.general.getNumJobs() == 0 && jobs.download.getNumJobs() == 0
            && jobs.installer.getNumJobs() == 0;
    }, timeoutMs);
}

// Waits until product management has nothing left that it would start by itself (no download queued, no
// job held or in a pool, no pending work, no install's check or sweep due, no retry waiting), no catalogue
// answer is being handled, and what the work posted has run, again while that handed in more: whatever
// the steps so far could still have done has been done.
inline bool waitUntilManagerSettles (ProductManager& manager, int timeoutMs = 180000)
{
    return tavrotest::pumpUntilSettled ([&manager]
    {
        const auto access = testAccess (manager);
        return access.isSettled() && ! access.jobs().isHoldingBack();
    }, timeoutMs);
}
