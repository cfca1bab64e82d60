/*
 * Starts child processes with posix_spawn, with the standard streams on /dev/null, the signal mask
 * and dispositions reset, and a process group (waited runs) or session (detached starts) of their
 * own. runAndWait then loops: it reaps with WNOHANG, checks stop requests and deadlines, and
 * sleeps in poll on a pidfd and the caller's eventfd. Detached or abandoned children get a
 * background thread that reaps them. planProgramLaunch looks at a file's first bytes to choose
 * wine, a direct run or refusal, and runProgramFile and startProgramFileDetached put it in front
 * of the two runners. Tests can override the wine lookup (under wineLock) and the native-program
 * permission (an atomic).
 */
#include "ChildProcess.h"
#include "CrashDump.h"
#include "../FileDescriptors.h"

#include <NativePrograms.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Tavro::platform
{
namespace
{
using Clock = std::chrono::steady_clock;

// Guards scriptedWine and wineScripted, which setWineForTesting writes and findWine reads from any
// thread.
std::mutex wineLock;
std::optional<juce::File> scriptedWine;
// When true, findWine returns scriptedWine and searches nothing.
bool wineScripted = false;

// Atomic so a test may flip it while other threads plan launches; nativeProgramsAllowed also
// checks the build macro, so false builds refuse whatever is stored here.
std::atomic<bool> nativeAllowed { TAVRO_NATIVE_PROGRAMS != 0 };

// Reaps a child nobody waits for any more, so it leaves no zombie behind while we run; once we have
// gone, init takes it over.
void reapInBackground (pid_t pid)
{
    // The thread blocks in waitpid and retries only on EINTR. Any other error, such as ECHILD
    // after another reap, ends it quietly, and the status is discarded.
    std::thread ([pid]
                 {
                     prepareThreadForCrashes();
                     int status = 0;
                     while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
                     {
                     }
                 })
        .detach();
}

class SpawnSetup
{
public:
    explicit SpawnSetup (bool detached)
    {
        ::posix_spawn_file_actions_init (&actions);
        ::posix_spawnattr_init (&attr);

        // Any failed step leaves ok false, and spawn then refuses to start anything.
        ok = ::posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0) == 0
             && ::posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0) == 0
             && ::posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0) == 0;

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // Lock files and sockets of ours must not live on in the child: the setup outlives us, and a
        // lock it held would keep the next instance from starting.
        ok = ok && ::posix_spawn_file_actions_addclosefrom_np (&actions, 3) == 0;
#endif

        // The child starts with no blocked signals and every signal at its default disposition, so
        // a mask or ignored signal of this process does not carry over.
        sigset_t none, all;
        sigemptyset (&none);
        sigfillset (&all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        // A group id of 0 makes the child the leader of a new group whose id equals its pid, which
        // is what kill (-pid, ...) in runAndWait relies on.
        flags |= detached ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;

        ok = ok && ::posix_spawnattr_setsigmask (&attr, &none) == 0
             && ::posix_spawnattr_setsigdefault (&attr, &all) == 0
             && ::posix_spawnattr_setflags (&attr, flags) == 0
             && (detached || ::posix_spawnattr_setpgroup (&attr, 0) == 0);
    }

    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy (&actions);
        ::posix_spawnattr_destroy (&attr);
    }

    ChildResult spawn (const std::vector<std::string>& args, const std::optional<std::vector<std::string>>& environment = std::nullopt)
    {
        ChildResult result;

        // posix_spawn, unlike posix_spawnp, does not search PATH, so only an absolute path is
        // accepted.
        if (args.empty() || args[0].empty() || args[0][0] != '/')
        {
            result.error = "no absolute program path";
            return result;
        }

        if (! ok)
        {
            result.error = "could not prepare the child's set-up";
            return result;
        }

        // argv points into the strings of args, which must stay alive until posix_spawn returns;
        // the const_cast only satisfies its signature.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);

        std::vector<char*> envp;
        if (environment)
        {
            for (auto& e : *environment)
                envp.push_back (const_cast<char*> (e.c_str()));
            envp.push_back (nullptr);
        }

        pid_t pid = -1;
        // posix_spawn returns the error number itself instead of setting errno, hence strerror
        // (rc).
        if (const auto rc = ::posix_spawn (&pid, argv[0], &actions, &attr, argv.data(), environment ? envp.data() : environ); rc != 0)
        {
            result.error = "could not start " + juce::String (args[0]) + ": " + juce::String (std::strerror (rc));
            return result;
        }

        result.pid = pid;
        result.outcome = ChildResult::Outcome::started;
        return result;
    }

