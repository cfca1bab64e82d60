#include <app/UserLock.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// $XDG_RUNTIME_DIR when it is a folder of this user that nobody else may enter.
juce::File privateRuntimeFolder()
{
    const char* runtime = std::getenv ("XDG_RUNTIME_DIR");

    if (runtime == nullptr || runtime[0] != '/')
        return {};

    struct stat st {};
    if (::stat (runtime, &st) != 0 || ! S_ISDIR (st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return {};

    return juce::File (juce::String::fromUTF8 (runtime));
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
    const auto safeName = juce::File::createLegalFileName (lockName);
    const auto runtime = privateRuntimeFolder();

    if (runtime != juce::File())
        return runtime.getChildFile (safeName);

    return juce::File ("/tmp").getChildFile (safeName + "-" + juce::String ((juce::int64) ::geteuid()));
}

int UserLock::openLockFile (const juce::String& lockName)
{
    const auto path = getLockFile (lockName).getFullPathName();
    const int handle = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

    if (handle < 0)
        return -1;

    // In a shared temporary folder another user could have made the file first.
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

    const int handle = openLockFile (name);

    if (handle < 0)
        return false;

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
