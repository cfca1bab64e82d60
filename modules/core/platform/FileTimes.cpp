/*
 * Reads a file's birth time through statx and uses the modification time when no birth time is
 * kept; getCreationTime takes a path and follows links, while getCreationTimeAt takes a folder
 * handle and a name and does not.
 */
#include "FileTimes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace Tavro::platform
{
namespace
{
// Whole milliseconds, with leftover nanoseconds dropped: 2 s and 750000000 ns give 2750.
juce::int64 toMs (juce::int64 seconds, juce::int64 nanoseconds) { return seconds * 1000 + nanoseconds / 1000000; }
} // namespace

juce::Time getCreationTime (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return {};

    struct statx stx {};
    if (statx (AT_FDCWD, path.toRawUTF8(), 0, STATX_BTIME | STATX_MTIME, &stx) == 0)
    {
        if ((stx.stx_mask & STATX_BTIME) != 0)
            return juce::Time (toMs (stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec));
        if ((stx.stx_mask & STATX_MTIME) != 0)
            return juce::Time (toMs (stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec));
    }
    else if (errno != ENOSYS && errno != EPERM)
    {
        // Other statx errors, such as a missing file, return Time() without trying stat.
        return {};
    }

    // No statx (old kernels, some sandboxes): the modification time.
    struct stat st {};
    // Also reached when statx succeeded but reported neither time.
    if (stat (path.toRawUTF8(), &st) != 0)
        return {};
    return juce::Time (toMs (st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
}

juce::Time getCreationTimeAt (int folderFd, const std::string& name)
{
    struct statx stx {};

    // Unlike the path version, any statx failure here falls back to fstatat, whatever errno says.
    if (name.empty() || statx (folderFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &stx) != 0)
    {
        struct stat st {};

        if (name.empty() || fstatat (folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return {};

        return juce::Time (toMs (st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    }

    if ((stx.stx_mask & STATX_BTIME) != 0)
        return juce::Time (toMs (stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec));

    return juce::Time (toMs (stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec));
}
} // namespace Tavro::platform
