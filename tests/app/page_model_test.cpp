// A product page's pure parts: the search rule, every filter, every sort (natural order of names,
// dates later first with names breaking ties, queue order), the page's lists and items, the flow of
// headers and cards at their pixel positions, the sticky header and the content height.
#include "app_support.h"

#include <app/views/PageModel.h>

using namespace pagemodel;

namespace
{
PageProduct pageProduct (int id, const juce::String& name, const char* category = "exp", const char* family = "VINTREL")
{
    PageProduct p;
    p.id = id;
    p.displayName = name;
    p.category = category;
    p.family = family;
    p.status = 2;
    return p;
}

std::vector<int> idsOf (const std::vector<PageProduct>& products)
{
    std::vector<int> ids;
    for (const auto& p : products)
        ids.push_back (p.id);
    return ids;
}

juce::String nbsp (const char* a, const char* b)
{
    return juce::String (a) + juce::String::charToString (0x00a0) + b;
}
} // namespace

TEST (PageModel, SearchRule)
{
    struct Case { juce::String name; juce::String search; bool match; };
    const Case cases[] = {
        { "Deep House Vol 2", "deep", true },
        { "Deep House Vol 2", "DEEP", true },
        { "Deep House Vol 2", "", true },
        { "Deep House Vol 2", "**deep", true },          // leading stars dropped
        { "Deep House Vol 2", "d?ep", true },            // one character
        { "Deep House Vol 2", "house*2", true },
        { "Deep House Vol 2", "trance", false },
        { nbsp ("Deep", "House"), "deep house", true },  // no-break space counts as a blank
        { juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 Keys")), juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9")), true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (matchesSearch (c.name, c.search), c.match) << c.name << " / " << c.search;
}

// The rule is juce::String::matchesWildcard's, odd patterns included (a "*" typed at the end matches
// only where some text is left), for every name and search below, through one pattern and a name's key
// as a keystroke uses them.
TEST (PageModel, SearchRuleIsJucesWildcard)
{
    const juce::String names[] = {
        "Deep House Vol 2", "abx", "x", "", "Vintrel Expansion 123", nbsp ("Deep", "House"), "aaa", "a?b*c",
        juce::String (juce::CharPointer_UTF8 ("\xc3\x84rger \xc3\xa9t\xc3\xa9")),
    };
    const juce::String searches[] = {
        "x", "x*", "x**", "*x", "a*a", "aa*a", "?", "??", "???", "x?", "?x", "*?*", "a*b*c", "a?b", "**",
        "house*", "deep house", "DEEP", "expansion 12", "2*", juce::String (juce::CharPointer_UTF8 ("\xc3\xa4RGER")),
        juce::String (juce::CharPointer_UTF8 ("\xc3\x89T\xc3\x89")),
    };

    for (const auto& search : searches)
    {
        const SearchPattern pattern (search);
        auto trimmed = search;
        while (trimmed.startsWithChar ('*'))
            trimmed = trimmed.substring (1);

        for (const auto& name : names)
        {
            const auto plain = name.replaceCharacter (0x00a0, ' ');
            const auto expected = trimmed.isEmpty() || plain.matchesWildcard ("*" + trimmed + "*", true);
            EXPECT_EQ (matchesSearch (name, search), expected) << name << " / " << search;
            EXPECT_EQ (pattern.matchesKey (searchKey (name)), expected) << name << " / " << search;
        }
    }
}

TEST (PageModel, EveryFilter)
{
    const auto now = juce::Time::getCurrentTime();
    const auto recent = (now - juce::RelativeTime::days (5)).formatted ("%Y-%m-%d").toStdString();

    struct Row { int status, activity; bool free; bool recent; };
    const Row rows[] = {
        { 2, 0, false, false },   // 0 not installed
        { 3, 0, false, false },   // 1 installed
        { 4, 0, false, false },   // 2 outdated
        { 5, 0, true, false },    // 3 incompatible, free
        { 2, 1, false, true },    // 4 queued, new
        { 2, 2, false, false },   // 5 downloading
        { 3, 3, false, false },   // 6 verifying
        { 3, 4, false, false },   // 7 uninstalling
    };

    struct Case { int filter; std::vector<int> shown; };
    const Case cases[] = {
        { 0, { 0, 1, 2, 3, 4, 5, 6, 7 } },
        { 1, { 1, 2, 6, 7 } },
        { 2, { 0, 3, 4, 5 } },
        { 3, { 2 } },
        { 4, { 4, 5, 6 } },      // queued, downloading, verifying; not uninstalling
        { 5, { 3 } },
        { 6, { 4 } },
        { 7, {} },
        { -1, {} },
    };

    for (const auto& c : cases)
    {
        std::vector<int> shown;
        for (int i = 0; i < (int) std::size (rows); ++i)
        {
            auto p = pageProduct (i, "P");
            p.status = rows[i].status;
            p.activity = rows[i].activity;
            p.free = rows[i].free;
            p.paymentDate = rows[i].recent ? recent : "2020-01-01";
            if (passesFilter (p, c.filter, now))
                shown.push_back (i);
        }
        EXPECT_EQ (shown, c.shown) << "filter " << c.filter;
    }
}

