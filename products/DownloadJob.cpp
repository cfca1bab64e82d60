#include "DownloadJob.h"
#include "CrashPoints.h"
#include "JobSupport.h"
#include "PluginLocations.h"
#include "FileListParser.h"
#include "InstallerJobs.h"

#include <core/DiskNames.h>
#include <core/JsonFile.h>
#include <core/JsonParse.h>
#include <core/Utilities.h>
#include <Network/AnswerLimits.h>
#include <Network/CurlInputStream.h>
#include <Network/ServerLogin.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace product::support;

namespace
{
bool isInstaller (const product::Filesystem::File& file)
{
    return product::isInstallerPath (fromUtf8 (file.path));
}

// The folder of a "permission_error:" message is followed by ":", so a ":" in it (and the escape
// character itself) is percent-encoded; the main component decodes it.
juce::String encodeFolderForMessage (const juce::String& folder)
{
    return folder.replace ("%", "%25").replace (":", "%3A");
}

constexpr int maxDownloadAttempts = 5;

// What stands where a file or folder of the product goes, told to the user with what to do about it;
// empty for a failure that nothing in the way caused.
juce::String whatStandsInTheWay (const Tavro::FileResult& result, const std::string& where)
{
    const auto shown = Tavro::names::shown (where);

    if (result.errorNumber == ENAMETOOLONG)
        return "The name of " + shown + " is too long for the file system of its folder.";

    if (result.error == Tavro::FileError::isLink)
        return shown + " is a symbolic link. Tavro Pellar does not write through links inside a library folder.\n\n"
               "Remove the link and try again.";

    if (result.error != Tavro::FileError::notRegular)
        return {};

    struct stat st {};
    const bool found = ::lstat (where.c_str(), &st) == 0;

    if (found && S_ISDIR (st.st_mode))
        return "A folder stands where one of its files goes: " + shown + "\n\nMove that folder away and try again.";

    if (found && S_ISREG (st.st_mode))
        return "A file stands where one of its folders goes: " + shown + "\n\nMove that file away and try again.";

    return "Something that is neither a file nor a folder stands where one of its files goes: " + shown
           + "\n\nMove it away and try again.";
}

// The cause of a failed write for its log line, with the place it arose at when that is not the file.
juce::String describeWriteFailure (const Tavro::FileResult& result, const std::string& where)
{
    const auto inTheWay = whatStandsInTheWay (result, where);

    if (inTheWay.isNotEmpty())
        return inTheWay.upToFirstOccurrenceOf ("\n", false, false);

    return result.describe() + (result.error == Tavro::FileError::permission ? " in " + Tavro::names::shown (where) : juce::String());
}
} // namespace

// One file of one attempt: where it goes, the streaming writer and the running CRC.
struct product::DownloadJob::FileTransfer
{
    const product::Filesystem::File* file = nullptr;
    juce::String stored;
    juce::File target;
    product::PathBelowRoot below;   // a content file's place below its root
    bool installer = false;
    Tavro::AtomicFileWriter writer;
    uint32_t crc = 0;
    bool tooLong = false;
    bool committed = false;
    juce::int64 counted = 0;    // bytes of it in the running totals
};

//==============================================================================
product::DownloadJob::DownloadJob (DownloadContext downloadContext, int id)
    : juce::ThreadPoolJob ("DownloadJob"),
      context (std::move (downloadContext)),
      productId (id)
{
    addListener (this);

    product = context.catalogue.findProduct (id);

    if (product == nullptr)
        return;

    // The job's file list fills it again.
    product->setUrls (std::make_shared<const product::UrlMap>());

    // Stamped with the batch: what is not good yet, and the installers, which are fetched again.
    const int queueSize = context.queue.addDownload (product, [] (const product::Filesystem::File& file)
    {
        return ! file.ok || isInstaller (file);
    });

    // Listeners hear with the lock released: one that waits for a job needing the queue stalls nothing.
    context.services.sendQueueSizeChange (queueSize);
    context.services.announce ("flash:queued:" + juce::String (id));
    context.services.sendStateUpdate (id);
}

