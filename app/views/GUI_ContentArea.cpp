#include "GUI_ContentArea.h"

#include "ViewDrawing.h"

#include <app/ViewColours.h>
#include <ui/KeyboardNavigation.h>

namespace
{
template <typename Item>
Item* reuse (juce::Component* existing)
{
    return dynamic_cast<Item*> (existing);
}
} // namespace

GUI_ContentArea::GUI_ContentArea (ProductManager& m, UserActions& a, GUI_IconLoader& loader, ProgressFormatter& f,
                                  const juce::String& family)
    : page (m, family), productManager (m), actions (a), iconLoader (loader), formatter (f)
{
    setTitle ("content");
    setDescription ("content");
    setFocusContainerType (FocusContainerType::focusContainer);

    grid.setName ({});
    grid.setWantsKeyboardFocus (false);
    grid.getProperties().set ("enableFocusHighlighter", false);
    grid.getViewport()->setScrollBarsShown (true, false, true, false);
    grid.getViewport()->setScrollBarThickness (12);
    grid.getViewport()->getVerticalScrollBar().setAutoHide (false);
    grid.setColour (juce::ListBox::backgroundColourId, juce::Colour (0x00000000));
    grid.columnGap = pagemodel::gap;
    grid.rowGap = pagemodel::gap;

    // An empty family is the download queue.
    page.setQueuePage (family.isEmpty());
    grid.getViewport()->getProperties().set ("fadeStart", page.getFadeStart());
    page.setOnRefresh ([this] { refresh(); });
    page.rebuild();

    grid.setModel (this);
    addAndMakeVisible (grid);
}

GUI_ContentArea::~GUI_ContentArea()
{
    // Detached first, so the grid never calls a model that is being destroyed.
    grid.setModel (nullptr);
    page.setOnRefresh (nullptr);
    stickyHeader = nullptr;
}

GUI_ExpHeader* GUI_ContentArea::getExpansionsHeader() const
{
    return dynamic_cast<GUI_ExpHeader*> (stickyHeader.getComponent());
}

bool GUI_ContentArea::isIconView() const
{
    if (page.isQueuePage())
        return true;

    const auto* header = getExpansionsHeader();
    return header == nullptr || header->isIconView();
}

int GUI_ContentArea::headerWidth() const
{
    return pagemodel::headerWidth (grid.getViewport()->getWidth(), grid.getViewport()->getScrollBarThickness());
}

GUI_ProductCard* GUI_ContentArea::getFocusedCard() const
{
    for (auto* c = juce::Component::getCurrentlyFocusedComponent(); c != nullptr && c != this; c = c->getParentComponent())
        if (auto* card = dynamic_cast<GUI_ProductCard*> (c))
            return isParentOf (card) ? card : nullptr;

    return nullptr;
}

void GUI_ContentArea::keepFocusOffOtherProducts (int focusedId)
{
    if (auto* card = getFocusedCard(); card != nullptr && card->getProductId() == focusedId)
        return;

    // The focused card's component now shows another product, or went and handed the focus to a
    // neighbour: a key must not act on a product the user never chose.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    if (focused != nullptr && ! isParentOf (focused))
        return;

    for (const auto index : grid.getItemsWithComponents())
    {
        if (auto* card = dynamic_cast<GUI_ProductCard*> (grid.getComponentForItem (index));
            card != nullptr && card->getProductId() == focusedId && Tavro::isSeenOnceInView (*card))
        {
            card->grabKeyboardFocus();
            return;
        }
    }

    // The grid holds it without a Tab stop of its own, and Return on it acts on nothing.
    grid.setWantsKeyboardFocus (true);
    grid.grabKeyboardFocus();
    grid.setWantsKeyboardFocus (false);
}

