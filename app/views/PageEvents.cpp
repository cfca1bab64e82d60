/*
 * Connects one page to the product manager through two maps kept in step. targetsById lists the
 * targets bound to each product, and idOfTarget gives the one id each target is bound to. With
 * both, bind can move a target and unbind can find its list with one lookup. Manager callbacks fan
 * out to the bound targets. State and queue changes may also ask for a refresh that the async
 * updater merges into one call.
 */
#include "PageEvents.h"

#include <algorithm>

PageEvents::PageEvents (ProductManager& manager) : productManager (manager)
{
    productManager.addListener (this);
}

PageEvents::~PageEvents()
{
    productManager.removeListener (this);
    // Listening stops before a pending update is dropped, so no later state change can trigger a
    // refresh on a dying object.
    cancelPendingUpdate();
}

void PageEvents::bind (int productId, Target* target)
{
    // Dropping any old binding first keeps each target in at most one list.
    unbind (target);
    targetsById[productId].push_back (target);
    idOfTarget[target] = productId;
}

void PageEvents::unbind (Target* target)
{
    const auto it = idOfTarget.find (target);

    if (it == idOfTarget.end())
        return;

    auto bound = targetsById.find (it->second);

    if (bound != targetsById.end())
    {
        auto& list = bound->second;
        list.erase (std::remove (list.begin(), list.end(), target), list.end());

        if (list.empty())
            targetsById.erase (bound);
    }

    idOfTarget.erase (it);
}

void PageEvents::requestRefresh()
{
    triggerAsyncUpdate();
}

void PageEvents::refreshNowIfPending()
{
    handleUpdateNowIfNeeded();
}

void PageEvents::stateUpdate (int id)
{
    if (const auto it = targetsById.find (id); it != targetsById.end())
        for (auto* target : std::vector<Target*> (it->second))   // a target may rebind itself meanwhile
            target->productStateChanged (id);

    if (refreshOnStateChange && refreshOnStateChange (id))
        requestRefresh();
}

void PageEvents::progressUpdate (int id)
{
    if (const auto it = targetsById.find (id); it != targetsById.end())
        for (auto* target : std::vector<Target*> (it->second))
            target->productProgressChanged (id);
}

void PageEvents::queueSizeChanged (int)
{
    if (refreshOnQueueSizeChange)
        requestRefresh();
}

void PageEvents::handleAsyncUpdate()
{
    // The count rises even when onRefresh is unset, so it counts merged refreshes rather than
    // callbacks run.
    ++refreshCount;

    if (onRefresh)
        onRefresh();
}
