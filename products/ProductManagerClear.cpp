#include "ProductManagerSupport.h"
#include <core/platform/CrashDump.h>

using namespace product::support;

void ProductManager::clearAndStopAsync (std::function<void()> onDone)
{
    JUCE_ASSERT_MESSAGE_THREAD

    jobs.joinDrains (false);

    const int generation = ++clearGeneration;
    clearWhenStopped = true;
    onClearDone = std::move (onDone);
    clearPending = true;

    // What stops without waiting stops now; the running jobs only hear that they should end.
    downloadManager.cancelAllDownloads();
    serverLogin.stop();
    downloads.setSpeed (0.0);
    jobs.removeAll (0);

    startPoolDrain (generation);
}

void ProductManager::stopAllAsync (std::function<void()> onDone)
{
    clearAndStopAsync (std::move (onDone));
    clearWhenStopped = false;
}

void ProductManager::startPoolDrain (int generation)
{
    juce::WeakReference<ProductManager> weakThis (this);

    jobs.startDrain ([weakThis, generation]
    {
        juce::MessageManager::callAsync ([weakThis, generation]
        {
            if (auto* manager = weakThis.get())
                manager->finishClearAndStop (generation);
        });
    });
}

void ProductManager::finishClearAndStop (int generation)
{
    // A later call took over; its own drain ends in its own call here.
    if (generation != clearGeneration || ! clearPending)
        return;

    // A job queued while the worker drained would make the clearing below wait: drain once more.
    if (jobs.hasWork())
    {
        jobs.removeAll (0);
        startPoolDrain (generation);
        return;
    }

    // The pools are empty, so neither of these waits.
    if (clearWhenStopped)
        clearProducts();

    stopAll();

    clearPending = false;

    if (auto done = std::exchange (onClearDone, nullptr))
        done();
}
