/*
 * Starts child processes with posix_spawn from an explicit argument list and environment,
 * redirecting their standard streams as Redirections asks. runProcess builds on startProcess and
 * gathers the child's standard output through a pipe. The helpers that rerun this same program
 * build on runProcess: they read its command line from /proc/self/cmdline and, for the uid 65534
 * runs, put the setpriv prefix in front. ChildRole lets such a rerun do its child work and exit
 * before any test starts.
 */
#include "support/Process.h"

#include "support/Files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavrotest
{
const std::vector<std::string>& asNobody()
{
    static const std::vector<std::string> prefix { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                                   "--clear-groups" };
    return prefix;
}

std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> env;

    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back (*e);

    return env;
}

std::vector<std::string> ownArguments()
{
    std::ifstream in ("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;

    // The arguments in cmdline are separated by NUL bytes, so reading up to each '\0' yields one
    // argument at a time.
    while (std::getline (in, arg, '\0'))
        args.push_back (arg);

    return args;
}

pid_t startProcess (const std::vector<std::string>& args, const std::vector<std::string>& env, const Redirections& io)
{
    if (args.empty())
        return -1;

    // The copies provide writable buffers for posix_spawn's char* arrays and live until the call
    // returns.
    std::vector<std::string> argStrings (args), envStrings (env);
    std::vector<char*> argv, envp;

    for (auto& a : argStrings)
        argv.push_back (a.data());

    for (auto& e : envStrings)
        envp.push_back (e.data());

    argv.push_back (nullptr);
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);

    // When both are set, the descriptor wins over the file; the file is opened in the child,
    // truncated, with mode 0644.
    if (io.stdoutFd >= 0)
        posix_spawn_file_actions_adddup2 (&actions, io.stdoutFd, 1);
    else if (! io.stdoutFile.empty())
        posix_spawn_file_actions_addopen (&actions, 1, io.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // This dup2 is queued after the stdout action, so standard error follows the redirected output
    // rather than the original one.
    if (io.stderrToStdout)
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    else if (io.stderrToNull)
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    if (io.stdinFromNull)
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

    pid_t pid = -1;

    // argv[0] is taken as a path with no PATH search; a failed spawn gives -1 and leaves no child
    // to reap.
    if (::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

int stopProcess (pid_t& pid)
{
    if (pid <= 0)
        return -1;

    ::kill (pid, SIGTERM);
    int status = 0;

    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

    // Clearing the caller's pid makes a second call return -1 instead of signalling an id that may
    // have been reused.
    pid = -1;
    return status;
}

ProcessResult runProcess (const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const Redirections& io)
{
    ProcessResult result;
    int fds[2];

    // O_CLOEXEC keeps both ends out of the child, except the write end that dup2 copies onto
    // descriptor 1, since dup2 clears close-on-exec.
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return result;

    auto withPipe = io;
    withPipe.stdoutFd = fds[1];
    withPipe.stdoutFile.clear();

    const pid_t pid = startProcess (args, env, withPipe);
    ::close (fds[1]);
    // The parent's write end was closed just before this, so read reaches end of file once the
    // child's copies are closed.
    result.started = pid > 0;

    char buffer[4096];

    while (result.started)
    {
        const auto n = ::read (fds[0], buffer, sizeof (buffer));

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        result.output.append (buffer, (size_t) n);
    }

    ::close (fds[0]);

    // The pipe is read to its end before waiting, so a child that writes more than the pipe holds
    // is never left blocked.
    if (result.started)
        while (::waitpid (pid, &result.status, 0) < 0 && errno == EINTR) {}

    return result;
}

std::string whyNotRunnableAsNobody()
{
    if (::geteuid() != 0 || ::access ("/usr/bin/setpriv", X_OK) != 0)
        return "needs root and setpriv";

    auto probe = asNobody();
    // test -x, run as uid 65534, tells whether that user may execute this program's path.
    probe.insert (probe.end(), { "/usr/bin/test", "-x", ownArguments().front() });

    if (const auto r = runProcess (probe, { "PATH=/usr/bin:/bin" }); ! r.started || r.status != 0)
        return "uid 65534 may not run this program";

    return {};
}

ProcessResult runOwnProgramAsNobody (const std::string& home, const std::string& variable)
{
    std::vector<std::string> env;

    // Inherited values under these four names are dropped so that the child gets only the
    // replacements below; XDG_RUNTIME_DIR is not put back.
    for (auto& e : currentEnvironment())
        if (e.rfind ("ASAN_OPTIONS=", 0) != 0 && e.rfind ("HOME=", 0) != 0 && e.rfind ("XDG_RUNTIME_DIR=", 0) != 0
            && e.rfind ("TMPDIR=", 0) != 0)
            env.push_back (e);

    env.push_back ("ASAN_OPTIONS=detect_leaks=0");
    env.push_back ("HOME=" + home);
    env.push_back ("TMPDIR=" + home);
    env.push_back (variable);

    auto args = asNobody();
    const auto own = ownArguments();
    args.insert (args.end(), own.begin(), own.end());
    return runProcess (args, env);
}

ProcessResult runOwnProgramBesidePipe (const std::string& pipe, const std::string& variable, bool& endedInBound)
{
    auto env = currentEnvironment();
    env.push_back (variable);
    Redirections io;
    io.stderrToStdout = true;

    // The watch spans the whole run: it is set up before the child starts and finished only after
    // the child has been reaped.
    PipeWatch watch ({ pipe });
    auto result = runProcess (ownArguments(), env, io);
    endedInBound = watch.finish();
    return result;
}

void ChildRole::SetUp()
{
    int exitCode = 0;

    // When role claims this process, it exits with role's code before gtest runs any case;
    // otherwise the tests run as usual.
    if (role (exitCode))
        std::exit (exitCode);
}
} // namespace tavrotest
