/*
 * Reads the catalogue into one product page's lists and decides which product changes should
 * refresh that page. readPageProducts copies each matching record into a plain PageProduct, and
 * rebuild() passes those products with the page's filter, sort, search and cached sort order to
 * pagemodel::buildLists. The constructor hands the event object a predicate that drops state
 * changes the page cannot show. setQueuePage switches the page to queue mode.
 */
#include "ContentPage.h"

std::vector<pagemodel::PageProduct> readPageProducts (ProductManager& manager, const juce::String& family)
{
    std::vector<pagemodel::PageProduct> products;
    const auto familyKey = family.toStdString();

    for (const int id : manager.getProductIds())
    {
        const auto record = manager.findProduct (id);

        // Records that are gone, or belong to another family, are skipped. An empty family keeps
        // every record.
        if (record == nullptr || (! family.isEmpty() && record->info.family != familyKey))
            continue;

        pagemodel::PageProduct p;
        p.id = id;
        p.family = record->info.family;
        p.category = record->info.category;
        p.displayName = record->info.displayName;
        p.status = record->status.load();
        p.activity = record->activity.load();
        p.free = record->info.free;
        p.paymentDate = record->info.paymentDate;
        p.releaseDate = record->info.releaseDate;
        // The manager is asked for a queue position only when the product is busy. Idle products
        // get -1.
        p.queuePosition = p.activity != product::idle ? manager.getQueuePosition (id) : -1;
        products.push_back (std::move (p));
    }

    return products;
}

ContentPage::ContentPage (ProductManager& manager, const juce::String& familyKey)
    : productManager (manager), family (familyKey), events (manager)
{
    events.refreshOnStateChange = [this] (int id) { return stateChangeAffectsLists (id); };
}

void ContentPage::setQueuePage (bool isQueuePage)
{
    queuePage = isQueuePage;
    // Turning queue mode off leaves filter and sort as they were.
    events.refreshOnQueueSizeChange = isQueuePage;

    if (isQueuePage)
    {
        filter = pagemodel::inQueue;
        sort = pagemodel::queueOrder;
    }
}

bool ContentPage::stateChangeAffectsLists (int id) const
{
    // With "Owned" no state change shows or hides anything; the cards repaint themselves.
    if (filter == pagemodel::owned)
        return false;

    // With no family every product is on the page, so any change counts.
    if (family.isEmpty())
        return true;

    const auto record = productManager.findProduct (id);
    return record != nullptr && juce::String (record->info.family) == family;
}

const pagemodel::PageLists& ContentPage::rebuild (juce::Time now)
{
    lists = pagemodel::buildLists (readPageProducts (productManager, family), family, queuePage,
                                   queuePage ? juce::String() : search, filter, sort, now, &sorted);
    return lists;
}

juce::String ContentPage::getEmptyText() const
{
    // On the queue page a count of one is treated as empty and gets the text.
    return queuePage && getNumItems() == 1 ? "The download queue is currently empty." : juce::String();
}
