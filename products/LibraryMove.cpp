/*
 * Moves a content folder's top-level entries into a new folder and undoes everything when the move
 * cannot finish. transfer snapshots the source tree, refuses when any top-level name is already
 * taken at the destination, then renames each entry, falling back to copyEntry and copyFile when
 * the destination is on another file system. The renamed and copied lists record what this move
 * made, so rollBack can delete the copies and rename entries back. After a sync, a fresh snapshot
 * of the destination must equal the original; the originals of copied entries stay in the source
 * until removeSource deletes them and the emptied folder.
 */
#include "LibraryMove.h"
#include "CrashPoints.h"
#include "JobSupport.h"
#include "TreeSnapshot.h"

#include <core/DiskNames.h>
#include <core/SafeFiles.h>
#include <core/platform/PathUtils.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace product::support;

namespace
{
juce::String errnoText (int e) { return juce::String (std::strerror (e)); }

// A name or path of bytes as the log and the user read it (see DiskNames).
juce::String shownName (const std::string& bytes) { return Tavro::names::shown (bytes); }

// Sums the sizes of child and of the entries that follow it in the snapshot under child + "/",
// stopping at the first key that is neither. For "Kits" at 0 bytes, "Kits/a.wav" at 100 and
// "Kits/b.wav" at 50 the total is 150, which is the progress a single rename of "Kits" is worth.
juce::int64 bytesBelow (const product::TreeSnapshot& snapshot, const std::string& child)
{
    juce::int64 total = 0;

    for (auto it = snapshot.lower_bound (child); it != snapshot.end(); ++it)
    {
        if (it->first != child && it->first.compare (0, child.size() + 1, child + "/") != 0)
            break;

        total += it->second.size;
    }

    return total;
}
} // namespace

