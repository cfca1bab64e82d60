// What the next start needs when the program was killed in the middle of work: unfinished library moves
// finished or undone from their journals, the products' states saved while they change (a crashed run
// leaves them too), interrupted downloads taken up again, and the temporaries of killed writers swept.

#include "CrashPoints.h"
#include "FileListJob.h"
#include "FileListParser.h"
#include "InstallerJobs.h"
#include "Metadata.h"
#include "MoveJournal.h"
#include "ProductManagerSupport.h"
#include "UserFolders.h"

#include <core/JsonFile.h>
#include <core/StoredFile.h>
#include <core/JsonParse.h>
#include <core/SafeFiles.h>

#include <algorithm>

#include <sys/stat.h>
#include <core/DiskNames.h>

using namespace product::support;

void ProductManager::tellAtStart (const juce::String& text, bool failed)
{
    if (failed)
        logError (text);
    else
        logWarning (text);

    // Nobody listens yet while the manager is being built: the message goes out once the loop runs.
    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<ProductManager> (this), text]
    {
        if (auto* manager = weakThis.get())
            manager->sendError (text);
    });
}

void ProductManager::recoverInterruptedMoves()
{
    juce::StringArray unreadable;

    for (const auto& journal : product::MoveJournal::readAll (&unreadable))
    {
        const auto family = journal.family;
        const auto recovery = product::recoverMove (journal, [family] (const juce::File& folder)
        {
            product::FamilyFolders::storeLibraryFolder (family, folder);
            return getLibraryFolder (family) == folder;
        });

        tellAtStart (recovery.message, recovery.outcome == product::MoveRecovery::Outcome::failed);
    }

    for (const auto& text : unreadable)
        tellAtStart (text, true);
}

//==============================================================================
namespace
{
juce::File userFolderMoveJournal() { return getDataFolder().getChildFile ("userFolderMove.json"); }

// The journal's (from, to) pairs; none when any entry is not a pair of absolute paths, since a move
// undone only in part would be told as undone.
std::optional<std::vector<std::pair<juce::File, juce::File>>> userFolderMoves (const juce::var& journal)
{
    const auto* entries = journal.getArray();

    if (entries == nullptr)
        return std::nullopt;

    std::vector<std::pair<juce::File, juce::File>> moves;

    for (const auto& entry : *entries)
    {
        const auto from = entry["from"].toString(), to = entry["to"].toString();

        if (entry.getDynamicObject() == nullptr || ! juce::File::isAbsolutePath (from) || ! juce::File::isAbsolutePath (to))
            return std::nullopt;

        moves.emplace_back (juce::File (from), juce::File (to));
    }

    return moves;
}

// The folders an unreadable journal still names as targets, for the user.
juce::StringArray readableTargets (const juce::var& journal)
{
    juce::StringArray targets;

    if (const auto* entries = journal.getArray())
        for (const auto& entry : *entries)
            if (const auto to = entry["to"].toString(); juce::File::isAbsolutePath (to))
                targets.addIfNotAlreadyThere (to);

    return targets;
}
} // namespace

bool ProductManager::recordUserFolderMove (const std::vector<std::pair<juce::File, juce::File>>& moves)
{
    juce::Array<juce::var> entries;

    for (const auto& [from, to] : moves)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("from", from.getFullPathName());
        entry->setProperty ("to", to.getFullPathName());
        entries.add (juce::var (entry));
    }

    const auto file = userFolderMoveJournal();

    if (writeFileInPlace (file, juce::JSON::toString (juce::var (entries), false, 15)))
        return true;

    logError ("Could not record the user-folder move: " + Tavro::names::shown (file));
    return false;
}

void ProductManager::forgetUserFolderMove()
{
    Tavro::deleteWithoutFollowingLinks (userFolderMoveJournal());
}