TEST (PageModel, EverySort)
{
    // Natural order ignoring case: "Pack 2" before "pack 10"; 9 before 10; no-break spaces as blanks.
    std::vector<PageProduct> byName = { pageProduct (1, "pack 10"), pageProduct (2, "Pack 2"), pageProduct (3, "Bass 10"),
                                        pageProduct (4, "Bass 9"), pageProduct (5, nbsp ("Alpha", "Z")), pageProduct (6, "Alpha Y") };
    sortProducts (byName, alphabetical);
    EXPECT_EQ (idsOf (byName), (std::vector<int> { 6, 5, 4, 3, 2, 1 }));

    // Any other value sorts by name too.
    auto other = byName;
    std::reverse (other.begin(), other.end());
    sortProducts (other, 99);
    EXPECT_EQ (idsOf (other), idsOf (byName));

    // Purchase date, later first; equal dates by name.
    std::vector<PageProduct> dated = { pageProduct (1, "B"), pageProduct (2, "A"), pageProduct (3, "C") };
    dated[0].paymentDate = "2023-05-01";
    dated[1].paymentDate = "2023-05-01";
    dated[2].paymentDate = "2024-01-01";
    sortProducts (dated, purchaseDate);
    EXPECT_EQ (idsOf (dated), (std::vector<int> { 3, 2, 1 }));

    std::vector<PageProduct> released = { pageProduct (1, "B"), pageProduct (2, "A"), pageProduct (3, "C") };
    released[0].releaseDate = "2019-01-01";
    released[1].releaseDate = "2021-01-01";
    released[2].releaseDate = "2019-01-01";
    sortProducts (released, releaseDate);
    EXPECT_EQ (idsOf (released), (std::vector<int> { 2, 1, 3 }));

    // Queue order: positions ascending, a product not in the queue (-1) first.
    std::vector<PageProduct> queued = { pageProduct (1, "A"), pageProduct (2, "B"), pageProduct (3, "C"), pageProduct (4, "D") };
    queued[0].queuePosition = 2;
    queued[1].queuePosition = 0;
    queued[2].queuePosition = -1;
    queued[3].queuePosition = 1;
    sortProducts (queued, queueOrder);
    EXPECT_EQ (idsOf (queued), (std::vector<int> { 3, 2, 4, 1 }));
}

