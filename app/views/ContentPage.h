#pragma once

#include "PageEvents.h"
#include "PageModel.h"

#include <products/ProductManager.h>

#include <functional>
#include <vector>

// What one product page (a family's page or the download-queue page) knows apart from its components:
// its filter, sort and search, its lists read from the catalogue, its items, and its one product
// listener with coalesced refreshes. The page component hosts it in its grid and calls rebuild() from
// its refresh; a refresh never walks more than this page's own records.
class ContentPage
{
public:
    ContentPage (ProductManager& manager, const juce::String& family);

    // The queue page: every family, filter 4 and sort 4, a refresh whenever the queue size changes.
    void setQueuePage (bool isQueuePage);
    bool isQueuePage() const noexcept          { return queuePage; }
    const juce::String& getFamily() const      { return family; }

    int filter = pagemodel::owned;
    int sort = pagemodel::alphabetical;
    juce::String search;

    // Reads this page's records and rebuilds the lists (message thread).
    const pagemodel::PageLists& rebuild (juce::Time now = juce::Time::getCurrentTime());
    const pagemodel::PageLists& getLists() const noexcept   { return lists; }

    int getNumItems() const                     { return pagemodel::itemCount (lists, queuePage); }
    pagemodel::Item itemAt (int index) const    { return pagemodel::itemAt (lists, queuePage, index); }
    bool isFamilyPageWithExpansions() const     { return ! queuePage && lists.hasExpansions; }

    // The cards' scroll fade starts here (the viewport's "fadeStart" property).
    int getFadeStart() const noexcept           { return queuePage ? pagemodel::queueFadeStart : 115; }
    // What the page draws behind its items; empty for none.
    juce::String getEmptyText() const;

    // Runs at most once per message-loop turn after changes that alter the lists.
    void setOnRefresh (std::function<void()> callback)  { events.onRefresh = std::move (callback); }
    PageEvents& getEvents() noexcept            { return events; }

private:
    bool stateChangeAffectsLists (int id) const;

    ProductManager& productManager;
    const juce::String family;
    bool queuePage = false;
    pagemodel::PageLists lists;
    pagemodel::SortedExpansions sorted;     // a keystroke in the search filters, it does not sort again
    PageEvents events;

    JUCE_DECLARE_NON_COPYABLE (ContentPage)
};

// The records of one family (all when family is empty), in catalogue order, as the page reads them.
std::vector<pagemodel::PageProduct> readPageProducts (ProductManager& manager, const juce::String& family);
