#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Folder rights of this process, asked the way the kernel will decide them (effective ids), and the real
// write test that no rights check can replace (read-only media, full disks, special file systems).
namespace Tavro::platform
{
enum AccessFlags
{
    accessList = 1,   // search (execute)
    accessWrite = 2,
    accessRead = 4,
    accessExists = 8,
    accessFull = 15
};

/** The sum of the flags that faccessat grants with the effective ids; 0 when the path does not exist. */
int getAccessFlags (const juce::File& path);

/** Writes and deletes a small file, then creates and removes a sub-folder, all with random names in the
    folder; true only when every step succeeded. Always runs all four steps. */
bool probeFolderWrite (const juce::File& folder);

/** True for the names probeFolderWrite gives its file and sub-folder, which a process killed during the
    probe leaves behind. */
bool isWriteProbeName (const juce::String& name);

/** The stand-in for membership of the administrators group: the effective uid is 0. */
bool isAdministrator();

namespace testing
{
// Called at the start of every probeFolderWrite, on the probing thread, with the folder; an empty
// function removes it. Setting it waits for the calls of the old hook under way to end.
void setWriteProbeHookForTesting (std::function<void (const juce::File& folder)> hook);
} // namespace testing
} // namespace Tavro::platform
