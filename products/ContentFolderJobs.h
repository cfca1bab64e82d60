#pragma once

#include "FolderJobContext.h"

#include <core/ElevatedFileCopy.h>

#include <functional>
#include <memory>

namespace product
{
// Creates, with elevation, the content folders that could not be created normally, and then tells the
// main component whether every content folder is usable ("verifycontent:fail: " per folder, then
// "verifycontent:ok").
class VerifyContentFolderJob : public juce::ThreadPoolJob
{
public:
    VerifyContentFolderJob (FolderJobContext context, std::unique_ptr<ElevatedFileCopy> batchToRun);
    JobStatus runJob() override;

private:
    FolderJobContext context;
    std::unique_ptr<ElevatedFileCopy> batch;
};

// Moves a family's library to a new folder and then sets it. It runs alone: whoever queues it stops all
// other work first. Progress reaches the views as task-state reports.
class MoveContentFolderJob : public juce::ThreadPoolJob
{
public:
    MoveContentFolderJob (FolderJobContext context, juce::String familyName, juce::File newFolderToUse);
    JobStatus runJob() override;

    // The files below the folder (links not followed, so a link counts as one entry of its own); -1 when
    // shouldStop said so or the folder cannot be read.
    static juce::int64 countFiles (const juce::File& folder, const std::function<bool()>& shouldStop = {});

private:
    bool prepareDestination (bool& created);
    bool switchSetting (const juce::File& folder);
    bool recoverEarlierMove();

    FolderJobContext context;
    const juce::String family;
    const juce::File newFolder;
    juce::int64 fileCount = 0;
};
} // namespace product
