/*
 * Works out where one family's plug-in files lie, reads their versions and deletes them.
 * getFormats builds one expected path per format from the display name and the platform folders,
 * and getInstalledVersion takes the first of those that exists. getAllPluginFiles gathers every
 * current and legacy place. uninstallPluginFiles deletes those in one batch, then checks the disk
 * again. Every path is built through childOf, so an unknown base folder gives an empty File
 * instead of a path at the root.
 */
#include "PluginLocations.h"

#include "FamilyFolders.h"
#include "StoredPaths.h"

#include <core/DiskNames.h>
#include <core/DiskWalker.h>
#include <core/ElevatedFileCopy.h>
#include <core/JsonFile.h>

#include <sys/stat.h>
#include <core/Logging.h>
#include <core/SystemInfo.h>
#include <core/platform/Folders.h>
#include <core/platform/Registry.h>

#include <map>

namespace
{
// base/relative, or an empty File when the base is unknown: an empty File's child would be a path at
// the root, and a root path must never reach a deletion batch.
juce::File childOf (const juce::File& base, const juce::String& relative)
{
    // An empty relative part would give the base folder itself, so it is refused too.
    if (base == juce::File() || relative.isEmpty())
        return {};

    return base.getChildFile (relative);
}

bool holdsFileIgnoringCase (const juce::File& folder, const juce::String& name)
{
    // The exact spelling is tried first; the folder is listed only when that misses.
    if (folder.getChildFile (name).existsAsFile())
        return true;

    // Names are compared as text; one that is not text is no plug-in's.
    const auto fd = Tavro::walk::openFolder (Tavro::names::bytesOf (folder), true);
    std::vector<Tavro::walk::Entry> entries;

    // A folder that cannot be opened or listed counts as not holding the file.
    if (! fd.valid() || ! Tavro::walk::list (fd.get(), entries))
        return false;

    for (const auto& entry : entries)
    {
        const auto text = Tavro::names::decode (entry.name);

        // A link counts when it leads to a file; a folder of that name does not.
        if (text && text->equalsIgnoreCase (name) && Tavro::walk::kindThroughLink (fd.get(), entry) == Tavro::walk::Kind::file)
            return true;
    }

    return false;
}
} // namespace

PluginLocations::PluginLocations (juce::String familyName, juce::String productDisplayName, juce::File vst2,
                                  juce::File settingsFile)
    : family (std::move (familyName)),
      displayName (std::move (productDisplayName)),
      pluginName (makePluginName (family)),
      vst2Folder (std::move (vst2)),
      familySettingsFile (settingsFile != juce::File() ? settingsFile : product::FamilyFolders::getFamilySettingsFile (family))
{
}

juce::String PluginLocations::makePluginName (const juce::String& family)
{
    // "TORVANE" gives "Torvane"; an empty family gives an empty name.
    return family.substring (0, 1).toUpperCase() + family.substring (1).toLowerCase();
}

juce::String PluginLocations::versionOf (const juce::File& file) const
{
    if (! file.existsAsFile())
        return {};

    auto version = getFileVersion (file);

    // A native plug-in has no version resource: what the last successful install recorded stands for it.
    if (version.isEmpty() && familySettingsFile != juce::File())
        version = Tavro::JsonFile (familySettingsFile, product::FamilyFolders::ownFamilySettings()).getString ("/version", {});

    return version;
}

juce::Array<PluginLocations::Format> PluginLocations::getFormats() const
{
    // A family name that is not a plain name would make paths outside the plug-in folders.
    const bool usableName = product::isSafeBareName (pluginName);
    std::map<juce::String, juce::File> paths; // keyed by format, so "AAX" < "VST" < "VST3"

    // Only these display names get a VST entry at all; for the others the format is not listed,
    // not even as missing.
    if (displayName.containsIgnoreCase ("VINTREL") || displayName.containsIgnoreCase ("TORVANE"))
        paths["VST"] = usableName ? childOf (vst2Folder, pluginName + ".dll") : juce::File();

    // Only the display name "VINTREL2" (in any case) has no VST3 entry.
    if (! displayName.equalsIgnoreCase ("VINTREL2"))
    {
        auto vst3 = usableName ? childOf (Tavro::platform::vst3Folder(), pluginName + ".vst3") : juce::File();

        // A bundle folder stands for the binary inside its Windows layout, e.g. Vintrel.vst3
        // becomes Vintrel.vst3/Contents/x86_64-win/Vintrel.vst3, and that file's version is read.
        if (vst3 != juce::File() && ! vst3.existsAsFile() && vst3.isDirectory())
            vst3 = vst3.getChildFile ("Contents/x86_64-win/" + pluginName + ".vst3");

        paths["VST3"] = vst3;
    }

    if (! displayName.containsIgnoreCase ("Editor"))
        paths["AAX"] = usableName ? childOf (Tavro::platform::aaxFolder(),
                                             pluginName + ".aaxplugin/Contents/x64/" + pluginName + ".aaxplugin")
                                  : juce::File();

    juce::Array<Format> formats;

    for (const auto& [name, path] : paths)
    {
        Format f;
        f.format = name;
        f.path = path;
        // A bundle folder counts as existing, so its version is still asked for.
        f.exists = path != juce::File() && path.exists();
        f.version = f.exists ? versionOf (path) : juce::String();
        formats.add (f);
    }

    return formats;
}

