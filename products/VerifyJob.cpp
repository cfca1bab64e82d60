#include "CrashPoints.h"
#include "PluginLocations.h"
#include "ProductManagerSupport.h"
#include "ReadAheadSummer.h"
#include "VerifyJob.h"

#include <core/DiskNames.h>
#include <core/DiskWalker.h>
#include <core/SafeFiles.h>
#include <core/Utilities.h>

#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

using namespace product::support;

//==============================================================================
void VerifyReasons::log (const juce::String& displayName) const
{
    const std::pair<int, const char*> lines[] = {
        { missing,         "Files missing" },
        { sizeMismatch,    "Size mismatch" },
        { dateMismatch,    "Date mismatch" },
        { readFailed,      "File content read failed" },
        { contentMismatch, "Content mismatch" },
        { dateSetFailed,   "Date set failed" },
    };

    for (const auto& [count, reason] : lines)
        if (count > 0)
            logError (displayName + ": " + reason + ": " + juce::String (count));
}

juce::String osVersionTextFor (juce::SystemStats::OperatingSystemType type)
{
    switch (type)
    {
        case juce::SystemStats::Win2000:    return "5.0";
        case juce::SystemStats::WinXP:      return "5.1";
        case juce::SystemStats::WinVista:   return "6";
        case juce::SystemStats::Windows7:   return "7";
        case juce::SystemStats::Windows8_0: return "8.0";
        case juce::SystemStats::Windows8_1: return "8.1";
        case juce::SystemStats::Windows10:  return "10";
        case juce::SystemStats::Windows11:  return "11";
        default:                            return "12";
    }
}

bool isDriveFailure (int error)
{
    switch (error)
    {
        case EIO: case ENOTCONN: case ECONNABORTED: case ECONNRESET: case ENODEV: case ENXIO: case ESTALE:
        case EHOSTDOWN: case EHOSTUNREACH: case ETIMEDOUT: case ENOMEDIUM: case EREMOTEIO:
            return true;
        default:
            return false;
    }
}

bool isOsVersionAtLeast (const juce::String& minWin, const juce::String& osVersionText)
{
    return compareVersions (minWin.toStdString(), osVersionText.toStdString()) >= 0;
}

bool isOsVersionAtLeast (const juce::String& minWin)
{
    return isOsVersionAtLeast (minWin, osVersionTextFor (juce::SystemStats::getOperatingSystemType()));
}