void ProductManager::recoverUserFolderMove()
{
    const auto file = userFolderMoveJournal();

    // Anything in its place is read, and a link or pipe there told, never followed or waited on.
    if (! file.exists() && ! file.isSymbolicLink())
        return;

    const auto journal = product::readJournalFile (file);
    const auto moves = journal ? userFolderMoves (*journal) : std::nullopt;

    // Nothing of it is acted on, and nothing is said to be undone: the user learns where the files may be.
    if (! moves)
    {
        const auto targets = journal ? readableTargets (*journal) : juce::StringArray();
        const auto text = "The move of the user files" + (targets.isEmpty() ? juce::String() : " to " + targets.joinIntoString (", "))
                          + " was interrupted, and it could not be undone: its record could not be read. The user files are in the "
                            "user folder that the settings name, and some may still be in the folder they were being moved to. "
                          + product::keepJournalAside (file);
        tellAtStart (text, true);
        return;
    }

    // The settings name the new folder only once every file is there, so what moved goes back: the move
    // merges (identical files once, others kept both), so nothing is lost either way.
    int leftBehind = 0;
    juce::StringArray targets;

    for (const auto& [from, to] : *moves)
    {
        leftBehind += product::moveUserFiles (to, from, {});
        targets.add (to.getFullPathName());
    }

    forgetUserFolderMove();

    // A journal of no folders recorded a move of nothing.
    if (moves->empty())
    {
        logWarning ("Removed the journal of an interrupted user-folder move that named no folders");
        return;
    }

    const auto text = "The move of the user files to " + targets.joinIntoString (", ") + " was interrupted. It has been undone"
                    + (leftBehind > 0 ? juce::String (", but ") + juce::String (leftBehind) + " files could not be moved back and are still in the new folder."
                                      : juce::String (": the files are in the old user folder again."));
    tellAtStart (text, false);
}

//==============================================================================
void ProductManager::requestStateSave()
{
    if (stateSaver != nullptr)
        stateSaver->request();
}

void ProductManager::saveStatesWhileRunning()
{
    // A catalogue being filled is not what to remember; its end asks again.
    if (jobs.isHoldingBack())
        return;

    writeLastKnownStates (true);
}

namespace
{
// The product's list, or the cached one: the views load a list only when it comes near the screen.
std::shared_ptr<const product::FileList> listOf (const product::Instance& product, const juce::File& cacheFile)
{
    auto files = product.getFiles();

    if (files->empty())
        if (const auto cached = product::readCachedFileList (cacheFile); ! cached.isVoid())
            files = product::parseFileList (cached).files;

    return files;
}

// The folders that a download of the files writes into, each as the download walks to it from the root
// its placeholder names: each listed file's folder (only of those not found good, unless all are asked
// for) and, for an installer, the program's own temporary folder.
std::set<SweptFolder> downloadFolders (const product::FileList& files, const product::PlaceholderTable::Entries& table, bool all)
{
    std::set<SweptFolder> folders;

    for (const auto& file : files)
    {
        const auto stored = fromUtf8 (file.path);

        if (product::isInstallerPath (stored))
        {
            folders.insert ({ temporaryFolder().getFullPathName(), {} });
            continue;
        }

        // A refused path was logged by the download that met it.
        if ((file.ok && ! all) || product::confineStoredPath (stored, table).refused)
            continue;

        if (const auto below = product::locateBelowRoot (stored, table); below.isValid())
            folders.insert (folderHolding (below.root, below.parts));
    }

    return folders;
}

// At the start after a crash, the folders of a product whose download was killed: its temporaries would
// otherwise stay until that product downloads again, which with the automatic updates off may be never.
class SweepInterruptedDownloadJob : public juce::ThreadPoolJob
{
public:
    SweepInterruptedDownloadJob (std::shared_ptr<product::Instance> productToSweep,
                                 std::shared_ptr<const product::PlaceholderTable::Entries> folderTable, juce::File cache)
        : juce::ThreadPoolJob ("SweepInterruptedDownloadJob"),
          product (std::move (productToSweep)),
          table (std::move (folderTable)),
          cacheFile (std::move (cache))
    {
    }

    JobStatus runJob() override
    {
        const auto files = listOf (*product, cacheFile);

        if (! shouldExit())
            sweepDownloadFolders (product->info.displayName, downloadFolders (*files, *table, true));

        return jobHasFinished;
    }

private:
    const std::shared_ptr<product::Instance> product;
    const std::shared_ptr<const product::PlaceholderTable::Entries> table;
    const juce::File cacheFile;
};

// What stands at a listed path instead of the product's file, for the log.
juce::String describeEntry (mode_t type)
{
    switch (type)
    {
        case S_IFDIR: return "a folder";
        case S_IFLNK: return "a symbolic link";
        case S_IFIFO: return "a pipe";
        case S_IFSOCK: return "a socket";
        default: return "a device";
    }
}

// At the start after a crash, the deletion that a cancelled first install was making of what it wrote:
// its files that no other product lists go, but only where each still checks as the listed file by size
// and CRC-32C (the download wrote nothing else; a user's file put at a listed path stays), then the
// folders that download made, once empty. Then done is called, told whether something stands where a
// file was that could not be deleted, and which files were kept as the user's (shown paths).
class FinishCancelledDeletionJob : public juce::ThreadPoolJob
{
public:
    FinishCancelledDeletionJob (std::shared_ptr<product::Instance> productToClear, const product::Catalogue& allProducts,
                                std::shared_ptr<const product::PlaceholderTable::Entries> folderTable, juce::File cache,
                                juce::StringArray foldersMade, std::function<void (bool filesLeft, juce::StringArray kept)> whenDone)
        : juce::ThreadPoolJob ("FinishCancelledDeletionJob"),
          product (std::move (productToClear)),
          catalogue (allProducts),
          table (std::move (folderTable)),
          cacheFile (std::move (cache)),
          madeFolders (std::move (foldersMade)),
          done (std::move (whenDone))
    {
    }

