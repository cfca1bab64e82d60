#include "Elevation.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <spawn.h>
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

// Spawns the argument vector and waits for it. False when it could not be started.
bool spawnAndWait (const std::vector<std::string>& args, char** env, int& waitStatus)
{
    std::vector<char*> argv;

    for (auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));

    argv.push_back (nullptr);

    pid_t pid = 0;

    if (::posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), env) != 0)
        return false;

    for (;;)
    {
        if (::waitpid (pid, &waitStatus, 0) == pid)
            return true;

        if (errno != EINTR)
        {
            waitStatus = 0;
            return false;
        }
    }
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
        std::vector<std::string> envStrings;
        std::vector<char*> env;

        for (char** e = environ; e != nullptr && *e != nullptr; ++e)
            if (std::strncmp (*e, "PKEXEC_UID=", 11) != 0)
                env.push_back (*e);

        env.push_back (nullptr);

        int status = 0;

        if (! spawnAndWait (args, env.data(), status))
            return elevationNotStarted;

        return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? elevationDone : elevationFailed;
    }

    const char* pkexec = findPkexec();

    if (pkexec == nullptr)
        return elevationNotStarted;

    args.insert (args.begin(), pkexec);
    int status = 0;
    const bool spawned = spawnAndWait (args, environ, status);
    return elevationResultFromPkexec (spawned, status);
}

juce::File getOwnExecutable()
{
    char buffer[4096];
    const auto length = ::readlink ("/proc/self/exe", buffer, sizeof (buffer) - 1);

    if (length <= 0)
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    buffer[length] = 0;
    return juce::File (juce::String::fromUTF8 (buffer));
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
            return juce::File (juce::String::fromUTF8 (templ.c_str()));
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