product::DownloadJob::~DownloadJob()
{
    removeListener (this);

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->hasStopMessageBeenSent())
        return;

    // A job that did not reach its end (removed before it ran, or stopped) ends like a cancelled one:
    // no name in the toast, no new-content signal.
    const bool ended = ! completed || cancelled || failed;
    const bool filesLeft = filesLeftByCancel;
    const int id = productId;

    context.post ([id, ended, filesLeft] (DownloadServices& services)
    {
        services.finishDownload (id, ended, filesLeft);
    });
}

void product::DownloadJob::requestCancel (bool deleteFiles)
{
    deleteFilesOnCancel = deleteFiles;
    cancelled = true;
    exitSignalSent();
}

juce::StringArray product::DownloadJob::stopMakingFolders()
{
    const std::lock_guard<std::mutex> guard (folderLock);
    foldersStopped = true;
    return juce::StringArray (createdFolders.data(), (int) createdFolders.size());
}

void product::DownloadJob::exitSignalSent()
{
    const std::lock_guard<std::mutex> guard (wakeLock);

    if (activeClient != nullptr)
        activeClient->wakeUp();

    if (activeStream != nullptr)
        activeStream->cancel();
}

bool product::DownloadJob::shouldStopNow() const
{
    return cancelled || shouldExit();
}

//==============================================================================
juce::ThreadPoolJob::JobStatus product::DownloadJob::runJob()
{
    if (product == nullptr)
    {
        failed = true;
        return jobHasFinished;
    }

    statusAtStart = product->status;
    const auto name = product->info.displayName;
    auto root = fetchFileList();

    if (root.isVoid())
        return jobHasFinished;

    processFileList (std::move (root));

    // The room for what the check above found missing, asked of the drives here and not where the
    // download was queued: the message thread never waits for a drive. Refused, nothing is written.
    if (! shouldStopNow() && ! context.services.checkFreeSpace (productId))
    {
        failureTold = true;
        failDownload (false);
        return jobHasFinished;
    }

    context.services.beforeDownloadWrites (*product, *files);

    // The last attempt's check, while nothing was written after it.
    std::optional<VerifyResult> lastCheck;

    for (int attempt = 1; attempt <= maxDownloadAttempts && ! shouldStopNow(); ++attempt)
    {
        logInfo (name + juce::String::formatted (": Download Attempt %d", attempt));
        lastCheck.reset();

        const bool batchOk = downloadFiles();

        if (writeFailed)
            break;

        // Whatever was committed reaches the disk before the check below calls it good.
        syncWrittenFileSystems();

        if (! batchOk)
        {
            logError (name + ": Failed to download");
            break;
        }

        lastCheck = context.services.checkFilesQuietly (*product, [this] { return shouldExit(); });

        if (contentFilesOk (*files) && neededInstallersWritten())
            break;
    }

    if (writeFailed)
        failDownload (true);

    if (! shouldStopNow())
    {
        // A family's plug-in is verified once its installer has run; one whose installer was not
        // needed (its plug-in is there at this version) is verified here like any other product.
        // Files the list named but that were refused are missing: the rest alone is no installed product.
        if (refusedEntries == 0 && (product->info.category != "main" || writtenInstallers.empty()))
            context.services.verifyAfterDownload (*product, [this] { return shouldExit(); }, lastCheck ? &*lastCheck : nullptr);

        if (! writeFailed && (refusedEntries > 0 || ! (contentFilesOk (*files) && neededInstallersWritten())))
            failDownload (false);
    }

    if (cancelled)
    {
        // The cancel reaches the disk before anything it lets happen: the deletion, and the end that the
        // user sees. A deletion is recorded with it, so that a start after a crash finishes it.
        const bool firstInstall = statusAtStart == product::notInstalled;
        const bool deletes = deleteFilesOnCancel && firstInstall && ! committedFiles.empty();
        const auto made = stopMakingFolders();
        product::crashPoint ("download.cancelled");
        context.services.saveCancelledDownload (*product, deletes ? &made : nullptr);

        const bool allGone = ! deleteFilesOnCancel || deleteWhatThisDownloadWrote();

        if (! keptFiles.isEmpty())
            context.services.tellKeptFiles (name, keptFiles);

        // Folders made for files that never landed go, whether the files are kept or not (Exit cancels
        // every download keeping its files); one that holds anything stays.
        removeFoldersThisDownloadCreated();

        // As an uninstall tells it; the check at the job's end shows what the disk holds.
        if (! allGone)
        {
            filesLeftByCancel = true;
            context.services.sendError ("Unable to delete all files in " + name.quoted());
        }
        else if (deleteFilesOnCancel && firstInstall)
        {
            // Nothing of it is left: the card no longer draws it as partly there.
            product->completion = 0.0;
        }

        if (deletes)
            context.services.forgetCancelledDeletion (productId);
    }
    else if (failed || shouldExit())
    {
        // The same for a failure, or the program ending in the middle.
        removeFoldersThisDownloadCreated();
    }

    if (! failed && ! shouldStopNow())
    {
        completed = true;
        logInfo (name + ": Download completed successfully");
    }

    return jobHasFinished;
}

