#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <ctime>
#include <optional>
#include <sys/types.h>

// The one set of operations that write, copy, move and delete user and library data. A file that
// replaces another is written to a temporary beside it and renamed over it, so a crash leaves the old
// file or the new one; nothing is deleted first and rewritten. Links are never followed by copies, moves
// and deletions; only the writer writes through a link at its target, and only when asked to.
namespace Tavro
{
// Why an operation failed. A full disk (ENOSPC, EFBIG, EDQUOT) is told apart from a refusal, since the
// user must be told something different.
enum class FileError
{
    none,
    notFound,     // the source or a folder on the way is missing
    permission,   // EACCES, EPERM, EROFS, or a read-only file that would be replaced
    noSpace,      // the disk or the quota is full, or a file-size limit was met
    exists,       // the target exists and the policy refuses it
    isLink,       // a symbolic link stands where none may be followed
    notRegular,   // a folder, device or other non-file where a file is needed (or the reverse)
    insideSource, // a destination inside its own source
    changed,      // the source changed while it was copied; nothing was deleted
    invalid,      // a path that cannot name a file here (empty, "..", not absolute where it must be)
    other
};

struct FileResult
{
    FileError error = FileError::none;
    int errorNumber = 0; // the errno behind it, where there was one

    bool ok() const noexcept { return error == FileError::none; }
    explicit operator bool() const noexcept { return ok(); }
    bool isDiskFull() const noexcept { return error == FileError::noSpace; }

    // A short text for the log, such as "no space left (No space left on device)".
    juce::String describe() const;

    static FileResult success() { return {}; }
    static FileResult failure (FileError e, int errnum = 0) { return { e, errnum }; }
    static FileResult fromErrno (int errnum);
};

// What happens to a target that already exists. Each caller names its policy.
enum class ExistingTarget
{
    replace,  // the new file takes its place (a folder is merged into by copies, never replaced)
    keepBoth, // the new one goes to a free sibling name: "name (2).ext", "name (3).ext", ...
    refuse    // the operation fails with FileError::exists
};

// Who gets what is created, copied or moved; -1 leaves the id as the system gives it.
struct Ownership
{
    uid_t uid = (uid_t) -1;
    gid_t gid = (gid_t) -1;

    bool isSet() const noexcept { return uid != (uid_t) -1 || gid != (gid_t) -1; }
};

//==============================================================================
// A file written as a stream and put in place only on commit. The bytes go to a hidden temporary in the
// target's folder (with the old file's mode), which the writer holds an advisory lock on; temporaries
// of this target that no live writer holds, left by a crash, are removed when a writer opens.
// Destroying an uncommitted writer aborts it. Not thread-safe; one thread at a time uses it.
class AtomicFileWriter
{
public:
    struct Options
    {
        ExistingTarget existing = ExistingTarget::replace;

        // fsync the file before the rename and its folder after it: settings, state and account files.
        // Content files of a download are not synced one by one (the job syncs the file system once).
        bool sync = true;

        // A symbolic link at the target is written through to the file it names, and the link stays.
        // When false such a link fails the open with FileError::isLink.
        bool followLinks = true;

        // Look for a crash's temporaries of this target when opening. The look reads the whole folder,
        // so a writer of thousands of files in one folder (a download) looks once itself instead.
        bool removeStaleTemporaries = true;
    };

    AtomicFileWriter() = default;
    ~AtomicFileWriter();

    // Starts a new temporary for the target; its folder must exist. An open writer is aborted first.
    // Refused here already: a target that is not a regular file, a read-only one (under replace), or an
    // existing one under refuse.
    FileResult open (const juce::File& target, Options options);
    FileResult open (const juce::File& target) { return open (target, Options()); }

    // Appends the bytes. After a failure the writer stays open so that the caller can restart or abort.
    FileResult write (const void* data, size_t size);

    // Throws away what was written and starts again at the first byte (a retried download).
    FileResult restart();

    // Puts the file in place: synced when asked, its modification time set on the temporary before the
    // rename (so the file never appears with another time), then renamed under the policy. The writer
    // is closed afterwards whatever the outcome; a failure leaves the old target and no temporary.
    FileResult commit (std::optional<juce::Time> modificationTime = std::nullopt);

    // Removes the temporary; the target is untouched. Harmless when nothing is open.
    void abort();

    bool isOpen() const noexcept { return fd >= 0; }
    juce::int64 getBytesWritten() const noexcept { return written; }

