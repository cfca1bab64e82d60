/*
 * Carries out the expansions header's bulk actions. forManager binds the calls to the product
 * manager, readListed snapshots the listed products, and run asks the plan's question when it has
 * one, then makes the calls for each id. The ids are captured by value, so an answer that comes
 * later needs neither the list nor the plan.
 */
#include "BulkActions.h"

namespace bulkactions
{
Calls forManager (ProductManager& manager)
{
    Calls calls;
    // The lambdas hold a reference to the manager, so it must outlive these Calls.
    calls.queueDownload = [&manager] (int id) { manager.queueDownload (id, false); };
    calls.verify = [&manager] (int id) { manager.verifyByUser (id); };
    calls.uninstall = [&manager] (int id) { manager.uninstallProduct (id); };
    calls.verifyDownloads = manager.isAutoUpdating();
    return calls;
}

std::vector<headermodel::BulkProduct> readListed (ProductManager& manager, const std::vector<int>& ids)
{
    std::vector<headermodel::BulkProduct> listed;

    for (const int id : ids)
        if (const auto record = manager.findProduct (id))
            listed.push_back ({ id, record->info.displayName, record->status.load(), record->activity.load(),
                                record->info.inDevelopment, manager.canUninstall (id) });

    return listed;
}

void run (headermodel::BulkAction action, const std::vector<headermodel::BulkProduct>& listed, const Calls& calls,
          const Ask& ask)
{
    const auto plan = headermodel::planBulk (action, listed, calls.verifyDownloads);

    if (plan.ids.empty())
        return;

    // Each call is checked before use, so an empty function in Calls skips that step without
    // error.
    const auto act = [action, calls, ids = plan.ids]
    {
        for (const int id : ids)
        {
            switch (action)
            {
                case headermodel::installAll:
                case headermodel::updateAll:    if (calls.queueDownload) calls.queueDownload (id); break;
                case headermodel::verifyAll:    if (calls.verify) calls.verify (id); break;
                case headermodel::uninstallAll: if (calls.uninstall) calls.uninstall (id); break;
            }
        }
    };

    if (! plan.ask)
    {
        act();
        return;
    }

    // Declined (or dismissed), an update still queues what it may overwrite without harm.
    auto declined = plan.idsWhenDeclined;
    const auto actOnDeclined = [action, calls, declined]
    {
        for (const int id : declined)
            if ((action == headermodel::installAll || action == headermodel::updateAll) && calls.queueDownload)
                calls.queueDownload (id);
    };

    // Without a way to ask, only the ids the plan keeps for a declined answer are queued, as if
    // the user had declined.
    if (! ask)
    {
        actOnDeclined();
        return;
    }

    // Any answer other than the confirm button, including -1, takes the declined path.
    ask (plan.question, [act, actOnDeclined, confirm = plan.question.confirmButton] (int button)
    {
        if (button == confirm)
            act();
        else
            actOnDeclined();
    });
}
} // namespace bulkactions
