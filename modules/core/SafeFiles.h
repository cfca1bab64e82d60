#pragma once

// The one set of operations that write, copy, move and delete user and library data. A file that
// replaces another is written to a temporary beside it and renamed over it, so a crash leaves the old
// file or the new one; nothing is deleted first and rewritten. Links are never followed by copies, moves
// and deletions; only the writer writes through a link at its target, and only when asked to.
//
//   FileDescriptors   results, policies, owners; folders walked by handle (the primitives)
//   DiskWalker        the one walk of folders, names kept as bytes (DiskNames: their one way to text)
//   AtomicFileWriter  a file written to a temporary and renamed into place
//   FileTrees         copies, moves and deletions of files, links and folder trees
//   ConfinedFiles     the same below a root, never through a link on the way
#include "AtomicFileWriter.h"
#include "ConfinedFiles.h"
#include "FileDescriptors.h"
#include "FileTrees.h"
