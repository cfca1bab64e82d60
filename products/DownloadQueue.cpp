#include "DownloadQueue.h"
#include "DownloadJob.h"
#include "InstallerJobs.h"
#include "ProductManagerSupport.h"
#include "VerifyJob.h"

#include <core/Utilities.h>

namespace product
{
namespace
{
bool namesInstaller (const std::string& path)
{
    return juce::String::fromUTF8 (path.c_str()).endsWithIgnoreCase (".exe");
}

bool entryIsOf (const DownloadQueue::Item& item, int id)
{
    return item.product != nullptr && item.product->info.id == id;
}

void addToFigures (DownloadProgress& figures, const Filesystem::File& file)
{
    const auto received = file.bytesDownloaded.load();
    figures.bytesTotal += file.size;
    figures.bytesDone += received;
    ++figures.fileCount;
    figures.filesDone += received == file.size ? 1 : 0;
}
} // namespace

juce::int64 remainingBytes (const Instance& product)
{
    juce::int64 verified = 0;

    for (const auto& file : *product.getFiles())
        verified += file.bytesVerified.load();

    return product.totalLength.load() - verified;
}

juce::String freeSpaceMessage (juce::int64 freeBytes, juce::int64 neededBytes)
{
    return "Insufficent free space on content drive. " + formatSize (freeBytes, 1000, 1, true) + " avaliable. "
         + formatSize (neededBytes, 1000, 1, true) + " required.";
}

//==============================================================================
DownloadQueue::DownloadQueue (const Catalogue& owner, int connections)
    : maxConnections (connections),
      catalogue (owner),
      batchClient (connections)
{
}

//==============================================================================
int DownloadQueue::size() const
{
    const juce::ScopedLock guard (lock);
    return items.size();
}

int DownloadQueue::positionOf (int id) const
{
    const juce::ScopedLock guard (lock);

    for (int i = 0; i < items.size(); ++i)
        if (entryIsOf (items.getReference (i), id))
            return i;

    return -1;
}

bool DownloadQueue::contains (int id) const
{
    return positionOf (id) >= 0;
}

bool DownloadQueue::isQueuedForVerify (int id) const
{
    const juce::ScopedLock guard (lock);

    for (const auto& item : items)
        if (entryIsOf (item, id))
            return item.verifyOnly;

    return false;
}

bool DownloadQueue::hasDownloads() const
{
    const juce::ScopedLock guard (lock);

    for (const auto& item : items)
        if (! item.verifyOnly)
            return true;

    return false;
}

bool DownloadQueue::hasInstaller() const
{
    const juce::ScopedLock guard (lock);

    for (const auto& item : items)
        if (! item.verifyOnly && item.product != nullptr)
            for (const auto& file : *item.product->getFiles())
                if (namesInstaller (file.path))
                    return true;

    return false;
}

bool DownloadQueue::hasDownloadOfFamily (const juce::String& family) const
{
    const juce::ScopedLock guard (lock);

    for (const auto& item : items)
        if (! item.verifyOnly && item.product != nullptr
            && juce::String::fromUTF8 (item.product->info.family.c_str()).equalsIgnoreCase (family))
            return true;

    return false;
}

std::vector<int> DownloadQueue::idsInOrder() const
{
    const juce::ScopedLock guard (lock);
    std::vector<int> ids;

    for (const auto& item : items)
        if (item.product != nullptr)
            ids.push_back (item.product->info.id);

    return ids;
}

//==============================================================================
int DownloadQueue::add (Item item)
{
    const juce::ScopedLock guard (lock);
    items.add (std::move (item));
    return items.size();
}

int DownloadQueue::addDownload (std::shared_ptr<Instance> product, const std::function<bool (const Filesystem::File&)>& needsFetch)
{
    const juce::ScopedLock guard (lock);
    items.add ({ product, false });
    product->activity = queued;

    // An earlier download of the product in this batch keeps counting what it received.
    retireBatchFilesLocked (*product);
    const int batch = currentBatch;

    for (const auto& file : *product->getFiles())
    {
        if (needsFetch (file))
        {
            file.batch = batch;
            file.bytesDownloaded = 0;
        }
    }

    return items.size();
}

bool DownloadQueue::addVerification (std::shared_ptr<Instance> product, std::uint64_t& ticket, int& size)
{
    const juce::ScopedLock guard (lock);
    int expected = idle;

    // Two callers on different threads: only one queues the check.
    if (! product->activity.compare_exchange_strong (expected, queued))
        return false;

    ticket = ++lastVerifyTicket;
    items.add ({ std::move (product), true, ticket });
    size = items.size();
    return true;
}

int DownloadQueue::removeDownload (Instance& product, bool completed)
{
    const juce::ScopedLock guard (lock);

    for (int i = 0; i < items.size(); ++i)
    {
        if (items.getReference (i).product.get() == &product && ! items.getReference (i).verifyOnly)
        {
            items.remove (i);
            break;
        }
    }

    product.activity = idle;

    if (completed)
        finishedNames.add (product.info.displayName);

    return items.size();
}

bool DownloadQueue::removeVerificationOf (Instance& product, int& size)
{
    const juce::ScopedLock guard (lock);
    bool removed = false;

    for (int i = 0; i < items.size(); ++i)
    {
        if (items.getReference (i).product.get() == &product && items.getReference (i).verifyOnly)
        {
            items.remove (i);
            removed = true;
            break;
        }
    }

    if (removed)
        product.activity = idle;

    size = items.size();
    return removed;
}

bool DownloadQueue::removeVerification (std::uint64_t ticket, int& size)
{
    const juce::ScopedLock guard (lock);
    bool removed = false;

    for (int i = 0; i < items.size(); ++i)
    {
        const auto& item = items.getReference (i);

        if (item.verifyOnly && item.ticket == ticket)
        {
            // The activity is the entry's: only while the entry is there is it the verification's.
            if (item.product != nullptr)
                item.product->activity = idle;

            items.remove (i);
            removed = true;
            break;
        }
    }

    size = items.size();
    return removed;
}

std::vector<DownloadQueue::Item> DownloadQueue::takeAll()
{
    juce::Array<Item> taken;

    {
        const juce::ScopedLock guard (lock);
        taken.swapWith (items);
    }

    return { taken.begin(), taken.end() };
}

std::vector<std::shared_ptr<Instance>> DownloadQueue::clear()
{
    std::vector<std::shared_ptr<Instance>> idleAgain;
    const juce::ScopedLock guard (lock);
    finishedNames.clear();

    for (const auto& item : items)
    {
        if (item.verifyOnly && item.product != nullptr)
        {
            item.product->activity = idle;
            idleAgain.push_back (item.product);
        }
    }

    items.clear();
    return idleAgain;
}

//==============================================================================
void DownloadQueue::beginBatch()
{
    batchClient.beginBatch();

    const juce::ScopedLock guard (lock);
    batchStart = juce::Time::getCurrentTime();
    const int batch = currentBatch;
    retiredFigures = {};

    catalogue.forEachProduct ([batch] (const Instance& record)
    {
        for (const auto& file : *record.getFiles())
            if (file.batch.load() == batch)
                file.batch = 0;
    });
}

juce::Time DownloadQueue::getBatchStart() const
{
    const juce::ScopedLock guard (lock);
    return batchStart;
}

juce::StringArray DownloadQueue::takeFinishedNames()
{
    juce::StringArray names;
    const juce::ScopedLock guard (lock);

    if (! items.isEmpty())
        return names;

    names.swapWith (finishedNames);

    if (! names.isEmpty())
        ++currentBatch;

    return names;
}

void DownloadQueue::forgetFinishedNames()
{
    const juce::ScopedLock guard (lock);
    finishedNames.clear();
}

juce::StringArray DownloadQueue::getFinishedNames() const
{
    const juce::ScopedLock guard (lock);
    return finishedNames;
}

void DownloadQueue::addFinishedName (const juce::String& name)
{
    const juce::ScopedLock guard (lock);
    finishedNames.add (name);
}

void DownloadQueue::retireBatchFiles (const Instance& product)
{
    const juce::ScopedLock guard (lock);
    retireBatchFilesLocked (product);
}

void DownloadQueue::retireBatchFilesLocked (const Instance& product)
{
    const int batch = currentBatch;

    for (const auto& file : *product.getFiles())
    {
        if (file.batch.load() != batch)
            continue;

        addToFigures (retiredFigures, file);
        file.batch = 0;
    }
}

DownloadProgress DownloadQueue::batchFigures() const
{
    const juce::ScopedLock guard (lock);
    const int batch = currentBatch;
    auto figures = retiredFigures;

    catalogue.forEachProduct ([batch, &figures] (const Instance& record)
    {
        for (const auto& file : *record.getFiles())
            if (file.batch.load() == batch)
                addToFigures (figures, file);
    });

    return figures;
}
} // namespace product