    JobStatus runJob() override
    {
        const auto id = product->info.id;
        std::set<juce::String> listedElsewhere;

        for (const auto otherId : catalogue.getProductIdsCopy())
        {
            const auto other = otherId == id ? nullptr : catalogue.findProduct (otherId);

            if (other == nullptr)
                continue;

            // Held here: a list read from the cache has no other owner.
            const auto otherFiles = listOf (*other, Metadata::detailsCacheFile (otherId));

            for (const auto& file : *otherFiles)
                if (const auto confined = product::confineStoredPath (fromUtf8 (file.path), *table); ! confined.refused && confined.path.isNotEmpty())
                    listedElsewhere.insert (confined.path);
        }

        int removed = 0, failed = 0;
        juce::StringArray kept;
        std::set<SweptFolder> emptied;
        const auto files = listOf (*product, cacheFile);
        const auto stop = [this] { return shouldExit(); };

        for (const auto& file : *files)
        {
            if (shouldExit())
                return jobHasFinished;   // the mark stays: the next start goes on

            const auto stored = fromUtf8 (file.path);

            if (product::isInstallerPath (stored))
                continue;

            const auto below = product::locateBelowRoot (stored, *table);

            if (! below.isValid() || listedElsewhere.count (below.fullPath()) > 0)
                continue;

            using Outcome = product::ListedRemoval::Outcome;
            const auto shown = Tavro::names::shown (juce::File (below.fullPath()));
            const auto result = product::removeListedFileBelow (below.root, below.parts, file.size, file.crc32c, stop);

            switch (result.outcome)
            {
                case Outcome::removed:
                    ++removed;
                    emptied.insert (folderHolding (below.root, below.parts));
                    break;

                case Outcome::absent:   // gone already: the killed deletion got that far
                    break;

                case Outcome::otherFile:
                    logWarning (product->info.displayName + ": kept " + shown + ": not the file its download wrote");
                    kept.add (shown);
                    break;

                // No file the download wrote: the user's, which stays with what it holds and is no failure.
                case Outcome::notAFile:
                    logWarning (product->info.displayName + ": kept " + shown + ": " + describeEntry (result.type) + " stands there, not the file its download wrote");
                    break;

                case Outcome::failed:
                    logError (product->info.displayName + ": delete failed: " + shown + " (" + Tavro::FileResult::fromErrno (result.error).describe() + ")");
                    ++failed;
                    break;

                case Outcome::stopped:
                    return jobHasFinished;
            }
        }

        // Deepest first; only an empty one goes, walked to from the folder root it lies in without
        // following links; a folder outside every root stays.
        auto folders = madeFolders;
        std::sort (folders.begin(), folders.end(), [] (const juce::String& a, const juce::String& b) { return a.length() > b.length(); });
        std::vector<std::pair<juce::String, juce::StringArray>> below;

        for (const auto& folder : folders)
        {
            juce::String root;

            for (const auto& entry : *table)
                if (juce::File::isAbsolutePath (folder) && juce::File (folder).isAChildOf (juce::File (entry.second))
                    && entry.second.length() > root.length())
                    root = juce::File (entry.second).getFullPathName();

            if (root.isNotEmpty())
                below.emplace_back (root, juce::StringArray::fromTokens (juce::File (folder).getRelativePathFrom (juce::File (root)), "/", {}));
        }

        // The folders the download made may hold what its writer of a file it never finished left, though
        // no listed file there was removed.
        for (const auto& [root, parts] : below)
        {
            std::vector<std::string> folder;

            for (const auto& part : parts)
                folder.push_back (part.toStdString());

            emptied.insert ({ root, std::move (folder) });
        }

        sweepDownloadFolders (product->info.displayName, emptied);

        for (const auto& [root, parts] : below)
            product::removeEmptyFolderBelow (root, parts);

        logWarning (product->info.displayName + ": finished deleting the files of its cancelled download (" + juce::String (removed)
                    + " removed" + (failed > 0 ? ", " + juce::String (failed) + " could not be" : juce::String())
                    + (kept.isEmpty() ? juce::String() : ", " + juce::String (kept.size()) + " kept") + ")");
        done (failed > 0, kept);
        return jobHasFinished;
    }

private:
    const std::shared_ptr<product::Instance> product;
    const product::Catalogue& catalogue;
    const std::shared_ptr<const product::PlaceholderTable::Entries> table;
    const juce::File cacheFile;
    const juce::StringArray madeFolders;
    const std::function<void (bool, juce::StringArray)> done;
};
} // namespace

