#include "ProductManagerSupport.h"

#include <core/ElevatedFileCopy.h>

// The entry points below belong to work that is carried out elsewhere in product management: the
// callers here are final, the bodies are filled by that work. Each does nothing yet and reports no
// result, so nothing here pretends that the work was done.

void ProductManager::startFirstRunOrAutoUpdate()
{
}

// Counts one unit of pending work and queues the family's first-run job on the general pool; the job
// gives the unit back when it ends.
void ProductManager::queueFirstRunJob (juce::String family)
{
    juce::ignoreUnused (family);
}

