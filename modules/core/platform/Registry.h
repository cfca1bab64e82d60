#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The stand-in for the Windows registry: a JSON file ~/.config/Tavro/registry.json (mode 0600, replaced
// atomically) with one object per hive, keys as "Software\Maker\Product" (case-insensitive, like the
// registry), each holding text values. The "localMachine" section stands for the local-machine keys and
// is only ever read; writes go to "currentUser" and keep everything else in the file.
namespace Tavro::platform
{
enum class RegistryHive
{
    currentUser,
    localMachine
};

/** The store's file: ~/.config/Tavro/registry.json, or the file a test set. */
juce::File getRegistryFile();

/** The text value, or none when the file, the key or the value is missing or the value is not text. */
std::optional<juce::String> readRegistryValue (RegistryHive hive, const juce::String& key, const juce::String& name);

/** Stores a text value under the current user's key, creating the key; false when the file could not be
    replaced (the old file is then untouched). A store that is there but cannot be read, or is no store,
    is first moved to a dated sibling "registry.json.<yyyymmddThhmmss>.bad" and logged, and a fresh one
    started; when it cannot be moved, nothing is written. */
bool writeRegistryValue (const juce::String& key, const juce::String& name, const juce::String& value);

namespace testing
{
/** Points the store at another file; juce::File() restores the default. */
void setRegistryFileForTesting (const juce::File& file);
} // namespace testing
} // namespace Tavro::platform