TEST (PageModel, ListsAndItems)
{
    const auto now = juce::Time::getCurrentTime();
    std::vector<PageProduct> catalogue = {
        pageProduct (10, "Vintrel", "main"), pageProduct (11, "Pack 10"), pageProduct (12, "Pack 2"),
        pageProduct (20, "Torvane", "main", "TORVANE"), pageProduct (21, "Other", "exp", "TORVANE"),
        pageProduct (30, "Solo", "exp", "SOLO"),
        pageProduct (40, "Plugin only", "main", "PLUG"),
        pageProduct (50, "Odd", "demo", "VINTREL"),     // other categories are ignored
    };
    catalogue[1].status = 3;

    // Family page: its plug-in whatever the filter, expansions filtered and sorted.
    auto lists = buildLists (catalogue, "VINTREL", false, {}, owned, alphabetical, now);
    EXPECT_EQ (lists.pluginIds, (std::vector<int> { 10 }));
    EXPECT_EQ (lists.expansionIds, (std::vector<int> { 12, 11 }));
    EXPECT_TRUE (lists.hasExpansions);
    EXPECT_EQ (itemCount (lists, false), 4);
    EXPECT_EQ (itemAt (lists, false, 0).kind, ItemKind::pluginHeader);
    EXPECT_EQ (itemAt (lists, false, 1).kind, ItemKind::expansionsHeader);
    EXPECT_EQ (itemAt (lists, false, 2).productId, 12);
    EXPECT_EQ (itemAt (lists, false, 4).kind, ItemKind::none);

    // A filter that hides every expansion keeps the header (hasExpansions counts hidden ones).
    lists = buildLists (catalogue, "VINTREL", false, "nothing matches", owned, alphabetical, now);
    EXPECT_EQ (lists.pluginIds, (std::vector<int> { 10 }));
    EXPECT_TRUE (lists.expansionIds.empty());
    EXPECT_EQ (itemCount (lists, false), 2);

    // Expansions without a plug-in: the expansions header is item 0, the first card item 1.
    lists = buildLists (catalogue, "SOLO", false, {}, owned, alphabetical, now);
    EXPECT_EQ (itemCount (lists, false), 2);
    EXPECT_EQ (itemAt (lists, false, 0).kind, ItemKind::expansionsHeader);
    EXPECT_EQ (itemAt (lists, false, 1).productId, 30);

    // A plug-in without expansions: one item; a family the catalogue lacks: none.
    lists = buildLists (catalogue, "PLUG", false, {}, owned, alphabetical, now);
    EXPECT_EQ (itemCount (lists, false), 1);
    EXPECT_EQ (itemCount (buildLists (catalogue, "NONE", false, {}, owned, alphabetical, now), false), 0);

    // Queue page: every family, plug-ins only when they pass, header first, plug-ins, then expansions.
    catalogue[0].activity = 2;
    catalogue[0].queuePosition = 1;
    catalogue[4].activity = 1;
    catalogue[4].queuePosition = 0;
    catalogue[5].activity = 4;       // uninstalling is not queue work
    lists = buildLists (catalogue, {}, true, {}, inQueue, queueOrder, now);
    EXPECT_EQ (lists.pluginIds, (std::vector<int> { 10 }));
    EXPECT_EQ (lists.expansionIds, (std::vector<int> { 21 }));
    EXPECT_EQ (itemCount (lists, true), 3);
    EXPECT_EQ (itemAt (lists, true, 0).kind, ItemKind::queueHeader);
    EXPECT_EQ (itemAt (lists, true, 1).productId, 10);
    EXPECT_EQ (itemAt (lists, true, 2).productId, 21);

    // An empty queue page: the header alone.
    EXPECT_EQ (itemCount (buildLists ({}, {}, true, {}, inQueue, queueOrder, now), true), 1);
}

