#include "ProductManagerSupport.h"
#include <core/platform/CrashDump.h>

using namespace product::support;

void ProductManager::clearAndStopAsync (std::function<void()> onDone)
{
    JUCE_ASSERT_MESSAGE_THREAD

    joinFinishedDrains (false);

    const int generation = ++clearGeneration;
    clearWhenStopped = true;
    onClearDone = std::move (onDone);
    clearPending = true;

    // What stops without waiting stops now; the running jobs only hear that they should end.
    downloadManager.cancelAllDownloads();
    serverLogin.stop();
    downloadSpeed = 0.0;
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
    auto done = std::make_shared<std::atomic<bool>> (false);
    juce::WeakReference<ProductManager> weakThis (this);

    // A pool's own wait ends as soon as its running job returns; the job's stop request was sent above.
    std::thread worker ([this, weakThis, generation, done]
    {
        Tavro::platform::prepareThreadForCrashes();
        for (auto* pool : { &generalPool, &downloadPool, &installerPool })
            while (! pool->removeAllJobs (true, 5000))
                logWarning ("Waiting for a running job to stop: " + pool->getNamesOfAllJobs (true).joinIntoString (", "));

        juce::MessageManager::callAsync ([weakThis, generation]
        {
            if (auto* manager = weakThis.get())
                manager->finishClearAndStop (generation);
        });

        done->store (true);
    });

    poolDrains.push_back ({ std::move (worker), std::move (done) });
}

void ProductManager::finishClearAndStop (int generation)
{
    // A later call took over; its own drain ends in its own call here.
    if (generation != clearGeneration || ! clearPending)
        return;

    // A job queued while the worker drained would make the clearing below wait: drain once more.
    bool jobsLeft = false;

    jobsLeft = jobs.holdsAny();

    for (auto* pool : { &generalPool, &downloadPool, &installerPool })
        jobsLeft = jobsLeft || pool->getNumJobs() > 0;

    if (jobsLeft)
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

void ProductManager::joinFinishedDrains (bool all)
{
    for (auto it = poolDrains.begin(); it != poolDrains.end();)
    {
        if (all || it->done->load())
        {
            if (it->thread.joinable())
                it->thread.join();

            it = poolDrains.erase (it);
        }
        else
        {
            ++it;
        }
    }
}
