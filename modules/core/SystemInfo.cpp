/*
 * Answers questions about files, folders, drives and the host by passing each one to the platform
 * layer and reshaping its answer. No state is kept between calls.
 */
#include "SystemInfo.h"

#include "platform/Platform.h"

namespace Tavro
{
juce::String getFileVersion (const juce::File& file)
{
    const auto v = platform::readPeFileVersion (file);
    if (! v)
        return {};
    // Major and minor are the high and low halves of the most significant word, and the build is
    // the high half of the least significant word; its low half is dropped, so MS 0x00030002 and
    // LS 0x00070009 give "3.2.7".
    return juce::String ((int) (v->fileVersionMS >> 16)) + "." + juce::String ((int) (v->fileVersionMS & 0xffff)) + "."
           + juce::String ((int) (v->fileVersionLS >> 16));
}

int getFolderAccess (const juce::File& folder) { return platform::getAccessFlags (folder); }

bool isFolderWritable (const juce::File& folder)
{
    if (! folder.isDirectory() || ! folder.hasWriteAccess() || getFolderAccess (folder) != platform::accessFull)
        return false;
    return platform::probeFolderWrite (folder);
}

bool isCommonDocumentsFolderWritable()
{
    // The result of createDirectory is not checked: a folder that could not be made fails the
    // isDirectory test in isFolderWritable.
    const auto folder = platform::documentsFolder().getChildFile ("Tavro");
    folder.createDirectory();
    return isFolderWritable (folder);
}

juce::String getOSVersionString() { return platform::getKernelVersion(); }

int countFileSystemRoots() { return (int) platform::listDrives().size(); }

juce::Array<VolumeEntry> getVolumeList()
{
    juce::Array<VolumeEntry> list;
    const auto drives = platform::listDrives();
    for (size_t i = 0; i < drives.size(); ++i)
    {
        // A later drive of 2,000,000,000 bytes is skipped and one of 4,000,000,000 is kept.
        if (i > 0 && drives[i].totalBytes <= 3000000000LL)
            continue;
        list.add ({ drives[i].root.getFullPathName(),
                    drives[i].label.isEmpty() ? juce::String ("Local Disk") : drives[i].label });
    }
    return list;
}

juce::File resolveFolder (const juce::File& folder) { return folder; }

bool isArm64Host() { return platform::isArm64Host(); }
} // namespace Tavro
