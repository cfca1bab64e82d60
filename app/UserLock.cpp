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
// that nobody else may write into, since every lock of this user lives there. -1 otherwise.
int openDataFolder()
{
    const auto folder = dataFolder.get();
    folder.getParentDirectory().createDirectory();

    const auto path = folder.getFullPathName();
    if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return -1;

    const int dirFd = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return -1;

    struct stat st {};
    if (::fstat (dirFd, &st) != 0 || ! S_ISDIR (st.st_mode) || st.st_uid != ::geteuid()
        || ((st.st_mode & 077) != 0 && ::fchmod (dirFd, 0700) != 0))
    {
        ::close (dirFd);
        return -1;
    }

    return dirFd;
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

int UserLock::openLockFile (const juce::String& lockName)
{
    const int dirFd = openDataFolder();
    if (dirFd < 0)
        return -1;

    const auto fileName = getLockFile (lockName).getFileName();
    const int handle = ::openat (dirFd, fileName.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    ::close (dirFd);

    if (handle < 0)
        return -1;

    struct stat st {};
    if (::fstat (handle, &st) != 0 || ! S_ISREG (st.st_mode) || st.st_uid != ::geteuid())
    {
        ::close (handle);
        return -1;
    }

    return handle;
}

bool UserLock::tryEnter()
{
    if (fd >= 0)
        return true;

    openProblem.clear();
    errno = 0;
    const int handle = openLockFile (name);

    if (handle < 0)
    {
        const int e = errno;
        openProblem = "The lock file " + Tavro::names::shown (getLockFile (name)) + " could not be opened"
                      + (e != 0 ? " (" + juce::String (std::strerror (e)) + ")" : juce::String()) + ".";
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