//==============================================================================
juce::var product::DownloadJob::fetchFileList()
{
    product->activity = product::downloading;
    context.services.announce ("flash:download:" + juce::String (productId));
    context.services.sendStateUpdate (productId);

    juce::String text;

    if (! shouldStopNow())
    {
        const auto address = juce::String (baseUrl) + "/products/urls/" + applicationVersion + "/" + platformName + "/"
                           + juce::String (productId) + "/";
        Tavro::CurlInputStream stream (juce::URL (address), false);
        stream.withExtraHeaders (context.session.getCookieHeader()).withConnectionTimeout (5000).withAnswerCap (Tavro::answerLimits::fileList);

        {
            const std::lock_guard<std::mutex> guard (wakeLock);
            activeStream = &stream;
        }

        // Only a complete 200 answer is a file list; an error page with a JSON body is not.
        if (! shouldStopNow() && stream.connect (nullptr))
        {
            const int status = stream.getStatusCode();
            juce::MemoryBlock body;

            if (! Tavro::readBodyWithin (stream, body))
            {
                if (! shouldStopNow())
                    logError (name() + ": file list request failed (" + Tavro::answerLimits::tooLongText (stream.getAnswerCap()) + ")");
            }
            else if (status == 200 && stream.hasFinishedCleanly())
            {
                text = Tavro::textFromUtf8 (body.getData(), body.getSize());

                if (text.isEmpty() && ! shouldStopNow())
                    logError (name() + ": not a file list: " + (body.getSize() > 0 ? "not valid UTF-8" : "empty"));
            }
            else if (! shouldStopNow())
            {
                logError (name() + ": file list request failed (HTTP " + juce::String (status) + ")");
            }
        }

        {
            const std::lock_guard<std::mutex> guard (wakeLock);
            activeStream = nullptr;
        }
    }

    if (text.isNotEmpty() && ! shouldStopNow())
        if (auto root = Tavro::parseJson (text); context.services.updateFileList (*product, root, &refusedEntries))
            return root;

    failed = true;
    context.services.announce ("flash:failed:" + juce::String (productId));
    return {};
}

juce::String product::DownloadJob::name() const
{
    return product != nullptr ? product->info.displayName : juce::String (productId);
}

