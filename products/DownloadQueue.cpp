/*
 * Keeps the queue of download and verification entries and the batch bookkeeping that the progress
 * figures rest on. Every public call takes the one critical section, and each product's activity
 * is set here as its entries come and go. A queued download stamps its files with the current
 * batch number; batchFigures sums every stamped file across the catalogue plus the retired
 * figures, so a product queued twice in one batch keeps its earlier bytes counted. The batch
 * number advances only when takeFinishedNames hands over names with the queue empty, and
 * beginBatch clears stamps left with the current number.
 */
#include "DownloadQueue.h"

#include <core/Utilities.h>

#include <cmath>

namespace product
{
namespace
{
// Compared ignoring case after decoding the path as UTF-8, so "Setup.EXE" counts as an installer.
bool namesInstaller (const std::string& path)
{
    return juce::String::fromUTF8 (path.c_str()).endsWithIgnoreCase (".exe");
}

// An entry without a record never matches, so id lookups pass over it.
bool entryIsOf (const DownloadQueue::Item& item, int id)
{
    return item.product != nullptr && item.product->info.id == id;
}

// The received count is read once so both sums use the same value; a file counts as done only when
// it received exactly its size, e.g. size 100 and received 99 adds 99 bytes but no finished file.
void addToFigures (DownloadProgress& figures, const Filesystem::File& file)
{
    const auto received = file.bytesDownloaded.load();
    figures.bytesTotal += file.size;
    figures.bytesDone += received;
    ++figures.fileCount;
    figures.filesDone += received == file.size ? 1 : 0;
}
} // namespace

// The product's total length minus the verified bytes summed over its files, e.g. a total of 500
// with 200 and 100 verified gives 200.
juce::int64 remainingBytes (const Instance& product)
{
    juce::int64 verified = 0;
    const auto files = product.getFiles();   // held: the record's list may be replaced meanwhile

    for (const auto& file : *files)
        verified += file.bytesVerified.load();

    return product.totalLength.load() - verified;
}

// Both sizes are formatted in base-1000 units with one decimal.
juce::String freeSpaceMessage (const juce::String& productName, juce::int64 freeBytes, juce::int64 neededBytes)
{
    return "Failed to download \"" + productName + "\".\n\nInsufficent free space on content drive. " + formatSize (freeBytes, 1000, 1, true) + " avaliable. "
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

// A linear scan under the lock; a product with both a download and a verification entry reports
// whichever was queued first.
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

// Only the product's first entry decides: a download entry ahead of its verification entry makes
// this false.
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

// Verification entries and entries without a record are skipped; each product's file list is held
// while it is scanned.
bool DownloadQueue::hasInstaller() const
{
    const juce::ScopedLock guard (lock);

    for (const auto& item : items)
    {
        if (item.verifyOnly || item.product == nullptr)
            continue;

        const auto files = item.product->getFiles();

        for (const auto& file : *files)
            if (namesInstaller (file.path))
                return true;
    }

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

// Entries without a record are left out, so the result can be shorter than size(), and a product
// with two entries appears twice.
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
    // Appended as given: unlike addDownload, the product's activity and file stamps are not
    // touched.
    const juce::ScopedLock guard (lock);
    items.add (std::move (item));
    return items.size();
}

// The order matters: files still stamped with this batch are retired first, moving their received
// bytes into the retired figures before the stamping below resets bytesDownloaded to 0, so the
// batch figures lose nothing. The product pointer is copied into the entry, not moved, since it is
// used afterwards.
int DownloadQueue::addDownload (std::shared_ptr<Instance> product, const std::function<bool (const Filesystem::File&)>& needsFetch)
{
    const juce::ScopedLock guard (lock);
    items.add ({ product, false });
    product->activity = queued;

    // An earlier download of the product in this batch keeps counting what it received.
    retireBatchFilesLocked (*product);
    const int batch = currentBatch;
    const auto files = product->getFiles();

    for (const auto& file : *files)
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

    // Tickets start at 1 and only grow, so the Item default of 0 never names a verification.
    ticket = ++lastVerifyTicket;
    items.add ({ std::move (product), true, ticket });
    size = items.size();
    return true;
}

// Matches by record address and removes only the first download entry; the product is made idle
// even when no entry was found.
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

    // Unlike removeDownload, the activity is reset only when an entry went, since it belongs to
    // the verification's entry.
    if (removed)
        product.activity = idle;

    size = items.size();
    return removed;
}

// Matching by ticket rather than product keeps a job whose entry was already removed from taking a
// newer verification entry of the same product.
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

// The entries are swapped out under the lock and copied into the vector after it is released; no
// product's activity changes.
std::vector<DownloadQueue::Item> DownloadQueue::takeAll()
{
    juce::Array<Item> taken;

    {
        const juce::ScopedLock guard (lock);
        taken.swapWith (items);
    }

    return { taken.begin(), taken.end() };
}

// Download entries' products keep their activity; only verification entries' products are reset
// and returned, so the caller can tell listeners after the lock is released.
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
    // The client's batch begins before the queue lock is taken, so the lock is not held across it.
    batchClient.beginBatch();

    const juce::ScopedLock guard (lock);
    batchStart = juce::Time::getCurrentTime();
    const int batch = currentBatch;
    // Files still stamped with the current number belong to an earlier batch that never advanced
    // it; clearing them keeps them out of the new batch's figures.
    retiredFigures = {};

    catalogue.forEachProduct ([batch] (const Instance& record)
    {
        const auto files = record.getFiles();

        for (const auto& file : *files)
            if (file.batch.load() == batch)
                file.batch = 0;
    });
}

juce::Time DownloadQueue::getBatchStart() const
{
    const juce::ScopedLock guard (lock);
    return batchStart;
}

// Nothing is handed over while entries remain. With the queue empty, the names move out and the
// batch number advances only if there were any, e.g. batch 3 finishing two products returns both
// names and the next download stamps 4; a batch that finished nothing keeps its number.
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

// The caller must hold the lock. Each stamped file's current figures are added to the retired ones
// and its stamp cleared, so batchFigures does not count it twice.
void DownloadQueue::retireBatchFilesLocked (const Instance& product)
{
    const int batch = currentBatch;
    const auto files = product.getFiles();

    for (const auto& file : *files)
    {
        if (file.batch.load() != batch)
            continue;

        addToFigures (retiredFigures, file);
        file.batch = 0;
    }
}

// Starts from the retired figures and adds every file across the catalogue stamped with the
// current batch, e.g. 300 of 1000 retired bytes plus a restamped file at 50 of 400 gives 350 of
// 1400.
DownloadProgress DownloadQueue::batchFigures() const
{
    const juce::ScopedLock guard (lock);
    const int batch = currentBatch;
    auto figures = retiredFigures;

    catalogue.forEachProduct ([batch, &figures] (const Instance& record)
    {
        const auto files = record.getFiles();

        for (const auto& file : *files)
            if (file.batch.load() == batch)
                addToFigures (figures, file);
    });

    return figures;
}

VerificationProgress DownloadQueue::verificationFigures() const
{
    const juce::ScopedLock guard (lock);
    VerificationProgress figures;

    for (const auto& item : items)
    {
        if (! item.verifyOnly || item.product == nullptr)
            continue;

        ++figures.count;

        // Queued entries add to the count only; a verifying product's progress is skipped when not
        // finite and limited to 0..1, so 1.2 counts as 1.0.
        if (const auto done = item.product->verifyProgress.load(); item.product->activity.load() == verifying && std::isfinite (done))
            figures.done += juce::jlimit (0.0, 1.0, done);
    }

    return figures;
}
} // namespace product
