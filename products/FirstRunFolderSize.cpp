// The size of a folder tree, for the content-location settings.

#include "ProductManager.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool askedToStop (const std::function<bool()>& shouldStop)
{
    if (shouldStop && shouldStop())
        return true;

    if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
        return job->shouldExit();

    if (auto* thread = juce::Thread::getCurrentThread())
        return thread->threadShouldExit();

    return false;
}

// Adds the sizes of the regular files below the open folder, which it closes. Every entry is opened
// relative to its folder and without following a link, so a link (or a folder swapped for one while
// the walk runs) is never entered or counted.
void addFolder (int folderFd, juce::int64& total, const std::function<bool()>& shouldStop)
{
    auto* dir = ::fdopendir (folderFd);

    if (dir == nullptr)
    {
        ::close (folderFd);
        return;
    }

    while (auto* entry = ::readdir (dir))
    {
        if (askedToStop (shouldStop))
            break;

        const char* name = entry->d_name;

        if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0)
            continue;

        struct stat info {};

        if (::fstatat (::dirfd (dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;

        if (S_ISREG (info.st_mode))
        {
            total += (juce::int64) info.st_size;
        }
        else if (S_ISDIR (info.st_mode))
        {
            const auto child = ::openat (::dirfd (dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

            if (child >= 0)
                addFolder (child, total, shouldStop);
        }
    }

    ::closedir (dir);
}
} // namespace

juce::int64 getFolderSize (const juce::File& folder, const std::function<bool()>& shouldStop)
{
    if (folder == juce::File())
        return 0;

    // The folder itself may be reached through a link (a library on another drive); what is below it is not.
    const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return 0;

    juce::int64 total = 0;
    addFolder (fd, total, shouldStop);
    return total;
}
