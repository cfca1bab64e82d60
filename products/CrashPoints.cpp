/*
 * Holds one process-wide crash-point handler, which tests set and each crash point calls when one
 * is present.
 */
#include "CrashPoints.h"

#include <atomic>

namespace product
{
namespace
{
std::atomic<CrashPointHandler> handler { nullptr };
} // namespace

void crashPoint (const char* name)
{
    // Acquire pairs with the release store in setCrashPointHandler, so a handler installed on
    // another thread is seen fully.
    if (auto* h = handler.load (std::memory_order_acquire))
        h (name);
}

namespace testing
{
void setCrashPointHandler (CrashPointHandler newHandler)
{
    handler.store (newHandler, std::memory_order_release);
}
} // namespace testing
} // namespace product