void product::DownloadJob::processFileList (juce::var root)
{
    // The parser left refused entries out of the product's files; each is a file this download fails.
    if (refusedEntries > 0)
        logError (name() + juce::String::formatted (": %d entries of the file list were refused", refusedEntries));

    // The cache keeps the catalogue's modification date, so that the product details are not fetched
    // again at the next view. A list of thousands of files takes a while to write out: that runs beside
    // the check of the disk below and is done before the first file is written (a crash from there on
    // finds the list at the next start).
    std::thread cacheWriter;

    if (auto* object = root.getDynamicObject())
    {
        object->removeProperty ("urls");

        if (! product->info.lastModification.empty())
            object->setProperty ("last_modification", fromUtf8 (product->info.lastModification));

        const auto cache = getDataFolder().getChildFile ("cache/products/" + juce::String (productId) + ".json");

        cacheWriter = std::thread ([cache, list = std::move (root)]
        {
            cache.getParentDirectory().createDirectory();

            if (! writeFileInPlace (cache, juce::JSON::toString (list, false, 15)))
                logError ("Write failed: " + Tavro::names::shown (cache));
        });
    }

    // The list is installed on the message thread; the files are read only after that.
    while (product->busy && ! shouldStopNow())
        juce::Thread::sleep (1);

    files = product->getFiles();
    context.services.checkFilesQuietly (*product, [this] { return shouldExit(); });

    if (cacheWriter.joinable())
        cacheWriter.join();

    for (const auto& file : *files)
    {
        if (isInstaller (file) && ! isNeededInstaller (file))
            currentInstallers.insert (fromUtf8 (file.path));
    }

    // Running totals: whatever is good already counts in full.
    progress = {};
    const int batch = context.queue.getCurrentBatch();
    int queued = 0;

    for (const auto& file : *files)
    {
        progress.bytesTotal += file.size;
        ++progress.fileCount;

        const bool done = isInstaller (file) ? currentInstallers.count (fromUtf8 (file.path)) > 0 : file.ok.load();

        // The batch holds exactly what this download fetches, each from its first byte; whatever a
        // file's record says of an earlier download or an uninstalled copy counts for nothing.
        if (done)
        {
            file.bytesDownloaded = file.size;
            file.batch = 0;
            progress.bytesDone += file.size;
            ++progress.filesDone;
        }
        else
        {
            file.bytesDownloaded = 0;
            file.batch = batch;
        }

        if (! file.ok || isInstaller (file))
            ++queued;
    }

    if (queued > 0)
        logInfo (juce::String (queued) + " files queued for download ");
}

//==============================================================================
juce::String product::DownloadJob::targetOf (const product::Filesystem::File& file)
{
    const auto stored = fromUtf8 (file.path);
    const auto confined = product::confineStoredPath (stored, *context.folders.snapshot());

    if (confined.refused || confined.path.isEmpty())
    {
        if (refusedPaths.insert (stored).second)
            logError ((confined.refused ? "Refused path (" + confined.reason + "): " : juce::String ("No place for path: "))
                      + product::printableForLog (stored));

        return {};
    }

    // Installers go to the private temporary folder only, whatever folder the list names.
    if (isInstaller (file))
    {
        const auto folder = temporaryFolder();
        return folder == juce::File() ? juce::String() : folder.getChildFile (juce::File (confined.path).getFileName()).getFullPathName();
    }

    return confined.path;
}

bool product::DownloadJob::isNeededInstaller (const product::Filesystem::File& file)
{
    juce::ignoreUnused (file);
    const PluginLocations locations (fromUtf8 (product->info.family), product->info.displayName, context.folders.getVst2Folder());

    if (! locations.anyPluginFileExists())
        return true;

    for (const auto& format : locations.getFormats())
        if (! format.exists || compareVersions (format.version.toStdString(), product->info.version) != 0)
            return true;

    return false;
}

bool product::DownloadJob::contentFilesOk (const product::FileList& list) const
{
    for (const auto& file : list)
        if (! isInstaller (file) && ! file.ok)
            return false;

    return true;
}

bool product::DownloadJob::neededInstallersWritten() const
{
    // A needed installer that was not written is a failed file like any other.
    for (const auto& file : *files)
    {
        if (! isInstaller (file))
            continue;

        const auto stored = fromUtf8 (file.path);

        if (currentInstallers.count (stored) == 0 && writtenInstallers.count (stored) == 0)
            return false;
    }

    return true;
}