void GUI_ContentArea::refresh()
{
    const auto* focusedCard = getFocusedCard();
    const auto focusedId = focusedCard != nullptr ? focusedCard->getProductId() : 0;
    const auto* header = getExpansionsHeader();
    page.search = header != nullptr ? header->searchBox.editor.getText() : juce::String();
    page.rebuild();

    const auto nested = inRefresh;
    inRefresh = true;
    grid.updateContent();
    grid.repaint();
    inRefresh = nested;

    if (! nested)
    {
        keepStickyHeaderInView();
        requestVisibleImages();
    }

    if (focusedId != 0)
        keepFocusOffOtherProducts (focusedId);

    repaint();
}

int GUI_ContentArea::getNumItems()
{
    return page.getNumItems();
}

juce::Component* GUI_ContentArea::refreshComponentForItem (int index, bool isSelected, juce::Component* existing)
{
    const auto item = page.itemAt (index);
    const auto& lists = page.getLists();
    juce::Component* result = nullptr;

    switch (item.kind)
    {
        case pagemodel::ItemKind::pluginHeader:
        {
            auto* header = reuse<GUI_PluginHeader> (existing);

            if (header == nullptr)
                header = new GUI_PluginHeader (productManager, actions, iconLoader, page.getEvents());

            header->update (lists.pluginIds);
            header->setSize (headerWidth(), header->getHeight());
            result = header;
            break;
        }

        case pagemodel::ItemKind::expansionsHeader:
        {
            auto* header = reuse<GUI_ExpHeader> (existing);

            if (header == nullptr)
            {
                header = new GUI_ExpHeader (productManager, formatter);
                header->filter = page.filter;
                header->sort = page.sort;
                header->searchBox.onTextChanged = [this] (const juce::String&) { refresh(); };
                header->onFilterChanged = [this] (int filter, int sort)
                {
                    page.filter = filter;
                    page.sort = sort;
                    refresh();
                };
                header->viewButton.iconViewButton.onClick = [this] { refresh(); };
                header->viewButton.listViewButton.onClick = [this] { refresh(); };
                // Built anew when the family's plug-in came or went and the header moved: the search stays.
                header->searchBox.restoreText (page.search);
            }

            header->setExpansionIds (lists.expansionIds);
            header->setSize (headerWidth(), header->getHeight());
            stickyHeader = header;
            result = header;
            break;
        }

        case pagemodel::ItemKind::queueHeader:
        {
            auto* header = reuse<GUI_QueueHeader> (existing);

            if (header == nullptr)
                header = new GUI_QueueHeader (productManager, formatter);

            header->setSize (headerWidth(), header->getHeight());
            stickyHeader = header;
            result = header;
            break;
        }

        case pagemodel::ItemKind::card:
        {
            auto* card = reuse<GUI_ProductCard> (existing);

            if (card == nullptr)
                card = new GUI_ProductCard (productManager, actions, iconLoader, page.getEvents());

            const auto iconView = isIconView();
            card->setProduct (item.productId, isSelected, iconView);

            if (! iconView)
                card->setSize (headerWidth(), card->getHeight());

            result = card;
            break;
        }

        case pagemodel::ItemKind::none:
            break;
    }

    if (result != existing)
        delete existing;

    return result;
}

int GUI_ContentArea::countLeadingHeaders() const
{
    int count = 0;

    for (auto kind = page.itemAt (0).kind; kind != pagemodel::ItemKind::card && kind != pagemodel::ItemKind::none;
         kind = page.itemAt (count).kind)
        ++count;

    return count;
}

bool GUI_ContentArea::layoutItems()
{
    // Headers always have their components (they are always near); until one is made it counts as 0
    // high and the grid lays out again once it knows.
    const auto iconView = isIconView();
    const auto boxes = pagemodel::itemBoxes (page.getLists(), page.isQueuePage(), iconView, headerWidth(), [this] (int index)
    {
        auto* c = grid.getComponentForItem (index);
        return c != nullptr ? c->getHeight() : 0;
    });

    const auto layout = pagemodel::layoutItems (boxes, grid.getViewport()->getWidth() - grid.getViewport()->getScrollBarThickness(),
                                                iconView);
    stickyHeaderY = layout.stickyHeaderY;
    stickyIndex = layout.stickyIndex;
    laidOut = layout.bounds;
    return true;
}