juce::String PluginLocations::getInstalledVersion() const
{
    // Map order puts AAX first, so its version wins even when it is empty; later formats are not
    // tried.
    for (const auto& f : getFormats())
        if (f.exists)
            return f.version;

    return {};
}

juce::Array<juce::File> PluginLocations::getAllPluginFiles() const
{
    juce::Array<juce::File> files;

    // An unusable name gives an empty list, so an uninstall deletes nothing.
    if (! product::isSafeBareName (pluginName))
        return files;

    // Linux names are case-sensitive: only the very same path is a duplicate.
    const auto add = [&files] (const juce::File& file)
    {
        if (file != juce::File() && ! files.contains (file))
            files.add (file);
    };

    add (childOf (vst2Folder, pluginName + ".dll"));
    // The registry folder may be the VST2 folder itself; add keeps that path once.
    add (childOf (getRegistryVstFolder(), pluginName + ".dll"));
    add (childOf (Tavro::platform::vst3Folder(), pluginName + ".vst3"));
    // These are the bundle paths themselves, not the binaries inside that getFormats looks at.
    add (childOf (Tavro::platform::aaxFolder(), pluginName + ".aaxplugin"));
    return files;
}

bool PluginLocations::anyPluginFileExists() const
{
    for (const auto& file : getAllPluginFiles())
        if (file.exists())
            return true;

    return false;
}

bool PluginLocations::uninstallPluginFiles (bool neededByAnotherProduct, const BatchRunner& runBatch) const
{
    if (neededByAnotherProduct)
    {
        Tavro::Logging::logMessage ("Keeping the " + pluginName + " plugin files: another installed product of "
                                        + family + " uses them",
                                    Tavro::LogLevel::info);
        return true;
    }

    ElevatedFileCopy batch;

    for (const auto& file : getAllPluginFiles())
        if (file.exists() || file.isSymbolicLink())
            batch.deleteFile (file);

    if (batch.pathsToDelete.isEmpty())
        return true;

    Tavro::Logging::logMessage ("Requesting admin access to uninstall plugin", Tavro::LogLevel::warning);

    // A given runner replaces the batch's own execute; its result is only logged.
    const int result = runBatch ? runBatch (batch) : batch.execute (true);

    // The disk has the last word, whatever the batch answered.
    juce::StringArray left;

    // Each path is checked again, so a batch that reported failure but deleted everything still
    // counts as success.
    for (const auto& file : batch.pathsToDelete)
        if (file.exists() || file.isSymbolicLink())
            left.add (file.getFullPathName());

    if (left.isEmpty())
        return true;

    Tavro::Logging::logMessage ("Could not uninstall the " + pluginName + " plugin (result " + juce::String (result) + "): "
                                    + left.joinIntoString (", "),
                                Tavro::LogLevel::error);
    return false;
}

juce::File PluginLocations::getRegistryVstFolder()
{
    const auto text = Tavro::platform::readRegistryValue (Tavro::platform::RegistryHive::localMachine,
                                                          "Software\\VST", "VSTPluginsPath");
    if (! text)
        return {};

    const auto folder = product::folderFromText (*text);

    // Empty, not a folder, or without "Vintrel.dll" in any letter case: the folder is not used.
    if (folder == juce::File() || ! folder.isDirectory() || ! holdsFileIgnoringCase (folder, makePluginName ("VINTREL") + ".dll"))
        return {};

    return folder;
}
