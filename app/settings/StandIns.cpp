/*
 * Sums the sizes of all non-hidden files below a folder, and stores the VST2 folder while holding
 * the manager's folder-settings lock.
 */
#include "StandIns.h"

#include <products/ProductManager.h>

juce::int64 getFolderSize (const juce::File& folder)
{
    juce::int64 total = 0;
    // Recurses into sub-folders; only files add to the total.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
        total += entry.getFileSize();
    return total;
}

void ProductManager::setVst2Folder (const juce::File& folder, bool)
{
    const juce::SpinLock::ScopedLockType lock (folderSettingsLock);
    vst2Folder = folder;
}
