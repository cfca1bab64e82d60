#include "MergeSubfolders.h"

#include <core/FileTrees.h>
#include <core/Logging.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace product
{
namespace
{
namespace fdops = Tavro::descriptors;
using Tavro::LogLevel;
using Tavro::Logging;

struct Merge
{
    int rootFd;
    juce::File folder;
};

void mergeFolder (const Merge& merge, int fromFd, const juce::File& fromFolder, std::vector<std::string>& relative, int depth)
{
    std::vector<std::string> names;

    if (depth > 512 || ! fdops::listFolder (fromFd, names))
        return;

    for (auto& entry : names)
    {
        struct stat st {};

        if (::fstatat (fromFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;

        const auto source = fromFolder.getChildFile (juce::String::fromUTF8 (entry.c_str()));

        if (S_ISDIR (st.st_mode))
        {
            fdops::Fd sub (::openat (fromFd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

            if (sub.valid())
            {
                relative.push_back (entry);
                mergeFolder (merge, sub.get(), source, relative, depth + 1);
                relative.pop_back();
            }

            continue;
        }

        if (! S_ISREG (st.st_mode))
            continue; // links are never followed

        auto target = merge.folder;

        for (auto& part : relative)
            target = target.getChildFile (juce::String::fromUTF8 (part.c_str()));

        target = target.getChildFile (juce::String::fromUTF8 (entry.c_str()));
        const auto what = source.getFullPathName() + " to " + target.getFullPathName();

        // The target's folders are made and entered from the data folder down, never through a link.
        fdops::Fd targetFolder;

        if (! fdops::openChain (merge.rootFd, relative, relative.size(), true, fdops::defaultFolderMode, {}, targetFolder))
        {
            Logging::logMessage ("Copy failed " + what, LogLevel::error);
            continue;
        }

        struct stat there {};

        if (::fstatat (targetFolder.get(), entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (there.st_mode)
            && (st.st_mtim.tv_sec < there.st_mtim.tv_sec
                || (st.st_mtim.tv_sec == there.st_mtim.tv_sec && st.st_mtim.tv_nsec <= there.st_mtim.tv_nsec)))
        {
            Logging::logMessage ("No need to copy " + what, LogLevel::info);
            continue;
        }

        const auto r = fdops::copyFileAt (fromFd, entry, targetFolder.get(),
                                          target.getParentDirectory().getFullPathName().toStdString(), entry,
                                          Tavro::ExistingTarget::replace, true);

        if (r)
            Logging::logMessage ("Copy " + what, LogLevel::info);
        else
            Logging::logMessage ("Copy failed " + what + ": " + r.describe(), LogLevel::error);
    }
}
} // namespace

void mergeSubfolders (const juce::File& folder, int nameLength)
{
    fdops::Fd rootFd;
    std::vector<std::string> names;

    if (! fdops::openRoot (folder, rootFd) || ! fdops::listFolder (rootFd.get(), names))
        return;

    for (auto& entry : names)
    {
        if (juce::String::fromUTF8 (entry.c_str()).length() != nameLength)
            continue;

        fdops::Fd sub (::openat (rootFd.get(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

        if (! sub.valid())
            continue; // a file or a link

        std::vector<std::string> relative;
        mergeFolder ({ rootFd.get(), folder }, sub.get(), folder.getChildFile (juce::String::fromUTF8 (entry.c_str())),
                     relative, 0);
    }
}
} // namespace product
