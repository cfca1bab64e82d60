// The page the benchmarks measure, assembled from the parts a family page is made of: the page's lists
// and its one product listener (ContentPage), a GUI_ProductCard per product in a Tavro::GridView, the
// items flowed by pagemodel::layoutItems, icons decoded for cards near the visible area. The two headers
// are plain components of their size. views_page_area.cpp builds the real page instead.

#include "ViewsPage.h"

#include <app/views/ContentPage.h>
#include <app/views/GUI_ProductCard.h>

#include <ui/GridView.h>

namespace bench
{
// Counts GUI_ProductCard components in root and everything below it by depth-first recursion, so a
// card inside another card is counted too.
int countCards (juce::Component& root)
{
    int count = dynamic_cast<GUI_ProductCard*> (&root) != nullptr ? 1 : 0;

    for (auto* child : root.getChildren())
        count += countCards (*child);

    return count;
}

// Returns the first juce::Viewport met in a pre-order walk, root first, or nullptr when the tree
// holds none; each child's subtree is searched fully before its next sibling.
juce::Viewport* findViewport (juce::Component& root)
{
    if (auto* viewport = dynamic_cast<juce::Viewport*> (&root))
        return viewport;

    for (auto* child : root.getChildren())
        if (auto* found = findViewport (*child))
            return found;

    return nullptr;
}

namespace
{
struct HeaderStandIn : public juce::Component
{
    // The height set here is what refreshComponentForItem compares to decide reuse; the component
    // is opaque because paint fills its whole bounds.
    HeaderStandIn (juce::Colour c, int h) : colour (c) { setSize (600, h); setOpaque (true); }
    void paint (juce::Graphics& g) override { g.fillAll (colour); }
    juce::Colour colour;
};

class StandInPage : public ViewsPage,
                    public juce::Component,
                    private Tavro::GridViewModel
{
public:
    // Gaps and model are set before the page is rebuilt, and updateContent follows rebuild so the
    // grid reads the page's items; the refresh callback captures this, and page is a member
    // destroyed with it.
    StandInPage (ProductManager& m, UserActions& a, GUI_IconLoader& l, const juce::String& family)
        : manager (m), actions (a), loader (l), page (m, family)
    {
        grid.columnGap = pagemodel::gap;
        grid.rowGap = pagemodel::cardRowGap;
        grid.setModel (this);
        addAndMakeVisible (grid);
        page.setOnRefresh ([this] { refresh(); });
        page.rebuild();
        grid.updateContent();
    }

    ~StandInPage() override
    {
        // Detaches the model first, so the grid keeps no pointer to this object while the members
        // are destroyed.
        grid.setModel (nullptr);
    }

    juce::Component& getComponent() override   { return *this; }
    juce::Viewport* getViewport() override     { return grid.getViewport(); }
    // Walks the component tree, so only cards the grid has created as components are counted, not
    // every card item on the page.
    int getNumCards() override                 { return countCards (*this); }
    const char* describe() const override      { return "stand-in (ContentPage + GUI_ProductCard in Tavro::GridView)"; }

    // Search and filter only store the value and ask the page's events for a refresh; neither
    // rebuilds the page here.
    void setSearch (const juce::String& text) override
    {
        page.search = text;
        page.getEvents().requestRefresh();
    }

    bool setFilter (int filter) override
    {
        page.filter = filter;
        page.getEvents().requestRefresh();
        // Always true: any filter value is stored as given.
        return true;
    }

    void resized() override
    {
        // Laid out again on each size change, since header width and available width come from the
        // viewport's width.
        grid.setBounds (getLocalBounds());
        grid.updateContent();
    }

private:
    // Rebuild, then let the grid refresh its items, then ask for icons near the view using the
    // layout the grid last produced.
    void refresh()
    {
        page.rebuild();
        grid.updateContent();
        requestNearImages();
    }

    int getNumItems() override   { return page.getNumItems(); }

    // An existing component of the right kind is reused (a card for a card item, a header of equal
    // height for a header item); anything else is deleted and replaced by a new one.
    juce::Component* refreshComponentForItem (int index, bool selected, juce::Component* existing) override
    {
        const auto item = page.itemAt (index);

        if (item.kind == pagemodel::ItemKind::card)
        {
            auto* card = dynamic_cast<GUI_ProductCard*> (existing);

            if (card == nullptr)
            {
                delete existing;
                card = new GUI_ProductCard (manager, actions, loader, page.getEvents());
            }

            // Every reuse calls setProduct again, so a recycled card shows the product of its new
            // index.
            card->setProduct (item.productId, selected, true);
            return card;
        }

        const bool plugin = item.kind == pagemodel::ItemKind::pluginHeader;
        // A plugin header is 330 high and every other header 96; because reuse also checks height,
        // a change of header kind replaces the component.
        const int height = plugin ? 330 : 96;

        if (auto* header = dynamic_cast<HeaderStandIn*> (existing); header != nullptr && header->getHeight() == height)
            return header;

        delete existing;
        return new HeaderStandIn (plugin ? juce::Colour (0xff202028) : juce::Colour (0xff181820), height);
    }

    // Collects one box per item component and flows them across the viewport's width less its
    // scroll bar, e.g. 1000 wide with a 12 bar gives 988; the result is kept in layout.
    bool layoutItems() override
    {
        auto* viewport = grid.getViewport();
        const int available = viewport->getWidth() - viewport->getScrollBarThickness();
        const int headerWidth = pagemodel::headerWidth (viewport->getWidth(), viewport->getScrollBarThickness());
        const int count = grid.getNumItemComponents();

        std::vector<pagemodel::LayoutBox> boxes ((size_t) count);
        std::vector<juce::Component*> components ((size_t) count, nullptr);

        for (int i = 0; i < count; ++i)
        {
            auto* c = grid.getComponentForItem (i);
            components[(size_t) i] = c;
            const auto kind = page.itemAt (i).kind;
            auto& box = boxes[(size_t) i];
            box.isCard = kind == pagemodel::ItemKind::card;
            box.isSticky = kind == pagemodel::ItemKind::expansionsHeader;
            // Cards keep their own width and headers take the header width; a missing component
            // becomes a zero-size box so the indexes still line up with the items.
            box.width = box.isCard || c == nullptr ? (c != nullptr ? c->getWidth() : 0) : headerWidth;
            box.height = c != nullptr ? c->getHeight() : 0;
        }

        layout = pagemodel::layoutItems (boxes, available, true);

        for (int i = 0; i < count; ++i)
            if (auto* c = components[(size_t) i]; c != nullptr && c->getParentComponent() != nullptr)
                c->getParentComponent()->setBounds (layout.bounds[(size_t) i]);

        return true;
    }

    std::optional<juce::Point<int>> getContentSize() override
    {
        // Follows the last layout's bounds, together with the grid's height and whether the page
        // has expansions.
        return pagemodel::contentSize (layout.bounds, grid.getHeight(), page.isFamilyPageWithExpansions());
    }

    void itemsLaidOut() override   { requestNearImages(); }
    void gridWasScrolled() override  { requestNearImages(); }

    // Requests images only for card items whose laid-out bounds are near the view area; runs after
    // each layout and scroll so cards coming into view get icons.
    void requestNearImages()
    {
        auto* viewport = grid.getViewport();
        const auto visible = viewport->getViewArea();

        for (size_t i = 0; i < layout.bounds.size(); ++i)
            if (pagemodel::isNearVisible (layout.bounds[i], visible))
                if (const auto item = page.itemAt ((int) i); item.kind == pagemodel::ItemKind::card)
                    loader.requestImages (item.productId);
    }

    ProductManager& manager;
    UserActions& actions;
    GUI_IconLoader& loader;
    ContentPage page;
    Tavro::GridView grid;
    // The last result of pagemodel::layoutItems, indexed like the grid's items; getContentSize and
    // requestNearImages both read it.
    pagemodel::Layout layout;
};
} // namespace

// The formatter is accepted for the shared signature but not used by this page.
std::unique_ptr<ViewsPage> makeViewsPage (ProductManager& manager, UserActions& actions, GUI_IconLoader& loader,
                                          ProgressFormatter&, const juce::String& family)
{
    return std::make_unique<StandInPage> (manager, actions, loader, family);
}
} // namespace bench