private:
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool ok = false;
};

// A status that is neither an exit nor a signal death (a stopped child) is still counted as
// signalled, with signal 0.
void fillFromStatus (ChildResult& result, int status)
{
    if (WIFEXITED (status))
    {
        result.outcome = ChildResult::Outcome::exited;
        result.exitCode = WEXITSTATUS (status);
    }
    else
    {
        result.outcome = ChildResult::Outcome::signalled;
        result.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    }
}

// Gives -1 when the system call is not available or fails; runAndWait then falls back to polling
// every 50 ms.
int openPidFd (pid_t pid)
{
#ifdef SYS_pidfd_open
    return (int) ::syscall (SYS_pidfd_open, pid, 0);
#else
    juce::ignoreUnused (pid);
    return -1;
#endif
}

enum class Reap { running, ended, lost };

Reap reap (pid_t pid, int& status)
{
    for (;;)
    {
        // With WNOHANG, 0 means the child is still running.
        const auto r = ::waitpid (pid, &status, WNOHANG);
        if (r == pid)
            return Reap::ended;
        if (r < 0 && errno == EINTR)
            continue;
        // ECHILD: something else reaped it, and its status with it.
        return r < 0 ? Reap::lost : Reap::running;
    }
}

// Reads up to size bytes and reports in got how many came, so a short file still returns true;
// false only when opening fails.
bool readHead (const juce::File& file, char* head, size_t size, size_t& got)
{
    descriptors::Fd fd;
    if (! descriptors::openRegularFile (file.getFullPathName().toStdString(), descriptors::FinalLink::refuse, fd))
        return false;

    got = 0;
    while (got < size)
    {
        const auto n = ::read (fd.get(), head + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t) n;
    }
    return true;
}

std::vector<std::string> toArgs (const juce::StringArray& arguments)
{
    std::vector<std::string> out;
    for (auto& a : arguments)
        out.push_back (a.toStdString());
    return out;
}
} // namespace

juce::String ChildResult::describe() const
{
    switch (outcome)
    {
        case Outcome::exited: return "exit code " + juce::String (exitCode);
        case Outcome::signalled: return "ended by signal " + juce::String (signal);
        case Outcome::timedOut: return "timed out and was ended";
        case Outcome::abandoned: return "left running (pid " + juce::String (pid) + ")";
        case Outcome::started: return "started (pid " + juce::String (pid) + ")";
        // Falls through to the text built from error.
        case Outcome::notStarted: break;
    }
    return "not started: " + error;
}

