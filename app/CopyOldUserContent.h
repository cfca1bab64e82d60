#pragma once

#include <juce_core/juce_core.h>

// The one-time copy of older versions' user content: every file below a direct sub-folder of the data
// folder whose name has exactly 32 characters is copied up to the same relative path in the data
// folder, unless the target is at least as new. The sources stay where they are. Symbolic links are
// never followed, neither below the sub-folders nor on the way to a target; a target is replaced by
// renaming a finished copy over it, so a failure leaves the old file whole. Every file is logged.
void copyOldUserContent (const juce::File& folder);

// The same in the program's data folder.
void copyOldUserContent();

// Copies one regular file (never through a link) to the target, through a temporary file in the
// target's folder that is renamed over it; the copy keeps the source's modification time. False when
// the source is not a regular file, the target is a link or not a regular file, or any step fails.
bool copyFileWithoutFollowingLinks (const juce::File& source, const juce::File& target);
