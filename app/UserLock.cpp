#include <app/UserLock.h>

#include <core/Constants.h>
#include <core/DiskNames.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The data folder, opened: created (mode 0700) when missing; it must be a folder of this user, and one
// that nobody else may write into, since every lock of this user lives there. -1 otherwise, and why.
int openDataFolder (juce::String& why)
{
    const auto folder = dataFolder.get();
    folder.getParentDirectory().createDirectory();

    const auto path = folder.getFullPathName();
    const int dirFd = ::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST ? -1 : ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (dirFd < 0)
    {
        why = std::strerror (errno);
        return -1;
    }

    struct stat st {};

    if (::fstat (dirFd, &st) != 0)
        why = std::strerror (errno);
    else if (st.st_uid != ::geteuid())
        why = "its folder is owned by another user";
    else if ((st.st_mode & 077) != 0 && ::fchmod (dirFd, 0700) != 0)
        why = std::strerror (errno);

    if (why.isNotEmpty())
    {
        ::close (dirFd);
        return -1;
    }

    return dirFd;
}

// What stands where the lock file should be, for a person.
juce::String describeEntry (mode_t mode)
{
    if (S_ISDIR (mode))  return "a folder";
    if (S_ISFIFO (mode)) return "a pipe";
    if (S_ISSOCK (mode)) return "a socket";
    if (S_ISCHR (mode) || S_ISBLK (mode)) return "a device";
    return "an entry of another kind";
}
} // namespace

UserLock::UserLock (const juce::String& lockName) : name (lockName)
{
}

UserLock::~UserLock()
{
    exit();
}

juce::File UserLock::getLockFile (const juce::String& lockName)
{
    return dataFolder.getChildFile (juce::File::createLegalFileName (lockName));
}

int UserLock::openLockFile (const juce::String& lockName, juce::String* whyNot)
{
    const auto fail = [whyNot] (const juce::String& why)
    {
        if (whyNot != nullptr)
            *whyNot = why;

        return -1;
    };

    juce::String problem;
    const int dirFd = openDataFolder (problem);
    if (dirFd < 0)
        return fail (problem);

    // Never waiting on a pipe or a device someone put in its place.
    const auto fileName = getLockFile (lockName).getFileName();
    const int handle = ::openat (dirFd, fileName.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    const int openError = errno;
    ::close (dirFd);

    if (handle < 0)
        return fail (std::strerror (openError));

    struct stat st {};

    if (::fstat (handle, &st) != 0)
        problem = std::strerror (errno);
    else if (! S_ISREG (st.st_mode))
        problem = "not a file but " + describeEntry (st.st_mode);
    else if (st.st_uid != ::geteuid())
        problem = "owned by another user";

    if (problem.isNotEmpty())
    {
        ::close (handle);
        return fail (problem);
    }

    return handle;
}

bool UserLock::tryEnter()
{
    if (fd >= 0)
        return true;

    openProblem.clear();
    juce::String why;
    const int handle = openLockFile (name, &why);

    if (handle < 0)
    {
        openProblem = "The lock file " + Tavro::names::shown (getLockFile (name)) + " could not be opened (" + why + ").";
        return false;
    }

    int result;
    do
        result = ::flock (handle, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);

    if (result != 0)
    {
        ::close (handle);
        return false;
    }

    fd = handle;
    return true;
}

void UserLock::exit()
{
    if (fd < 0)
        return;

    // The file stays: removing a lock file races with a process that has just opened it.
    ::flock (fd, LOCK_UN);
    ::close (fd);
    fd = -1;
}

bool createNamedMutex (const juce::String& mutexName)
{
    const int handle = UserLock::openLockFile (mutexName);

    if (handle < 0)
        return false;

    // Deliberately never closed: the name must exist until the process ends.
    ::flock (handle, LOCK_SH | LOCK_NB);
    return true;
}
