#pragma once

#include "UserFolders.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace product
{
// Copies every file below each direct sub-folder of the folder whose name has nameLength characters up
// to the same relative path in the folder, unless the target is at least as new ("No need to copy ...").
// Sources stay. Links are never followed, neither below the sub-folders nor on the way to a target, and
// a target that is a link is not replaced ("Copy failed ..."). Each file is logged. Older versions kept
// user content in such per-account folders. What is not copied for what it is (a link, a pipe, socket or
// device, a folder that cannot be read) is logged and goes to left.
void mergeSubfolders (const juce::File& folder, int nameLength = 32, std::vector<LeftFile>* left = nullptr);

// The one message naming what a merge into the folder left, escaped.
juce::String describeMergeLeft (const juce::File& folder, const std::vector<LeftFile>& left);
} // namespace product
