// Product management's download queue calls: queueing, cancelling and ending downloads, the end of a
// batch, and what a download job is given to reach the manager.

#include "DownloadJob.h"
#include "FileListParser.h"
#include "InstallerJobs.h"
#include "ProductManagerSupport.h"
#include "VerifyJob.h"

#include <core/Utilities.h>

using namespace product::support;

//==============================================================================
bool ProductManager::isDownloadPoolIdle()
{
    if (downloadPool.getNumJobs() > 0)
        return false;

    return ! jobs.holdsFor (downloadPool);
}

bool ProductManager::queueDownloadOf (int id, bool withExpansions, bool byUser)
{
    const auto product = findProduct (id);

    if (product == nullptr)
        return false;

    // A user's cancel stays made: nothing but the user brings the product back.
    if (! byUser && findCancelMark (id).has_value())
        return false;

    if (const int status = product->status; status != product::notInstalled && status != product::outdated)
        return false;

    if (downloads.contains (id))
        return false;

    // A cancelled download's files are still being deleted: a new one would race that deletion.
    if (isDeletionPending (id))
        return false;

    // The free space is asked of the drives by the download itself, off the message thread.
    if (! checkLibraryKnown (id))
        return false;

    if (byUser)
        unmarkCancelled ({ id });

    if (isDownloadPoolIdle())
    {
        downloads.beginBatch();
        queueSelfUpdateCheck();
    }

    addJob (downloadPool, new product::DownloadJob (makeDownloadContext(), id));

    if (withExpansions)
    {
        for (const auto otherId : getProductIdsCopy())
        {
            const auto other = findProduct (otherId);

            if (other != nullptr && otherId != id && other->info.category == "exp" && ! other->info.inDevelopment
                && other->status == product::notInstalled && other->info.family == product->info.family)
            {
                if (! downloads.contains (otherId))
                    queueDownloadOf (otherId, false, byUser);
            }
        }
    }
    else
    {
        // Each requirement follows the product that needs it, with its own requirements after it.
        for (const auto requirement : product->info.requirements)
        {
            if (! hasProduct (requirement))
                continue;

            if (! downloads.contains (requirement))
                queueDownloadOf (requirement, false, byUser);
        }
    }

    return true;
}

std::pair<int, juce::int64> ProductManager::countMissingExpansions (int id) const
{
    const auto product = findProduct (id);

    if (product == nullptr)
        return { 0, 0 };

    int count = 0;
    juce::int64 bytes = 0;

    for (const auto otherId : getProductIdsCopy())
    {
        const auto other = findProduct (otherId);

        if (other == nullptr || otherId == id || other->info.category != "exp" || other->info.inDevelopment
            || other->status != product::notInstalled || other->info.family != product->info.family)
            continue;

        if (downloads.contains (otherId))
            continue;

        ++count;
        bytes += other->totalLength.load();
    }

    return { count, bytes };
}