//==============================================================================
bool product::DownloadJob::downloadFiles()
{
    // Held for the whole run: whoever lets go of the batch's client meanwhile, this one stays.
    const auto heldClient = context.queue.getBatchClient().take();
    auto& client = *heldClient;
    httpError = false;
    client.maxAttempts = 5;
    client.setMaxConcurrentStreams (context.queue.maxConnections);
    client.onSpeed = [this] (double bytesPerSecond) { context.queue.setSpeed (bytesPerSecond); };
    client.onHttpError = [this] (int status)
    {
        if (status != 404 && status < 499)
        {
            httpError = true;
            return true;
        }

        return false;
    };
    client.shouldCancel = [this] { return shouldStopNow() || httpError || writeFailed || headersRefusal.isNotEmpty(); };

    const auto urls = product->getUrls();
    const auto table = context.folders.snapshot();
    std::vector<std::unique_ptr<FileTransfer>> transfers;
    std::vector<juce::String> addresses;

    for (const auto& file : *files)
    {
        const bool installer = isInstaller (file);
        const auto stored = fromUtf8 (file.path);

        if (installer ? (currentInstallers.count (stored) > 0 || writtenInstallers.count (stored) > 0) : file.ok.load())
            continue;

        const auto target = targetOf (file);

        if (target.isEmpty())
            continue;   // refused: stays a failed file

        // A content file is written below the root its placeholder names, walked to from there.
        const auto below = installer ? PathBelowRoot() : locateBelowRoot (stored, *table);

        if (! installer && ! below.isValid())
        {
            if (refusedPaths.insert (stored).second)
                logError ("No place for path: " + product::printableForLog (stored));

            continue;
        }

        const auto found = urls->find ((int) file.crc32c);

        if (found == urls->end())
        {
            logError ("Download URL missing for: " + Tavro::names::shownText (stored));
            continue;
        }

        auto transfer = std::make_unique<FileTransfer>();
        transfer->file = &file;
        transfer->stored = stored;
        transfer->target = juce::File (target);
        transfer->below = below;
        transfer->installer = installer;
        transfer->counted = file.bytesDownloaded;
        transfers.push_back (std::move (transfer));
        addresses.push_back (fromUtf8 (found->second));
    }

    // Not always the same files first.
    juce::Random random;
    random.setSeedRandomly();

    for (int i = (int) transfers.size() - 1; i > 0; --i)
    {
        const int j = random.nextInt (i + 1);
        std::swap (transfers[(size_t) i], transfers[(size_t) j]);
        std::swap (addresses[(size_t) i], addresses[(size_t) j]);
    }

    {
        const std::lock_guard<std::mutex> guard (wakeLock);
        activeClient = &client;
    }

    if (! shouldStopNow())
    {
        for (size_t i = 0; i < transfers.size(); ++i)
            addUrl (client, *transfers[i], addresses[i]);

        client.perform();
    }

    {
        const std::lock_guard<std::mutex> guard (wakeLock);
        activeClient = nullptr;
    }

    client.onSpeed = nullptr;
    client.onHttpError = nullptr;
    client.shouldCancel = nullptr;

    // Transfers dropped by a cancel never got their final call: their temporaries go.
    for (auto& transfer : transfers)
        transfer->writer.abort();

    if (const auto error = client.getLastError(); error.isNotEmpty())
        logError (error);

    if (context.services.getNumDownloadJobs() == 1)
        context.queue.getBatchClient().drop();

    return ! httpError && headersRefusal.isEmpty();
}