//==============================================================================
WaitInterrupt::WaitInterrupt() : fd (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WaitInterrupt::~WaitInterrupt()
{
    if (fd >= 0)
        ::close (fd);
}

void WaitInterrupt::signal() noexcept
{
    const uint64_t one = 1;
    // The eventfd is non-blocking, so a write fails only when the counter would overflow, and a
    // counter that high is already readable. isSignalled never reads the counter, so once
    // signalled it stays signalled.
    if (fd >= 0 && ::write (fd, &one, sizeof (one)) < 0)
        return; // already at its limit: still signalled
}

bool WaitInterrupt::isSignalled() const noexcept
{
    pollfd p { fd, POLLIN, 0 };
    return fd >= 0 && ::poll (&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

//==============================================================================
ChildResult runAndWait (const std::vector<std::string>& args, const RunOptions& options)
{
    auto result = SpawnSetup (false).spawn (args, options.environment);
    if (result.outcome != ChildResult::Outcome::started)
        return result;

    const pid_t pid = result.pid;
    const int pidFd = openPidFd (pid);
    const int stopFd = options.interrupt != nullptr ? options.interrupt->getFd() : -1;

    const auto start = Clock::now();
    const bool limited = options.timeoutMs >= 0;
    // For a negative time-out the deadline is never consulted while running.
    auto deadline = start + std::chrono::milliseconds (std::max (0, options.timeoutMs));
    enum { running, terminating, killed } phase = running;

    auto stopRequested = [&]
    {
        return (options.interrupt != nullptr && options.interrupt->isSignalled())
               || (options.shouldStop && options.shouldStop());
    };

    int status = 0;

    for (;;)
    {
        // Reaping comes first in each round, so a child that has already ended wins over a stop
        // request or a deadline.
        if (const auto r = reap (pid, status); r != Reap::running)
        {
            // Once SIGTERM was sent, any end counts as timedOut, even a clean exit during the
            // grace period.
            if (phase != running)
                result.outcome = ChildResult::Outcome::timedOut;
            else if (r == Reap::ended)
                fillFromStatus (result, status);
            else
            {
                // Without its status it cannot count as a success.
                result.outcome = ChildResult::Outcome::signalled;
                result.error = "its exit status was lost";
            }
            break;
        }

        // Stops are honoured only before the time-out: a terminating child is seen through to its
        // kill.
        if (phase == running && stopRequested())
        {
            result.outcome = ChildResult::Outcome::abandoned;
            reapInBackground (pid);
            break;
        }

        const auto now = Clock::now();

        if ((phase == running && limited) || phase == terminating)
        {
            if (now >= deadline)
            {
                // Sending to -pid reaches the whole group the child leads. For timeoutMs 1000 and
                // terminateGraceMs 5000, SIGTERM goes out near 1000 ms and SIGKILL near 6000 ms if
                // the group is still alive.
                if (phase == running)
                {
                    ::kill (-pid, SIGTERM);
                    phase = terminating;
                    deadline = now + std::chrono::milliseconds (std::max (0, options.terminateGraceMs));
                }
                else
                {
                    ::kill (-pid, SIGKILL);
                    phase = killed;
                }
                // Goes straight back to reap instead of sleeping first.
                continue;
            }
        }

        // Sleep until the child ends, the caller asks to stop, a deadline comes, or (for a polled stop
        // test, or without a pidfd) 50 ms have passed.
        int waitMs = -1;
        // After SIGKILL no deadline remains, so the loop looks again every 50 ms until the child
        // is reaped.
        if (phase == killed)
            waitMs = 50;
        else if (limited || phase == terminating)
            waitMs = (int) std::max<juce::int64> (
                0, std::chrono::duration_cast<std::chrono::milliseconds> (deadline - now).count() + 1);

        // A shouldStop callback can only be asked, and without a pidfd nothing wakes poll when the
        // child ends, so the sleep is capped at 50 ms.
        if (options.shouldStop || pidFd < 0)
            waitMs = waitMs < 0 ? 50 : std::min (waitMs, 50);

        pollfd fds[2];
        nfds_t count = 0;
        if (pidFd >= 0)
            fds[count++] = { pidFd, POLLIN, 0 };
        // After the time-out the stop fd is left out, because a signalled eventfd would make every
        // poll return at once and the loop would spin.
        if (stopFd >= 0 && phase == running)
            fds[count++] = { stopFd, POLLIN, 0 };

        ::poll (fds, count, waitMs);
    }

    if (pidFd >= 0)
        ::close (pidFd);

    return result;
}

ChildResult startDetached (const std::vector<std::string>& args)
{
    auto result = SpawnSetup (true).spawn (args);
    if (result.outcome == ChildResult::Outcome::started)
        reapInBackground (result.pid);
    return result;
}

//==============================================================================
std::optional<juce::File> findWine()
{
    {
        std::lock_guard<std::mutex> l (wineLock);
        // The lock is released before the file system is searched.
        if (wineScripted)
            return scriptedWine;
    }

    // Fixed locations come first, then absolute PATH entries in order; stat follows links, and the
    // first regular file we may execute wins.
    std::vector<std::string> candidates { "/usr/bin/wine", "/usr/local/bin/wine", "/opt/wine-stable/bin/wine" };

    if (const char* path = std::getenv ("PATH"))
        for (auto& dir : juce::StringArray::fromTokens (path, ":", {}))
            if (dir.startsWithChar ('/'))
                candidates.push_back ((dir.trimCharactersAtEnd ("/") + "/wine").toStdString());

    for (auto& c : candidates)
    {
        struct stat st {};
        if (::stat (c.c_str(), &st) == 0 && S_ISREG (st.st_mode) && ::access (c.c_str(), X_OK) == 0)
            return juce::File (c);
    }
    return std::nullopt;
}

bool nativeProgramsAllowed()
{
    return TAVRO_NATIVE_PROGRAMS != 0 && nativeAllowed;
}

LaunchPlan planProgramLaunch (const juce::File& program, const juce::StringArray& arguments)
{
    LaunchPlan plan;
    const auto path = program.getFullPathName();

    struct stat st {};
    // lstat rejects a symbolic link, since a link is not S_ISREG.
    if (! juce::File::isAbsolutePath (path) || ::lstat (path.toRawUTF8(), &st) != 0 || ! S_ISREG (st.st_mode))
    {
        plan.error = "not a regular file: " + path;
        return plan;
    }

    char head[4] = {};
    size_t got = 0;
    if (! readHead (program, head, sizeof (head), got))
    {
        plan.error = "cannot read " + path;
        return plan;
    }

    // The magic bytes are tested only against the bytes actually read, so a file of one byte
    // matches nothing and is refused.
    const bool pe = got >= 2 && head[0] == 'M' && head[1] == 'Z';
    const bool elf = got >= 4 && std::memcmp (head, "\x7f" "ELF", 4) == 0;
    const bool script = got >= 2 && head[0] == '#' && head[1] == '!';

    if (pe)
    {
        const auto wine = findWine();
        // A scripted File() stands for "wine not installed".
        if (! wine.has_value() || *wine == juce::File())
        {
            plan.error = "a Windows program needs wine, which is not installed: " + path;
            return plan;
        }
        plan.args.push_back (wine->getFullPathName().toStdString());
    }
    else if ((elf || script) && ! nativeProgramsAllowed())
    {
        plan.error = "not a Windows program: " + path;
        return plan;
    }
    else if (elf || script)
    {
        // Changes the mode of the file itself, leaving only its owner able to read, write and run
        // it.
        if (::chmod (path.toRawUTF8(), 0700) != 0)
        {
            plan.error = "cannot make " + path + " executable: " + juce::String (std::strerror (errno));
            return plan;
        }
    }
    else
    {
        plan.error = "not a program: " + path;
        return plan;
    }

    // For a PE file the plan becomes wine, the program's path, then the arguments; for a native
    // one, the path then the arguments.
    plan.args.push_back (path.toStdString());
    for (auto& a : toArgs (arguments))
        plan.args.push_back (a);
    return plan;
}

ChildResult runProgramFile (const juce::File& program, const juce::StringArray& arguments, const RunOptions& options)
{
    auto plan = planProgramLaunch (program, arguments);
    if (! plan.ok())
    {
        // This result keeps the notStarted outcome and a pid of -1, with the plan's reason as its
        // error.
        ChildResult r;
        r.error = plan.error;
        return r;
    }
    return runAndWait (plan.args, options);
}

ChildResult startProgramFileDetached (const juce::File& program, const juce::StringArray& arguments)
{
    auto plan = planProgramLaunch (program, arguments);
    if (! plan.ok())
    {
        ChildResult r;
        r.error = plan.error;
        return r;
    }
    return startDetached (plan.args);
}

namespace testing
{
void setWineForTesting (std::optional<juce::File> wine)
{
    std::lock_guard<std::mutex> l (wineLock);
    // nullopt turns scripting off, so findWine searches again.
    wineScripted = wine.has_value();
    scriptedWine = wine;
}

void setNativeProgramsAllowedForTesting (bool allowed)
{
    nativeAllowed = allowed;
}
} // namespace testing
} // namespace Tavro::platform
