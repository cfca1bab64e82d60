// The user's cancels: a decision that stays made. Its mark is a small file of its own, written and
// synced on the click's path before the job hears of the cancel, so that a kill right after the click
// neither takes the download up again nor loses the deletion of what it wrote; the automatic updates and
// the repairs never bring the product back, only the user's own request does.

#include "CrashPoints.h"
#include "DownloadJob.h"
#include "ProductManagerSupport.h"

#include <core/DiskNames.h>

using namespace product::support;

namespace
{
juce::File cancelMarkFile() { return getDataFolder().getChildFile ("cancelledProducts.json"); }

// More names than a message can show go to the log only (each kept file is logged where it is found).
constexpr int maxNamedFiles = 10;
} // namespace

void ProductManager::markCancelled (const std::vector<int>& ids)
{
    product::CancelMarks marked;

    for (const auto id : ids)
    {
        if (const auto product = findProduct (id))
        {
            auto& mark = marked[id];
            mark.firstInstall = product->status == product::notInstalled;
            mark.deleting = mark.firstInstall && product->activity == product::downloading;
        }
    }

    // A running first install makes no more folders: those it made are in the mark, so that a start
    // after a crash removes them once empty.
    jobs.visit (downloadPool, [&marked] (juce::ThreadPoolJob* job)
    {
        if (auto* download = dynamic_cast<product::DownloadJob*> (job))
            if (const auto it = marked.find (download->getProductId()); it != marked.end() && it->second.deleting)
                it->second.madeFolders = download->stopMakingFolders();
    });

    {
        const std::lock_guard<std::mutex> guard (markLock);

        for (const auto& [id, mark] : marked)
            cancelMarks[id] = mark;
    }

    writeCancelMarksNow();
    product::crashPoint ("cancel.marked");
}

void ProductManager::unmarkCancelled (const std::vector<int>& ids)
{
    {
        const std::lock_guard<std::mutex> guard (markLock);
        size_t erased = 0;

        for (const auto id : ids)
            erased += cancelMarks.erase (id);

        if (erased == 0)
            return;
    }

    writeCancelMarksNow();
}

void ProductManager::settleCancelledDeletion (int id)
{
    {
        const std::lock_guard<std::mutex> guard (markLock);
        const auto it = cancelMarks.find (id);

        if (it == cancelMarks.end() || ! it->second.deleting)
            return;

        it->second.deleting = false;
        it->second.madeFolders.clear();
    }

    writeCancelMarksNow();
}

std::optional<product::CancelMark> ProductManager::findCancelMark (int id)
{
    const std::lock_guard<std::mutex> guard (markLock);

    if (const auto it = cancelMarks.find (id); it != cancelMarks.end())
        return it->second;

    return std::nullopt;
}

bool ProductManager::writeCancelMarksNow()
{
    // The marks are taken under the writer's lock: the last to write saw the latest.
    const std::lock_guard<std::mutex> writer (cancelMarkFileLock);
    product::CancelMarks marks;

    {
        const std::lock_guard<std::mutex> guard (markLock);
        marks = cancelMarks;
    }

    const auto file = cancelMarkFile();

    if (product::writeCancelMarks (file, marks))
        return true;

    logError ("Could not write " + Tavro::names::shown (file));
    return false;
}

void ProductManager::readCancelMarks()
{
    auto found = product::CancelMarksFile::read;
    cancelMarks = product::readCancelMarks (cancelMarkFile(), &found);

    // A deletion that a run recorded in the state file alone (an older one, or its mark could not be
    // written) was a cancelled first install too. Where a mark is there, it tells: it is written first.
    for (const auto& [id, state] : lastKnownStates)
    {
        if (state.deleting && cancelMarks.count (id) == 0)
        {
            auto& mark = cancelMarks[id];
            mark.firstInstall = true;
            mark.deleting = true;
            mark.madeFolders = state.madeFolders;
        }
    }

    if (found != product::CancelMarksFile::read)
        recoverCancelMarks (found == product::CancelMarksFile::unreadable);

    for (const auto& [id, mark] : cancelMarks)
    {
        // A cancelled download is never taken up again, whatever the state file says of it.
        interruptedDownloads.erase (id);
        interruptedDeletions.erase (id);
        cancelledDeletions.erase (id);

        // Saved on until the deletion is finished, so that another crash does not lose it.
        if (mark.deleting)
        {
            interruptedDeletions[id] = mark.madeFolders;
            cancelledDeletions[id] = mark.madeFolders;
        }
    }
}

void ProductManager::recoverCancelMarks (bool unreadable)
{
    bool recovered = false;

    // The state file's record of each cancel.
    for (const auto& [id, state] : lastKnownStates)
    {
        if (state.cancelled && cancelMarks.count (id) == 0)
        {
            cancelMarks[id].firstInstall = state.cancelledFirstInstall;
            recovered = true;
        }
    }

    if (unreadable)
    {
        // Which cancels were lost is not known: nothing that is not installed comes on its own until the
        // user asks for it.
        for (const auto& [id, state] : lastKnownStates)
        {
            if (state.status == product::notInstalled && cancelMarks.count (id) == 0)
            {
                cancelMarks[id].firstInstall = true;
                recovered = true;
            }
        }

        tellAtStart ("The record of the downloads you cancelled could not be read. Products that are not installed are not "
                     "downloaded or repaired automatically until you ask for them.", true);
    }

    if (recovered)
    {
        logWarning ("The user's cancels were taken from the state file");
        writeCancelMarksNow();
    }
}

void ProductManager::tellKeptFiles (const juce::String& displayName, const juce::StringArray& shownPaths)
{
    if (shownPaths.isEmpty())
        return;

    const int count = shownPaths.size();
    juce::StringArray named;

    for (int i = 0; i < juce::jmin (count, maxNamedFiles); ++i)
        named.add (shownPaths[i]);

    if (count > maxNamedFiles)
        named.add ("and " + juce::String (count - maxNamedFiles) + " more (see the log)");

    sendError ("The download of " + displayName.quoted() + " was cancelled. " + juce::String (count)
               + (count == 1 ? " file at its paths was" : " files at its paths were") + " not written by it and "
               + (count == 1 ? "was" : "were") + " kept: " + named.joinIntoString (", "));
}
