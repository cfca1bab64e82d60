/*
 * Computes what a product page shows without touching components. buildLists picks a family's
 * plug-ins and expansions from the catalogue, narrows them by a wildcard search and a filter, and
 * orders them with a stable sort, optionally reusing a SortedExpansions cache. itemCount and
 * itemAt turn the lists into a flat sequence of headers and cards. itemBoxes sizes those items,
 * and layoutItems flows them into wrapping rows and records the sticky header. contentSize,
 * stickyHeaderTop and itemsNear then serve scrolling.
 */
#include "PageModel.h"

#include "ProductCardModel.h"

#include <products/ProductStates.h>

#include <algorithm>

namespace pagemodel
{
namespace
{
// Names may hold U+00A0, and search and sort read it as a plain space, so a typed blank matches
// it.
const juce::juce_wchar noBreakSpace = 0x00a0;

juce::String plainName (const juce::String& name)
{
    return name.replaceCharacter (noBreakSpace, ' ');
}

// juce::String::matchesWildcard's rule (ignoring case) on text already lowered and decoded: "*" any
// run, "?" one character; a "*" other than the last matches only where some text is left.
bool matchesFrom (const char32_t* wildcard, const char32_t* text);

// Tries the rest of the pattern at each position of the text. An empty text gives false, since the
// loop never runs.
bool matchesAnywhere (const char32_t* wildcard, const char32_t* text)
{
    for (; *text != 0; ++text)
        if (matchesFrom (wildcard, text))
            return true;

    return false;
}

// The pattern and the text are walked together, and the terminator is compared like any character.
// Reaching w == 0 therefore means both ended at the same point. Example: "*ab*" against "xaby":
// the first "*" tries "ab*" at 'x', which fails, then at 'a', where 'a' and 'b' match and the last
// "*" accepts "y".
bool matchesFrom (const char32_t* wildcard, const char32_t* text)
{
    for (;;)
    {
        const auto w = *wildcard++;

        if (w == '*')
            return *wildcard == 0 || matchesAnywhere (wildcard, text);

        const auto t = *text;

        // '?' takes one character but never the terminator. A literal mismatch fails, and so does
        // a pattern that ends while text remains.
        if (! (w == t || (w == '?' && t != 0)))
            return false;

        if (w == 0)
            return true;

        ++text;
    }
}

// Decodes the String one character at a time into lower-case UTF-32. length() counts characters,
// so the reserve fits exactly.
std::u32string lowered (const juce::String& text)
{
    std::u32string result;
    result.reserve ((size_t) text.length());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        result.push_back ((char32_t) juce::CharacterFunctions::toLowerCase (p.getAndAdvance()));

    return result;
}

// The stable order of the products for a sort, as indices.
std::vector<size_t> sortOrder (const std::vector<const PageProduct*>& products, int sort)
{
    // Names are normalised once, not per comparison: a page may hold thousands of products.
    std::vector<juce::String> keys;
    keys.reserve (products.size());

    for (const auto* p : products)
        keys.push_back (plainName (p->displayName));

    // compareNatural with false ignores case and orders runs of digits by value, so "Pad 2" comes
    // before "Pad 10".
    const auto byName = [&] (size_t a, size_t b) { return keys[a].compareNatural (keys[b], false) < 0; };

    std::vector<size_t> order (products.size());

    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;

    // Indices are sorted rather than the products, so the pointers and the cache's copies stay in
    // catalogue order. stable_sort keeps catalogue order among equal keys.
    std::stable_sort (order.begin(), order.end(), [&] (size_t a, size_t b)
    {
        const auto& pa = *products[a];
        const auto& pb = *products[b];

        switch (sort)
        {
            // The date strings compare lexically, with the larger first. Equal dates fall back to
            // the name.
            case purchaseDate:
                if (pa.paymentDate != pb.paymentDate)
                    return pa.paymentDate > pb.paymentDate;
                return byName (a, b);
            case releaseDate:
                if (pa.releaseDate != pb.releaseDate)
                    return pa.releaseDate > pb.releaseDate;
                return byName (a, b);
            // Queue order ignores names. Equal positions, such as two entries at -1, keep
            // catalogue order through the stable sort.
            case queueOrder:
                return pa.queuePosition < pb.queuePosition;
            default:
                return byName (a, b);
        }
    });

    return order;
}

// Whether a sort of `now` would read what it read from `before`.
bool sameSortInput (const PageProduct& before, const PageProduct& now, int sort)
{
    // A different id at the same index means the expansions or their order changed, so the cached
    // indices would point at other products.
    if (before.id != now.id)
        return false;

    switch (sort)
    {
        case queueOrder:   return before.queuePosition == now.queuePosition;
        case purchaseDate: return before.paymentDate == now.paymentDate && before.displayName == now.displayName;
        case releaseDate:  return before.releaseDate == now.releaseDate && before.displayName == now.displayName;
        default:           return before.displayName == now.displayName;
    }
}

// Brings the cache up to date with the expansions: sorted again, and their search keys made again, only
// when a name or what the sort reads has changed.
void updateCache (const std::vector<const PageProduct*>& expansions, int sort, SortedExpansions& cache)
{
    // The cache is only reused when the sort and the count match and every element matches. Names
    // are compared for every sort, queue order included, because the cached search keys are made
    // from them.
    bool same = cache.sort == sort && cache.sortedFrom.size() == expansions.size();

    for (size_t i = 0; same && i < expansions.size(); ++i)
        same = sameSortInput (cache.sortedFrom[i], *expansions[i], sort)
               && cache.sortedFrom[i].displayName == expansions[i]->displayName;

    if (! same)
    {
        cache.sort = sort;
        cache.sortedFrom.clear();
        cache.sortedFrom.reserve (expansions.size());
        cache.keys.clear();
        cache.keys.reserve (expansions.size());

        for (const auto* p : expansions)
        {
            // Copies are kept so that the next call compares against the values this sort read.
            cache.sortedFrom.push_back (*p);
            cache.keys.push_back (searchKey (p->displayName));
        }

        // From here sortedFrom and the current expansions match element for element, so order and
        // keys index both.
        cache.order = sortOrder (expansions, sort);
    }
}
} // namespace

bool matchesSearch (const juce::String& displayName, const juce::String& search)
{
    return SearchPattern (search).matches (displayName);
}

std::u32string searchKey (const juce::String& displayName)
{
    return lowered (plainName (displayName));
}

// Leading stars are stripped, so a search of only "*" leaves nothing and matches all, and "**ab"
// becomes "*ab*". Example: "Pi?no" gives "*pi?no*", which matches the key "grand piano".
SearchPattern::SearchPattern (const juce::String& search)
{
    auto text = search;

    while (text.startsWithChar ('*'))
        text = text.substring (1);

    if (text.isNotEmpty())
        pattern = U"*" + lowered (text) + U"*";
}

bool SearchPattern::matches (const juce::String& displayName) const
{
    return matchesAll() || matchesKey (searchKey (displayName));
}

// The key must come from searchKey, already lowered, for the match to ignore case, because only
// the pattern is lowered here.
bool SearchPattern::matchesKey (const std::u32string& key) const
{
    return matchesAll() || matchesFrom (pattern.c_str(), key.c_str());
}

// installed counts outdated products too, and notInstalled is its exact complement. inQueue reads
// activity rather than status, so an installed product that is queued passes both.
bool passesFilter (const PageProduct& p, int filter, juce::Time now)
{
    switch (filter)
    {
        case owned:        return true;
        case installed:    return p.status == product::installed || p.status == product::outdated;
        case notInstalled: return p.status != product::installed && p.status != product::outdated;
        case outdated:     return p.status == product::outdated;
        case inQueue:      return p.activity == product::queued || p.activity == product::downloading || p.activity == product::verifying;
        case free:         return p.free;
        case fresh:        return cardmodel::isNew (p.paymentDate, now);
        default:           return false;
    }
}

int compareNames (const juce::String& a, const juce::String& b)
{
    return plainName (a).compareNatural (plainName (b), false);
}

// Each product is moved once into a new vector in the computed order, and the vector is then
// swapped back in. The same elements come back reordered.
void sortProducts (std::vector<PageProduct>& products, int sort)
{
    std::vector<const PageProduct*> pointers;
    pointers.reserve (products.size());

    for (const auto& p : products)
        pointers.push_back (&p);

    std::vector<PageProduct> sorted;
    sorted.reserve (products.size());

    for (const auto i : sortOrder (pointers, sort))
        sorted.push_back (std::move (products[i]));

    products = std::move (sorted);
}

// On a family page, plug-ins bypass both search and filter; on the queue page they must pass both.
// Records whose category is neither "exp" nor "main" are left out of both lists.
PageLists buildLists (const std::vector<PageProduct>& catalogue, const juce::String& family, bool queuePage,
                      const juce::String& search, int filter, int sort, juce::Time now, SortedExpansions* cache)
{
    PageLists lists;
    std::vector<const PageProduct*> expansions;
    const auto familyKey = family.toStdString();
    const SearchPattern pattern (search);
    const auto visible = [&] (const PageProduct& p) { return pattern.matches (p.displayName) && passesFilter (p, filter, now); };

    for (const auto& p : catalogue)
    {
        // An empty family skips this test, so the queue page sees every family.
        if (! family.isEmpty() && p.family != familyKey)
            continue;

        if (p.category == "exp")
        {
            lists.hasExpansions = true;

            // With a cache every expansion is sorted once and the visible ones picked from the order.
            if (cache != nullptr || visible (p))
                expansions.push_back (&p);
        }
        else if (p.category == "main")
        {
            if (! queuePage || visible (p))
                lists.pluginIds.push_back (p.id);
        }
    }

    // Without a cache, only visible expansions were collected, so sorting them gives the final
    // list directly.
    if (cache == nullptr)
    {
        for (const auto i : sortOrder (expansions, sort))
            lists.expansionIds.push_back (expansions[i]->id);

        return lists;
    }

    // Sorting and then filtering gives what filtering and then sorting would: the sort is stable.
    updateCache (expansions, sort, *cache);

    // Here expansions holds every expansion of the family in catalogue order, matching
    // cache->sortedFrom, so the cached indices and keys address it directly.
    for (const auto i : cache->order)
        if (pattern.matchesKey (cache->keys[i]) && passesFilter (*expansions[i], filter, now))
            lists.expansionIds.push_back (expansions[i]->id);

    return lists;
}

// The queue page counts its header even when empty, then one card per plug-in and expansion. A
// family page has a single plug-in header however many plug-ins pass, then the expansions header
// and its cards when the family has any. Example: 2 plug-ins and 3 visible expansions gives 3 + 2
// = 5. With no plug-ins and none visible but hasExpansions set, the count is 1, the bare header.
int itemCount (const PageLists& lists, bool queuePage)
{
    const int p = (int) lists.pluginIds.size(), e = (int) lists.expansionIds.size();

    if (queuePage)
        return p + e + 1;

    if (p > 0)
        return lists.hasExpansions ? e + 2 : 1;

    return lists.hasExpansions ? e + 1 : 0;
}

// Indices out of range give a none item with id 0.
Item itemAt (const PageLists& lists, bool queuePage, int index)
{
    if (index < 0 || index >= itemCount (lists, queuePage))
        return {};

    const int p = (int) lists.pluginIds.size();

    if (queuePage)
    {
        if (index == 0)
            return { ItemKind::queueHeader, 0 };

        if (index <= p)
            return { ItemKind::card, lists.pluginIds[(size_t) index - 1] };

        const int e = index - 1 - p;
        return { ItemKind::card, e < (int) lists.expansionIds.size() ? lists.expansionIds[(size_t) e] : 0 };
    }

    // Without a plug-in, the expansions header comes first.
    const int k = p > 0 ? index : index + 1;

    // k is the index as if the plug-in header were present, so k 1 is always the expansions header
    // and k 2 onward the cards. Example: without plug-ins, index 0 gives k 1, the header; with
    // plug-ins, index 2 gives the first expansion card.
    if (k == 0)
        return { ItemKind::pluginHeader, lists.pluginIds.front() };

    if (k == 1)
        return { ItemKind::expansionsHeader, 0 };

    const int e = k - 2;
    return { ItemKind::card, e < (int) lists.expansionIds.size() ? lists.expansionIds[(size_t) e] : 0 };
}

// Example: viewport 1000 and scroll bar 16 give 1000 − 16 − 84 = 900. A narrow viewport gives 0,
// not a negative width.
int headerWidth (int viewportWidth, int scrollBarWidth)
{
    return juce::jmax (0, viewportWidth - scrollBarWidth - headerInset);
}

// List-view cards take the header width, so each fills a row. Without a headerHeight callback,
// headers are 0 high.
std::vector<LayoutBox> itemBoxes (const PageLists& lists, bool queuePage, bool iconView, int headerWidth,
                                  const std::function<int (int index)>& headerHeight)
{
    const auto count = itemCount (lists, queuePage);
    std::vector<LayoutBox> boxes ((size_t) count);

    for (int i = 0; i < count; ++i)
    {
        const auto kind = itemAt (lists, queuePage, i).kind;
        auto& box = boxes[(size_t) i];
        box.isCard = kind == ItemKind::card;
        box.isSticky = kind == ItemKind::expansionsHeader || kind == ItemKind::queueHeader;

        if (box.isCard)
        {
            box.width = iconView ? cardmodel::gridWidth : headerWidth;
            box.height = iconView ? cardmodel::gridHeight : cardmodel::listHeight;
        }
        else
        {
            box.width = headerWidth;
            box.height = headerHeight != nullptr ? headerHeight (i) : 0;
        }
    }

    return boxes;
}

// Items flow left to right from leftMargin, gap apart, and wrap when the next would end past
// availableWidth − rightMargin. A new row starts below the tallest item of the row before.
Layout layoutItems (const std::vector<LayoutBox>& boxes, int availableWidth, bool iconView)
{
    Layout layout;
    layout.bounds.reserve (boxes.size());

    int x = leftMargin, y = 0, rowBottom = 0;
    bool previousIsCard = false, rowHasItems = false;

    for (size_t i = 0; i < boxes.size(); ++i)
    {
        const auto& box = boxes[i];

        // A row that holds nothing yet takes the item even when it is too wide: no empty rows.
        if (rowHasItems && x + box.width > availableWidth - rightMargin)
        {
            x = leftMargin;
            // The gap depends on the row's last item: after a card it is cardRowGap or listRowGap,
            // after a header the grid gap. Example: width 984, limit 956. A 900-wide header at x
            // 56 ends exactly at 956 and fits. The next item would start at 991, so it wraps to
            // the header's bottom + 35.
            y = rowBottom + (previousIsCard ? (iconView ? cardRowGap : listRowGap) : gap);
            rowBottom = 0;
        }

        // When several boxes are sticky the last one wins. stickyHeaderY is its position in the
        // flow, before any scrolling.
        if (box.isSticky)
        {
            layout.stickyIndex = (int) i;
            layout.stickyHeaderY = y;
        }

        layout.bounds.emplace_back (x, y, box.width, box.height);
        x += box.width + gap;
        rowBottom = juce::jmax (rowBottom, y + box.height);
        previousIsCard = box.isCard;
        rowHasItems = true;
    }

    return layout;
}

// Example: a header flowed at 400 stays at 400 for a visible top of 100. For a visible top of 600
// it sits at 600, pinned to the top.
int stickyHeaderTop (int stickyHeaderY, int visibleTop)
{
    return juce::jmax (visibleTop, stickyHeaderY);
}

// The extent is measured from the origin, so the left margin counts toward the width.
juce::Point<int> contentSize (const std::vector<juce::Rectangle<int>>& bounds, int gridHeight, bool familyPageWithExpansions)
{
    int right = 0, bottom = 0;

    for (const auto& b : bounds)
    {
        right = juce::jmax (right, b.getRight());
        bottom = juce::jmax (bottom, b.getBottom());
    }

    if (familyPageWithExpansions)
        bottom = juce::jmax (bottom, gridHeight + stickyReserve);

    return { right, bottom };
}

// The band runs from one visible height above the area to one below it. Example: visible y 1000
// and height 500 give 500..2000. An item starting at 1900 is near, while one starting at 2000 or
// ending at 500 is not, since touching edges do not count.
bool isNearVisible (juce::Rectangle<int> itemBounds, juce::Rectangle<int> visibleArea)
{
    const int h = visibleArea.getHeight();
    const auto near = visibleArea.withY (visibleArea.getY() - h).withHeight (3 * h);
    return itemBounds.getBottom() > near.getY() && itemBounds.getY() < near.getBottom();
}

// always is limited to 0..count, so those leading items are kept even off screen, and never past
// the end. An empty visible area keeps only them.
std::vector<int> itemsNear (const std::vector<juce::Rectangle<int>>& bounds, juce::Rectangle<int> visibleArea, int always)
{
    std::vector<int> indices;
    const auto count = (int) bounds.size();
    const auto first = juce::jlimit (0, count, always);

    for (int i = 0; i < first; ++i)
        indices.push_back (i);

    if (visibleArea.isEmpty())
        return indices;

    // Past the first item that starts below the near area nothing can be near (tops never decrease).
    const auto h = visibleArea.getHeight();
    // This equals the bottom of isNearVisible's band, y − h + 3h. partition_point needs the items
    // to stay ascending from first on.
    const auto nearBottom = visibleArea.getY() + 2 * h;
    const auto end = std::partition_point (bounds.begin() + first, bounds.end(),
                                           [nearBottom] (const juce::Rectangle<int>& b) { return b.getY() < nearBottom; });

    // Items that start above the band are still tested one by one, since a tall one may reach into
    // it.
    for (auto it = bounds.begin() + first; it != end; ++it)
        if (isNearVisible (*it, visibleArea))
            indices.push_back ((int) (it - bounds.begin()));

    return indices;
}
} // namespace pagemodel
