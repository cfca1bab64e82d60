#include "ContentFolderJobs.h"
#include "CrashPoints.h"
#include "JobSupport.h"
#include "LibraryMove.h"
#include "MoveJournal.h"
#include "TreeSnapshot.h"

#include <atomic>
#include <core/DiskNames.h>

using namespace product::support;

namespace product
{
VerifyContentFolderJob::VerifyContentFolderJob (FolderJobContext contextToUse, std::unique_ptr<ElevatedFileCopy> batchToRun)
    : juce::ThreadPoolJob ("VerifyContentFolderJob"),
      context (std::move (contextToUse)),
      batch (std::move (batchToRun))
{
}

juce::ThreadPoolJob::JobStatus VerifyContentFolderJob::runJob()
{
    logWarning ("Requesting admin access to create content folders");

    // The outcome is read from the folders themselves below.
    if (batch != nullptr)
        batch->execute (true);

    const auto table = context.folders.snapshot();  // held: the table may be replaced meanwhile

    for (const auto& [placeholder, path] : *table)
    {
        const juce::File folder (juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File());

        if (folder == juce::File() || ! folder.isDirectory() || ! FamilyFolders::checkLibraryFolderAccess (folder))
            context.services.announce ("verifycontent:fail: " + path);
    }

    context.services.announce ("verifycontent:ok");
    return jobHasFinished;
}

//==============================================================================
MoveContentFolderJob::MoveContentFolderJob (FolderJobContext contextToUse, juce::String familyName, juce::File newFolderToUse)
    : juce::ThreadPoolJob ("MoveContentFolderJob"),
      context (std::move (contextToUse)),
      family (familyName),
      newFolder (newFolderToUse)
{
}

namespace
{
juce::int64 countFilesIn (const product::TreeSnapshot& tree)
{
    juce::int64 count = 0;

    for (const auto& [path, entry] : tree)
        count += entry.kind != 'd' ? 1 : 0;

    return count;
}
} // namespace

juce::int64 MoveContentFolderJob::countFiles (const juce::File& folder, const std::function<bool()>& shouldStop)
{
    const auto tree = product::snapshotTree (folder, shouldStop);
    return tree ? countFilesIn (*tree) : -1;
}

bool MoveContentFolderJob::prepareDestination (bool& created)
{
    created = ! newFolder.exists();

    if (! newFolder.isDirectory())
        newFolder.createDirectory();

    if (newFolder.isDirectory() && FamilyFolders::checkLibraryFolderAccess (newFolder))
        return true;

    logWarning ("Requesting admin access to move content");
    ElevatedFileCopy batch;
    batch.createFolder (newFolder);
    const auto result = batch.execute (true);
    context.services.sendFoldersChanged();

    if (result == ElevatedFileCopy::done && newFolder.isDirectory() && FamilyFolders::checkLibraryFolderAccess (newFolder))
        return true;

    const auto path = newFolder.getFullPathName();
    context.services.sendError (newFolder.exists() ? "No write access to library folder: \n" + path
                                                   : "Library folder not found: \n" + path);
    return false;
}

// Sets the folder on the message thread and waits for it. False when the setting did not change
// (the manager went away, or this job was stopped before the message thread got to it).
bool MoveContentFolderJob::switchSetting (const juce::File& folder)
{
    auto switched = std::make_shared<std::atomic<bool>> (false);
    const auto familyName = family;

    const auto ran = runOnMessageThread ([switched, call = context.callIfAlive, familyName, folder]
    {
        if (call ([&] (FolderJobServices& services) { services.setLibraryFolder (familyName, folder, true); }))
            switched->store (true);
    }, [this] { return shouldExit(); });

    if (! ran)
    {
        // The call may still come: both complete copies stay, whichever the setting names.
        logError ("The content of " + family + " was copied to " + Tavro::names::shown (folder)
                  + "; the old folder was kept since the move was stopped");
        return false;
    }

    return switched->load();
}

// An earlier move of this library that a crash interrupted and the start could not put right: finished
// or undone first, so that a retry finds only what it left. False when it still cannot be.
bool MoveContentFolderJob::recoverEarlierMove()
{
    juce::StringArray unreadable;
    const auto journal = product::MoveJournal::read (family, &unreadable);

    // Kept aside, so that this move records its own; the user learns where the earlier one left things.
    for (const auto& text : unreadable)
        context.services.sendError (text);

    if (! journal)
        return true;

    const auto recovery = product::recoverMove (*journal, [this] (const juce::File& folder) { return switchSetting (folder); });

    if (recovery.outcome == product::MoveRecovery::Outcome::failed)
    {
        logError (recovery.message);
        context.services.sendError (recovery.message);
        return false;
    }

    logWarning (recovery.message);
    return true;
}

juce::ThreadPoolJob::JobStatus MoveContentFolderJob::runJob()
{
    if (! recoverEarlierMove())
        return jobHasFinished;

    const auto source = FamilyFolders::getLibraryFolder (family);

    // The interrupted move went where this one goes, and is now finished.
    if (source == newFolder)
    {
        context.services.sendTaskState (Task::moveContentFolder, State::started, 0.0f);
        context.services.sendTaskState (Task::moveContentFolder, State::finished, 0.0f);
        return jobHasFinished;
    }

    if (const auto refusal = product::LibraryMove::refusalFor (source, newFolder); refusal.isNotEmpty())
    {
        logError (refusal);
        context.services.sendError (refusal);
        return jobHasFinished;
    }

    if (context.services.isPluginRunning (family))
    {
        context.services.sendError ("Please close " + family + " before moving its content folder.");
        return jobHasFinished;
    }

    // A library that cannot be read whole is refused before anything is made.
    if (source.isDirectory())
    {
        juce::String unreadable;
        const auto tree = product::LibraryMove::readSource (source, [this] { return shouldExit(); }, unreadable);

        if (! tree)
        {
            if (! shouldExit())
            {
                logError ("Failed to move content of " + family + ": " + unreadable);
                context.services.sendError ("Failed to move content folder: \n" + unreadable);
            }

            return jobHasFinished;
        }

        fileCount = countFilesIn (*tree);
    }

    // Recorded before the first change (making and checking the destination) and removed after the last,
    // so that a crash in between is finished or undone at the next start.
    product::MoveJournal journal;
    journal.family = family;
    journal.source = source;
    journal.destination = newFolder;
    journal.createdDestination = ! newFolder.exists();

    if (! journal.save())
    {
        const auto text = "Failed to move content folder: \nthe move could not be recorded in " + getDataFolder().getFullPathName();
        logError (text);
        context.services.sendError (text);
        return jobHasFinished;
    }

    product::crashPoint ("move.journalled");
    bool created = false;

    if (! prepareDestination (created))
    {
        journal.remove();
        return jobHasFinished;
    }

    logInfo ("Moving content of " + family + " (" + juce::String (fileCount) + " files) from " + Tavro::names::shown (source)
             + " to " + Tavro::names::shown (newFolder));
    context.services.sendTaskState (Task::moveContentFolder, State::started, 0.0f);

    product::LibraryMove move (source, newFolder, created);
    product::LibraryMove::Hooks hooks;
    hooks.shouldStop = [this] { return shouldExit(); };
    hooks.progress = [this] (double fraction) { context.services.sendTaskState (Task::moveContentFolder, State::progress, (float) fraction); };
    hooks.betweenEntries = context.services.getContentMoveStep();

    bool removeJournal = true;

    hooks.beforeFirstChange = [&] (const std::vector<std::string>& children)
    {
        journal.children = children;
        return journal.save();
    };

    auto outcome = source.isDirectory() ? move.transfer (hooks) : product::LibraryMove::Outcome::moved;

    if (outcome == product::LibraryMove::Outcome::moved)
    {
        journal.transferred = true;

        if (! journal.save())
            logError ("Could not record the move's progress: " + Tavro::names::shown (product::MoveJournal::fileFor (family)));

        product::crashPoint ("move.transferred");

        if (switchSetting (newFolder))
        {
            product::crashPoint ("move.switched");

            if (! move.removeSource())
                context.services.sendError ("The content folder was moved, but parts of the old folder could not be deleted: \n"
                                   + source.getFullPathName());
        }
        else if (! shouldExit())
        {
            move.rollBack();
            outcome = product::LibraryMove::Outcome::failed;
        }
        else
        {
            // Both complete copies stay; the next start finishes the move from the journal.
            outcome = product::LibraryMove::Outcome::stopped;
            removeJournal = false;
        }
    }

    if (removeJournal)
        journal.remove();

    if (outcome != product::LibraryMove::Outcome::moved)
    {
        const auto detail = move.getError();
        context.services.sendError ("Failed to move content folder" + (detail.isNotEmpty() ? ": \n" + detail : juce::String()));
    }

    context.services.sendTaskState (Task::moveContentFolder, State::finished, 0.0f);
    return jobHasFinished;
}
} // namespace product