void product::DownloadJob::addUrl (Tavro::MultiplexedCurl& client, FileTransfer& transfer, const juce::String& address)
{
    using Transfer = Tavro::MultiplexedCurl::Transfer;

    auto sink = [this, &transfer] (Transfer& t, const char* data, size_t size)
    {
        // Error pages and bytes beyond the listed size are never stored.
        if (t.httpStatus != 200 || transfer.tooLong)
            return true;

        if (transfer.writer.getBytesWritten() + (juce::int64) size > transfer.file->size)
        {
            transfer.tooLong = true;
            return true;
        }

        if (! transfer.writer.isOpen())
        {
            Tavro::AtomicFileWriter::Options options;
            options.sync = false;                       // one syncfs per attempt instead
            options.removeStaleTemporaries = false;     // a folder read per file would cost O(n²)

            if (! openWriter (transfer, options))
                return false;

            if (transfer.installer)
                ::chmod (transfer.writer.getTemporaryFile().getFullPathName().toRawUTF8(), 0700);
        }

        if (const auto written = transfer.writer.write (data, size); ! written)
        {
            reportWriteFailure (transfer, written);
            return false;
        }

        transfer.crc = crc32cExtend (transfer.crc, data, size);
        return true;
    };

    auto callback = [this, &transfer] (Transfer& t)
    {
        if (t.restarting)
        {
            // The next bytes start the body again.
            if (transfer.writer.isOpen())
                if (const auto restarted = transfer.writer.restart(); ! restarted)
                    reportWriteFailure (transfer, restarted);

            transfer.crc = 0;
            transfer.tooLong = false;
        }

        if (t.finished)
        {
            if (t.error.isNotEmpty())
                logError (t.error + ": " + Tavro::names::shownText (transfer.stored));

            if (t.refusedForHeaders && headersRefusal.isEmpty())
                headersRefusal = t.error;

            onFileDownloaded (transfer, t);
        }

        const auto now = transfer.committed ? transfer.file->size
                                            : juce::jmin (transfer.file->size, transfer.writer.isOpen() ? transfer.writer.getBytesWritten() : (juce::int64) 0);
        transfer.file->bytesDownloaded = now;
        progress.bytesDone += now - transfer.counted;
        transfer.counted = now;
        context.services.updateProductProgress (*product, progress);
    };

    client.addTransfer (juce::URL (address), std::move (callback), {}, std::move (sink));
}

void product::DownloadJob::onFileDownloaded (FileTransfer& transfer, const Tavro::MultiplexedCurl::Transfer& result)
{
    if (! result.ok || result.httpStatus != 200 || writeFailed)
    {
        transfer.writer.abort();
        return;
    }

    const auto& file = *transfer.file;
    const auto address = result.url.toString (false);

    // An empty file sends no bytes: its writer opens here.
    if (! transfer.writer.isOpen() && file.size == 0)
    {
        Tavro::AtomicFileWriter::Options options;
        options.sync = false;

        if (! openWriter (transfer, options))
            return;
    }

    const auto received = transfer.tooLong ? file.size + 1 : transfer.writer.getBytesWritten();

    if (! transfer.writer.isOpen() || received != file.size)
    {
        logError ("wrong size: " + address + " (expected: " + juce::String (file.size) + " / actual: " + juce::String (received) + ")");
        transfer.writer.abort();
        return;
    }

    if (transfer.crc != file.crc32c)
    {
        logError ("wrong crc: " + address + " (expected: " + juce::String ((juce::uint32) file.crc32c) + " / actual: "
                  + juce::String ((juce::uint32) transfer.crc) + ")");
        transfer.writer.abort();
        return;
    }

    std::optional<juce::Time> modified;

    if (file.mtime != 0 && ! transfer.installer)
        modified = juce::Time (file.mtime);

    if (const auto committed = transfer.writer.commit (modified); ! committed)
    {
        reportWriteFailure (transfer, committed);
        return;
    }

    transfer.committed = true;
    ++progress.filesDone;

    // Written whole with its CRC-32C checked: whatever a deep check found of the old file is past.
    product->setFoundWrong (file.path, false);

    if (transfer.installer)
    {
        foldersToSync.insert (temporaryFolder().getFullPathName());
        writtenInstallers.insert (transfer.stored);
        file.ok = true;
        file.bytesVerified = file.size;
        context.services.queueInstaller (transfer.target.getFullPathName(), productId);
    }
    else
    {
        foldersToSync.insert (context.folders.getContentFolder (fromUtf8 (product->info.family)));
        committedFiles.push_back (transfer.stored);
    }
}

