// What the next start needs when the program was killed in the middle of work: unfinished library moves
// finished or undone from their journals, the products' states saved while they change (a crashed run
// leaves them too), interrupted downloads taken up again, and the temporaries of killed writers swept.

#include "CrashPoints.h"
#include "MoveJournal.h"
#include "ProductManagerSupport.h"
#include "UserFolders.h"

#include <core/JsonFile.h>
#include <core/JsonParse.h>
#include <core/SafeFiles.h>

using namespace product::support;

void ProductManager::recoverInterruptedMoves()
{
    for (const auto& journal : product::MoveJournal::readAll())
    {
        const auto family = journal.family;
        const auto recovery = product::recoverMove (journal, [family] (const juce::File& folder)
        {
            product::FamilyFolders::storeLibraryFolder (family, folder);
            return getLibraryFolder (family) == folder;
        });

        if (recovery.outcome == product::MoveRecovery::Outcome::failed)
            logError (recovery.message);
        else
            logWarning (recovery.message);

        // Nobody listens yet while the manager is being built: the message goes out once the loop runs.
        juce::MessageManager::callAsync ([weakThis = juce::WeakReference<ProductManager> (this), text = recovery.message]
        {
            if (auto* manager = weakThis.get())
                manager->sendError (text);
        });
    }
}

//==============================================================================
namespace
{
juce::File userFolderMoveJournal() { return getDataFolder().getChildFile ("userFolderMove.json"); }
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

    logError ("Could not record the user-folder move: " + file.getFullPathName());
    return false;
}

void ProductManager::forgetUserFolderMove()
{
    Tavro::deleteWithoutFollowingLinks (userFolderMoveJournal());
}

void ProductManager::recoverUserFolderMove()
{
    const auto file = userFolderMoveJournal();

    if (! file.existsAsFile())
        return;

    // The settings name the new folder only once every file is there, so what moved goes back: the move
    // merges (identical files once, others kept both), so nothing is lost either way.
    int leftBehind = 0;
    juce::StringArray targets;

    const auto journal = Tavro::parseJson (file.loadFileAsString());

    if (auto* entries = journal.getArray())
    {
        for (const auto& entry : *entries)
        {
            const auto from = entry["from"].toString(), to = entry["to"].toString();

            if (! juce::File::isAbsolutePath (from) || ! juce::File::isAbsolutePath (to))
                continue;

            leftBehind += product::moveUserFiles (juce::File (to), juce::File (from), {});
            targets.add (to);
        }
    }

    forgetUserFolderMove();

    const auto text = "The move of the user files to " + targets.joinIntoString (", ") + " was interrupted. It has been undone"
                    + (leftBehind > 0 ? juce::String (", but ") + juce::String (leftBehind) + " files could not be moved back and are still in the new folder."
                                      : juce::String (": the files are in the old user folder again."));
    logWarning (text);

    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<ProductManager> (this), text]
    {
        if (auto* manager = weakThis.get())
            manager->sendError (text);
    });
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

void ProductManager::beforeDownloadWrites (const product::Instance& product, const product::FileList& files)
{
    // The running download is on the disk before its first byte is, so that a crash from here on is
    // taken up again at the next start.
    saveStatesWhileRunning();

    const auto table = this->folders.snapshot();
    std::set<juce::String> folders;

    for (const auto& file : files)
    {
        const auto stored = fromUtf8 (file.path);

        if (product::isInstallerPath (stored))
        {
            folders.insert (temporaryFolder().getFullPathName());
            continue;
        }

        if (file.ok)
            continue;

        const auto confined = product::confineStoredPath (stored, *table);

        if (! confined.refused && juce::File::isAbsolutePath (confined.path))
            folders.insert (juce::File (confined.path).getParentDirectory().getFullPathName());
    }

    // Each folder once per download: the writers do not look themselves, and a writer's lock tells a
    // killed run's temporary from one that is being written.
    int removed = 0;
    juce::int64 bytes = 0;

    for (const auto& folder : folders)
        removed += Tavro::removeStaleTemporariesIn (juce::File (folder), &bytes);

    if (removed > 0)
        logWarning (product.info.displayName + ": removed " + juce::String (removed) + " temporary files (" + juce::String (bytes)
                    + " bytes) that an interrupted download left");

    product::crashPoint ("download.started");
}

//==============================================================================
bool ProductManager::verificationsPending() const
{
    return generalPool.getNamesOfAllJobs (false).contains ("VerifyJob");
}

void ProductManager::markInterruptedDownloads()
{
    const auto interrupted = std::move (interruptedDownloads);
    interruptedDownloads.clear();

    for (const auto id : interrupted)
    {
        const auto product = findProduct (id);

        if (product == nullptr)
            continue;

        logWarning (product->info.displayName + ": its download was interrupted");

        if (product->status == product::notInstalled && product->isIdle())
        {
            product->status = product::outdated;
            sendStateUpdate (id);
        }
    }
}
