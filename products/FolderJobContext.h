#pragma once

#include "FamilyFolders.h"
#include "TaskState.h"

#include <functional>
#include <utility>
#include <vector>

namespace product
{
// What the folder jobs (a library move, the creation of content folders, the user-folder and VST2-folder
// moves) ask of product management beyond the family folders. Any thread unless said otherwise.
class FolderJobServices
{
public:
    virtual ~FolderJobServices() = default;

    // Listeners hear on the message thread.
    virtual void sendError (const juce::String& message) = 0;
    virtual void sendTaskState (Task task, State state, float fraction) = 0;
    virtual void sendFoldersChanged() = 0;
    // An action string for the application ("verifycontent:...").
    virtual void announce (const juce::String& action) = 0;

    // Asks the family's plug-in; blocks for about 150 ms.
    virtual bool isPluginRunning (const juce::String& family) = 0;

    // The user-folder move's journal: recorded before its first file moves, forgotten after its last.
    virtual bool recordUserFolderMove (const std::vector<std::pair<juce::File, juce::File>>& moves) = 0;
    virtual void forgetUserFolderMove() = 0;

    // What tests run before each top-level entry of a library move; empty normally.
    virtual std::function<void()> getContentMoveStep() const = 0;

    // Message thread: the settings that name where the files now are, with their reports.
    virtual void setLibraryFolder (juce::String family, juce::File folder, bool create) = 0;
    virtual void storeUserFolder (juce::File folder) = 0;
    virtual void storeVst2Folder (juce::File folder) = 0;
};

// Everything a folder job reaches: the family folders and the services.
struct FolderJobContext
{
    FamilyFolders& folders;
    FolderJobServices& services;

    // Runs the call later on the message thread, with the services, when they still exist then.
    std::function<void (std::function<void (FolderJobServices&)>)> post;

    // On the message thread: runs the call at once, with the services, when they still exist; false
    // when they are gone.
    std::function<bool (std::function<void (FolderJobServices&)>)> callIfAlive;
};
} // namespace product