juce::Rectangle<int> GUI_ContentArea::getItemBounds (int index)
{
    if (! juce::isPositiveAndBelow (index, (int) laidOut.size()))
        return {};

    // The sticky header goes straight to where it sticks, not first to where the flow put it.
    if (index == stickyIndex)
        return laidOut[(size_t) index].withY (pagemodel::stickyHeaderTop (stickyHeaderY, grid.getViewport()->getViewPositionY()));

    return laidOut[(size_t) index];
}

std::vector<int> GUI_ContentArea::getItemsNear (juce::Rectangle<int> visibleArea)
{
    return pagemodel::itemsNear (laidOut, visibleArea, countLeadingHeaders());
}

void GUI_ContentArea::stackItems()
{
    // Headers stay above the cards that scroll under them. A pooled component may have held a header.
    for (const auto index : grid.getItemsWithComponents())
        if (auto* c = grid.getComponentForItem (index); c != nullptr && c->getParentComponent() != nullptr)
            c->getParentComponent()->setAlwaysOnTop (dynamic_cast<GUI_ProductCard*> (c) == nullptr);
}

void GUI_ContentArea::itemsLaidOut()
{
    // The sticky header is the one at the sticky item's index now (a pooled one no longer counts).
    stickyHeader = grid.getComponentForItem (stickyIndex);

    stackItems();

    if (! inRefresh)
    {
        keepStickyHeaderInView();
        requestVisibleImages();
    }
}

std::optional<juce::Point<int>> GUI_ContentArea::getContentSize()
{
    return pagemodel::contentSize (laidOut, grid.getHeight(), page.isFamilyPageWithExpansions());
}

void GUI_ContentArea::gridWasScrolled()
{
    if (inRefresh)
        return;

    stackItems();

    keepStickyHeaderInView();
    requestVisibleImages();
}

void GUI_ContentArea::keepStickyHeaderInView()
{
    auto* header = stickyHeader.getComponent();

    if (header == nullptr)
        return;

    auto* item = header->getParentComponent();

    if (item == nullptr || item == &grid)
        return;

    const auto visibleTop = grid.getViewport()->getViewPositionY();
    item->setTopLeftPosition (item->getX(), pagemodel::stickyHeaderTop (stickyHeaderY, visibleTop));
    item->toFront (false);
}

void GUI_ContentArea::visibilityChanged()
{
    if (isVisible())
        requestVisibleImages();
}

void GUI_ContentArea::requestVisibleImages()
{
    // A page its window hides (another family is shown) asks for nothing: its decoding would queue ahead
    // of the shown page's icons on the loader's one thread.
    if (getParentComponent() != nullptr && ! isVisible())
        return;

    const auto visible = grid.getViewport()->getViewArea();

    if (visible.isEmpty())
        return;

    // The cards in view are asked for last: the loader drops the least recently wanted images first, so
    // beyond its memory cap the ones off screen go before the ones on it.
    std::vector<int> onScreen;

    for (const auto i : grid.getItemsWithComponents())
        if (auto* card = dynamic_cast<GUI_ProductCard*> (grid.getComponentForItem (i)))
            if (auto* item = card->getParentComponent())
                if (card->getProductId() != 0 && pagemodel::isNearVisible (item->getBounds(), visible))
                {
                    if (item->getBounds().intersects (visible))
                        onScreen.push_back (card->getProductId());
                    else
                        iconLoader.requestImages (card->getProductId());
                }

    for (auto id : onScreen)
        iconLoader.requestImages (id);
}

void GUI_ContentArea::paint (juce::Graphics& g)
{
    const auto text = page.getEmptyText();

    if (text.isEmpty())
        return;

    g.setColour (ViewColours::text);
    g.setFont (ViewDrawing::font (*this, 500, 14.0f));
    g.drawText (text, getLocalBounds(), juce::Justification::centred, true);
}

void GUI_ContentArea::resized()
{
    grid.setBounds (getLocalBounds());
    refresh();
}
