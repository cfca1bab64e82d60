#pragma once

#include "CancelMarks.h"
#include "Catalogue.h"
#include "DownloadQueue.h"
#include "Verification.h"

#include <functional>
#include <optional>

namespace product
{
// What a verification asks of product management beyond its parts.
class VerifyServices
{
public:
    virtual ~VerifyServices() = default;

    // Any thread; listeners hear on the message thread.
    virtual void sendQueueSizeChange (int count) = 0;
    virtual void sendStateUpdate (int id) = 0;
    // Checks every file of the product's current list (see ProductManager::verifyFiles).
    virtual VerifyResult verifyFiles (Instance& product, bool deep, bool quiet, std::function<bool()> shouldStop) = 0;
    // Whether the settings allow automatic updates.
    virtual bool getAutoUpdate() const noexcept = 0;
    // Sets what a check found together with the status it leads to (none: the status stays), so that no
    // save of the states holds the one without the other; a changed finding goes to the disk at once,
    // before anything acts on it. A check that ran to its end forgets findings of files the product's
    // list no longer names. Any thread.
    virtual void recordVerification (Instance& product, const VerifyResult& result, bool complete, std::optional<int> status) = 0;

    // A download the user cancelled (CancelMarks.h), or none: such a product is never repaired on its
    // own, and a cancelled first install reads not installed. Any thread.
    virtual std::optional<CancelMark> findCancelMark (int id) = 0;

    // Whether the product's library folder is there, asked within the path checks' bound: its drive may
    // have stopped answering since its check. None when it did not answer. Any thread but the message
    // thread.
    virtual std::optional<bool> findLibraryFolder (const Instance& product) = 0;

    // Message thread, posted through VerifyContext::post. A repair the check asks for, which a product
    // the user cancelled gets only from a check the user started (byUser).
    virtual bool queueRepair (int id, bool byUser) = 0;
};

// Everything a verification job reaches: the catalogue to look records up, the queue for its entry,
// and the services.
struct VerifyContext
{
    Catalogue& catalogue;
    DownloadQueue& queue;
    VerifyServices& services;

    // Runs the call later on the message thread, with the services, when they still exist then.
    std::function<void (std::function<void (VerifyServices&)>)> post;
};
} // namespace product
