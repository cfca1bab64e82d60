#include "ProductManager.h"

// Stands in for the download queue until it is built; queues nothing.
bool ProductManager::queueDownload (int id, bool withExpansions)
{
    juce::ignoreUnused (id, withExpansions);
    return false;
}
