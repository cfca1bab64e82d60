#pragma once

#include "HeaderModels.h"

#include <products/ProductManager.h>

#include <functional>
#include <vector>

// The expansions header's bulk actions carried out: the plan of HeaderModels, the question first where
// it asks one, then the manager's calls on the ids of the plan (a copy taken when the action runs).
namespace bulkactions
{
// What a bulk action calls; bound to the ProductManager by default (see forManager).
struct Calls
{
    std::function<void (int id)> queueDownload;     // queueDownload (id, false)
    std::function<void (int id)> verify;            // verifyByUser (id)
    std::function<void (int id)> uninstall;         // uninstallProduct (id)
    // Whether verify downloads what it finds changed: the manager's automatic-update setting when the
    // action runs. The question says what will happen.
    bool verifyDownloads = true;
};

Calls forManager (ProductManager& manager);

// Shows a question and answers with the pressed button's index (-1 when dismissed or replaced). The
// owner binds it to the dialog service with the "/confirmDestructive" setting, which may answer at once.
using Ask = std::function<void (const headermodel::Question&, std::function<void (int button)>)>;

// The listed expansions as the plan reads them (records looked up now; unknown ids are left out).
std::vector<headermodel::BulkProduct> readListed (ProductManager& manager, const std::vector<int>& ids);

// Runs the action; destructive ones only after the confirming answer, and an update queues products in
// development only after it (the others whatever the answer; without a way to ask, only the others).
void run (headermodel::BulkAction action, const std::vector<headermodel::BulkProduct>& listed, const Calls& calls,
          const Ask& ask);
} // namespace bulkactions
