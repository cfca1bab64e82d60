#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class ElevatedFileCopy;

// Where one family's plug-in files lie: where the current installers put them, per format, and every
// place where this or an older installer may have put them. A small value class built wherever it is
// needed; it reads the file system, the registry store and the family settings at every call.
//
// Places here: VST2 is the VST2 folder setting; VST3 is ~/.vst3 (a bundle keeps the installers' Windows
// layout inside); AAX is ~/.aax. The registry's machine VST folder counts only while the flagship's old
// plug-in is still in it. Places without a counterpart here (32-bit legacy folders) are not searched.
class PluginLocations
{
public:
    // One expected plug-in file.
    struct Format
    {
        bool exists = false;    // the path exists (a bundle folder counts)
        juce::String format;    // "AAX", "VST" or "VST3"
        juce::String version;   // "major.minor.build", or empty
        juce::File path;
    };

    // Runs a batch of deletions: tries each directly, elevates for the rest. Returns an
    // ElevatedFileCopy result; tests give their own.
    using BatchRunner = std::function<int (ElevatedFileCopy& batch)>;

    // The family settings file defaults to the family's own; its "/version" (what the last successful
    // install recorded) stands for the version of a plug-in file that carries no version resource.
    PluginLocations (juce::String family, juce::String displayName, juce::File vst2Folder,
                     juce::File familySettingsFile = {});

    // The family's first character in upper case, the rest in lower case ("VINTREL" gives "Vintrel").
    static juce::String makePluginName (const juce::String& family);

    // The expected files, in the order "AAX", "VST", "VST3". A format whose base folder is unknown (an
    // empty VST2 setting) is listed as missing.
    juce::Array<Format> getFormats() const;

    // The version of the first expected file that exists; empty when none exists or that file has none.
    juce::String getInstalledVersion() const;

    // Every place a plug-in file of the family may lie, current and legacy, each once. Never a path
    // built on an empty base folder.
    juce::Array<juce::File> getAllPluginFiles() const;

    bool anyPluginFileExists() const;

    // Deletes every existing plug-in file of the family in one batch (elevated where needed). Nothing
    // is deleted while another installed product of the family still needs the plug-in; the caller,
    // who knows the catalogue, says so. True when no plug-in file of the family is left (or it was kept
    // for the other product); false when the batch failed or was refused and a file is still there.
    bool uninstallPluginFiles (bool neededByAnotherProduct, const BatchRunner& runBatch = {}) const;

    // The registry's machine VST folder, only when it holds the flagship's "vintrel.dll" (in any case);
    // otherwise an empty File.
    static juce::File getRegistryVstFolder();

    const juce::String family;
    const juce::String displayName;
    const juce::String pluginName;
    const juce::File vst2Folder;

private:
    juce::String versionOf (const juce::File& file) const;

    const juce::File familySettingsFile;
};
