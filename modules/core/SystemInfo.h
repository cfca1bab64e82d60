#pragma once

#include <juce_core/juce_core.h>

#include <utility>

// Questions about files, folders, drives and the machine. Stateless, safe on any thread, never throw.
namespace Tavro
{
/** A volume offered as a content location: (root folder path, label). */
using VolumeEntry = std::pair<juce::String, juce::String>;

/** "major.minor.build" from a PE file's fixed version block; empty when there is none. */
juce::String getFileVersion (const juce::File& file);

/** This process's rights on a folder: 8 exists, 4 read, 2 write, 1 list; 0 when the path does not exist. */
int getFolderAccess (const juce::File& folder);

/** True when the folder exists, every right is granted and a real write test in it succeeds. */
bool isFolderWritable (const juce::File& folder);

/** Creates the maker's folder "Tavro" in the documents folder when missing, then write-tests it. */
bool isCommonDocumentsFolderWritable();

/** The system version as "major.minor.build" (the kernel's), "0.0.0" when it cannot be read. */
juce::String getOSVersionString();

/** The number of drives (see getVolumeList for what a drive is). */
int countFileSystemRoots();

/** The drives worth offering for content: the first always ($HOME's), every further one only when it is
    larger than 3,000,000,000 bytes; the label is the volume label or "Local Disk". */
juce::Array<VolumeEntry> getVolumeList();

/** Stored folders pass through here before use; on this system they are used as they are. */
juce::File resolveFolder (const juce::File& folder);

/** True when the machine's own processor is ARM64, also for this x86-64 build running under emulation. */
bool isArm64Host();
} // namespace Tavro

using Tavro::countFileSystemRoots;
using Tavro::getFileVersion;
using Tavro::getFolderAccess;
using Tavro::getOSVersionString;
using Tavro::getVolumeList;
using Tavro::isArm64Host;
using Tavro::isCommonDocumentsFolderWritable;
using Tavro::isFolderWritable;
using Tavro::resolveFolder;
