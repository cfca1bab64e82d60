#pragma once

#include "FileDescriptors.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Tavro
{
namespace descriptors
{
struct TreeOperations;
}

//==============================================================================
// A file written as a stream and put in place only on commit. The bytes go to a hidden temporary in the
// target's folder (with the old file's mode), which the writer holds an advisory lock on; temporaries
// of this target that no live writer holds, left by a crash, are removed when a writer opens, by the
// rules of removeStaleTemporariesIn.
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

        // The mode of a file made new (none: 0666 less the umask); a replaced file keeps its own mode
        // unless replaceMode, when it takes this one too (account files).
        std::optional<mode_t> newFileMode = std::nullopt;
        bool replaceMode = false;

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

    // The same for a target path of bytes, which need not be valid UTF-8.
    FileResult open (const std::string& targetPath, Options options);

    // The same for a name in a folder that the caller opened (walked to by handle, say): the writer takes
    // the handle over; folderPath is that folder's path. A link at the name is never written through.
    FileResult open (descriptors::Fd folder, const std::string& folderPath, const std::string& fileName, Options options);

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
    // keepBoth, the free sibling that was used. File() for a path that is not text (see DiskNames).
    juce::File getTarget() const { return targetFile; }

    // The temporary being written, or File() when none is open (or its path is not text).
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

    friend struct descriptors::TreeOperations; // the tree copy writes through an open folder handle
    JUCE_DECLARE_NON_COPYABLE (AtomicFileWriter)
};

// Removes from the folder root/folderParts (not below it) every temporary of the writer that no live
// writer holds: what writers killed with their process left, whatever file they were writing. The folder
// is reached from the root one component at a time without following a link (the root itself is opened
// as it is): a link on the way sweeps nothing. Only names that the writers give (".~" + 1 to 200 bytes
// of a name + "." + 8 lower-case hex digits), only regular files without another link, last changed more
// than a minute ago whatever their mode, and only the inode so checked is removed. Returns how many were removed and adds
// their bytes to `bytes` when given. A download sweeps each folder it writes into once, since its
// writers do not look themselves (removeStaleTemporaries false).
int removeStaleTemporariesIn (const juce::File& root, const std::vector<std::string>& folderParts, juce::int64* bytes = nullptr);

} // namespace Tavro
