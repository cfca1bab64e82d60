#include "Elevation.h"
#include "../DiskNames.h"
#include "Folders.h"

#include "ChildProcess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Tavro::platform
{
namespace
{
std::mutex elevatorLock;
testing::Elevator scriptedElevator;

// pkexec is looked up in fixed places, not through PATH.
const char* findPkexec()
{
    for (const char* candidate : { "/usr/bin/pkexec", "/bin/pkexec" })
        if (::access (candidate, X_OK) == 0)
            return candidate;

    return nullptr;
}

// Runs the argument vector through the child-process runner and waits for it, as long as it takes (an
// elevation prompt waits for the user). False when it could not be started; otherwise waitStatus is the
// status waitpid would have given.
bool spawnAndWait (const std::vector<std::string>& args, std::optional<std::vector<std::string>> environment, int& waitStatus)
{
    RunOptions options;
    options.environment = std::move (environment);
    // A worker that is asked to end (its owner is going) stops waiting; the helper finishes on its own.
    options.shouldStop = [] { return juce::Thread::currentThreadShouldExit(); };
    const auto result = runAndWait (args, options);

    switch (result.outcome)
    {
        case ChildResult::Outcome::exited:    waitStatus = (result.exitCode & 0xff) << 8; return true;
        case ChildResult::Outcome::signalled: waitStatus = result.signal > 0 ? (result.signal & 0x7f) : SIGKILL; return true;
        case ChildResult::Outcome::timedOut:
        case ChildResult::Outcome::abandoned:
        case ChildResult::Outcome::started:
        case ChildResult::Outcome::notStarted: break;
    }

    waitStatus = 0;
    return false;
}

bool isPrivateFolderOfOurs (const char* path)
{
    struct stat st {};
    return path != nullptr && *path == '/' && ::lstat (path, &st) == 0 && S_ISDIR (st.st_mode)
           && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}
} // namespace

int elevationResultFromPkexec (bool spawned, int waitStatus)
{
    if (! spawned)
        return elevationNotStarted;

    if (WIFEXITED (waitStatus))
    {
        switch (WEXITSTATUS (waitStatus))
        {
            case 0: return elevationDone;
            case 126: return elevationRefused;
            case 127: return elevationNotStarted;
            default: return elevationFailed;
        }
    }

    return elevationFailed; // ended by a signal
}

int runElevated (const juce::File& program, const juce::StringArray& arguments)
{
    testing::Elevator elevator;

    {
        std::lock_guard<std::mutex> lock (elevatorLock);
        elevator = scriptedElevator;
    }

    // Run outside the lock: a script may take as long as a real elevation, or set the next script.
    if (elevator)
        return elevator (program, arguments);

    std::vector<std::string> args;
    args.push_back (program.getFullPathName().toStdString());

    for (auto& a : arguments)
        args.push_back (a.toStdString());

    if (::geteuid() == 0)
    {
        // Already root: run it directly. A caller named by an outer pkexec is not ours to pass on.
        std::vector<std::string> env;

        for (char** e = environ; e != nullptr && *e != nullptr; ++e)
            if (std::strncmp (*e, "PKEXEC_UID=", 11) != 0)
                env.push_back (*e);

        int status = 0;

        if (! spawnAndWait (args, std::move (env), status))
            return elevationNotStarted;

        return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? elevationDone : elevationFailed;
    }

    const char* pkexec = findPkexec();

    if (pkexec == nullptr)
        return elevationNotStarted;

    args.insert (args.begin(), pkexec);
    int status = 0;
    const bool spawned = spawnAndWait (args, std::nullopt, status);
    return elevationResultFromPkexec (spawned, status);
}

juce::File getOwnExecutable()
{
    char buffer[4096];
    const auto length = ::readlink ("/proc/self/exe", buffer, sizeof (buffer) - 1);

    if (length <= 0)
        return executableFile();

    buffer[length] = 0;
    return names::fileOf (buffer).value_or (executableFile());
}

juce::File createPrivateFolder (const juce::String& prefix)
{
    std::vector<std::string> bases;

    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); isPrivateFolderOfOurs (runtime))
        bases.push_back (runtime);

    if (const char* tmp = std::getenv ("TMPDIR"); tmp != nullptr && *tmp == '/')
        bases.push_back (tmp);

    bases.push_back ("/tmp");

    for (auto& base : bases)
    {
        // mkdtemp makes the folder 0700 and ours, wherever it lies.
        auto templ = base + "/" + prefix.toStdString() + "XXXXXX";

        if (::mkdtemp (templ.data()) != nullptr)
        {
            if (const auto folder = names::fileOf (templ))
                return *folder;

            ::rmdir (templ.c_str()); // a base whose path is not text
        }
    }

    return {};
}

uid_t getRequestingUid()
{
    if (::getuid() == 0)
    {
        if (const char* caller = std::getenv ("PKEXEC_UID"); caller != nullptr && *caller != 0)
        {
            char* end = nullptr;
            errno = 0;
            const auto value = std::strtoul (caller, &end, 10);

            if (errno == 0 && end != nullptr && *end == 0)
                return (uid_t) value;
        }
    }

    return ::getuid();
}

namespace testing
{
void setElevatorForTesting (Elevator elevator)
{
    std::lock_guard<std::mutex> lock (elevatorLock);
    scriptedElevator = std::move (elevator);
}
} // namespace testing
} // namespace Tavro::platform
