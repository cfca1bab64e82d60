// What the manager hands its jobs: each job family gets the parts it reads and the manager as a narrow
// services interface, with posts back to the message thread that are dropped once the manager is gone.

#include "ContentFolderJobs.h"
#include "InstallerJobs.h"
#include "ProductManagerSupport.h"

//==============================================================================
product::InstallerContext ProductManager::makeInstallerContext()
{
    return { catalogue, folders, *this, makeWeakPost<product::InstallerServices>(), silentInstall };
}

void ProductManager::migrateAfterInstall (int id)
{
    moveVintrelUserContent (id);
    mergeContentFolders (id);
    renameFxPresets (id);
    renameTrancegatePresets (id);
}

// The catalogue's deletion list, handed to a deletion job on the general pool.
void ProductManager::queueDeleteFiles (juce::StringArray paths)
{
    if (! paths.isEmpty())
        addJob (generalPool, new product::DeleteFilesJob (folders, std::move (paths)));
}

//==============================================================================
product::FolderJobContext ProductManager::makeFolderJobContext()
{
    return { folders, *this, makeWeakPost<product::FolderJobServices>(), makeWeakCall<product::FolderJobServices>() };
}

void ProductManager::sendFoldersChanged()
{
    deliver ([] (Listener& l) { l.foldersChanged(); });
}

void ProductManager::queueVerifyContentFolder (std::unique_ptr<ElevatedFileCopy> batch)
{
    addJob (generalPool, new product::VerifyContentFolderJob (makeFolderJobContext(), std::move (batch)));
}

void ProductManager::queueContentFolderMove (juce::String family, juce::File newFolder)
{
    // The move runs alone: no download or verification may write to the library meanwhile.
    stopAll();
    addJob (generalPool, new product::MoveContentFolderJob (makeFolderJobContext(), family, newFolder));
}
