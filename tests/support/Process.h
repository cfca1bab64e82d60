#pragma once

// Child processes of tests: helper programs, this test program again in another role, and runs under
// the unprivileged uid 65534 (CI runs as root, so refusals are tested as that user).
#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrotest
{
/** setpriv with uid and gid 65534 and no groups: put it before a program's arguments. */
const std::vector<std::string>& asNobody();

/** This process's environment as "NAME=value" texts. */
std::vector<std::string> currentEnvironment();

/** This process's command line. */
std::vector<std::string> ownArguments();

/** Where a child's standard streams go; by default they are this process's. */
struct Redirections
{
    int stdoutFd = -1;           // the child's standard output goes to this descriptor,
    std::string stdoutFile;      // or to this file, made anew
    bool stderrToStdout = false; // standard error joins standard output,
    bool stderrToNull = false;   // or is thrown away
    bool stdinFromNull = false;
};

/** Starts args[0] (a path) with exactly this environment; the process id, or -1. */
pid_t startProcess (const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const Redirections& io = {});

/** Ends a process with SIGTERM and reaps it; its wait status, or -1 when there was none. */
int stopProcess (pid_t& pid);

struct ProcessResult
{
    bool started = false;
    int status = -1;    // the wait status
    std::string output; // what it wrote to its standard output
};

/** Runs args[0] to its end, its standard output collected; stdoutFd and stdoutFile of `io` are not used. */
ProcessResult runProcess (const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const Redirections& io = {});

/** Why this program cannot run again as uid 65534 here (not root, no setpriv, or that user may not run
    it); empty when it can. */
std::string whyNotRunnableAsNobody();

/** Runs this program again as uid 65534 to its end, with this process's environment but for HOME and
    TMPDIR at home (a folder of that user's) and the child's order in `variable` ("NAME=value"); its
    standard output collected. */
ProcessResult runOwnProgramAsNobody (const std::string& home, const std::string& variable);

/** Runs this program again to its end with `variable` ("NAME=value") added to its environment and its
    standard error joined to its output, while the FIFO `pipe` is watched: past the watch's bound it is
    opened, which frees a child blocked on it. endedInBound: whether the child ended before that. */
ProcessResult runOwnProgramBesidePipe (const std::string& pipe, const std::string& variable, bool& endedInBound);

/** Lets a test program double as a child program: before the first test, `role` looks at the command
    line or the environment and says whether this process is such a child; when it is, it has done the
    child's work and the process ends with the exit code it set. Register once per program:
        ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runAsHelper)); */
class ChildRole : public ::testing::Environment
{
public:
    using Role = bool (*) (int& exitCode);
    explicit ChildRole (Role r) : role (r) {}
    void SetUp() override;

private:
    Role role;
};
} // namespace tavrotest