//==============================================================================
// Product management's queue calls

using namespace product::support;


//==============================================================================
bool ProductManager::isDownloadPoolIdle()
{
    if (downloadPool.getNumJobs() > 0)
        return false;

    return ! jobs.holdsFor (downloadPool);
}

bool ProductManager::queueDownload (int id, bool withExpansions)
{
    const auto product = findProduct (id);

    if (product == nullptr)
        return false;

    if (const int status = product->status; status != product::notInstalled && status != product::outdated)
        return false;

    if (downloads.contains (id))
        return false;

    if (! checkFreeSpace (id))
        return false;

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
                    queueDownload (otherId, false);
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
                queueDownload (requirement, false);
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

bool ProductManager::checkFreeSpace (int id)
{
    const auto product = findProduct (id);

    if (product == nullptr)
        return false;

    const auto folder = getContentFolder (fromUtf8 (product->info.family));

    if (folder.isEmpty())
    {
        sendError ("Library folder can not be found.");
        return false;
    }

    auto needed = product::remainingBytes (*product);

    for (const auto otherId : getProductIdsCopy())
    {
        if (otherId == id)
            continue;

        if (const auto other = findProduct (otherId))
            if (const int activity = other->activity; activity == product::queued || activity == product::downloading)
                needed += product::remainingBytes (*other);
    }

    // Through the drive layer, which tests can fake.
    const auto freeBytes = Tavro::platform::getVolumeSpace (juce::File (folder)).freeBytes;

    if (freeBytes >= needed || needed <= 0)
        return true;

    sendError (product::freeSpaceMessage (freeBytes, needed));
    return false;
}

//==============================================================================
void ProductManager::cancelDownload (int id, bool deleteFiles)
{
    const auto product = findProduct (id);

    if (product == nullptr)
    {
        logError ("Invalid product id: " + juce::String (id));
        return;
    }

    bool foundDownload = false;

    const auto cancelJob = [&] (juce::ThreadPoolJob* job)
    {
        auto* download = dynamic_cast<product::DownloadJob*> (job);

        if (download == nullptr || download->getProductId() != id)
            return false;

        // Its files leave the batch figures.
        for (const auto& file : *product->getFiles())
            file.batch = 0;

        download->requestCancel (deleteFiles);
        foundDownload = true;
        return true;
    };

    // A job held back during a catalogue answer never ran; it goes at once and reports its end. A waiting
    // job is deleted now, a running one is asked to stop and wakes at once; either way its end is posted
    // to finishDownload.
    jobs.drop (downloadPool, cancelJob);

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
    sendQueueSizeChange (0);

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
            cancelDownload (entry.product->info.id, deleteFiles);
        }
    }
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

