#include "ProductManagerSupport.h"

#include <core/ElevatedFileCopy.h>

// The entry points below belong to work that is carried out elsewhere in product management: the
// callers here are final, the bodies are filled by that work. Each does nothing yet and reports no
// result, so nothing here pretends that the work was done.

void ProductManager::moveContentAndFixUserLists (juce::String oldPath, juce::String newPath)
{
    juce::ignoreUnused (oldPath, newPath);
}

void ProductManager::moveVintrelUserContent (int id)
{
    juce::ignoreUnused (id);
}

void ProductManager::mergeContentFolders (int id)
{
    juce::ignoreUnused (id);
}

void ProductManager::renameFxPresets (int id)
{
    juce::ignoreUnused (id);
}

void ProductManager::renameTrancegatePresets (int id)
{
    juce::ignoreUnused (id);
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

// The catalogue's deletion list, handed to a deletion job on the general pool.
void ProductManager::queueDeleteFiles (juce::StringArray paths)
{
    juce::ignoreUnused (paths);
}

// The flagship library's clean-up job on the general pool.
void ProductManager::queueVintrelCleanup (juce::String presetsFolder)
{
    juce::ignoreUnused (presetsFolder);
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
