#pragma once

// The requests only a test program's picture process serves: a crash, an endless decode, a probe that
// makes system calls inside the process after its filter (as a taken-over decoder would), and an
// answer of given bytes (as a taken-over process would give); and descriptors it holds before its
// filter when a test asks for them. A test program installs them first thing
// in main, before it may act as its own picture process; the shipped program never has them.

#include <pictures/PictureProcess.h>
#include <pictures/PictureProtocol.h>
#include <pictures/PictureSandbox.h>

#include <core/platform/PathUtils.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tavrotest
{
// A probe request's bytes: "<call> <program's pid> <path of a file of the user's>".
struct ProbedCall
{
    const char* name;
    long (*run) (pid_t program, const char* path);    // < 0 with errno when refused
    // Instead of run, for calls the filter allows: what they reach, and what they must reach.
    std::string (*reach)() = nullptr;
    std::string expected = {};
};

// Descriptor numbers as "0 1 2".
inline std::string descriptorList (const std::vector<int>& fds)
{
    std::string list;

    for (const int fd : fds)
        list += (list.empty() ? "" : " ") + std::to_string (fd);

    return list;
}

// A child that a call made despite all runs no further than this.
inline long endIfChild (long result)
{
    if (result == 0)
        ::_exit (0);

    return result;
}

inline const std::vector<ProbedCall>& probedCalls()
{
    static const std::vector<ProbedCall> calls {
        { "fork", [] (pid_t, const char*) -> long { return endIfChild (::fork()); } },
        { "clone as fork", [] (pid_t, const char*) -> long
          { return endIfChild (::syscall (SYS_clone, (long) SIGCHLD, 0L, 0L, 0L, 0L)); } },
        { "clone3 into new namespaces", [] (pid_t, const char*) -> long
          {
              // struct clone_args as of its first version: flags, pidfd, child_tid, parent_tid,
              // exit_signal, stack, stack_size, tls.
              std::uint64_t args[8] {};
              args[0] = CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET;
              args[4] = SIGCHLD;
              return endIfChild (::syscall (SYS_clone3, args, sizeof (args)));
          } },
        { "clone into new namespaces", [] (pid_t, const char*) -> long
          { return endIfChild (::syscall (SYS_clone, (long) (CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID | SIGCHLD), 0L, 0L, 0L, 0L)); } },
        { "F_SETOWN", [] (pid_t program, const char*) -> long { return ::fcntl (STDIN_FILENO, F_SETOWN, -program); } },
        { "F_SETSIG", [] (pid_t, const char*) -> long { return ::fcntl (STDIN_FILENO, F_SETSIG, SIGKILL); } },
        { "O_ASYNC", [] (pid_t, const char*) -> long { return ::fcntl (STDIN_FILENO, F_SETFL, O_ASYNC | O_NONBLOCK); } },
        { "prlimit64 of the program", [] (pid_t program, const char*) -> long
          {
              rlimit old {};
              return ::prlimit (program, RLIMIT_CPU, nullptr, &old);
          } },
        { "setpriority of the program", [] (pid_t program, const char*) -> long { return ::setpriority (PRIO_PROCESS, (id_t) program, 0); } },
        { "sched_getaffinity of the program", [] (pid_t program, const char*) -> long
          {
              cpu_set_t set;
              return ::sched_getaffinity (program, sizeof (set), &set);
          } },
        { "ioprio_set of the program", [] (pid_t program, const char*) -> long
          { return ::syscall (SYS_ioprio_set, 1L /* a process */, (long) program, (long) ((2 << 13) | 4)); } },
        { "get_robust_list of the program", [] (pid_t program, const char*) -> long
          {
              void* head = nullptr;
              size_t length = 0;
              return ::syscall (SYS_get_robust_list, (long) program, &head, &length);
          } },
        { "kcmp with the program", [] (pid_t program, const char*) -> long
          { return ::syscall (SYS_kcmp, (long) program, (long) ::getpid(), 0L, 0L, 0L); } },
        { "process_vm_readv of the program", [] (pid_t program, const char*) -> long
          {
              // The same executable, not position-independent: this text lies at one address in both.
              static const char text[] = "picture probe";
              char copy[sizeof (text)];
              iovec local { copy, sizeof (copy) }, remote { const_cast<char*> (text), sizeof (copy) };
              return ::process_vm_readv (program, &local, 1, &remote, 1, 0);
          } },
        { "fchmodat2", [] (pid_t, const char* path) -> long { return ::syscall (452, (long) AT_FDCWD, path, 0777L, 0L); } },
        { "utime", [] (pid_t, const char* path) -> long
          {
#ifdef SYS_utime
              return ::syscall (SYS_utime, path, nullptr);
#else
              return ::utimensat (AT_FDCWD, path, nullptr, 0);
#endif
          } },
        { "memfd_create", [] (pid_t, const char*) -> long { return ::memfd_create ("probe", MFD_CLOEXEC); } },
        { "shmget", [] (pid_t, const char*) -> long
          {
              const int id = ::shmget (IPC_PRIVATE, 4096, IPC_CREAT | 0600);

              if (id >= 0)
                  ::shmctl (id, IPC_RMID, nullptr);

              return id;
          } },
        { "mmap PROT_EXEC", [] (pid_t, const char*) -> long
          { return ::mmap (nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED ? -1 : 0; } },
        { "mprotect PROT_EXEC", [] (pid_t, const char*) -> long
          {
              void* page = ::mmap (nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
              return page == MAP_FAILED ? -1 : ::mprotect (page, 4096, PROT_READ | PROT_EXEC);
          } },
        { "prctl PR_SET_PTRACER", [] (pid_t, const char*) -> long { return ::prctl (PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0); } },
        { "open", [] (pid_t, const char* path) -> long { return ::open (path, O_RDONLY | O_CLOEXEC); } },
        { "socket", [] (pid_t, const char*) -> long { return ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); } },
        { "kill", [] (pid_t program, const char*) -> long { return ::kill (program, 0); } },
        // Writing nothing reaches no reader, yet fails on a number that is not held: up to a number above
        // any limit the process had.
        { "write to every descriptor number", nullptr, []
          {
              std::vector<int> written;

              for (int fd = 0; fd < (1 << 16); ++fd)
                  if (::write (fd, "", 0) == 0)
                      written.push_back (fd);

              return descriptorList (written);
          },
          descriptorList ({ std::begin (Tavro::picturesandbox::heldDescriptors), std::end (Tavro::picturesandbox::heldDescriptors) }) },
#if defined(__x86_64__)
        // An allowed call in the x32 numbering, which reaches the same kernel by other numbers.
        { "x32 getpid", [] (pid_t, const char*) -> long { return ::syscall (0x40000000L | SYS_getpid); } },
#endif
    };
    return calls;
}

inline std::vector<juce::uint8> bytesOfText (const std::string& text)
{
    return { text.begin(), text.end() };
}

template <typename Record>
std::vector<juce::uint8> bytesOfRecord (const Record& record)
{
    const auto* p = reinterpret_cast<const juce::uint8*> (&record);
    return { p, p + sizeof (record) };
}

// A refusal answer with this text, as the process gives one. Sent for an answerForTesting request, an
// answer naming no request (0) names that request.
inline std::vector<juce::uint8> refusalAnswer (const std::string& text, std::uint32_t id = 0)
{
    Tavro::pictureprotocol::Answer answer;
    answer.id = id;
    answer.messageBytes = (std::uint32_t) text.size();
    auto bytes = bytesOfRecord (answer);
    bytes.insert (bytes.end(), text.begin(), text.end());
    return bytes;
}

// In the picture process: "<call>: allowed" or "<call>: <why it was refused>", as a refusal.
inline std::string probeOutcome (const std::string& request)
{
    const auto fields = juce::StringArray::fromTokens (juce::String (request), "\t", "");
    const auto name = fields[0].toStdString();
    const auto path = fields[2].toStdString();

    for (const auto& call : probedCalls())
    {
        if (name != call.name)
            continue;

        if (call.reach != nullptr)
            return name + ": " + call.reach();

        errno = 0;
        const long result = call.run ((pid_t) fields[1].getIntValue(), path.c_str());
        return name + ": " + (result >= 0 ? std::string ("allowed") : std::string (std::strerror (errno)));
    }

    return name + ": no such call";
}

// A start text that makes the picture process hold a descriptor before its wall, as a library that
// opened something on the way would: "file <path> <number>" opens a file and moves it to that number,
// "path <path>" opens a path handle (O_PATH) at the lowest free number.
inline void holdForStartText (const juce::String& text)
{
    const auto fields = juce::StringArray::fromTokens (text, " ", "");
    const auto path = fields[1].toStdString();

    if (fields[0] == "path")
        ::open (path.c_str(), O_PATH | O_CLOEXEC);

    if (fields[0] == "file")
        if (const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0 && fd != fields[2].getIntValue())
            if (::dup2 (fd, fields[2].getIntValue()) >= 0)
                ::close (fd);
}

inline void serveTestPictureRequests()
{
    using Kind = Tavro::PictureRequest::Kind;

    Tavro::testing::setPictureProcessStartForTesting (&holdForStartText);

    Tavro::testing::setPictureTestRequestsForTesting ([] (const Tavro::testing::TestRequest& request)
    {
        switch ((Kind) request.kind)
        {
            case Kind::crashForTesting:
                ::raise (SIGSEGV);
                break;

            case Kind::hangForTesting:
                for (volatile unsigned spin = 0;; spin = spin + 1) {}

            case Kind::probeForTesting:
            {
                const auto answer = refusalAnswer (probeOutcome (std::string (request.bytes.begin(), request.bytes.end())), request.id);
                request.answered = Tavro::platform::writeAll (request.answerFd, answer.data(), answer.size());
                break;
            }

            case Kind::answerForTesting:
            {
                auto bytes = request.bytes;
                Tavro::pictureprotocol::Answer answer;

                if (bytes.size() >= sizeof (answer))
                {
                    std::memcpy (&answer, bytes.data(), sizeof (answer));

                    if (answer.id == 0)
                        answer.id = request.id;

                    std::memcpy (bytes.data(), &answer, sizeof (answer));
                }

                request.answered = Tavro::platform::writeAll (request.answerFd, bytes.data(), bytes.size());
                break;
            }

            case Kind::raster:
            case Kind::svg:
                break;
        }
    });
}

// A probe request's bytes for a call.
inline std::string probeRequest (const char* call, const std::string& path)
{
    return std::string (call) + "\t" + std::to_string (::getpid()) + "\t" + path;
}
} // namespace tavrotest