bool product::DownloadJob::openWriter (FileTransfer& transfer, Tavro::AtomicFileWriter::Options options)
{
    // What the tests make a write fail with stands for a refusal at the folder root.
    if (const int e = context.services.writeErrorFor (transfer.target); e != 0)
    {
        const auto root = transfer.installer ? transfer.target.getParentDirectory().getFullPathName() : transfer.below.root;
        reportWriteFailure (transfer, Tavro::FileResult::fromErrno (e), root.toStdString());
        return false;
    }

    // Installers go to the program's own private folder, which exists.
    if (transfer.installer)
    {
        const auto opened = transfer.writer.open (transfer.target, options);

        if (! opened)
            reportWriteFailure (transfer, opened);

        return opened.ok();
    }

    std::string failedAt;
    const auto opened = Tavro::openWriterInside (transfer.writer, juce::File (transfer.below.root), transfer.below.parts.joinIntoString ("/"), options,
                                                 [this] (int parentFd, const std::string& folderName, const std::string& path)
                                                 {
                                                     return makeFolder (parentFd, folderName, path);
                                                 },
                                                 &failedAt);

    // A cancel that deletes stopped the making of folders: nothing more is written, and nothing failed.
    if (! opened && opened.errorNumber != ECANCELED)
        reportWriteFailure (transfer, opened, failedAt);

    return opened.ok();
}

int product::DownloadJob::makeFolder (int parentFd, const std::string& folderName, const std::string& path)
{
    const std::lock_guard<std::mutex> guard (folderLock);

    if (foldersStopped)
        return ECANCELED;

    // A folder counts as this download's only when this call created it, never when it was there
    // already (or another writer made it meanwhile).
    if (::mkdirat (parentFd, folderName.c_str(), 0777) != 0)
        return errno == EEXIST ? 0 : errno;

    createdFolders.push_back (fromUtf8 (path));
    return 0;
}

void product::DownloadJob::reportWriteFailure (FileTransfer& transfer, const Tavro::FileResult& result, const std::string& where)
{
    // Unless the walk said where: the file for what stands in its place, else its folder.
    const bool atTheFile = result.error == Tavro::FileError::notRegular || result.error == Tavro::FileError::isLink;
    const auto place = ! where.empty() ? where : Tavro::names::bytesOf (atTheFile ? transfer.target : transfer.target.getParentDirectory());
    logError ("Write failed: " + Tavro::names::shown (transfer.target) + " (" + describeWriteFailure (result, place) + ")");
    transfer.writer.abort();

    if (! writeFailed)
    {
        writeFailed = true;
        writeFailure = result;
        writeFailedAt = place;
        writeFailedForInstaller = transfer.installer;
    }

    if (activeClient != nullptr)
        activeClient->wakeUp();
}

