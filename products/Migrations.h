#pragma once

// The folder passes of the flagship's user-content migrations, and the folder check that the migrations
// and the library clean-up share. The migrations themselves are members of ProductManager.

#include <juce_core/juce_core.h>

#include <core/DiskNames.h>

namespace product
{
// A folder that the migrations and the clean-up may move content into or out of: an absolute path that
// is neither empty, the root nor the home folder itself (links resolved). An unset setting expands to
// nothing, and content must never land at the top of the disk or of the home folder.
bool isMigratableFolder (const juce::File& folder);
bool isMigratableFolder (const juce::String& path);

// Moves a file to a target in the same library, keeping both when the name is taken; logs the outcome.
void moveKeepingBoth (const juce::File& source, const juce::File& target);

// Old single-effect presets (".vfx" and ".insert" with a known name prefix, or one of the effect
// extensions) directly in the folder become ".vxfxp" files in folder/subPath + the effect's folder.
// An existing preset is never replaced: the converted one takes a free sibling name (logged).
// A file whose name is not text and whose extension the pass converts is left and added to `left`.
void renameFxPresetsInFolder (const juce::File& folder, const juce::String& subPath, Tavro::names::LeftFiles* left = nullptr);

// The same for trance-gate presets (".vtp"), into folder/subPath + "trancegate".
void renameTrancegatePresetsInFolder (const juce::File& folder, const juce::String& subPath,
                                      Tavro::names::LeftFiles* left = nullptr);
} // namespace product
