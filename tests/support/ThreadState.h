#pragma once

// What a thread of this process is doing, as the kernel has it: for tests that must act while another
// thread is blocked in its wait, not before it has got there.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace tavrotest
{
/** The calling thread's kernel id. */
inline pid_t currentThreadId()
{
    return (pid_t) ::syscall (SYS_gettid);
}

/** True while the thread (of this process) is blocked in poll or ppoll. The kernel's record of the
    thread's system call reads "running" while it runs, else the number of the call it waits in. */
inline bool isBlockedInPoll (pid_t threadId)
{
    std::ifstream record ("/proc/self/task/" + std::to_string (threadId) + "/syscall");
    long number = -1;
    return threadId > 0 && (record >> number) && (number == SYS_poll || number == SYS_ppoll);
}
} // namespace tavrotest
