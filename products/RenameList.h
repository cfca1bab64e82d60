#pragma once

#include <juce_core/juce_core.h>

// The catalogue's rename list ("old > new" entries): the file or folder an entry names is moved, and
// the family's user lists follow the presets that moved. The manager reads each entry
// (ProductManager::moveContentAndFixUserLists, in RenameList.cpp) and hands this work to the disk worker.
namespace product
{
// One entry of the rename list, on the disk worker: from and to are confined and expanded (a folder ends
// with "/"); the user lists of the family, when it has a user folder, are rewritten for moved presets.
void moveContentAndFixLists (const juce::String& oldPath, const juce::String& newPath, const juce::String& from,
                             const juce::String& to, const juce::String& family);
} // namespace product
