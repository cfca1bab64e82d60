#include <app/CopyOldUserContent.h>

#include <core/Constants.h>
#include <core/Logging.h>
#include <core/platform/PathUtils.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
constexpr int oldFolderNameLength = 32;

bool copyContents (int from, int to)
{
    char buffer[65536];

    for (;;)
    {
        const auto n = ::read (from, buffer, sizeof (buffer));

        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (! Tavro::platform::writeAll (to, buffer, (size_t) n))
            return false;
    }
}

// True when no existing path from the root (exclusive) down to the path (inclusive) is a symbolic link.
bool noLinkBelow (const fs::path& root, const fs::path& path)
{
    fs::path current = root;

    for (const auto& part : path.lexically_relative (root))
    {
        current /= part;
        std::error_code ec;
        const auto status = fs::symlink_status (current, ec);

        if (ec || status.type() == fs::file_type::not_found)
            return true; // nothing exists from here on
        if (status.type() == fs::file_type::symlink)
            return false;
    }
    return true;
}

// Creates the folders from the root down to the path one by one, never through a link.
bool createFoldersBelow (const fs::path& root, const fs::path& folder)
{
    fs::path current = root;

    for (const auto& part : folder.lexically_relative (root))
    {
        current /= part;
        std::error_code ec;
        const auto status = fs::symlink_status (current, ec);

        if (status.type() == fs::file_type::directory)
            continue;
        if (status.type() != fs::file_type::not_found)
            return false;
        if (::mkdir (current.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

juce::Array<juce::File> listRegularFilesBelow (const juce::File& folder)
{
    juce::Array<juce::File> files;
    std::error_code ec;
    fs::recursive_directory_iterator it (folder.getFullPathName().toStdString(),
                                         fs::directory_options::skip_permission_denied, ec);

    // The iterator does not enter linked folders; linked files are skipped here.
    for (; ! ec && it != fs::recursive_directory_iterator(); it.increment (ec))
        if (it->is_regular_file() && ! it->is_symlink())
            files.add (juce::File (juce::String::fromUTF8 (it->path().c_str())));

    return files;
}
} // namespace

bool copyFileWithoutFollowingLinks (const juce::File& source, const juce::File& target)
{
    const auto targetPath = target.getFullPathName().toStdString();

    struct stat targetStat {};
    if (::lstat (targetPath.c_str(), &targetStat) == 0 && ! S_ISREG (targetStat.st_mode))
        return false;

    const int in = ::open (source.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;

    struct stat sourceStat {};
    if (::fstat (in, &sourceStat) != 0 || ! S_ISREG (sourceStat.st_mode))
    {
        ::close (in);
        return false;
    }

    auto temporary = target.getParentDirectory().getChildFile ("." + target.getFileName() + ".XXXXXX")
                         .getFullPathName().toStdString();
    const int out = ::mkostemp (temporary.data(), O_CLOEXEC);

    if (out < 0)
    {
        ::close (in);
        return false;
    }

    bool ok = ::fchmod (out, sourceStat.st_mode & 0777) == 0 && copyContents (in, out) && ::fsync (out) == 0;
    ok = (::close (out) == 0) && ok;
    ::close (in);

    if (ok)
        ok = ::rename (temporary.c_str(), targetPath.c_str()) == 0;

    if (! ok)
    {
        ::unlink (temporary.c_str());
        return false;
    }

    // Only after the rename: the copy keeps the source's modification time.
    const struct timespec times[2] = { { 0, UTIME_OMIT }, sourceStat.st_mtim };
    ::utimensat (AT_FDCWD, targetPath.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return true;
}

void copyOldUserContent (const juce::File& folder)
{
    using Tavro::Logging;
    using Tavro::LogLevel;

    const fs::path root (folder.getFullPathName().toStdString());

    for (const auto& sub : folder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        if (sub.getFileName().length() != oldFolderNameLength || sub.isSymbolicLink())
            continue;

        for (const auto& source : listRegularFilesBelow (sub))
        {
            const auto target = folder.getChildFile (source.getRelativePathFrom (sub));
            const auto what = source.getFullPathName() + " to " + target.getFullPathName();
            const fs::path targetPath (target.getFullPathName().toStdString());

            // A link on the way would send the copy out of the data folder.
            if (! noLinkBelow (root, targetPath) || ! createFoldersBelow (root, targetPath.parent_path()))
            {
                Logging::logMessage ("Copy failed " + what, LogLevel::error);
                continue;
            }

            if (target.existsAsFile() && source.getLastModificationTime() <= target.getLastModificationTime())
            {
                Logging::logMessage ("No need to copy " + what, LogLevel::info);
                continue;
            }

            if (copyFileWithoutFollowingLinks (source, target))
                Logging::logMessage ("Copy " + what, LogLevel::info);
            else
                Logging::logMessage ("Copy failed " + what, LogLevel::error);
        }
    }
}

void copyOldUserContent()
{
    copyOldUserContent (dataFolder.get());
}
