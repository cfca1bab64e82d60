#pragma once

#include <juce_core/juce_core.h>

namespace product
{
// Copies every file below each direct sub-folder of the folder whose name has nameLength characters up
// to the same relative path in the folder, unless the target is at least as new ("No need to copy ...").
// Sources stay. Links are never followed, neither below the sub-folders nor on the way to a target, and
// a target that is a link is not replaced ("Copy failed ..."). Each file is logged. Older versions kept
// user content in such per-account folders.
void mergeSubfolders (const juce::File& folder, int nameLength = 32);
} // namespace product
