#pragma once

#include "AtomicFileWriter.h"
#include "FileDescriptors.h"

#include <functional>
#include <string>

namespace Tavro
{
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

// The same for a root path and a relative path of bytes, which need not be valid UTF-8.
FileResult createFoldersInside (const std::string& root, const std::string& relative, mode_t mode = 0755,
                                Ownership owner = {});

// Makes the missing folder name in the open folder parentFd (path is its full path): 0 when made or
// already there, else an errno, which fails the operation.
using FolderMaker = std::function<int (int parentFd, const std::string& name, const std::string& path)>;

// Opens the writer for root/relative: the missing folders on the way are made by makeFolder (mkdirat
// with 0777 less the umask when none is given), and a link at the file itself is never written through.
// `failedAt`, when given, gets the path where a failure arose: what stands in the way (a link, a file
// where a folder goes, a folder where the file goes, a name too long), else the folder that refused.
FileResult openWriterInside (AtomicFileWriter& writer, const juce::File& root, const juce::String& relative,
                             AtomicFileWriter::Options options, const FolderMaker& makeFolder = {},
                             std::string* failedAt = nullptr);

// Moves root/sourceRelative to root/targetRelative as moveSafely does, creating the target's missing
// folders (mode 0755). With an owner, what is moved or copied (the whole tree) and the folders created
// are given to it.
FileResult moveInside (const juce::File& root, const juce::String& sourceRelative, const juce::String& targetRelative,
                       ExistingTarget existing, Ownership owner = {});
} // namespace Tavro