    // The file that commit writes: the link's target where a link was followed; after a commit under
    // keepBoth, the free sibling that was used.
    juce::File getTarget() const { return targetFile; }

    // The temporary being written, or File() when none is open.
    juce::File getTemporaryFile() const;

private:
    FileResult openAt (int folderFd, const std::string& folderPath, const std::string& name, Options);
    FileResult commitWithTime (const struct timespec* modificationTime);
    void closeFolder();

    int fd = -1, folderFd = -1;
    std::string folderPath, name, tempName;
    Options options;
    juce::File targetFile;
    juce::int64 written = 0;

    friend struct SafeFilesInternals;
    JUCE_DECLARE_NON_COPYABLE (AtomicFileWriter)
};

// Removes from the folder (not below it) every temporary of the writer that no live writer holds: what
// writers killed with their process left, whatever file they were writing. Returns how many were removed
// and adds their bytes to `bytes` when given. A download sweeps each folder it writes into once, since
// its writers do not look themselves (removeStaleTemporaries false).
int removeStaleTemporariesIn (const juce::File& folder, juce::int64* bytes = nullptr);

//==============================================================================
// Copies a file, a symbolic link (as a link, never what it names) or a folder tree (links inside copied
// as links) to the target. Files keep their modification time and mode. Under replace a file target is
// replaced atomically and a folder target is merged into; a link at the target, or at any folder the
// copy meets, is never written through (FileError::isLink). The target's folder must exist. `copiedTo`
// gets the name used (a free sibling under keepBoth).
FileResult copyTreeSafely (const juce::File& source, const juce::File& target, ExistingTarget existing,
                           juce::File* copiedTo = nullptr);

// Moves a file, link or folder: a rename, else (another file system) a copy into a temporary beside the
// target, checked (every write, and the source unchanged meanwhile), synced, renamed into place, and only
// then the source deleted without following links. A failed copy removes the partial copy and leaves the
// source. A destination inside its source is refused; a link at the target is never replaced; a folder
// never replaces an existing non-empty folder (FileError::exists). The target's folder must exist.
FileResult moveSafely (const juce::File& source, const juce::File& target, ExistingTarget existing,
                       juce::File* movedTo = nullptr);

// Deletes a file, a link (the link itself) or a folder with everything in it; folders are walked by
// handle and links inside are removed as links, so nothing outside the tree is ever touched. The path's
// own parent folders are used as they are. A missing path counts as deleted.
FileResult deleteWithoutFollowingLinks (const juce::File& path);

//==============================================================================
// Operations on a path below a root folder, walked from the root one component at a time by handle
// (O_NOFOLLOW): a link anywhere on the way below the root fails the operation before anything is
// touched. The relative path is "a/b/c" (no "", "." or ".." components, no leading "/"). The root itself
// is opened as it is; "/" walks a whole absolute path. For deletions the service drives (delete lists,
// uninstall) and for the elevated helper.

// Deletes root/relative as deleteWithoutFollowingLinks does. A missing path counts as deleted.
FileResult deleteInside (const juce::File& root, const juce::String& relative);

// Creates root/relative and the folders missing on the way, each with the mode (exactly, whatever the
// umask) and given to the owner when one is set. An existing folder is left as it is.
FileResult createFoldersInside (const juce::File& root, const juce::String& relative, mode_t mode = 0755,
                                Ownership owner = {});

// Moves root/sourceRelative to root/targetRelative as moveSafely does, creating the target's missing
// folders (mode 0755). With an owner, what is moved or copied (the whole tree) and the folders created
// are given to it.
FileResult moveInside (const juce::File& root, const juce::String& sourceRelative, const juce::String& targetRelative,
                       ExistingTarget existing, Ownership owner = {});

//==============================================================================
// Copies every file below each direct sub-folder of the folder whose name has nameLength characters up
// to the same relative path in the folder, unless the target is at least as new ("No need to copy ...").
// Sources stay. Links are never followed, neither below the sub-folders nor on the way to a target, and
// a target that is a link is not replaced ("Copy failed ..."). Each file is logged.
void mergeSubfolders (const juce::File& folder, int nameLength = 32);

namespace testing
{
// Test seams: moves always take the copy path (as across file systems); a function runs just before a
// commit's rename with the temporary file's path. Defaults restore the real behaviour.
struct SafeFileHooks
{
    bool moveAlwaysCopies = false;
    std::function<void (const juce::File& temporary)> beforeCommitRename;
};

void setSafeFileHooksForTesting (SafeFileHooks hooks);
} // namespace testing
} // namespace Tavro