void ProductManager::finishDownload (int id, bool cancelled, bool deleteFiles)
{
    // The files of a cancelled download were already removed by its job (only what it wrote).
    juce::ignoreUnused (deleteFiles);

    const auto product = findProduct (id);

    if (product == nullptr)
        return;

    const int queueSize = downloads.removeDownload (*product, ! cancelled);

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

        if (testHooks.presentToast)
            testHooks.presentToast ("Tavro Pellar", "Download Complete", text);
        else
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
    if (testHooks.installerHandedOn)
    {
        testHooks.installerHandedOn (path, id);
        return;
    }

    addJob (installerPool, new StartInstallerJob (*this, id, path));
}

void ProductManager::queueSelfUpdateCheck()
{
    addJob (downloadPool, new UpdatePellarJob (*this));
}

bool ProductManager::queueDeleteProductJob (int id)
{
    addJob (generalPool, new DeleteProductJob (*this, id));
    return true;
}

//==============================================================================
product::DownloadContext ProductManager::makeDownloadContext()
{
    return { catalogue, folders, downloads, serverLogin, *this, makeWeakPost<product::DownloadServices>() };
}

void ProductManager::checkFilesQuietly (product::Instance& product, std::function<bool()> shouldStop)
{
    verifyFiles (product, false, true, std::move (shouldStop));
}
