#pragma once

#include "BatchClient.h"
#include "Catalogue.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace product
{
// Running totals of downloaded files: one product's, or the batch's.
struct DownloadProgress
{
    juce::int64 bytesDone = 0, bytesTotal = 0;
    int filesDone = 0, fileCount = 0;
};

// The queue's verification entries, and their products' progress summed as each product's card shows it
// (an entry that has not started adds 0).
struct VerificationProgress
{
    int count = 0;
    double done = 0.0;
};

// The bytes of the product's files that are not verified yet.
juce::int64 remainingBytes (const Instance& product);
// What the user is told when the library's drive lacks room.
juce::String freeSpaceMessage (const juce::String& productName, juce::int64 freeBytes, juce::int64 neededBytes);
// What the user is told when the library's drive is missing or did not answer.
inline const char* const driveNotAvailableMessage = "Content drive not available. Please reconnect external drive.";

// The download and verification queue with its lock, and the batch it makes up: the batch number that
// files are stamped with, when the batch began, the names of the products it finished, the figures of
// the files it counts, its shared HTTP/2 client and the current speed. Any thread may call; listeners
// are never called from here, so callers tell them after the lock is released.
class DownloadQueue
{
public:
    // One entry. It shares ownership of its record, so an entry never outlives the product it names.
    struct Item
    {
        std::shared_ptr<Instance> product;
        bool verifyOnly = false;
        std::uint64_t ticket = 0;   // a verification entry's own number: its job removes only this entry
    };

    DownloadQueue (const Catalogue& catalogue, int maxConnections);

    //==============================================================================
    int size() const;
    // The index of the product's first entry; -1 when it has none.
    int positionOf (int id) const;
    bool contains (int id) const;
    // The product's first entry is a verification entry.
    bool isQueuedForVerify (int id) const;
    bool hasDownloads() const;
    // A download entry's product lists a file whose path ends in ".exe".
    bool hasInstaller() const;
    // A download entry's product is of the family (ignoring case).
    bool hasDownloadOfFamily (const juce::String& family) const;
    // The products of every entry, in queue order.
    std::vector<int> idsInOrder() const;

    //==============================================================================
    // Appends an entry as it stands; the queue's new size.
    int add (Item item);
    // Appends the product's download entry and marks it queued. Its files that an earlier download of
    // this batch stamped are retired into the batch figures; then the files for which needsFetch is true
    // are stamped with the current batch and counted from nothing. The queue's new size.
    int addDownload (std::shared_ptr<Instance> product, const std::function<bool (const Filesystem::File&)>& needsFetch);
    // Queues a verification of an idle product and marks it queued; false when another caller already
    // did (the product is not idle). ticket and size receive the entry's number and the queue's size.
    bool addVerification (std::shared_ptr<Instance> product, std::uint64_t& ticket, int& size);
    // Removes the product's download entry and makes it idle; a completed download's name joins the
    // batch's finished names. The queue's new size.
    int removeDownload (Instance& product, bool completed);
    // Removes the product's first verification entry and makes the product idle; false when there was
    // none. size receives the queue's size.
    bool removeVerificationOf (Instance& product, int& size);
    // Removes the verification entry with the ticket and makes its product idle; false when it is gone.
    bool removeVerification (std::uint64_t ticket, int& size);
    // Empties the queue and hands back what it held.
    std::vector<Item> takeAll();
    // Empties the queue and forgets the batch's finished names. A verification's entry owns its
    // product's activity, so those products are made idle and handed back.
    std::vector<std::shared_ptr<Instance>> clear();

    //==============================================================================
    // A new batch: its time, a client of its own for its first download, figures from nothing (stamps
    // an unfinished earlier batch left with the current number are cleared).
    void beginBatch();
    juce::Time getBatchStart() const;
    int getCurrentBatch() const noexcept                      { return currentBatch.load(); }
    // When the queue is empty: the batch's finished names, handed over, and with any the next batch
    // number. Nothing while entries remain.
    juce::StringArray takeFinishedNames();
    void forgetFinishedNames();
    juce::StringArray getFinishedNames() const;
    void addFinishedName (const juce::String& name);
    // Moves the product's files that carry the current batch into the retired figures.
    void retireBatchFiles (const Instance& product);
    // Over every file stamped with the current batch, plus what retired files received.
    DownloadProgress batchFigures() const;
    VerificationProgress verificationFigures() const;

    BatchClient& getBatchClient() noexcept                    { return batchClient; }
    const int maxConnections;

    // The summed speed of the running transfers in bytes per second; 0 when nothing transfers.
    double getSpeed() const noexcept                          { return speed.load(); }
    void setSpeed (double bytesPerSecond) noexcept            { speed = bytesPerSecond; }

private:
    void retireBatchFilesLocked (const Instance& product);

    const Catalogue& catalogue;

    mutable juce::CriticalSection lock;
    juce::Array<Item> items;
    std::uint64_t lastVerifyTicket = 0;
    juce::Time batchStart;
    juce::StringArray finishedNames;
    // What earlier downloads of this batch received for files that a later download of the same
    // product stamps again: the figures keep counting them.
    DownloadProgress retiredFigures;

    // The download thread stamps files with it while the end of a batch advances it.
    std::atomic<int> currentBatch { 1 };
    std::atomic<double> speed { 0.0 };

    // The download jobs' shared HTTP/2 client.
    BatchClient batchClient;

    JUCE_DECLARE_NON_COPYABLE (DownloadQueue)
};
} // namespace product