//==============================================================================
void product::DownloadJob::syncWrittenFileSystems()
{
    for (const auto& folder : foldersToSync)
    {
        if (folder.isEmpty())
            continue;

        const int fd = ::open (folder.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (fd < 0)
            continue;

        if (::syncfs (fd) != 0)
            logError ("Sync failed: " + Tavro::names::shownText (folder));

        ::close (fd);
    }

    foldersToSync.clear();
}

void product::DownloadJob::removeFoldersThisDownloadCreated()
{
    const std::lock_guard<std::mutex> guard (folderLock);

    // Deepest first; rmdir removes only an empty folder, and never follows a link put in its place.
    std::sort (createdFolders.begin(), createdFolders.end(),
               [] (const juce::String& a, const juce::String& b) { return a.length() > b.length(); });

    for (const auto& folder : createdFolders)
        ::rmdir (folder.toRawUTF8());

    createdFolders.clear();
}

bool product::DownloadJob::deleteWhatThisDownloadWrote()
{
    // Finished files only of a product that was not installed when the job began; never a file that
    // another product lists.
    if (statusAtStart != product::notInstalled || committedFiles.empty())
        return true;

    std::set<juce::String> listedElsewhere;
    const auto table = context.folders.snapshot();

    for (const auto id : context.catalogue.getProductIdsCopy())
    {
        if (id == productId)
            continue;

        const auto other = context.catalogue.findProduct (id);

        if (other == nullptr)
            continue;

        const auto otherFiles = other->getFiles();

        for (const auto& file : *otherFiles)
            if (const auto confined = product::confineStoredPath (fromUtf8 (file.path), *table); ! confined.refused && confined.path.isNotEmpty())
                listedElsewhere.insert (confined.path);
    }

    bool allGone = true;

    for (const auto& stored : committedFiles)
    {
        // As an uninstall walks: from the folder root without following links, and a folder that
        // now stands where the file was is never removed with what it holds.
        const auto below = product::locateBelowRoot (stored, *table);

        if (! below.isValid() || listedElsewhere.count (below.fullPath()) > 0)
            continue;

        int error = context.services.deleteErrorFor (juce::File (below.fullPath()));

        if (error == 0)
            error = product::removeFileBelow (below.root, below.parts);

        if (error != 0)
        {
            logError (name() + ": delete failed: " + Tavro::names::shownText (below.fullPath()) + " (" + Tavro::FileResult::fromErrno (error).describe() + ")");
            allGone = false;
        }

        product::crashPoint ("download.deleting");
    }

    const std::set<juce::String> written (committedFiles.begin(), committedFiles.end());

    for (const auto& file : *files)
    {
        const auto stored = fromUtf8 (file.path);

        if (product::isInstallerPath (stored) || written.count (stored) > 0)
            continue;

        const auto below = product::locateBelowRoot (stored, *table);
        struct stat entry {};

        if (below.isValid() && listedElsewhere.count (below.fullPath()) == 0
            && ::lstat (below.fullPath().toRawUTF8(), &entry) == 0 && S_ISREG (entry.st_mode))
        {
            keptFiles.add (Tavro::names::shown (juce::File (below.fullPath())));
            logWarning (name() + ": kept " + keptFiles.strings.getLast() + ": not the file its download wrote");
        }
    }

    return allGone;
}

void product::DownloadJob::failDownload (bool cancelAll)
{
    failed = true;

    if (! context.catalogue.hasProduct (productId))
    {
        logError ("Invalid product id: " + juce::String (productId));
        return;
    }

    if (! cancelled && ! failureTold)
    {
        const auto displayName = product->info.displayName;
        const auto family = fromUtf8 (product->info.family);
        const auto inTheWay = writeFailed && ! writeFailedForInstaller ? whatStandsInTheWay (writeFailure, writeFailedAt) : juce::String();

        if (writeFailed && writeFailure.isDiskFull())
        {
            // The drive of the folder that filled, which may be a mount of its own inside the library.
            auto folder = Tavro::names::fileOf (writeFailedAt).value_or (FamilyFolders::getLibraryFolder (family));

            if (folder == juce::File())
                folder = juce::File (context.folders.getContentFolder (family));

            const auto freeBytes = Tavro::platform::getVolumeSpace (folder).freeBytes;
            context.services.sendError (freeSpaceMessage (displayName, freeBytes, remainingBytes (*product)));
        }
        else if (writeFailed && ! writeFailedForInstaller && writeFailure.error == Tavro::FileError::permission)
        {
            // The folder that refused: the library, or a folder inside it that is read-only.
            const auto folder = Tavro::names::shown (writeFailedAt);
            context.services.announce ("permission_error:" + encodeFolderForMessage (folder) + ":Failed to download *" + displayName
                                       + "*.\n\nTavro Pellar can not create files in *" + folder
                                       + "*.\n\nEnsure you have write access to this folder and try again.");
        }
        else if (inTheWay.isNotEmpty() && context.services.wasToldInTheWay (writeFailedAt))
        {
            logError ("Failed to download \"" + displayName + "\": " + inTheWay.upToFirstOccurrenceOf ("\n", false, false) + " (told already)");
        }
        else if (inTheWay.isNotEmpty())
        {
            context.services.sendError ("Failed to download \"" + displayName + "\".\n\n" + inTheWay);
        }
        else if (headersRefusal.isNotEmpty())
        {
            context.services.sendError ("Failed to download \"" + displayName + "\".\n\n" + headersRefusal + ".");
        }
        else
        {
            context.services.sendError ("Failed to download \"" + displayName + "\".");
        }
    }

    const auto entries = context.queue.idsInOrder();

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->hasStopMessageBeenSent())
        return;

    const int id = productId;

    context.post ([id, cancelAll, entries] (DownloadServices& services)
    {
        if (cancelAll)
        {
            for (auto it = entries.rbegin(); it != entries.rend(); ++it)
                services.cancelDownload (*it, false);
        }
        else
        {
            services.cancelDownload (id, false);
            services.announce ("flash:failed:" + juce::String (id));
        }
    });
}
