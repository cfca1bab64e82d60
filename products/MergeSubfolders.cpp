/*
 * Copies the regular files found under each per-account sub-folder to the same relative path
 * directly under the parent folder, walking by file descriptors so that names stay raw bytes and
 * links are never followed. mergeSubfolders lists the root's children, keeps those whose decoded
 * name has nameLength characters, and hands each opened sub-folder to mergeFolder. mergeFolder
 * recurses with a stack of relative path parts. Links, special files and unreadable folders go
 * through leave; Merge carries the root descriptor, root path and that list through the whole
 * walk.
 */
#include "MergeSubfolders.h"

#include <core/DiskNames.h>
#include <core/DiskWalker.h>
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

namespace names = Tavro::names;

struct Merge
{
    int rootFd;
    std::string folder;   // the merged-into folder's path, bytes
    // May be null; leave then only logs.
    std::vector<LeftFile>* left;
};

void leave (const Merge& merge, const std::string& path, const char* why)
{
    Logging::logMessage ("Not copied, " + juce::String (why) + ": " + names::shown (path), LogLevel::warning);

    if (merge.left != nullptr)
        merge.left->push_back ({ path, why });
}

// Paths stay bytes from the walk to the copy, so that a name the framework would read wrongly (or as a
// path that never ends) is copied as it is.
void mergeFolder (const Merge& merge, int fromFd, const std::string& fromFolder, std::vector<std::string>& relative, int depth)
{
    std::vector<Tavro::walk::Entry> entries;

    // Past 512 nested levels a folder is reported as unreadable instead of entered, which bounds
    // the recursion.
    if (depth > 512 || ! Tavro::walk::list (fromFd, entries))
    {
        leave (merge, fromFolder, "its folder could not be read");
        return;
    }

    for (const auto& e : entries)
    {
        const auto& entry = e.name;
        const auto& st = e.info;
        const auto source = names::join (fromFolder, entry);

        if (e.kind == Tavro::walk::Kind::folder)
        {
            const auto sub = Tavro::walk::openFolderAt (fromFd, entry);

            if (sub.valid())
            {
                // Pushed before and popped after the recursive call, so the stack always names the
                // path from the sub-folder to the folder being walked, and siblings see the same
                // stack.
                relative.push_back (entry);
                mergeFolder (merge, sub.get(), source, relative, depth + 1);
                relative.pop_back();
            }
            else
            {
                leave (merge, source, "its folder could not be read");
            }

            continue;
        }

        if (e.kind == Tavro::walk::Kind::link)
        {
            leave (merge, source, "a symbolic link, which is not followed");
            continue;
        }

        if (e.kind != Tavro::walk::Kind::file)
        {
            leave (merge, source, "not a regular file");
            continue;
        }

        auto targetFolderPath = merge.folder;

        // The sub-folder's own name is not part of relative, so root/<account>/x/y.txt goes to
        // root/x/y.txt.
        for (auto& part : relative)
            targetFolderPath = names::join (targetFolderPath, part);

        const auto target = names::join (targetFolderPath, entry);
        const auto what = names::shown (source) + " to " + names::shown (target);

        // The target's folders are made and entered from the data folder down, never through a link.
        fdops::Fd targetFolder;

        // A failure here skips only this file: it is logged as an error but not added to left.
        if (! fdops::openChain (merge.rootFd, relative, relative.size(), true, fdops::defaultFolderMode, {}, targetFolder))
        {
            Logging::logMessage ("Copy failed " + what, LogLevel::error);
            continue;
        }

        struct stat there {};

        // Skips when the source is no newer than an existing regular target, by seconds and then
        // nanoseconds: source 100.5 s against target 100.5 s is skipped, while 101.0 s against
        // 100.9 s is copied. A missing target, or one that is not a regular file, falls through to
        // the copy.
        if (::fstatat (targetFolder.get(), entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (there.st_mode)
            && (st.st_mtim.tv_sec < there.st_mtim.tv_sec
                || (st.st_mtim.tv_sec == there.st_mtim.tv_sec && st.st_mtim.tv_nsec <= there.st_mtim.tv_nsec)))
        {
            Logging::logMessage ("No need to copy " + what, LogLevel::info);
            continue;
        }

        const auto r = fdops::copyFileAt (fromFd, entry, targetFolder.get(), targetFolderPath, entry,
                                          Tavro::ExistingTarget::replace, true);

        // Failed copies are logged but not recorded in left.
        if (r)
            Logging::logMessage ("Copy " + what, LogLevel::info);
        else
            Logging::logMessage ("Copy failed " + what + ": " + r.describe(), LogLevel::error);
    }
}
} // namespace

void mergeSubfolders (const juce::File& folder, int nameLength, std::vector<LeftFile>* left)
{
    fdops::Fd rootFd;
    std::vector<std::string> children;

    // A root that cannot be opened or listed ends the merge silently, with nothing logged or left.
    if (! fdops::openRoot (folder, rootFd) || ! fdops::listFolder (rootFd.get(), children))
        return;

    const auto root = names::bytesOf (folder);

    for (auto& entry : children)
    {
        // The per-account folders have names of nameLength characters; a name that is not text is none.
        const auto text = names::decode (entry);

        if (! text || text->length() != nameLength)
            continue;

        const auto sub = Tavro::walk::openFolderAt (rootFd.get(), entry);
        const Merge merge { rootFd.get(), root, left };

        if (! sub.valid())
        {
            // A file or a link of that length is no per-account folder; a folder that cannot be opened is.
            struct stat st {};

            if (::fstatat (rootFd.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR (st.st_mode))
                leave (merge, names::join (root, entry), "its folder could not be read");

            continue;
        }

        std::vector<std::string> relative;
        // Depth 0 and an empty relative stack, so files directly inside the sub-folder land
        // directly in the root.
        mergeFolder (merge, sub.get(), names::join (root, entry), relative, 0);
    }
}

juce::String describeMergeLeft (const juce::File& folder, const std::vector<LeftFile>& left)
{
    // The heading names the target folder; listLeftFiles formats the entries below it.
    return listLeftFiles ("Some user files of an older version were not copied to " + names::shown (folder) + ":", left);
}
} // namespace product
