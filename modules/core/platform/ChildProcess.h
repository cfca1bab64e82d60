#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Child processes: installers (waited for) and the application's setup (started detached). Always an
// argument vector, never a shell line; the standard streams are /dev/null, so nothing has to be drained
// and a chatty program can never block; no descriptor of ours leaks into the child.
namespace Tavro::platform
{
struct ChildResult
{
    enum class Outcome
    {
        exited,     // ended by itself; see exitCode
        signalled,  // ended by a signal (a crash): a failure whatever the exit code would have been
        timedOut,   // ran past the time-out; it was terminated, then killed
        abandoned,  // the caller was asked to stop: the wait ended and the child was left running
        started,    // a detached start: it runs on its own
        notStarted  // it could not be started; see error
    };

    Outcome outcome = Outcome::notStarted;
    int exitCode = -1; // for exited
    int signal = 0;    // for signalled
    pid_t pid = -1;    // the process that was started, -1 when none was
    juce::String error;

    // True for an exit code of 0, or a detached start.
    bool succeeded() const noexcept
    {
        return (outcome == Outcome::exited && exitCode == 0) || outcome == Outcome::started;
    }

    // A short text for the log: "exit code 1", "killed by signal 11", "timed out", ...
    juce::String describe() const;
};

// Asks a wait to end from another thread: an eventfd, so the wait sleeps in poll and wakes at once.
class WaitInterrupt
{
public:
    WaitInterrupt();
    ~WaitInterrupt();

    void signal() noexcept;
    bool isSignalled() const noexcept;
    int getFd() const noexcept { return fd; }

private:
    int fd = -1;
    JUCE_DECLARE_NON_COPYABLE (WaitInterrupt)
};

struct RunOptions
{
    // Milliseconds until the child is asked to end (SIGTERM to its process group), then after
    // terminateGraceMs killed (SIGKILL) and counted as failed. Negative: no limit.
    int timeoutMs = -1;
    int terminateGraceMs = 5000;

    // A stop request ends the wait without ending the child (an installer half-way through is worse
    // than one left to finish). shouldStop is asked every 50 ms; the interrupt wakes the wait at once.
    std::function<bool()> shouldStop;
    const WaitInterrupt* interrupt = nullptr;

    // The child's whole environment ("NAME=value" texts); none: this process's.
    std::optional<std::vector<std::string>> environment;
};

// Runs args[0] (a path, not looked up in PATH) with the rest as its arguments, in a process group of
// its own, and waits for it.
ChildResult runAndWait (const std::vector<std::string>& args, const RunOptions& options = {});

// Starts args[0] in a session of its own and does not wait: it outlives this program. Nothing of it is
// left behind as a zombie while this program runs.
ChildResult startDetached (const std::vector<std::string>& args);

// Whether a native executable or a "#!" script may run as an installer or setup. The service delivers
// Windows programs; only test and demo builds, whose emulator hands out scripts, allow native ones.
bool nativeProgramsAllowed();

// What to run for a program file, decided by its content, never by its name: a PE file ("MZ") through
// wine when wine is installed; where nativeProgramsAllowed, a native executable (ELF) or a "#!" script
// directly, after making it executable by us alone (0700). Empty with a reason when it cannot be run.
struct LaunchPlan
{
    std::vector<std::string> args;
    juce::String error;

    bool ok() const noexcept { return ! args.empty(); }
};

LaunchPlan planProgramLaunch (const juce::File& program, const juce::StringArray& arguments);

// planProgramLaunch, then runAndWait or startDetached; a file that cannot be run is notStarted.
ChildResult runProgramFile (const juce::File& program, const juce::StringArray& arguments, const RunOptions& options = {});
ChildResult startProgramFileDetached (const juce::File& program, const juce::StringArray& arguments);

// wine from the usual places and PATH (absolute entries only); nullopt when it is not installed.
std::optional<juce::File> findWine();

namespace testing
{
// Replaces the wine lookup: a file to use as wine, or File() for "not installed". nullopt restores it.
void setWineForTesting (std::optional<juce::File> wine);

// In a build that allows native programs, false makes it refuse them as a shipped build does; true
// restores. A shipped build never allows them, whatever is set here.
void setNativeProgramsAllowedForTesting (bool allowed);
} // namespace testing
} // namespace Tavro::platform
