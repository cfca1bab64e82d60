#pragma once

#include "VerifyContext.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace product
{
// Sets a product's status from its files on disk. Queued on the general pool by verifyProduct; a job
// that already runs on a pool thread (a download, the first run) may build one and call runJob itself,
// and a stop of that host job then stops the check too. It reaches product management only through
// its context.
class VerifyJob : public juce::ThreadPoolJob
{
public:
    // queueTicket names the queue entry of a deep verification (0: the job has none); byUserWanted: the
    // user started it, so a product the user cancelled is repaired too.
    VerifyJob (VerifyContext verifyContext, int productId, bool deepCheck, bool autoUpdateWanted,
               std::uint64_t queueTicket = 0, bool byUserWanted = false)
        : juce::ThreadPoolJob ("VerifyJob"),
          context (std::move (verifyContext)),
          id (productId),
          deep (deepCheck),
          autoUpdate (autoUpdateWanted),
          ticket (queueTicket),
          byUser (byUserWanted)
    {
    }

    JobStatus runJob() override;

    // A shallow check of the same files just made, with nothing written since: a shallow job takes it
    // as its own finding instead of checking again.
    void takeFinding (const VerifyResult& result)   { finding = result; }

    int getProductId() const noexcept               { return id; }
    std::uint64_t getTicket() const noexcept        { return ticket; }

private:
    // This job was asked to exit, or it runs inline in a host job that was.
    bool shouldStop()
    {
        if (shouldExit())
            return true;

        auto* current = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        return current != nullptr && current != this && current->shouldExit();
    }

    // Removes this job's own verification entry, then queues the downloads in order: the requirements,
    // then the product's own repair. One posted step keeps that order. When the entry is gone already
    // (the verification was cancelled meanwhile) nothing is queued, and a later verification's entry
    // is never taken for this one's.
    void postQueueChanges (std::vector<int> downloads);

    // A job with a queue entry leaves the activity to the posted step that removes its entry (on the
    // message thread, in order with cancels); one without sets it idle itself.
    void releaseActivity (Instance& product) const
    {
        if (ticket == 0)
            product.activity = idle;
    }

    const VerifyContext context;
    const int id;
    const bool deep;
    const bool autoUpdate;
    const std::uint64_t ticket;
    const bool byUser;
    std::optional<VerifyResult> finding;
};
} // namespace product
