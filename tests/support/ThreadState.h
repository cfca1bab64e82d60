#pragma once

// What a thread of this process is doing, as the kernel has it: for tests that must act while another
// thread is blocked in its wait, not before it has got there.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace tavrotest
{
/** The calling thread's kernel id. */
inline pid_t currentThreadId()
{
    return (pid_t) ::syscall (SYS_gettid);
}

/** True while the thread (of this process) is blocked in poll or ppoll. The kernel's record of the
    thread's system call reads "running" while it runs, else the number of the call it waits in. A
    kernel that keeps no such record is asked only whether the thread sleeps. */
inline bool isBlockedInPoll (pid_t threadId)
{
    if (threadId <= 0)
        return false;

    const auto task = "/proc/self/task/" + std::to_string (threadId);

    if (std::ifstream record (task + "/syscall"); record.is_open())
    {
        long number = -1;
        return (record >> number) && (number == SYS_poll || number == SYS_ppoll);
    }

    // "pid (name) state ...": the name may hold spaces and parentheses, the state follows the last ")".
    std::ifstream stat (task + "/stat");
    const std::string line ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    const auto end = line.rfind (')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}
} // namespace tavrotest
