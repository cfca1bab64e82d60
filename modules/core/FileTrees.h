#pragma once

#include "FileDescriptors.h"

// Copies, moves and deletions of files, links and whole folder trees that never follow a link inside
// what they touch and never lose data: a copy is checked before its source goes, a failed move is
// rolled back, a destination inside its source is refused.
namespace Tavro
{
// Copies a file, a symbolic link (as a link, never what it names) or a folder tree (links inside copied
// as links) to the target. Files keep their modification time and mode. Under replace a file target is
// replaced atomically and a folder target is merged into; a link at the target, or at any folder the
// copy meets, is never written through (FileError::isLink). The target's folder must exist. `copiedTo`
// gets the name used (a free sibling under keepBoth).
FileResult copyTreeSafely (const juce::File& source, const juce::File& target, ExistingTarget existing,
                           juce::File* copiedTo = nullptr);
FileResult copyTreeSafely (const std::string& source, const std::string& target, ExistingTarget existing,
                           std::string* copiedTo = nullptr);

// Moves a file, link or folder: a rename, else (another file system) a copy into a temporary beside the
// target, checked (every write, and the source unchanged meanwhile), synced, renamed into place, and only
// then the source deleted without following links. A failed copy removes the partial copy and leaves the
// source. A destination inside its source is refused; a link at the target is never replaced; a folder
// never replaces an existing non-empty folder (FileError::exists). The target's folder must exist.
FileResult moveSafely (const juce::File& source, const juce::File& target, ExistingTarget existing,
                       juce::File* movedTo = nullptr);
FileResult moveSafely (const std::string& source, const std::string& target, ExistingTarget existing,
                       std::string* movedTo = nullptr);

// Deletes a file, a link (the link itself) or a folder with everything in it; folders are walked by
// handle and links inside are removed as links, so nothing outside the tree is ever touched. The path's
// own parent folders are used as they are. A missing path counts as deleted.
FileResult deleteWithoutFollowingLinks (const juce::File& path);

// Creates an absolute folder path of bytes and its missing parents, as juce::File::createDirectory does
// for a path that is text (links on the way are followed). An existing folder counts as made.
FileResult createFolderPath (const std::string& path);

// The same three for absolute paths of bytes, which need not be valid UTF-8 (see DiskNames).
FileResult deleteWithoutFollowingLinks (const std::string& path);

namespace descriptors
{
// Copies one regular file fromDir/fromName to toDir/toName (toPath is toDir's path) under the policy,
// never following a link at either end. The copy keeps the source's mode and modification time, is
// synced when asked and given to the owner when one is set; a source that changed while it was read
// fails the copy. `finalName` gets the name used.
FileResult copyFileAt (int fromDir, const std::string& fromName, int toDir, const std::string& toPath,
                       const std::string& toName, ExistingTarget existing, bool sync, const Ownership& owner = {},
                       std::string* finalName = nullptr);

// Moves fromDir/fromName to toDir/toName as moveSafely does; what is moved is given to the owner when
// one is set. `finalName` gets the name used.
FileResult moveEntryAt (int fromDir, const std::string& fromName, int toDir, const std::string& toPath,
                        const std::string& toName, ExistingTarget existing, const Ownership& owner,
                        std::string* finalName);
} // namespace descriptors
} // namespace Tavro
