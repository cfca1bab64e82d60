#pragma once

// The flagship library's clean-up: brings a "Presets" folder of an older content layout into the current
// one (factory presets together in "Factory Presets", sound-set folders without volume suffixes, current
// category codes in preset names) and removes the archives of withdrawn skins.

#include <juce_core/juce_core.h>

#include <functional>

namespace Tavro::names
{
class LeftFiles;
}

namespace product
{
// What the flagship's content says about its older layouts. They come with the content, not with this
// program: the shipped lists are empty until the content owner supplies them.
struct CleanupLists
{
    // "category/XX Name": a factory preset that older content kept in the category folder, with its file
    // name (without ".fxp") after the "/". A trailing "*" gives the moved file " SL" after its name.
    juce::StringArray factoryPresets;

    // Withdrawn skins ("Name [real]"), whose archives (the name + ".zip") in the library's "Skins" go.
    juce::StringArray obsoleteSkins;
};

// The lists from their JSON form: { "factoryPresets": [texts], "obsoleteSkins": [names] }. An entry that
// is not of its form (or would name a place outside its folder) is logged and left out.
CleanupLists parseCleanupLists (const juce::String& json);

// The lists embedded in the program (resources/vintrel-cleanup.json).
const CleanupLists& shippedCleanupLists();

// A preset file's name ("fl Breath.fxp") under the current naming rules ("WW Breath.fxp"). Expansion
// presets ("XP <expansion> <code> <name>") need at least three words after "XP "; shorter ones keep
// their name.
juce::String renamedPresetFile (const juce::String& fileName);

// Cleans the library whose presets folder is given as a path ending in "/" (".../Presets/"). Does
// nothing unless the library folder (its parent) exists and may be migrated into (never the root or
// the home folder). Nothing is overwritten: a moved preset whose name is taken keeps both files, and
// a folder is renamed only over an empty one. shouldStop is asked between items. Running it again on
// a cleaned library changes nothing. A sound-set folder or preset whose name is not text is left as it
// is and added to left (when given).
void cleanupVintrelLibrary (const juce::String& presets, const CleanupLists& lists,
                            const std::function<bool()>& shouldStop = {}, Tavro::names::LeftFiles* left = nullptr);
class DownloadQueue;
class JobRunner;

// While a download of the flagship is queued or running, or any installer is, the library may be
// written to: the clean-up leaves it alone.
bool isFlagshipBusy (const DownloadQueue& queue, const JobRunner& jobs);

// Runs the clean-up on the general pool; it leaves the library alone while the flagship's downloads or
// an installer may be writing into it, and stops between items when either starts. The files a run
// left for their names are told once, through tell (any thread).
class CleanupVintrelContentJob : public juce::ThreadPoolJob
{
public:
    CleanupVintrelContentJob (const DownloadQueue& queue, const JobRunner& jobs, juce::String presetsFolder, CleanupLists cleanupLists,
                              std::function<void (const juce::String&)> tell = {});

    JobStatus runJob() override;

private:
    const DownloadQueue& queue;
    const JobRunner& jobs;
    const juce::String presets;
    const CleanupLists lists;
    const std::function<void (const juce::String&)> tell;
};
} // namespace product
