#pragma once

#include <juce_core/juce_core.h>

#include <string>

// File creation time. JUCE's creation time on Linux is st_ctime, which changes on every write or chmod;
// the birth time is what "created" means.
namespace Tavro::platform
{
/** The birth time (statx), or the modification time on a file system that keeps none; Time() when the file
    cannot be read. */
juce::Time getCreationTime (const juce::File& file);

/** The same for the entry folderFd/name (bytes), a link itself rather than what it names. */
juce::Time getCreationTimeAt (int folderFd, const std::string& name);
} // namespace Tavro::platform