//==============================================================================
namespace product
{
LibraryMove::LibraryMove (juce::File sourceFolder, juce::File destinationFolder, bool destinationWasCreated)
    : source (sourceFolder),
      destination (destinationFolder),
      createdDestination (destinationWasCreated),
      sourcePath (sourceFolder.getFullPathName().toStdString()),
      destinationPath (destinationFolder.getFullPathName().toStdString())
{
}

juce::String LibraryMove::refusalFor (const juce::File& source, const juce::File& destination)
{
    // An empty File, or a path whose canonical form comes back empty, refuses the move.
    if (source == juce::File() || destination == juce::File())
        return "No folder to move the content to";

    const auto from = Tavro::platform::canonicalPath (source.getFullPathName().toStdString());
    const auto to = Tavro::platform::canonicalPath (destination.getFullPathName().toStdString());

    if (from.empty() || to.empty())
        return "No folder to move the content to";

    // Both checks use the canonical forms of the two paths; the first one's message covers the
    // same folder as well as one lying within it.
    if (Tavro::platform::pathContains (from, to))
        return "The new content folder must not be the content folder itself or lie inside it: \n" + destination.getFullPathName();

    if (Tavro::platform::pathContains (to, from))
        return "The new content folder must not hold the content folder: \n" + destination.getFullPathName();

    return {};
}

void LibraryMove::addProgress (juce::int64 bytes, const Hooks& hooks)
{
    doneBytes += bytes;

    if (! hooks.progress || totalBytes <= 0)
        return;

    // The cap at 0.99 leaves 1.0 to transfer, which reports it only after the check passes. A
    // report goes out only when it beats the last one by more than 0.005: after 0.100, 0.104 is
    // held back and 0.106 is reported.
    const auto fraction = juce::jlimit (0.0, 0.99, (double) doneBytes / (double) totalBytes);

    if (fraction > lastFraction + 0.005)
    {
        lastFraction = fraction;
        hooks.progress (fraction);
    }
}

std::optional<TreeSnapshot> LibraryMove::readSource (const juce::File& source, const std::function<bool()>& shouldStop,
                                                     juce::String& error)
{
    std::string unreadable;
    auto tree = snapshotTree (source, shouldStop, &unreadable);

    // The error is set only when the read failed at a named path, and its wording tells the
    // content folder itself from a folder below it; a failed read with no named path leaves the
    // error empty, and transfer then chooses between stopped and refused.
    if (! tree && ! unreadable.empty())
        error = unreadable == source.getFullPathName().toStdString() ? "Could not read the content folder " + shownName (unreadable)
                                                                      : "Could not read the folder " + shownName (unreadable);

    return tree;
}

LibraryMove::Outcome LibraryMove::transfer (const Hooks& hooks)
{
    const auto before = readSource (source, hooks.shouldStop, error);

    if (! before)
        return stopRequested (hooks) ? Outcome::stopped : Outcome::refused;

    // The sum of every snapshot entry's size is the denominator that addProgress divides by.
    totalBytes = 0;

    for (const auto& [path, entry] : *before)
        totalBytes += entry.size;

    std::vector<std::string> children;
    tree::listNames (sourcePath, children);

    // Nothing at the destination is replaced or merged into: the first name that is taken stops the move
    // before anything was touched.
    for (const auto& child : children)
    {
        struct stat st {};

        // lstat does not follow links, so even a dangling link bearing the child's name counts as
        // taken.
        if (::lstat (tree::join (destinationPath, child).c_str(), &st) == 0)
        {
            error = "The new content folder already holds \"" + shownName (child) + "\": \n" + Tavro::names::shown (destination);
            return Outcome::refused;
        }
    }

    // The hook sees every top-level name before anything changes; when it refuses, both folders
    // stay untouched.
    if (hooks.beforeFirstChange && ! hooks.beforeFirstChange (children))
    {
        error = "The move could not be recorded in the data folder";
        return Outcome::refused;
    }

    for (const auto& child : children)
    {
        if (hooks.betweenEntries)
            hooks.betweenEntries();

        if (stopRequested (hooks))
        {
            stopped = true;
            break;
        }

        // RENAME_NOREPLACE makes the kernel refuse a target that appeared after the check above
        // instead of replacing it; a successful rename carries the whole subtree, so its progress
        // is the bytes below the child.
        if (::renameat2 (AT_FDCWD, tree::join (sourcePath, child).c_str(), AT_FDCWD, tree::join (destinationPath, child).c_str(),
                         RENAME_NOREPLACE) == 0)
        {
            renamed.push_back (child);
            addProgress (bytesBelow (*before, child), hooks);
            product::crashPoint ("move.renamed");
            continue;
        }

        const int e = errno;

        // EXDEV means the source and destination lie on different file systems, the one case where
        // a copy can stand in for a rename.
        if (e != EXDEV)
        {
            // Copying would not help: a child that cannot be renamed here (no right to its folder) could not
            // be deleted after the copy either.
            error = "Failed to move " + shownName (tree::join (sourcePath, child)) + " to " + shownName (tree::join (destinationPath, child))
                    + " (" + errnoText (e) + ")";
            break;
        }

        if (! copyEntry (child, hooks))
            break;
    }

    // A stop inside copyEntry sets stopped without an error, giving Outcome::stopped; any error is
    // logged first. Either way every rename and copy made so far is undone.
    if (stopped || error.isNotEmpty())
    {
        if (error.isNotEmpty())
            logError (error);

        rollBack();
        return stopped ? Outcome::stopped : Outcome::failed;
    }

    // The copies must be on the disk and whole before the source may go.
    if (const int fd = ::open (destinationPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0)
    {
        ::syncfs (fd);
        ::close (fd);
    }

    // The destination's entries are read afresh and must equal the snapshot taken before the move,
    // entry for entry. A stop during this read also takes the rollback path, but it gives stopped
    // rather than failed and logs nothing.
    TreeSnapshot after;
    bool readable = true;

    for (const auto& child : children)
        readable = readable && tree::addToSnapshot (destinationPath, child, after, hooks.shouldStop);

    if (! readable || after != *before)
    {
        stopped = stopRequested (hooks);
        error = stopped ? juce::String() : "The copy in " + destination.getFullPathName() + " differs from the content folder";

        if (error.isNotEmpty())
            logError (error);

        rollBack();
        return stopped ? Outcome::stopped : Outcome::failed;
    }

    if (hooks.progress)
        hooks.progress (1.0);

    // The source still holds the originals of the copied entries; removeSource deletes them.
    return Outcome::moved;
}

bool LibraryMove::copyEntry (const std::string& relative, const Hooks& hooks)
{
    if (stopRequested (hooks))
    {
        stopped = true;
        return false;
    }

    const auto from = tree::join (sourcePath, relative);
    const auto to = tree::join (destinationPath, relative);
    // Only top-level names go into copied, since deleting a top-level copy removes everything
    // below it.
    const bool topLevel = relative.find ('/') == std::string::npos;
    TreeEntry entry;
    struct stat st {};

    if (! tree::describe (from, entry, st))
    {
        error = "Failed to copy " + shownName (from) + " (" + errnoText (errno) + ")";
        return false;
    }

    if (entry.kind == 'd')
    {
        // The folder starts out owner-only and gets the source's permission bits after its content
        // is in, so the copy of a read-only source folder can still be filled.
        if (::mkdir (to.c_str(), 0700) != 0)
        {
            error = "Failed to copy " + shownName (from) + " to " + shownName (to) + " (" + errnoText (errno) + ")";
            return false;
        }

        // From here on the folder is this move's own, so a rollback may delete it whole.
        if (topLevel)
            copied.push_back (relative);

        std::vector<std::string> names;

        if (! tree::listNames (from, names))
        {
            error = "Failed to copy " + shownName (from) + " (" + errnoText (errno) + ")";
            return false;
        }

        for (const auto& name : names)
            if (! copyEntry (relative + "/" + name, hooks))
                return false;

        ::chmod (to.c_str(), st.st_mode & 07777);
        return true;
    }

    if (entry.kind == 'f')
    {
        if (! copyFile (relative, hooks))
            return false;
    }
    else if (entry.kind == 'l')
    {
        // A link is copied as a link, and an existing target is refused.
        if (auto r = Tavro::copyTreeSafely (from, to, Tavro::ExistingTarget::refuse); ! r)
        {
            error = "Failed to copy " + shownName (from) + " to " + shownName (to) + " (" + r.describe() + ")";
            return false;
        }
    }
    else
    {
        // Any other kind of entry, such as a device, socket or pipe, fails the move.
        error = "Cannot copy " + shownName (from) + ": not a file, folder or link";
        return false;
    }

    // A file or link counts as the move's own only once it is copied whole.
    if (topLevel)
        copied.push_back (relative);

    return true;
}

bool LibraryMove::copyFile (const std::string& relative, const Hooks& hooks)
{
    const auto from = tree::join (sourcePath, relative);
    const auto to = tree::join (destinationPath, relative);
    Tavro::descriptors::Fd in;
    struct stat st {};

    // A link standing at the file's place is refused rather than followed; st keeps the opened
    // file's status for the time and permission bits set below.
    if (auto opened = Tavro::descriptors::openRegularFile (from, Tavro::descriptors::FinalLink::refuse, in, &st); ! opened)
    {
        error = "Failed to copy " + shownName (from) + " to " + shownName (to) + " (" + opened.describe() + ")";
        return false;
    }

    Tavro::AtomicFileWriter writer;
    Tavro::AtomicFileWriter::Options options;
    // The target is refused if it already exists and links are not followed, so nothing at the
    // destination is overwritten.
    options.existing = Tavro::ExistingTarget::refuse;
    options.sync = false;       // the whole destination is synced once before the check
    options.followLinks = false;
    options.removeStaleTemporaries = false;

    auto result = writer.open (to, options);
    // One 1 MiB buffer serves each file; the stop check runs once per chunk.
    std::vector<char> buffer (1 << 20);

    while (result)
    {
        if (stopRequested (hooks))
        {
            stopped = true;
            break;
        }

        const auto got = ::read (in.get(), buffer.data(), buffer.size());

        // An interrupted read is retried, any other read error ends the copy with its errno, and
        // zero bytes means the end of the file.
        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
        {
            result = Tavro::FileResult::fromErrno (errno);
            break;
        }

        if (got == 0)
            break;

        result = writer.write (buffer.data(), (size_t) got);
        // Progress counts the bytes read; after a failed write the loop ends at the next test of
        // result.
        addProgress ((juce::int64) got, hooks);
        product::crashPoint ("move.copying");
    }

    in.reset();

    // A stop aborts the writer without setting an error, so the caller reports a stop rather than
    // a failure.
    if (stopped)
    {
        writer.abort();
        return false;
    }

    if (result)
    {
        // The source's modification time in milliseconds: tv_sec 12 and tv_nsec 345678901 give
        // 12345.
        const auto mtime = juce::Time ((juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000);
        result = writer.commit (mtime);
    }

    if (! result)
    {
        error = "Failed to copy " + shownName (from) + " to " + shownName (to) + " (" + result.describe() + ")";
        return false;
    }

    ::chmod (to.c_str(), st.st_mode & 07777);
    return true;
}

void LibraryMove::rollBack()
{
    // Copies are deleted first and renamed entries moved back after them, each list in reverse.
    // RENAME_NOREPLACE keeps a move back from replacing whatever now holds the source name, and
    // each failure is only logged so the rest is still undone.
    for (auto it = copied.rbegin(); it != copied.rend(); ++it)
        if (auto r = Tavro::deleteWithoutFollowingLinks (tree::join (destinationPath, *it)); ! r)
            logError ("Failed to remove the copy " + shownName (tree::join (destinationPath, *it)) + " (" + r.describe() + ")");

    copied.clear();

    for (auto it = renamed.rbegin(); it != renamed.rend(); ++it)
        if (::renameat2 (AT_FDCWD, tree::join (destinationPath, *it).c_str(), AT_FDCWD, tree::join (sourcePath, *it).c_str(),
                         RENAME_NOREPLACE) != 0)
            logError ("Failed to move " + shownName (tree::join (destinationPath, *it)) + " back to " + Tavro::names::shown (source)
                      + " (" + errnoText (errno) + ")");

    renamed.clear();

    // A destination folder the user already had is left in place.
    if (createdDestination)
        ::rmdir (destinationPath.c_str());  // only when empty
}

bool LibraryMove::removeSource()
{
    bool ok = true;

    // Only copied entries are still in the source, since renamed ones already left it; clearing
    // both lists afterwards means a later rollBack undoes nothing.
    for (const auto& child : copied)
    {
        if (auto r = Tavro::deleteWithoutFollowingLinks (tree::join (sourcePath, child)); ! r)
        {
            logError ("Failed to delete " + shownName (tree::join (sourcePath, child)) + " (" + r.describe() + ")");
            ok = false;
        }
    }

    copied.clear();
    renamed.clear();

    // The source folder goes last, and only once it is empty; a folder that is already gone counts
    // as done.
    if (::rmdir (sourcePath.c_str()) != 0 && errno != ENOENT)
    {
        logError ("Failed to delete the old content folder " + Tavro::names::shown (source) + " (" + errnoText (errno) + ")");
        ok = false;
    }

    return ok;
}
} // namespace product
