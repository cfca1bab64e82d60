#pragma once

#include <juce_core/juce_core.h>

// The one-time copy of older versions' user content: every file below a direct sub-folder of the data
// folder whose name has exactly 32 characters is copied up to the same relative path in the data
// folder, unless the target is at least as new (product::mergeSubfolders). The sources stay where they
// are; symbolic links are never followed; every file is logged, and what was not copied (a link, a pipe,
// a folder that cannot be read) is named once more in one escaped warning.
void copyOldUserContent (const juce::File& folder);

// The same in the program's data folder.
void copyOldUserContent();
