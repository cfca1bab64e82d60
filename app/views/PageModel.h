#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <string>
#include <vector>

// A product page's lists, order, items and layout as pure functions, tested without a window. The page
// filters only its own products with these predicates; it never writes the records' shared flags.
namespace pagemodel
{
// Filter values (the menu offers all but the queue page's 4).
enum Filter
{
    owned = 0,
    installed = 1,
    notInstalled = 2,
    outdated = 3,
    inQueue = 4,
    free = 5,
    fresh = 6
};

// Sort values (4 is the queue page's).
enum Sort
{
    alphabetical = 1,
    purchaseDate = 2,
    releaseDate = 3,
    queueOrder = 4
};

// Layout constants of the pages.
constexpr int leftMargin = 56;        // items start here
constexpr int rightMargin = 28;       // an item must end at or before W - rightMargin
constexpr int headerInset = 84;       // headers are W - headerInset wide
constexpr int gap = 35;               // the grid's column and row gaps
constexpr int cardRowGap = 15;        // between rows of icon-view cards
constexpr int listRowGap = 5;         // between list-view rows
constexpr int stickyReserve = 267;    // content at least grid height + this on a family page with expansions
constexpr int queueFadeStart = 40;    // the queue page's scroll fade starts higher (no plug-in header)

// What a page reads of a record, copied on the message thread.
struct PageProduct
{
    int id = 0;
    std::string family;
    std::string category;
    juce::String displayName;
    int status = 0;
    int activity = 0;
    bool free = false;
    std::string paymentDate;
    std::string releaseDate;
    int queuePosition = -1;
};

// The search rule: leading "*" dropped, "*" + text + "*" as a wildcard pattern ("?" one character),
// ignoring case, against the name with its no-break spaces as blanks. An empty search matches all.
bool matchesSearch (const juce::String& displayName, const juce::String& search);

// A name as the search reads it: no-break spaces as blanks, lower case, one element per character.
std::u32string searchKey (const juce::String& displayName);

// The search rule made once for a search and applied to many names: a keystroke tests every product of
// a page, so the pattern is lowered and split once and each name's key can be made once.
class SearchPattern
{
public:
    explicit SearchPattern (const juce::String& search);

    bool matchesAll() const noexcept                    { return pattern.empty(); }
    bool matches (const juce::String& displayName) const;
    bool matchesKey (const std::u32string& key) const;

private:
    std::u32string pattern;   // lowered, with its "*" around; empty when the search matches all
};

// The filter rule for one product; now decides "New". Unknown filter values show nothing.
bool passesFilter (const PageProduct& product, int filter, juce::Time now);

// Natural order of the names, ignoring case, no-break spaces as blanks: negative when a comes first.
int compareNames (const juce::String& a, const juce::String& b);

// Sorts products in place (stable); any value other than 2, 3 and 4 sorts by name.
void sortProducts (std::vector<PageProduct>& products, int sort);

// The order a sort gave a page's expansions, kept between rebuilds: a search or a filter only narrows
// the sorted list (the sort is stable), so the sort runs again only when what it read has changed.
struct SortedExpansions
{
    int sort = -1;
    std::vector<PageProduct> sortedFrom;    // the expansions in catalogue order, as the sort read them
    std::vector<size_t> order;              // indices into sortedFrom
    std::vector<std::u32string> keys;       // the search keys of sortedFrom's names
};

struct PageLists
{
    std::vector<int> pluginIds;       // catalogue order
    std::vector<int> expansionIds;    // filtered and sorted
    bool hasExpansions = false;       // the family has expansions, shown or not
};

// The page's lists from the catalogue (in catalogue order). family empty: every family (queue page).
// A family page keeps its plug-ins whatever the filter; the queue page shows only plug-ins that pass.
// With a cache, the expansions' order and search keys are reused while their names and sort keys are
// unchanged.
PageLists buildLists (const std::vector<PageProduct>& catalogue, const juce::String& family, bool queuePage,
                      const juce::String& search, int filter, int sort, juce::Time now,
                      SortedExpansions* cache = nullptr);

enum class ItemKind
{
    none,
    pluginHeader,
    expansionsHeader,
    queueHeader,
    card
};

struct Item
{
    ItemKind kind = ItemKind::none;
    int productId = 0;                // cards: 0 past the list
};

int itemCount (const PageLists& lists, bool queuePage);
Item itemAt (const PageLists& lists, bool queuePage, int index);

// Header width for a viewport width and its vertical scroll bar's width.
int headerWidth (int viewportWidth, int scrollBarWidth);

// One item as the layout sees it.
struct LayoutBox
{
    int width = 0, height = 0;
    bool isCard = false;
    bool isSticky = false;
};

struct Layout
{
    std::vector<juce::Rectangle<int>> bounds;
    int stickyIndex = -1;
    int stickyHeaderY = 0;            // where the flow put the sticky header
};

// The boxes of a page's items, known without their components: cards have their fixed size for the view
// mode (list rows are headerWidth wide), headers are headerWidth wide and headerHeight (index) high. The
// expansions header and the queue header are the sticky ones.
std::vector<LayoutBox> itemBoxes (const PageLists& lists, bool queuePage, bool iconView, int headerWidth,
                                  const std::function<int (int index)>& headerHeight);

// Places the items in rows that wrap before W - rightMargin (W: viewport width minus scroll bar).
Layout layoutItems (const std::vector<LayoutBox>& boxes, int availableWidth, bool iconView);

// Where the sticky header sits for a visible top: with the content until it reaches the top, then there.
int stickyHeaderTop (int stickyHeaderY, int visibleTop);

// The scrolled content's size: the items' extent, and on a family page with expansions at least the
// grid's height + stickyReserve, so the expansions header can always reach the top.
juce::Point<int> contentSize (const std::vector<juce::Rectangle<int>>& bounds, int gridHeight, bool familyPageWithExpansions);

// Items whose icons are worth decoding: those within one visible height above or below the visible area.
bool isNearVisible (juce::Rectangle<int> itemBounds, juce::Rectangle<int> visibleArea);

// The items a page keeps components for, ascending: the first `always` items (its headers) and those
// near the visible area. bounds are in flow order (tops never decrease).
std::vector<int> itemsNear (const std::vector<juce::Rectangle<int>>& bounds, juce::Rectangle<int> visibleArea, int always);
} // namespace pagemodel
