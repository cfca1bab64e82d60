// STAND-IN: replaced by the folder settings' setVst2Folder (which also moves the plug-in files); the
// installer jobs and their tests only need the folder stored. Drop this file at the merge.
#include "ProductManagerSupport.h"

using namespace product::support;

void ProductManager::setVst2Folder (const juce::File& folder, bool moveExisting)
{
    juce::ignoreUnused (moveExisting);
    logInfo ("VST2 path: " + folder.getFullPathName());

    {
        const juce::SpinLock::ScopedLockType guard (folderSettingsLock);
        vst2Folder = folder;
    }

    deliver ([] (Listener& l) { l.foldersChanged(); });
}