namespace
{
// The drive a folder that may not exist yet would be on: that of its nearest existing folder; 0 when
// none is known. Touches the disk: only ever inside a bounded question.
juce::uint64 driveOf (juce::File folder)
{
    while (! folder.isDirectory() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();

    return Tavro::platform::getVolumeId (folder);
}

// What one product still needs: its content files' bytes by the folder each lands in, and the bytes
// the files do not name (installers, what no list loaded yet names), which go to its own library.
struct NeededBytes
{
    juce::File library;
    juce::int64 total = 0;
    std::map<juce::String, juce::int64> byFolder;
};

// The first drive that lacks room: its free bytes and the bytes it needs.
using Shortage = std::optional<std::pair<juce::int64, juce::int64>>;

// The disk side: each folder's drive (a folder inside a library may be a mount of its own), the bytes
// the product (the first) writes to each drive, and on each such drive its bytes with those the other
// queued products will write there. A drive the product writes nothing to is not its concern.
Shortage findShortage (const std::vector<NeededBytes>& products)
{
    std::map<juce::String, juce::uint64> drives;
    const auto driveOfFolder = [&drives] (const juce::File& folder)
    {
        auto known = drives.find (folder.getFullPathName());

        if (known == drives.end())
            known = drives.emplace (folder.getFullPathName(), driveOf (folder)).first;

        return known->second;
    };

    // Per drive: a folder on it, the product's bytes there, and everyone's.
    struct OnDrive
    {
        juce::File place;
        juce::int64 own = 0, all = 0;
    };

    std::map<juce::uint64, OnDrive> perDrive;

    for (size_t i = 0; i < products.size(); ++i)
    {
        const auto& needed = products[i];
        const auto libraryDrive = driveOfFolder (needed.library);
        auto rest = needed.total;

        const auto add = [&] (juce::uint64 drive, const juce::File& place, juce::int64 bytes)
        {
            auto& entry = perDrive.try_emplace (drive, OnDrive { place }).first->second;
            entry.all += bytes;
            entry.own += i == 0 ? bytes : 0;
        };

        for (const auto& [folder, bytes] : needed.byFolder)
        {
            const auto drive = driveOfFolder (juce::File (folder));

            if (drive == 0 || drive == libraryDrive)
                continue;

            add (drive, juce::File (folder), bytes);
            rest -= bytes;
        }

        add (libraryDrive, needed.library, juce::jmax ((juce::int64) 0, rest));
    }

    for (const auto& [drive, onDrive] : perDrive)
    {
        if (onDrive.own <= 0)
            continue;

        // Through the drive layer, which tests can fake.
        const auto freeBytes = Tavro::platform::getVolumeSpace (onDrive.place).freeBytes;

        if (freeBytes < onDrive.all)
            return std::make_pair (freeBytes, onDrive.all);
    }

    return std::nullopt;
}
} // namespace

bool ProductManager::checkLibraryKnown (int id)
{
    const auto product = findProduct (id);

    if (product == nullptr)
        return false;

    const auto family = fromUtf8 (product->info.family);
    const auto folder = getContentFolder (family);

    if (folder.isEmpty())
    {
        sendError ("Library folder can not be found.");
        return false;
    }

    // A library whose drive has not answered is not asked again.
    if (isLibraryUnanswered (family, product::folderFromText (folder)))
    {
        sendError (product::driveNotAvailableMessage);
        return false;
    }

    return true;
}

bool ProductManager::checkFreeSpace (int id)
{
    if (! checkLibraryKnown (id))
        return false;

    const auto product = findProduct (id);

    if (product == nullptr)
        return false;

    const juce::File library (getContentFolder (fromUtf8 (product->info.family)));
    const auto table = folders.snapshot();
    std::vector<NeededBytes> needed;

    // The bytes still to come, from the records alone.
    const auto count = [&] (const product::Instance& record)
    {
        NeededBytes bytes;
        bytes.library = juce::File (getContentFolder (fromUtf8 (record.info.family)));
        bytes.total = product::remainingBytes (record);
        const auto files = record.getFiles();

        for (const auto& file : *files)
        {
            const auto remaining = file.size - file.bytesVerified.load();
            const auto stored = fromUtf8 (file.path);

            if (remaining <= 0 || product::isInstallerPath (stored))
                continue;

            const auto confined = product::confineStoredPath (stored, *table);

            if (confined.refused || ! juce::File::isAbsolutePath (confined.path))
                continue;

            bytes.byFolder[juce::File (confined.path).getParentDirectory().getFullPathName()] += remaining;
        }

        needed.push_back (std::move (bytes));
    };

    count (*product);

    for (const auto otherId : getProductIdsCopy())
    {
        if (otherId == id)
            continue;

        if (const auto other = findProduct (otherId))
            if (const int activity = other->activity; activity == product::queued || activity == product::downloading)
                count (*other);
    }

    // The drives are asked within the bound: one that does not answer is not available.
    const auto shortage = pathChecks.askAndWait<Shortage> (library.getFullPathName(), [needed = std::move (needed)]
    {
        return findShortage (needed);
    });

    if (! shortage.has_value())
    {
        sendError (product::driveNotAvailableMessage);
        return false;
    }

    if (shortage->has_value())
    {
        sendError (product::freeSpaceMessage (product->info.displayName, (*shortage)->first, (*shortage)->second));
        return false;
    }

    return true;
}

//==============================================================================
void ProductManager::cancelDownload (int id, bool deleteFiles)
{
    // The user's cancel deletes; the program's own (Exit, a failure) keep the files and decide nothing.
    // The decision is on the disk before the job hears of it.
    const bool decided = deleteFiles && downloads.contains (id) && ! downloads.isQueuedForVerify (id);

    if (decided)
        markCancelled ({ id });

    // The state file marks a running download so that a crash takes it up again: a cancel takes the
    // mark away at once, as the start of a download set it, not with the next coalesced save.
    bool found = false;

    if (cancelWithoutSaving (id, deleteFiles, &found))
        saveCancelSoon();

    // Its download had ended already: nothing was cancelled.
    if (decided && ! found)
        unmarkCancelled ({ id });
}

void ProductManager::saveCancelSoon()
{
    // The job saves again before it deletes anything or reports its end, so that nothing the cancel
    // lets happen comes before the cancel is on the disk; this save is for a crash before that.
    if (markSaver != nullptr)
        cancelSaveTicket = markSaver->requestNow();
}

bool ProductManager::isDeletionPending (int id)
{
    const std::lock_guard<std::mutex> guard (markLock);
    return cancelledDeletions.count (id) > 0;
}

bool ProductManager::cancelWithoutSaving (int id, bool deleteFiles, bool* found)
{
    const auto product = findProduct (id);

    if (product == nullptr)
    {
        logError ("Invalid product id: " + juce::String (id));
        return false;
    }

    bool foundDownload = false;

    const auto cancelJob = [&] (juce::ThreadPoolJob* job)
    {
        auto* download = dynamic_cast<product::DownloadJob*> (job);

        if (download == nullptr || download->getProductId() != id)
            return false;

        // Its files leave the batch figures.
        const auto files = product->getFiles();

        for (const auto& file : *files)
            file.batch = 0;

        {
            // Until its end is reported the job may still run, and the record reads downloading. A
            // running first install that deletes its files is marked from here, with every folder its
            // job made (it makes no more), so that a crash before the job has recorded its deletion
            // still finishes it at the next start, folders included.
            const bool marks = deleteFiles && product->activity == product::downloading && product->status == product::notInstalled;
            const auto made = marks ? download->stopMakingFolders() : juce::StringArray();
            const std::lock_guard<std::mutex> guard (markLock);
            cancelledDownloads.insert (id);

            if (marks)
                cancelledDeletions.emplace (id, made);
        }

        download->requestCancel (deleteFiles);
        foundDownload = true;
        return true;
    };

    // A job held back during a catalogue answer never ran; it goes at once and reports its end. A waiting
    // job is deleted now, a running one is asked to stop and wakes at once; either way its end is posted
    // to finishDownload.
    jobs.drop (downloadPool, cancelJob);

    if (found != nullptr)
        *found = foundDownload;

    if (! foundDownload)
    {
        // A deep verification, waiting or running, stops too: left in the pool it would still set a
        // status and ask for repairs. Its entry leaves the queue here.
        removeVerifyJobs (id, 0);
        int queueSize = 0;

        if (downloads.removeVerificationOf (*product, queueSize))
        {
            sendQueueSizeChange (queueSize);
            sendStateUpdate (id);
        }
    }

    return foundDownload && product->activity == product::downloading;
}

void ProductManager::removeVerifyJobs (int id, std::uint64_t ticket)
{
    const auto matches = [id, ticket] (juce::ThreadPoolJob* job)
    {
        auto* verify = dynamic_cast<product::VerifyJob*> (job);

        // Only deep verifications have entries to cancel; a shallow check just reads the disk.
        return verify != nullptr && verify->getProductId() == id && verify->getTicket() != 0
               && (ticket == 0 || verify->getTicket() == ticket);
    };

    jobs.drop (generalPool, matches);
}

void ProductManager::cancelAll (bool deleteFiles)
{
    const auto entries = downloads.takeAll();

    if (deleteFiles)
    {
        std::vector<int> decided;

        for (const auto& entry : entries)
            if (entry.product != nullptr && ! entry.verifyOnly)
                decided.push_back (entry.product->info.id);

        if (! decided.empty())
            markCancelled (decided);
    }

    sendQueueSizeChange (0);
    bool runningCancelled = false;
    std::vector<int> notRunning;

    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    {
        const auto& entry = *it;

        if (entry.product == nullptr)
            continue;

        if (entry.verifyOnly)
        {
            // Its entry is already gone, its job goes too; the product is idle again.
            removeVerifyJobs (entry.product->info.id, entry.ticket);
            entry.product->activity = product::idle;
            sendStateUpdate (entry.product->info.id);
        }
        else
        {
            bool found = false;
            runningCancelled = cancelWithoutSaving (entry.product->info.id, deleteFiles, &found) || runningCancelled;

            if (deleteFiles && ! found)
                notRunning.push_back (entry.product->info.id);
        }
    }

    if (! notRunning.empty())
        unmarkCancelled (notRunning);

    if (runningCancelled)
        saveCancelSoon();
}

bool ProductManager::uninstallProduct (int id)
{
    const auto product = findProduct (id);

    if (product == nullptr)
        return false;

    Tavro::Logging::logMessage ("Deleting product: " + product->info.displayName, Tavro::LogLevel::warning);

    if (const int status = product->status; status == product::unknown || status == product::notAvailable || ! product->isIdle())
        return false;

    return queueDeleteProductJob (id);
}

void ProductManager::finishDownload (int id, bool cancelled, bool filesLeft)
{
    // The files of a cancelled download were already removed by its job (only what it wrote).
    // With its job ended nothing of its deletion is left to do (a job that ended before it heard the
    // cancel deleted nothing).
    const auto forgetCancel = [this, id]
    {
        const std::lock_guard<std::mutex> guard (markLock);
        cancelledDownloads.erase (id);
        cancelledDeletions.erase (id);
    };

    const auto product = findProduct (id);

    if (product == nullptr)
    {
        forgetCancel();
        return;
    }

    // Idle first: a save in between must not find the record downloading and no longer cancelled.
    const int queueSize = downloads.removeDownload (*product, ! cancelled);
    forgetCancel();
    settleCancelledDeletion (id);

    // Listeners hear with the lock released.
    if (cancelled)
    {
        sendActionMessage ("flash:cancel:" + juce::String (id));
    }
    else
    {
        sendActionMessage ("flash:finished:" + juce::String (id));
        globalNotifications.post ("com.tavro." + fromUtf8 (product->info.family).toLowerCase() + ".new_content");
    }

    sendStateUpdate (id);
    sendQueueSizeChange (queueSize);
    triggerAsyncUpdate();
    downloads.setSpeed (0.0);

    // Files its deletion could not remove: the product is shown as the disk holds it, once idle.
    if (filesLeft)
        verifyProduct (id, false, false);
}

void ProductManager::finishBatch()
{
    const auto names = downloads.takeFinishedNames();

    // The toast is shown with the lock released: its presenter may wait for anything.
    const int n = names.size();

    if (notifications && n > 0)
    {
        const auto& a = names[0];
        juce::String text;

        if (n == 1)
            text = a + " has completed downloading.";
        else if (n == 2)
            text = a + " and " + names[1] + " have completed downloading.";
        else if (n == 3)
            text = a + ", " + names[1] + " and 1 other have completed downloading.";
        else
            text = a + ", " + names[1] + " and " + juce::String (n - 2) + " others have completed downloading.";

#if TAVRO_TEST_HOOKS
        if (testHooks.presentToast)
        {
            testHooks.presentToast ("Tavro Pellar", "Download Complete", text);
            return;
        }
#endif
        showToast ("Tavro Pellar", "Download Complete", text);
    }
}

//==============================================================================
void ProductManager::updateProductProgress (product::Instance& product, const product::DownloadProgress& progress)
{
    const auto fraction = progress.bytesTotal > 0 ? juce::jmin (1.0, (double) progress.bytesDone / (double) progress.bytesTotal) : 1.0;

    if (progressReportDue (product.completion, product.lastProgressTime, fraction))
    {
        product.fileProgress = progress.fileCount > 0 ? (double) progress.filesDone / (double) progress.fileCount : 1.0;
        product.completion = fraction;
        sendProgressUpdate (product.info.id);
    }
}

void ProductManager::queueInstaller (juce::String path, int id)
{
#if TAVRO_TEST_HOOKS
    if (testHooks.installerHandedOn)
    {
        testHooks.installerHandedOn (path, id);
        return;
    }
#endif

    addJob (installerPool, new product::StartInstallerJob (makeInstallerContext(), id, path, installsDue.hold()));
}

void ProductManager::queueSelfUpdateCheck()
{
    addJob (downloadPool, new product::UpdatePellarJob (*this));
}

bool ProductManager::queueDeleteProductJob (int id)
{
    addJob (generalPool, new product::DeleteProductJob (makeInstallerContext(), id));
    return true;
}

//==============================================================================
product::DownloadContext ProductManager::makeDownloadContext()
{
    return { catalogue, folders, downloads, serverLogin, *this, makeWeakPost<product::DownloadServices>() };
}

VerifyResult ProductManager::checkFilesQuietly (product::Instance& product, std::function<bool()> shouldStop)
{
    return verifyFiles (product, false, true, std::move (shouldStop));
}