TEST (PageModel, PositionsFromTheFlow)
{
    // Viewport 1000 wide with a 12 px scroll bar: W = 988, headers 904 wide.
    const int w = 1000 - 12;
    EXPECT_EQ (headerWidth (1000, 12), 904);

    std::vector<LayoutBox> boxes = { { 904, 232, false, false }, { 904, 101, false, true } };
    for (int i = 0; i < 7; ++i)
        boxes.push_back ({ 137, 197, true, false });

    const auto icon = layoutItems (boxes, w, true);
    EXPECT_EQ (icon.bounds[0].getPosition(), juce::Point<int> (56, 0));
    EXPECT_EQ (icon.bounds[1].getPosition(), juce::Point<int> (56, 267));      // 232 + 35
    EXPECT_EQ (icon.stickyIndex, 1);
    EXPECT_EQ (icon.stickyHeaderY, 267);

    const int xs[] = { 56, 228, 400, 572, 744 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (icon.bounds[2 + (size_t) i].getPosition(), juce::Point<int> (xs[i], 403)) << i;
    EXPECT_EQ (icon.bounds[7].getPosition(), juce::Point<int> (56, 615));      // the sixth wraps: 403 + 197 + 15

    // List view: rows of the header width, 5 px apart.
    std::vector<LayoutBox> rows = { { 904, 232, false, false }, { 904, 101, false, true }, { 904, 40, true, false }, { 904, 40, true, false } };
    const auto list = layoutItems (rows, w, false);
    EXPECT_EQ (list.bounds[2].getY(), 403);
    EXPECT_EQ (list.bounds[3].getY(), 448);

    // The queue page's header is followed by cards 35 px below it.
    std::vector<LayoutBox> queue = { { 904, 101, false, true }, { 137, 197, true, false } };
    EXPECT_EQ (layoutItems (queue, w, true).bounds[1].getY(), 136);

    // A viewport narrower than one card: one card per row, no empty rows.
    const auto narrow = layoutItems ({ { 137, 197, true, false }, { 137, 197, true, false } }, 100, true);
    EXPECT_EQ (narrow.bounds[0].getY(), 0);
    EXPECT_EQ (narrow.bounds[1].getY(), 212);
}

TEST (PageModel, StickyHeaderAndContentHeight)
{
    EXPECT_EQ (stickyHeaderTop (267, 300), 300);    // scrolled past: stays at the visible top
    EXPECT_EQ (stickyHeaderTop (267, 100), 267);    // not yet reached: its natural place
    EXPECT_EQ (stickyHeaderTop (0, 0), 0);

    // A family page whose filter hides every card is still tall enough for the header to reach the top.
    const std::vector<juce::Rectangle<int>> headersOnly = { { 56, 0, 904, 232 }, { 56, 267, 904, 101 } };
    EXPECT_EQ (contentSize (headersOnly, 800, true), juce::Point<int> (960, 1067));

    // A plug-in without expansions: its header's bottom.
    EXPECT_EQ (contentSize ({ { 56, 0, 904, 232 } }, 800, false), juce::Point<int> (960, 232));
    EXPECT_EQ (contentSize ({}, 800, false), juce::Point<int> (0, 0));

    // Long pages: the items' extent.
    EXPECT_EQ (contentSize ({ { 56, 0, 904, 232 }, { 56, 5000, 137, 197 } }, 800, true).getY(), 5197);
}

TEST (PageModel, OnlyCardsNearTheVisibleAreaAreDecoded)
{
    const juce::Rectangle<int> visible (0, 1000, 1000, 800);
    struct Case { int y; bool near; };
    const Case cases[] = { { 1000, true }, { 1700, true }, { 2500, true }, { 2600, false }, { 3000, false },
                           { 200, true }, { 4, true }, { 3, false }, { 0, false }, { -300, false } };

    for (const auto& c : cases)
        EXPECT_EQ (isNearVisible ({ 56, c.y, 137, 197 }, visible), c.near) << c.y;
}

TEST (PageModel, BoxesOfItemsWithoutComponents)
{
    PageLists family;
    family.pluginIds = { 1 };
    family.expansionIds = { 2, 3 };
    family.hasExpansions = true;

    const auto heights = [] (int index) { return index == 0 ? 232 : 101; };

    struct Case
    {
        const char* name;
        PageLists lists;
        bool queuePage, iconView;
        std::vector<LayoutBox> expected;
    };

    PageLists queue;
    queue.pluginIds = { 1 };
    queue.expansionIds = { 2 };
    PageLists noPlugin = family;
    noPlugin.pluginIds.clear();

    const Case cases[] = {
        { "family, icon view", family, false, true,
          { { 904, 232, false, false }, { 904, 101, false, true }, { 137, 197, true, false }, { 137, 197, true, false } } },
        { "family, list view", family, false, false,
          { { 904, 232, false, false }, { 904, 101, false, true }, { 904, 40, true, false }, { 904, 40, true, false } } },
        { "no plug-in: the expansions header first", noPlugin, false, true,
          { { 904, 232, false, true }, { 137, 197, true, false }, { 137, 197, true, false } } },
        { "queue: its header, then plug-ins and expansions", queue, true, true,
          { { 904, 232, false, true }, { 137, 197, true, false }, { 137, 197, true, false } } },
    };

    for (const auto& c : cases)
    {
        const auto boxes = itemBoxes (c.lists, c.queuePage, c.iconView, 904, heights);
        ASSERT_EQ (boxes.size(), c.expected.size()) << c.name;

        for (size_t i = 0; i < boxes.size(); ++i)
        {
            EXPECT_EQ (boxes[i].width, c.expected[i].width) << c.name << " " << i;
            EXPECT_EQ (boxes[i].height, c.expected[i].height) << c.name << " " << i;
            EXPECT_EQ (boxes[i].isCard, c.expected[i].isCard) << c.name << " " << i;
            EXPECT_EQ (boxes[i].isSticky, c.expected[i].isSticky) << c.name << " " << i;
        }
    }

    // Heights not known yet count as 0.
    EXPECT_EQ (itemBoxes (family, false, true, 904, nullptr)[0].height, 0);
}

TEST (PageModel, ItemsKeptNearTheVisibleArea)
{
    // Two headers, then 100 rows of five cards (as the flow places them on a 1000 px page).
    std::vector<juce::Rectangle<int>> bounds = { { 56, 0, 904, 232 }, { 56, 267, 904, 101 } };

    for (int k = 0; k < 500; ++k)
        bounds.emplace_back (56 + 172 * (k % 5), 403 + 212 * (k / 5), 137, 197);

    const auto cardsOfRows = [] (int firstRow, int lastRow)
    {
        std::vector<int> out = { 0, 1 };

        for (int i = 2 + 5 * firstRow; i < 2 + 5 * (lastRow + 1); ++i)
            out.push_back (i);

        return out;
    };

    struct Case
    {
        int top, height;
        std::vector<int> expected;
    };

    // Near: from one view height above the view to one below it (tops before top + 2 h, bottoms after top - h).
    const Case cases[] = {
        { 0, 600, cardsOfRows (0, 3) },            // rows at 403 .. 1039 start before 1200
        { 10000, 600, cardsOfRows (42, 50) },      // row 42 ends at 9504, after 9400; row 50 starts at 11003
        { 403 + 212 * 99, 600, cardsOfRows (96, 99) },     // the last row in view; row 95 ends at 20740
        { 0, 0, { 0, 1 } },                        // no view yet: the headers only
    };

    for (const auto& c : cases)
        EXPECT_EQ (itemsNear (bounds, { 0, c.top, 1000, c.height }, 2), c.expected) << c.top;

    // Every item, however many, by the one rule.
    const juce::Rectangle<int> view (0, 7000, 1000, 900);
    std::vector<int> byRule = { 0, 1 };

    for (int i = 2; i < (int) bounds.size(); ++i)
        if (isNearVisible (bounds[(size_t) i], view))
            byRule.push_back (i);

    EXPECT_EQ (itemsNear (bounds, view, 2), byRule);
    EXPECT_EQ (itemsNear ({}, view, 2), std::vector<int>());
}

TEST (PageModel, AKeptSortOrderGivesWhatSortingAgainWould)
{
    const auto now = juce::Time::getCurrentTime();
    std::vector<PageProduct> catalogue = { pageProduct (10, "Vintrel", "main") };

    for (int i = 1; i <= 30; ++i)
    {
        auto p = pageProduct (100 + i, "Pack " + juce::String ((i * 7) % 31));
        p.status = i % 3 == 0 ? 3 : 2;
        p.paymentDate = ("2020-01-" + juce::String (10 + i % 5)).toStdString();
        p.releaseDate = ("2019-02-" + juce::String (10 + i % 4)).toStdString();
        p.queuePosition = (i * 11) % 30;
        catalogue.push_back (p);
    }

    catalogue.push_back (pageProduct (200, "Other", "exp", "TORVANE"));

    // One cache through a sequence of searches, filters, sorts and changed products, each compared
    // with a build that sorts afresh.
    SortedExpansions cache;
    const auto check = [&] (const juce::String& search, int filter, int sort, const char* what)
    {
        const auto kept = buildLists (catalogue, "VINTREL", false, search, filter, sort, now, &cache);
        const auto fresh = buildLists (catalogue, "VINTREL", false, search, filter, sort, now);
        EXPECT_EQ (kept.expansionIds, fresh.expansionIds) << what;
        EXPECT_EQ (kept.pluginIds, fresh.pluginIds) << what;
        EXPECT_EQ (kept.hasExpansions, fresh.hasExpansions) << what;
    };

    // Each change comes after a build with the same sort, so that only the change can make the order stale.
    check ({}, owned, alphabetical, "everything by name");
    check ("Pack 1", owned, alphabetical, "a search");
    check ("Pack 1", installed, alphabetical, "a search and a filter");
    catalogue[5].displayName = "Aardvark";
    check ({}, owned, alphabetical, "a renamed product");
    check ("Aard", owned, alphabetical, "a search for it");
    catalogue.push_back (pageProduct (300, "Pack 0"));
    check ({}, owned, alphabetical, "a product added");

    check ({}, installed, purchaseDate, "by purchase date");
    catalogue[7].paymentDate = "2030-01-01";
    check ({}, owned, purchaseDate, "a changed purchase date");

    check ({}, owned, releaseDate, "by release date");
    catalogue[8].releaseDate = "2030-01-01";
    check ({}, owned, releaseDate, "a changed release date");
    catalogue[9].displayName = "Zebra";
    check ({}, owned, releaseDate, "a renamed product, by release date");

    check ({}, owned, queueOrder, "by queue position");
    catalogue[10].displayName = "Yak";                     // the queue order does not read names; a search does
    check ("Yak", owned, queueOrder, "a renamed product found by its new name");
    check ("Pack", owned, queueOrder, "and no longer by its old one");
    catalogue[3].queuePosition = -1;
    check ({}, owned, queueOrder, "a changed queue position");
    catalogue.erase (catalogue.begin() + 4);
    check ({}, owned, queueOrder, "a product gone");
    std::swap (catalogue[2], catalogue[3]);
    check ({}, owned, queueOrder, "the catalogue's order changed");
}