void ProductManager::beforeDownloadWrites (const product::Instance& product, const product::FileList& files)
{
    // The running download is on the disk before its first byte is, so that a crash from here on is
    // taken up again at the next start.
    saveStatesWhileRunning();

    // Once per download: the writers do not look themselves.
    sweepDownloadFolders (product.info.displayName, downloadFolders (files, *this->folders.snapshot(), false));

    product::crashPoint ("download.started");
}

void ProductManager::saveCancelledDownload (const product::Instance& product, const juce::StringArray* madeFolders)
{
    {
        const std::lock_guard<std::mutex> guard (markLock);

        if (madeFolders != nullptr)
            cancelledDeletions[product.info.id] = *madeFolders;
        else
            cancelledDeletions.erase (product.info.id);
    }

    // Nothing of it to delete after all.
    if (madeFolders == nullptr)
        settleCancelledDeletion (product.info.id);

    // On this worker's thread, as the download's start was saved.
    saveStatesWhileRunning();
}

void ProductManager::forgetCancelledDeletion (int id)
{
    {
        const std::lock_guard<std::mutex> guard (markLock);
        cancelledDeletions.erase (id);
    }

    settleCancelledDeletion (id);
    requestStateSave();
}

void ProductManager::finishInterruptedDeletions()
{
    const auto interrupted = std::move (interruptedDeletions);
    interruptedDeletions.clear();

    for (const auto& [id, madeFolders] : interrupted)
    {
        const auto product = findProduct (id);

        if (product == nullptr)
            continue;

        logWarning (product->info.displayName + ": the deletion of its cancelled download was interrupted");

        // As before that download: the automatic updates must not take it up again.
        if (product->isIdle())
        {
            product->status = product::notInstalled;
            product->completion = 0.0;
            sendStateUpdate (id);
        }

        const auto whenDone = [weakThis = juce::WeakReference<ProductManager> (this), id] (bool filesLeft, juce::StringArray kept)
        {
            juce::MessageManager::callAsync ([weakThis, id, filesLeft, kept]
            {
                if (auto* manager = weakThis.get())
                {
                    manager->forgetCancelledDeletion (id);
                    const auto record = manager->findProduct (id);

                    if (record == nullptr)
                        return;

                    // As an uninstall tells it; the check below shows what the disk holds.
                    if (filesLeft)
                        manager->sendError ("Unable to delete all files in " + record->info.displayName.quoted());

                    manager->tellKeptFiles (record->info.displayName, kept);

                    // A check without the product's list would read "not available": the views load it
                    // only once its card comes near the screen.
                    if (record->getFiles()->empty())
                        manager->loadCachedFileList (*record);

                    manager->verifyProduct (id, false, false);
                }
            });
        };

        addJob (generalPool, new FinishCancelledDeletionJob (product, catalogue, folders.snapshot(), Metadata::detailsCacheFile (id),
                                                             madeFolders, whenDone));
    }
}

//==============================================================================
bool ProductManager::verificationsPending() const
{
    return generalPool.getNamesOfAllJobs (false).contains ("VerifyJob");
}

void ProductManager::markInterruptedDownloads()
{
    finishInterruptedDeletions();

    const auto interrupted = std::move (interruptedDownloads);
    interruptedDownloads.clear();

    for (const auto id : interrupted)
    {
        const auto product = findProduct (id);

        if (product == nullptr)
            continue;

        logWarning (product->info.displayName + ": its download was interrupted");
        addJob (generalPool, new SweepInterruptedDownloadJob (product, folders.snapshot(),
                                                              Metadata::detailsCacheFile (id)));

        if (product->status == product::notInstalled && product->isIdle())
        {
            product->status = product::outdated;
            sendStateUpdate (id);
        }
    }
}