//==============================================================================
namespace
{
// Differences of 3 seconds or more count; listed times are milliseconds since 1970.
bool datesDiffer (juce::int64 onDiskMs, juce::int64 listedMs)
{
    return listedMs != 0 && std::llabs (onDiskMs - listedMs) >= 3000;
}

juce::int64 modificationMs (const struct stat& info)
{
    return (juce::int64) info.st_mtim.tv_sec * 1000 + (juce::int64) (info.st_mtim.tv_nsec / 1000000);
}

// The folder part of an expanded path: up to its last "/", or the whole path when there is none.
juce::String folderText (const juce::String& path)
{
    const auto slash = path.lastIndexOfChar ('/');
    return slash < 0 ? path : path.substring (0, slash);
}

// Whether any component from below the root down to the folder is a symbolic link (or missing).
bool linkOnTheWay (const juce::File& root, const juce::File& folder)
{
    for (auto f = folder; f != root && f.isAChildOf (root); f = f.getParentDirectory())
    {
        struct stat info;

        if (::lstat (f.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return true;
    }

    return false;
}
} // namespace

//==============================================================================
// Stale samples: ".vxs" files directly in the product's sample folder that no product of the catalogue
// lists. The sample folder is the folder of the first listed ".vxs" file; only one strictly below the
// family's library folder is touched, and nothing is deleted through a link.
void ProductManager::deleteStaleSamples (const product::Instance& product, const product::FileList& files,
                                         const product::PlaceholderTable::Entries& table)
{
    if (product.info.inDevelopment || files.empty())
        return;

    juce::File sampleFolder;

    for (const auto& file : files)
    {
        const auto path = product::confineStoredPath (fromUtf8 (file.path), table).path;

        if (juce::File::isAbsolutePath (path) && path.endsWith (".vxs"))
        {
            sampleFolder = juce::File (path).getParentDirectory();
            break;
        }
    }

    if (sampleFolder == juce::File())
        return;

    const auto rootText = product::expandPlaceholders (product::FamilyFolders::placeholderOf (fromUtf8 (product.info.family)), table);

    if (! juce::File::isAbsolutePath (rootText))
        return;

    const juce::File root (rootText);

    if (! sampleFolder.isAChildOf (root) || linkOnTheWay (root, sampleFolder))
        return;

    // The folder is entered from the root down, never through a link, and every deletion happens in
    // exactly the folder that was listed.
    const auto relativeFolder = sampleFolder.getRelativePathFrom (root);
    Tavro::descriptors::Fd rootFd, folderFd;
    std::vector<std::string> parts;

    if (! Tavro::descriptors::openRoot (root, rootFd) || ! Tavro::descriptors::splitRelative (relativeFolder, parts)
        || ! Tavro::descriptors::openChain (rootFd.get(), parts, parts.size(), false, Tavro::descriptors::defaultFolderMode, {}, folderFd))
        return;

    // What is in the folder first: most verifications find nothing to delete, and then the catalogue's
    // lists need not be expanded at all. Names are matched as bytes: one that only a decoder would read
    // as "something.vxs" is not a sample, and one that is not text can be in no list, so it stays.
    std::vector<std::string> candidates;
    Tavro::names::LeftFiles left;
    const auto folderPath = sampleFolder.getFullPathName().toStdString() + "/";
    std::vector<Tavro::walk::Entry> entries;
    Tavro::walk::list (folderFd.get(), entries);

    for (const auto& entry : entries)
    {
        const auto& name = entry.name;

        if (entry.kind != Tavro::walk::Kind::file || name.size() <= 4 || name.compare (name.size() - 4, 4, ".vxs") != 0)
            continue;

        if (Tavro::names::isDecodable (name))
            candidates.push_back (name);
        else
            left.add (folderPath + name);
    }

    if (! left.empty())
    {
        const auto message = left.describe (product.info.displayName + ": the check for stale sample files");
        logWarning (message);
        sendError (message);
    }

    if (candidates.empty())
        return;

    std::unordered_set<std::string> listed;

    const auto addListed = [&] (const product::FileList& list)
    {
        for (const auto& file : list)
        {
            const auto path = product::expandPlaceholders (fromUtf8 (file.path), table).toStdString();

            if (path.compare (0, folderPath.size(), folderPath) == 0)
                listed.insert (path);
        }
    };

    addListed (files);

    for (const auto& other : catalogue.getAllProducts())
        if (other.get() != &product)
            addListed (*other->getFiles());

    for (const auto& name : candidates)
    {
        const auto path = folderPath + name;

        if (listed.count (path) != 0)
            continue;

        struct stat info {};
        const bool deleted = ::fstatat (folderFd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (info.st_mode)
                             && ::unlinkat (folderFd.get(), name.c_str(), 0) == 0;
        const auto shownPath = Tavro::names::shown (path);

        if (deleted)
            logInfo (product.info.displayName + ": deleted stale sample file: " + shownPath);
        else
            logError (product.info.displayName + ": could not delete stale sample file: " + shownPath
                      + " (" + Tavro::FileResult::fromErrno (errno).describe() + ")");
    }
}

//==============================================================================
VerifyResult ProductManager::verifyFiles (product::Instance& product, bool deep, bool quiet, std::function<bool()> shouldStop)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    product.verifyProgress = 0.0;

    const auto files = product.getFiles();
    const auto table = folders.snapshot();
    const auto id = product.info.id;
    const auto totalLength = product.totalLength.load();

    VerifyResult result;
    VerifyReasons reasons;

    for (const auto& file : *files)
    {
        ++result.listedFiles;
        result.listedBytes += file.size;
    }

    deleteStaleSamples (product, *files, *table);

    // What an earlier deep check found stays found: a shallow check cannot see it.
    const auto foundWrong = deep ? std::set<std::string>() : product.getFilesFoundWrong();

    std::unordered_map<std::string, int> missingFolders;

    // The files are asked about (and a deep check reads and sums them) on threads of their own, a few
    // files ahead of this loop: a drive that stops answering holds those threads, never this one.
    std::vector<product::ReadAheadSummer::Entry> entries;
    std::vector<size_t> summerIndex;

    for (const auto& file : *files)
    {
        const auto stored = fromUtf8 (file.path);
        const auto path = stored.endsWithIgnoreCase (".exe") ? juce::String() : product::confineStoredPath (stored, *table).path;
        summerIndex.push_back (entries.size());

        if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
            entries.push_back ({ path.toStdString(), (int64_t) file.size, deep });
    }

    product::ReadAheadSummer summer (std::move (entries));

    // While no call on the drive answers, the card says which drive it waits for.
    const auto waiting = [this, &product, id] (const std::string& folder)
    {
        product.setWaitingOn (fromUtf8 (folder));
        sendProgressUpdate (id);
    };

    size_t position = 0;

    juce::int64 accumulated = 0;

    for (const auto& file : *files)
    {
        const auto entry = summerIndex[position++];

        if (shouldStop && shouldStop())
            break;

        bool good = false;
        bool stopped = false;
        const auto stored = fromUtf8 (file.path);

        if (stored.endsWithIgnoreCase (".exe"))
        {
            // An installer is judged by the plug-in files it puts in place, not by itself.
            const PluginLocations locations (fromUtf8 (product.info.family), product.info.displayName, getVst2Folder());

            if (! locations.anyPluginFileExists())
            {
                ++reasons.missing;
            }
            else
            {
                good = true;

                for (const auto& format : locations.getFormats())
                {
                    if (! format.exists || compareVersions (format.version.toStdString(), product.info.version) != 0)
                    {
                        good = false;
                        break;
                    }
                }

                if (! good)
                {
                    ++result.brokenFiles;
                    ++reasons.sizeMismatch;
                }
            }
        }
        else
        {
            const auto confined = product::confineStoredPath (stored, *table);
            const auto path = confined.path;
            const auto folder = folderText (path).toStdString();

            if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
            {
                ++reasons.missing;
            }
            else if (missingFolders.count (folder) != 0)
            {
                ++reasons.missing;
            }
            else
            {
                const auto* pathText = path.toRawUTF8();
                auto read = summer.sum (entry, shouldStop, waiting);
                const auto& info = read.info;

                if (read.stopped)
                {
                    stopped = true;
                }
                else if (read.notAnswering || (! read.statted && isDriveFailure (read.statError)))
                {
                    result.driveFailed = true;
                }
                else if (! read.statted || ! S_ISREG (info.st_mode))
                {
                    if (read.folderMissing)
                        ++missingFolders[folder];

                    ++reasons.missing;
                }
                else
                {
                    file.bytesVerified = (juce::int64) info.st_size;

                    if ((juce::int64) info.st_size != file.size)
                    {
                        ++result.brokenFiles;
                        ++reasons.sizeMismatch;
                    }
                    else if (deep)
                    {
                        // One open: the file summed is the file whose date is set (info is then its own).
                        const auto& held = info;

                        if (! read.read && isDriveFailure (read.error))
                        {
                            result.driveFailed = true;
                        }
                        else if (! read.read || read.bytesRead != file.size || read.file == nullptr)
                        {
                            ++result.brokenFiles;
                            ++reasons.readFailed;
                        }
                        else if (read.crc != file.crc32c)
                        {
                            ++result.brokenFiles;
                            ++reasons.contentMismatch;
                        }
                        else
                        {
                            good = true;

                            if (datesDiffer (modificationMs (held), file.mtime))
                            {
                                const struct timespec times[2] = {
                                    { 0, UTIME_OMIT },
                                    { (time_t) (file.mtime / 1000), (long) ((file.mtime % 1000) * 1000000) }
                                };

                                // Only on the listed file itself: a file elsewhere that a link there names
                                // keeps its date, as a rule rather than a failure to report at every check.
                                struct stat listed {};
                                const bool linked = ::lstat (pathText, &listed) == 0 && S_ISLNK (listed.st_mode);

                                if (! linked
                                    && (! S_ISREG (listed.st_mode) || listed.st_dev != held.st_dev || listed.st_ino != held.st_ino
                                        || ::futimens (read.file->get(), times) != 0))
                                    ++reasons.dateSetFailed;
                            }
                        }
                    }
                    else if (foundWrong.count (file.path) != 0)
                    {
                        ++result.brokenFiles;
                        ++reasons.contentMismatch;
                    }
                    else if (datesDiffer (modificationMs (info), file.mtime))
                    {
                        ++result.brokenFiles;
                        ++reasons.dateMismatch;
                    }
                    else
                    {
                        good = true;
                    }

                    if (deep && ! stopped && ! result.driveFailed)
                        result.verdicts.emplace_back (file.path, ! good);
                }
            }
        }

        // A file cut short by a stop keeps what it was known to be; after a drive failure nothing read
        // from that drive says anything.
        if (stopped || result.driveFailed)
            break;

        file.ok = good;

        if (good)
        {
            result.okBytes += file.size;
            ++result.okFiles;
        }

        accumulated += file.size;
        const auto fraction = totalLength > 0 ? juce::jmin (1.0, (double) accumulated / (double) totalLength) : 1.0;

        if (! quiet)
        {
            if (progressReportDue (product.verifyProgress, product.lastProgressTime, fraction))
            {
                product.verifyProgress = fraction;
                sendProgressUpdate (id);
            }

            // Pacing: a deep check's progress never runs ahead of the seconds it has taken. Slept in
            // short steps, so that a stop is heard at once.
            if (deep)
            {
                for (;;)
                {
                    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
                    const auto ahead = (int) ((fraction - elapsed) * 1000.0);

                    if (ahead <= 0 || (shouldStop && shouldStop()))
                        break;

                    juce::Thread::sleep (juce::jmin (ahead, 20));
                }
            }
        }
    }

    reasons.log (product.info.displayName);
    return result;
}

void ProductManager::recordVerification (product::Instance& product, const VerifyResult& result, bool complete, std::optional<int> status)
{
    bool changed = false;

    {
        // Every save snapshots the records under this lock: it sees the finding with its status or
        // neither.
        const std::lock_guard<std::mutex> guard (stateFileLock);

        for (const auto& [path, wrong] : result.verdicts)
            changed = product.setFoundWrong (path, wrong) || changed;

        if (complete)
            changed = product.keepFoundWrongListed (*product.getFiles()) || changed;

        if (status.has_value())
            product.status = *status;
    }

    // On the disk before anything acts on it, so that neither a restart nor a crash loses it.
    if (changed)
        saveStatesWhileRunning();
}

//==============================================================================
void product::VerifyJob::postQueueChanges (std::vector<int> downloads)
{
    const auto productId = id;
    const auto entry = ticket;
    const auto repairByUser = byUser;
    auto& queue = context.queue;

    // The queue lives as long as the services; the post runs the call only while they do.
    context.post ([&queue, productId, entry, repairByUser, downloads] (VerifyServices& services)
    {
        if (entry != 0)
        {
            int queueSize = 0;
            // The activity is the entry's: only while the entry is there is it this job's.
            const bool found = queue.removeVerification (entry, queueSize);

            if (found)
                services.sendQueueSizeChange (queueSize);

            // Cancelled meanwhile: what it found is not acted on.
            if (! found)
                return;

            services.sendStateUpdate (productId);
        }

        for (const auto download : downloads)
            services.queueRepair (download, repairByUser);
    });
}

juce::ThreadPoolJob::JobStatus product::VerifyJob::runJob()
{
    const auto product = context.catalogue.findProduct (id);

    if (product == nullptr)
        return jobHasFinished;

    // A file list that was accepted but not yet installed is waited for; the stopping side removes the
    // queue entry of a job that gives up here.
    while (product->busy)
    {
        if (shouldStop())
            return jobHasFinished;

        product::crashPoint ("verify.waitingForBusy");   // tests see the job hold here
        juce::Thread::sleep (1);
    }

    // A library that is not there leaves the product not installed; one whose drive did not answer, not
    // available.
    if (const auto library = context.services.findLibraryFolder (*product); ! library || ! *library)
    {
        // Stopped while it asked: no answer says nothing, as above.
        if (! library && shouldStop())
            return jobHasFinished;

        product->status = library ? product::notInstalled : product::notAvailable;
        releaseActivity (*product);
        postQueueChanges ({});
        context.services.sendStateUpdate (id);
        return jobHasFinished;
    }

    const auto& info = product->info;
    const auto minWin = fromUtf8 (info.minWin);

    if (minWin.isNotEmpty() && ! isOsVersionAtLeast (minWin))
    {
        logError (info.displayName + " is incompativle with your OS Version");
        product->status = product::incompatible;
        product->completion = 0.0;
        releaseActivity (*product);
        postQueueChanges ({});
        context.services.sendStateUpdate (id);
        return jobHasFinished;
    }

    std::vector<int> downloads;

    if (product->totalLength == 0)
    {
        logError (juce::String (id) + " is not available");
        product->status = product::notAvailable;
        product->completion = 0.0;
        releaseActivity (*product);
    }
    else
    {
        const int statusBefore = product->status;

        if (deep)
        {
            if (shouldStop())
                return jobHasFinished;

            product->activity = product::verifying;
            context.services.sendStateUpdate (id);
        }

        const auto result = finding.has_value() && ! deep
                                ? *finding
                                : context.services.verifyFiles (*product, deep, statusBefore == product::notInstalled,
                                                                [this] { return shouldStop(); });
        const auto sum = result.listedBytes;

        // The drive failed under the check: not available, nothing found wrong and no repair.
        if (result.driveFailed && ! shouldStop())
        {
            logError (info.displayName + ": " + product::driveNotAvailableMessage);
            product->status = product::notAvailable;
            releaseActivity (*product);
            postQueueChanges ({});
            context.services.sendStateUpdate (id);
            return jobHasFinished;
        }

        // Stopped part-way (cancelled, or all work stopping): the files it did not reach say nothing,
        // so the product keeps the status it had; the stopping side takes care of the queue entry.
        if (shouldStop())
        {
            context.services.recordVerification (*product, result, false, std::nullopt);

            if (ticket == 0)
                product->activity = product::idle;

            postQueueChanges ({});
            context.services.sendStateUpdate (id);
            return jobHasFinished;
        }

        int status = product::notInstalled;
        product->completion = sum > 0 ? (double) result.okBytes / (double) sum : 0.0;

        // A product the user cancelled is never repaired on its own, only by a check the user started; what
        // the paths of a cancelled first install hold is the user's.
        const auto cancel = context.services.findCancelMark (id);
        const auto repairsWanted = [this, &cancel]
        {
            return autoUpdate && context.services.getAutoUpdate() && (byUser || ! cancel) && ! shouldStop();
        };

        if (repairsWanted())
        {
            for (const auto requirement : info.requirements)
            {
                if (const auto needed = context.catalogue.findProduct (requirement))
                {
                    const int neededStatus = needed->status;

                    if (neededStatus == product::notInstalled || neededStatus == product::outdated)
                        downloads.push_back (requirement);
                }
            }
        }

        if (result.okFiles > 0 || result.brokenFiles > 0)
        {
            status = product::installed;

            if (result.okFiles < result.listedFiles || result.brokenFiles != 0 || result.okBytes != sum)
            {
                if (result.okBytes != sum)
                    logError (info.displayName + ": Total length incorrect: " + juce::String (result.okBytes) + " vs " + juce::String (sum));

                if (result.brokenFiles != 0)
                    logError (info.displayName + ": Files broken: " + juce::String (result.brokenFiles));

                status = product::outdated;

                if (repairsWanted())
                    downloads.push_back (id);
            }
        }

        if (cancel && cancel->firstInstall)
        {
            status = product::notInstalled;
            product->completion = 0.0;
        }

        // The finding and the status it leads to reach the disk together, before any repair is queued.
        context.services.recordVerification (*product, result, true, status);
        releaseActivity (*product);
    }

    postQueueChanges (std::move (downloads));
    context.services.sendStateUpdate (id);
    return jobHasFinished;
}

//==============================================================================
void ProductManager::verifyProductOf (int id, bool deep, bool autoUpdate, bool byUser)
{
    const auto product = findProduct (id);

    if (product == nullptr || ! product->isIdle())
        return;

    const auto family = fromUtf8 (product->info.family);

    // The library is asked only once it has answered its check: it may be on a drive that does not
    // answer, which would stop whichever thread touched it. A family being checked is verified after
    // the answer; one that did not answer is not available.
    switch (getLibraryAnswer (family))
    {
        case LibraryAnswer::checking:
        {
            juce::WeakReference<ProductManager> weakThis (this);
            const auto later = [weakThis, id, deep, autoUpdate, byUser]
            {
                if (auto* manager = weakThis.get())
                    manager->whenLibrariesAnswered ([weakThis, id, deep, autoUpdate, byUser]
                    {
                        if (auto* m = weakThis.get())
                            m->verifyProductOf (id, deep, autoUpdate, byUser);
                    });
            };

            if (juce::MessageManager::existsAndIsCurrentThread())
                later();
            else
                juce::MessageManager::callAsync (later);

            return;
        }

        case LibraryAnswer::unanswered:
            product->status = product::notAvailable;
            sendStateUpdate (id);
            return;

        case LibraryAnswer::available:
        case LibraryAnswer::unavailable:
            break;
    }

    const auto library = folders.expandPath (product::FamilyFolders::placeholderOf (family));

    if (library.isEmpty() || ! juce::File::isAbsolutePath (library))
    {
        product->status = product::notInstalled;
        sendStateUpdate (id);
        return;
    }

    // Whether the folder is there is the job's question (findLibraryFolder): a folder whose question is
    // still out is not available without asking.
    if (pathChecks.isStuck (juce::File (library).getFullPathName()))
    {
        product->status = product::notAvailable;
        sendStateUpdate (id);
        return;
    }

    std::uint64_t ticket = 0;

    if (deep)
    {
        int queueSize = 0;

        // Two callers on different threads: only one queues the check.
        if (! downloads.addVerification (product, ticket, queueSize))
            return;

        sendQueueSizeChange (queueSize);
    }

    addJob (generalPool, new product::VerifyJob (makeVerifyContext(), id, deep, autoUpdate, ticket, byUser));
}

std::optional<bool> ProductManager::findLibraryFolder (const product::Instance& product)
{
    const auto family = fromUtf8 (product.info.family);
    const juce::File library (folders.expandPath (product::FamilyFolders::placeholderOf (family)));
    const auto found = pathChecks.askAndWait<bool> (library.getFullPathName(), [library] { return library.exists(); });

    // Its drive stopped answering since the family's check: the family shows it, and comes back with the answer.
    if (! found && ! product::support::callerShouldStop())
    {
        juce::WeakReference<ProductManager> weakThis (this);
        juce::MessageManager::callAsync ([weakThis, family, library] { if (weakThis != nullptr) weakThis->markLibraryUnanswered (family, library); });
    }

    return found;
}

//==============================================================================
// The status after a download: a shallow verification run on the download's own thread, stopped
// with it.
void ProductManager::verifyAfterDownload (product::Instance& product, std::function<bool()>, const VerifyResult* lastCheck)
{
    product::VerifyJob job (makeVerifyContext(), product.info.id, false, false);

    if (lastCheck != nullptr)
        job.takeFinding (*lastCheck);

    job.runJob();
}

product::VerifyContext ProductManager::makeVerifyContext()
{
    return { catalogue, downloads, *this, makeWeakPost<product::VerifyServices>() };
}
