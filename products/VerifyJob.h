#pragma once

#include "ProductManager.h"

// Sets a product's status from its files on disk. Queued on the general pool by verifyProduct; a job
// that already runs on a pool thread (a download, the first run) may build one and call runJob itself,
// and a stop of that host job then stops the check too.
class ProductManager::VerifyJob : public juce::ThreadPoolJob
{
public:
    VerifyJob (ProductManager& managerToUse, int productId, bool deepCheck, bool autoUpdateWanted)
        : juce::ThreadPoolJob ("VerifyJob"),
          manager (managerToUse),
          id (productId),
          deep (deepCheck),
          autoUpdate (autoUpdateWanted)
    {
    }

    JobStatus runJob() override;

private:
    // This job was asked to exit, or it runs inline in a host job that was.
    bool shouldStop()
    {
        if (shouldExit())
            return true;

        auto* current = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        return current != nullptr && current != this && current->shouldExit();
    }

    // Removes the verification entry, then queues the downloads in order: the requirements, then the
    // product's own repair. One posted step keeps that order.
    void postQueueChanges (std::vector<int> downloads);

    ProductManager& manager;
    const int id;
    const bool deep;
    const bool autoUpdate;
};
