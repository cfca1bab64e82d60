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
