#include "ProductManagerSupport.h"

#include <core/ElevatedFileCopy.h>

// The entry points below belong to work that is carried out elsewhere in product management: the
// callers here are final, the bodies are filled by that work. Each does nothing yet and reports no
// result, so nothing here pretends that the work was done.

void ProductManager::startFirstRunOrAutoUpdate()
{
}

void ProductManager::moveContentAndFixUserLists (juce::String oldPath, juce::String newPath)
{
    juce::ignoreUnused (oldPath, newPath);
}

// The one-time move of the user files that older versions kept in the family's documents folder.
void ProductManager::moveOldUserFiles (juce::String family)
{
    juce::ignoreUnused (family);
}

// Moves a family's user files to its new user folder and tidies the old place.
void ProductManager::moveUserFiles (juce::File oldFolder, juce::File newFolder)
{
    juce::ignoreUnused (oldFolder, newFolder);
}

// Counts one unit of pending work and queues the family's first-run job on the general pool; the job
// gives the unit back when it ends.
void ProductManager::queueFirstRunJob (juce::String family)
{
    juce::ignoreUnused (family);
}

// The catalogue's deletion list, handed to a deletion job on the general pool.
void ProductManager::queueDeleteFiles (juce::StringArray paths)
{
    juce::ignoreUnused (paths);
}

// The content-folder job that creates the missing content folders elevated and reports the outcome.
void ProductManager::queueVerifyContentFolder (std::unique_ptr<ElevatedFileCopy> batch)
{
    juce::ignoreUnused (batch);
}

// The job that moves a family's library to the new folder and then sets it.
void ProductManager::queueContentFolderMove (juce::String family, juce::File newFolder)
{
    juce::ignoreUnused (family, newFolder);
}
