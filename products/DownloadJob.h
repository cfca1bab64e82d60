#pragma once

// Internal to the product manager's sources: the job that brings one product's files onto the disk.

#include "DownloadContext.h"

#include <core/SafeFiles.h>
#include <Network/MultiplexedCurl.h>

#include <mutex>
#include <set>

namespace Tavro { class CurlInputStream; }

namespace product
{
// Reaches product management only through the context it is given.
class DownloadJob : public juce::ThreadPoolJob,
                    private juce::Thread::Listener
{
public:
    DownloadJob (DownloadContext context, int id);
    ~DownloadJob() override;

    JobStatus runJob() override;

    int getProductId() const noexcept { return productId; }

    // From the message thread: the job stops at its next check (at once when it waits on the network)
    // and, with deleteFiles, removes what it wrote.
    void requestCancel (bool deleteFiles);

    // From the message thread, before a cancel that deletes: the folders the job made so far. It makes
    // none after this, so a deletion mark saved with them names every folder the job leaves.
    juce::StringArray stopMakingFolders();

    // Its post is safe after the manager is gone: the pool may delete a finished job on its own thread
    // after the manager's destructor saw the pool empty, so the destructor must not touch the manager.
    const DownloadContext context;
    const int productId;
    bool failed = false;
    bool filesLeftByCancel = false;     // a cancel's deletion could not remove every file
    std::atomic<bool> cancelled { false };
    std::atomic<bool> deleteFilesOnCancel { false };

private:
    struct FileTransfer;

    // The answer, parsed once for the product's list and the cache; a void var on failure.
    juce::var fetchFileList();
    void processFileList (juce::var root);
    bool downloadFiles();
    void addUrl (Tavro::MultiplexedCurl& client, FileTransfer& transfer, const juce::String& address);
    void onFileDownloaded (FileTransfer& transfer, const Tavro::MultiplexedCurl::Transfer& result);
    // Tells the user why (a write failure by its cause) unless the job was cancelled, and stops the
    // download, or with cancelAll every queued one.
    void failDownload (bool cancelAll);
    // where: the path the failure arose at (what stood in the way, or the folder that refused).
    void reportWriteFailure (FileTransfer& transfer, const Tavro::FileResult& result, const std::string& where = {});
    // Opens the transfer's writer; a content file's folders are walked to from its library root without
    // following links, and the missing ones made (none once a cancel stopped that). False, reported
    // unless the cancel stopped it, when the file cannot be written.
    bool openWriter (FileTransfer& transfer, Tavro::AtomicFileWriter::Options options);

    // The file's full path, or empty when the stored path names no place here or is refused (logged
    // once per job).
    juce::String targetOf (const product::Filesystem::File& file);
    bool isNeededInstaller (const product::Filesystem::File& file);
    bool contentFilesOk (const product::FileList& files) const;
    bool neededInstallersWritten() const;
    void syncWrittenFileSystems();
    // False when a file stays that it could not delete. What stands at the product's other listed
    // paths (no other product's) was not written by this download: the user's, kept and named in keptFiles.
    bool deleteWhatThisDownloadWrote();
    // Makes the missing folder and notes it as this job's: 0, ECANCELED once folders may no longer be
    // made, or the errno.
    int makeFolder (int parentFd, const std::string& folderName, const std::string& path);
    // Removes them, deepest first, where they ended empty.
    void removeFoldersThisDownloadCreated();
    bool shouldStopNow() const;
    juce::String name() const;
    void exitSignalSent() override;

    std::shared_ptr<product::Instance> product;
    std::shared_ptr<const product::FileList> files;   // the list the job works on
    int statusAtStart = 0;
    bool completed = false;     // reached its end neither failed nor stopped
    bool httpError = false;
    juce::String headersRefusal;    // why an answer was refused for its headers: it would be again, so no retry
    bool failureTold = false;       // the user was told why already (no room): no second message
    bool writeFailed = false;
    Tavro::FileResult writeFailure;     // the first failed write's, with the path it arose at
    std::string writeFailedAt;
    bool writeFailedForInstaller = false;
    product::DownloadProgress progress;

    std::set<juce::String> refusedPaths;
    int refusedEntries = 0;                         // entries the file list parser left out: failed files
    std::set<juce::String> writtenInstallers;       // stored paths of installers committed by this job
    std::set<juce::String> currentInstallers;       // stored paths of installers already current
    std::vector<juce::String> committedFiles;       // stored paths of the content files this job put in place
    juce::StringArray keptFiles;                    // shown paths a cancel's deletion left as the user's
    std::set<juce::String> foldersToSync;

    // Folders this job made, which a cancel, a failure or a stop removes once empty; guarded, since a
    // cancel reads them on the message thread.
    std::mutex folderLock;
    std::vector<juce::String> createdFolders;
    bool foldersStopped = false;

    // What the exit listener needs to wake the network wait; guarded, since it runs on the thread
    // that asks the job to stop.
    std::mutex wakeLock;
    Tavro::MultiplexedCurl* activeClient = nullptr;
    Tavro::CurlInputStream* activeStream = nullptr;

    JUCE_DECLARE_NON_COPYABLE (DownloadJob)
};
} // namespace product
