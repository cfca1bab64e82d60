#include <pictures/PictureSandbox.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <type_traits>

#include <seccomp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Tavro::picturesandbox
{
namespace
{
using Filter = std::unique_ptr<std::remove_pointer_t<scmp_filter_ctx>, decltype (&seccomp_release)>;

// Clock numbers from this one up, read unsigned, name another process's or thread's processor clock
// or a device's.
constexpr scmp_datum_t firstForeignClock = 16;

constexpr int heldCount = (int) std::size (heldDescriptors);
static_assert (heldDescriptors[heldCount - 1] == heldCount - 1, "the held descriptors are the lowest numbers");

// Room beyond them for a pipe, through which the sanitizers test memory. Nothing can be opened anyway
// (the filter); this bounds what could be made otherwise.
constexpr rlim_t descriptorLimit = (rlim_t) heldCount + 4;

// What is wrong with the descriptors below `numbers`: empty when the process holds exactly its own.
// Its own are asked through recv, which fails with EBADF only for a number that is not held or holds
// a path handle (O_PATH), never what is listed, and reads nothing. Every other number is closed:
// close sees every kind of descriptor, a path handle included, and one found there ends the process
// anyway. Both calls are allowed already, so the check widens nothing.
std::string unlistedDescriptors (int numbers)
{
    std::string lacking, unlisted;

    for (int fd = 0; fd < heldCount; ++fd)
        if (::recv (fd, nullptr, 0, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EBADF)
            lacking += " " + std::to_string (fd);

    for (int fd = heldCount; fd < numbers; ++fd)
        if (::close (fd) == 0 || errno != EBADF)
            unlisted += " " + std::to_string (fd);

    if (! unlisted.empty())
        return "it holds descriptors it does not list:" + unlisted;

    if (! lacking.empty())
        return "it lacks descriptors it lists:" + lacking;

    return {};
}

bool allowCall (scmp_filter_ctx filter, int call, std::initializer_list<scmp_arg_cmp> conditions = {})
{
    // A call this architecture does not have needs no rule.
    if (call < 0)
        return true;

    return seccomp_rule_add_array (filter, SCMP_ACT_ALLOW, call, (unsigned) conditions.size(), conditions.begin()) == 0;
}
} // namespace

void closeOthers()
{
    ::closefrom (heldCount);
}

std::string lockDown()
{
    // Every number below the limit in force until now may hold a descriptor, a high one opened on
    // purpose included.
    rlimit before {};

    if (::getrlimit (RLIMIT_NOFILE, &before) != 0)
        return std::string ("its descriptor limit could not be read: ") + std::strerror (errno);

    const auto numbers = (int) std::min (before.rlim_cur, (rlim_t) std::numeric_limits<int>::max());
    const rlimit descriptors { descriptorLimit, descriptorLimit };

    if (::setrlimit (RLIMIT_NOFILE, &descriptors) != 0)
        return std::string ("its descriptor limit could not be lowered: ") + std::strerror (errno);

    // Refused calls fail as a denied permission, which the decoders and the C library handle; the
    // calls of another architecture's numbering (32-bit and x32 entries included) end the process.
    // The filter holds for every thread, one a library may have started included.
    Filter filter (seccomp_init (SCMP_ACT_ERRNO (EACCES)), &seccomp_release);

    if (filter == nullptr || seccomp_attr_set (filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0
        || seccomp_attr_set (filter.get(), SCMP_FLTATR_CTL_NNP, 1) != 0
        || seccomp_attr_set (filter.get(), SCMP_FLTATR_CTL_TSYNC, 1) != 0)
        return "its system-call filter could not be set up";

    auto* f = filter.get();
    const auto ownPid = (scmp_datum_t) ::getpid();
    bool added = true;

    // Requests in, answers out, on the descriptors the process was handed.
    for (const int call : { SCMP_SYS (read), SCMP_SYS (recvfrom), SCMP_SYS (write), SCMP_SYS (close) })
        added = allowCall (f, call) && added;

    // Memory, never executable: a taken-over decoder gets no new code into the process.
    for (const int call : { SCMP_SYS (mmap), SCMP_SYS (mprotect) })
        added = allowCall (f, call, { SCMP_A2 (SCMP_CMP_MASKED_EQ, PROT_EXEC, 0) }) && added;

    for (const int call : { SCMP_SYS (brk), SCMP_SYS (munmap), SCMP_SYS (mremap) })
        added = allowCall (f, call) && added;

    // The allocators' advice on their own pages; none that a privileged user could turn on memory itself.
    for (const int advice : { MADV_NORMAL, MADV_RANDOM, MADV_SEQUENTIAL, MADV_WILLNEED, MADV_DONTNEED, MADV_FREE,
                              MADV_HUGEPAGE, MADV_NOHUGEPAGE, MADV_DONTDUMP, MADV_DODUMP })
        added = allowCall (f, SCMP_SYS (madvise), { SCMP_A2 (SCMP_CMP_EQ, (scmp_datum_t) advice) }) && added;

    // Locks, its own identity and its own processor time.
    for (const int call : { SCMP_SYS (futex), SCMP_SYS (sched_yield), SCMP_SYS (getpid), SCMP_SYS (gettid) })
        added = allowCall (f, call) && added;

    added = allowCall (f, SCMP_SYS (clock_gettime), { SCMP_A0 (SCMP_CMP_LT, firstForeignClock) }) && added;
    added = allowCall (f, SCMP_SYS (getrusage), { SCMP_A0 (SCMP_CMP_EQ, (scmp_datum_t) RUSAGE_SELF) }) && added;

    // Signals of its own: abort() and raise() signal the calling thread, and a sanitizer's handler
    // returns from a signal.
    for (const int call : { SCMP_SYS (rt_sigreturn), SCMP_SYS (rt_sigprocmask), SCMP_SYS (rt_sigaction) })
        added = allowCall (f, call) && added;

    added = allowCall (f, SCMP_SYS (tgkill), { SCMP_A0 (SCMP_CMP_EQ, ownPid) }) && added;

    for (const int call : { SCMP_SYS (exit), SCMP_SYS (exit_group) })
        added = allowCall (f, call) && added;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers test whether memory is readable by writing it into a pipe of their own.
    added = allowCall (f, SCMP_SYS (pipe2)) && added;
#endif

    if (! added)
        return "its system-call filter could not be built";

    if (const int error = seccomp_load (f); error != 0)
        return std::string ("its system-call filter could not be installed: ") + std::strerror (-error);

    // Nothing can be opened from here on, so what it holds now it holds while it serves: a change in
    // the framework that opened something on the way is found here instead of served with.
    return unlistedDescriptors (numbers);
}
} // namespace Tavro::picturesandbox
