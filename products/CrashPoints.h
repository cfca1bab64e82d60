#pragma once

// Named moments inside jobs that change files in several steps, where tests kill the process to check
// that the next start finds every library whole. Without a handler a point costs one atomic load.
namespace product
{
using CrashPointHandler = void (*) (const char* name);

void crashPoint (const char* name);

namespace testing
{
// The handler runs on the thread that reaches the point; null removes it.
void setCrashPointHandler (CrashPointHandler handler);
} // namespace testing
} // namespace product
