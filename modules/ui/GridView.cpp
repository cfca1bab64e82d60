#include "GridView.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Tavro
{
namespace
{
// Holds the item components; takes no focus and is invisible to accessibility.
class IgnoredComponent : public juce::Component
{
public:
    IgnoredComponent()
    {
        setWantsKeyboardFocus (false);
        // A press between the items falls through to the grid (background clicks, the wheel).
        setInterceptsMouseClicks (false, true);
    }

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        return createIgnoredAccessibilityHandler (*this);
    }
};
} // namespace

//==============================================================================
class GridView::GridViewport : public juce::Viewport,
                               private juce::Timer
{
public:
    explicit GridViewport (GridView& ownerGrid) : owner (ownerGrid)
    {
        setWantsKeyboardFocus (false);
        setName ({});
        setInterceptsMouseClicks (false, true);
        setViewedComponent (new IgnoredComponent(), true);
    }

    ~GridViewport() override
    {
        stopTimer();
        live = 0;
        byIndex.clear();
        freeItems.clear();
        items.clear();
    }

    void updateItemComponents()
    {
        auto* content = getViewedComponent();
        syncMode();

        if (bounded)
        {
            refreshBoundItems();
            placeHeader();
            return;
        }

        // Without a model nothing is kept: the components belong to the model that made them.
        if (owner.getModel() == nullptr)
            items.clear();

        // Items beyond the count are hidden and kept, so a count that shrinks and grows again (a search
        // being typed) rebinds the components the model made instead of building them anew.
        const auto wanted = (size_t) juce::jmax (0, owner.totalItems);

        while (items.size() < wanted)
        {
            items.push_back (std::make_unique<ItemComponent> (owner));
            content->addChildComponent (*items.back());
        }

        live = juce::jmin (items.size(), wanted);

        for (size_t i = live; i < items.size(); ++i)
            items[i]->setVisible (false);

        for (size_t i = 0; i < live; ++i)
        {
            // The model may go in any call.
            if (i >= live || i >= items.size())
                break;

            items[i]->update ((int) i, owner.isItemSelected ((int) i));
            items[i]->setVisible (true);
        }

        placeHeader();
    }

    void placeHeader()
    {
        auto* content = getViewedComponent();

        if (auto* header = owner.headerComponent.get())
            header->setBounds (owner.outlineThickness + content->getX(), owner.outlineThickness,
                               juce::jmax (content->getWidth(), owner.getWidth() - 2 * owner.outlineThickness),
                               header->getHeight());
    }

    void updateLayout()
    {
        syncMode();

        if (bounded)
        {
            updateBoundedLayout();
            return;
        }

        updateItemComponents();
        auto* content = getViewedComponent();
        auto* m = owner.getModel();

        if (m == nullptr || ! m->layoutItems())
        {
            const auto available = getWidth() - getLookAndFeel().getDefaultScrollbarWidth();
            int x = 0, y = 0, rowBottom = 0;

            for (size_t i = 0; i < live; ++i)
            {
                auto& item = items[i];

                if (x + item->getWidth() > available && x > 0)
                {
                    y = rowBottom + owner.rowGap;
                    x = 0;
                    rowBottom = 0;
                }

                item->setTopLeftPosition (x, y);
                x += item->getWidth() + owner.columnGap;
                rowBottom = juce::jmax (rowBottom, item->getBottom());
            }
        }

        // The model may have gone in one of the calls above.
        m = owner.getModel();

        if (m != nullptr)
            if (const auto size = m->getContentSize())
            {
                content->setSize (size->x, size->y);
                return;
            }

        int right = 0, bottom = 0;

        for (size_t i = 0; i < live; ++i)
        {
            const auto& item = items[i];
            right = juce::jmax (right, item->getRight());
            bottom = juce::jmax (bottom, item->getBottom());
        }

        content->setSize (right, bottom);

        if (auto* liveModel = owner.getModel())
            liveModel->itemsLaidOut();
    }

    ItemComponent* getItem (int index) const
    {
        if (bounded)
            return juce::isPositiveAndBelow (index, (int) byIndex.size()) ? byIndex[(size_t) index] : nullptr;

        return juce::isPositiveAndBelow (index, (int) live) ? items[(size_t) index].get() : nullptr;
    }

    int getNumItems() const { return bounded ? (int) byIndex.size() : (int) live; }

    std::vector<int> getBoundIndices() const
    {
        std::vector<int> indices;

        if (! bounded)
        {
            for (size_t i = 0; i < live; ++i)
                indices.push_back ((int) i);

            return indices;
        }

        for (const auto& item : items)
            if (getItem (item->index) == item.get())
                indices.push_back (item->index);

        std::sort (indices.begin(), indices.end());
        return indices;
    }

    void paint (juce::Graphics& g) override
    {
        if (isOpaque())
            g.fillAll (owner.findColour (juce::ListBox::backgroundColourId));
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (juce::Viewport::respondsToKey (key))
        {
            const int allowed = owner.multipleSelection ? juce::ModifierKeys::shiftModifier : 0;

            // Leave these to the grid, which moves the selection.
            if ((key.getModifiers().getRawFlags() & ~allowed) == 0)
                return false;
        }

        return juce::Viewport::keyPressed (key);
    }

    void visibleAreaChanged (const juce::Rectangle<int>&) override
    {
        // Mid-layout the bounds are not settled; the layout binds the items itself when they are.
        if (bounded && ! inLayout)
            bindItemsNearView (false, nullptr);

        if (auto* m = owner.getModel())
            m->gridWasScrolled();

        startTimer (50);
    }

    GridView& owner;
    std::vector<std::unique_ptr<ItemComponent>> items;
    size_t live = 0;     // items in use; the rest are hidden

    // With a model that has item bounds: the item holding each index (null for an index without one),
    // and the hidden ones with the index they held last, so a search that narrows and widens again
    // gets the same components back.
    bool bounded = false;
    bool inLayout = false;
    std::vector<ItemComponent*> byIndex;
    std::vector<std::pair<ItemComponent*, int>> freeItems;

private:
    void syncMode()
    {
        auto* m = owner.getModel();
        const auto nowBounded = m != nullptr && m->hasItemBounds();

        if (nowBounded == bounded)
            return;

        // Components belong to the model that made them and to the mode they were made for.
        byIndex.clear();
        freeItems.clear();
        live = 0;
        items.clear();
        bounded = nowBounded;
    }

    void release (ItemComponent& item)
    {
        if (getItem (item.index) == &item)
            byIndex[(size_t) item.index] = nullptr;

        item.setVisible (false);
        freeItems.emplace_back (&item, item.index);
        item.index = -1;
    }

    ItemComponent& takeItemFor (int index)
    {
        auto chosen = freeItems.end();

        for (auto it = freeItems.begin(); it != freeItems.end(); ++it)
        {
            if (it->second == index)
            {
                chosen = it;
                break;
            }

            if (chosen == freeItems.end())
                chosen = it;
        }

        ItemComponent* item = nullptr;

        if (chosen != freeItems.end())
        {
            item = chosen->first;
            freeItems.erase (chosen);
        }
        else
        {
            items.push_back (std::make_unique<ItemComponent> (owner));
            item = items.back().get();
            getViewedComponent()->addChildComponent (*item);
        }

        byIndex[(size_t) index] = item;
        return *item;
    }

    // Selection changes: the items that have components are refreshed.
    void refreshBoundItems()
    {
        for (const auto index : getBoundIndices())
        {
            // The model may go, or change the items, in any call.
            if (owner.getModel() == nullptr)
                return;

            if (auto* item = getItem (index))
                item->update (index, owner.isItemSelected (index));
        }
    }

    // Gives the items near the visible area their components and puts the rest back in the pool. In a
    // layout every wanted item is placed, and refreshed once (refreshed marks those done); on a scroll
    // only the newly bound ones are.
    void bindItemsNearView (bool layoutPass, std::vector<char>* refreshed)
    {
        auto* m = owner.getModel();

        if (m == nullptr)
            return;

        auto wanted = m->getItemsNear (getViewArea());

        if (owner.getModel() == nullptr)
            return;

        const auto total = (int) byIndex.size();
        std::vector<char> isWanted ((size_t) total, 0);
        wanted.erase (std::remove_if (wanted.begin(), wanted.end(), [total] (int i) { return ! juce::isPositiveAndBelow (i, total); }),
                      wanted.end());

        for (const auto i : wanted)
            isWanted[(size_t) i] = 1;

        for (const auto& item : items)
            if (getItem (item->index) == item.get() && ! isWanted[(size_t) item->index])
                release (*item);

        for (const auto index : wanted)
        {
            if ((m = owner.getModel()) == nullptr || index >= (int) byIndex.size())
                return;

            auto* item = byIndex[(size_t) index];
            const auto fresh = item == nullptr;

            if (fresh)
                item = &takeItemFor (index);

            if (fresh || (layoutPass && (refreshed == nullptr || ! (*refreshed)[(size_t) index])))
            {
                item->update (index, owner.isItemSelected (index));

                if (refreshed != nullptr)
                    (*refreshed)[(size_t) index] = 1;

                // The model may have gone, or rebuilt the items, in that call.
                if ((m = owner.getModel()) == nullptr || getItem (index) != item)
                    return;
            }

            if (fresh || layoutPass)
                item->setTopLeftPosition (m->getItemBounds (index).getPosition());

            item->setVisible (true);
        }
    }

    void updateBoundedLayout()
    {
        auto* content = getViewedComponent();
        const auto total = (size_t) juce::jmax (0, owner.totalItems);

        for (size_t i = total; i < byIndex.size(); ++i)
            if (byIndex[i] != nullptr)
                release (*byIndex[i]);

        byIndex.resize (total, nullptr);
        std::vector<char> refreshed (total, 0);

        // A component may turn out another size than the model assumed (a header seen for the first
        // time): then the model lays out again with it.
        for (int pass = 0; pass < 3; ++pass)
        {
            auto* m = owner.getModel();

            if (m == nullptr)
                return;

            m->layoutItems();

            if ((m = owner.getModel()) == nullptr)
                return;

            juce::Point<int> size;

            if (const auto given = m->getContentSize())
            {
                size = *given;
            }
            else
            {
                for (int i = 0; i < (int) total; ++i)
                {
                    const auto b = m->getItemBounds (i);
                    size = { juce::jmax (size.x, b.getRight()), juce::jmax (size.y, b.getBottom()) };
                }
            }

            {
                const juce::ScopedValueSetter<bool> laying (inLayout, true);
                content->setSize (size.x, size.y);
            }

            bindItemsNearView (true, &refreshed);

            if ((m = owner.getModel()) == nullptr || byIndex.size() != total)
                return;

            bool settled = true;

            for (const auto index : getBoundIndices())
                if (m->getItemBounds (index).getWidth() != byIndex[(size_t) index]->getWidth()
                    || m->getItemBounds (index).getHeight() != byIndex[(size_t) index]->getHeight())
                    settled = false;

            if (settled)
                break;
        }

        placeHeader();

        if (auto* m = owner.getModel())
            m->itemsLaidOut();
    }

    // One structure event for a whole burst of scrolling.
    void timerCallback() override
    {
        stopTimer();
        owner.sendAccessibilityEvent (juce::AccessibilityEvent::structureChanged);
    }

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        return createIgnoredAccessibilityHandler (*this);
    }
};

//==============================================================================
class GridView::ItemComponent::ItemAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    explicit ItemAccessibilityHandler (ItemComponent& itemToWrap)
        : juce::AccessibilityHandler (itemToWrap, juce::AccessibilityRole::listItem,
                                      getListRowAccessibilityActions (itemToWrap),
                                      { std::make_unique<RowCellInterface> (*this) }),
          item (itemToWrap)
    {
    }

    juce::String getTitle() const override
    {
        if (auto* m = item.owner.getModel())
            return m->getItemTitle (item.index);

        return {};
    }

    juce::String getHelp() const override { return item.getTooltip(); }

    juce::AccessibleState getCurrentState() const override
    {
        // A pooled item (index -1) holds no item.
        if (auto* m = item.owner.getModel())
            if (item.index < 0 || item.index >= m->getNumItems())
                return juce::AccessibleState().withIgnored();

        auto state = juce::AccessibilityHandler::getCurrentState().withAccessibleOffscreen();
        state = item.owner.multipleSelection ? state.withMultiSelectable() : state.withSelectable();

        if (item.selected)
            state = state.withSelected();

        return state;
    }

private:
    class RowCellInterface : public juce::AccessibilityCellInterface
    {
    public:
        explicit RowCellInterface (ItemAccessibilityHandler& h) : handler (h) {}

        int getDisclosureLevel() const override { return 0; }

        const juce::AccessibilityHandler* getTableHandler() const override
        {
            return handler.item.owner.getAccessibilityHandler();
        }

    private:
        ItemAccessibilityHandler& handler;
    };

    ItemComponent& item;
};

juce::AccessibilityActions getListRowAccessibilityActions (GridView::ItemComponent& item)
{
    auto onFocus = [&item]
    {
        item.owner.scrollToEnsureItemIsOnscreen (item.index);
        item.owner.selectItemInternal (item.index, false, true);
    };

    auto onPress = [&item, onFocus]
    {
        onFocus();
        item.owner.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    };

    auto onToggle = [&item] { item.owner.flipItemSelection (item.index); };

    return juce::AccessibilityActions().addAction (juce::AccessibilityActionType::focus, std::move (onFocus))
                                       .addAction (juce::AccessibilityActionType::press, std::move (onPress))
                                       .addAction (juce::AccessibilityActionType::toggle, std::move (onToggle));
}

//==============================================================================
void GridView::ItemComponent::update (int newIndex, bool nowSelected)
{
    if (index != newIndex || selected != nowSelected)
    {
        index = newIndex;
        selected = nowSelected;
        repaint();
    }

    auto* m = owner.getModel();

    if (m == nullptr)
        return;

    setTitle (m->getItemTitle (index));
    setMouseCursor (m->getMouseCursorForItem (index));
    customComponent.reset (m->refreshComponentForItem (index, selected, customComponent.release()));

    if (customComponent != nullptr)
    {
        addAndMakeVisible (*customComponent);
        setSize (customComponent->getWidth(), customComponent->getHeight());
        customComponent->setTopLeftPosition (0, 0);
        setFocusContainerType (FocusContainerType::focusContainer);
    }
    else
    {
        setFocusContainerType (FocusContainerType::none);
    }
}

void GridView::ItemComponent::performSelection (const juce::MouseEvent& e, bool isMouseUp)
{
    owner.selectItemsBasedOnModifierKeys (index, e.mods, isMouseUp);

    if (auto* m = owner.getModel())
        m->itemClicked (index, e);
}

juce::String GridView::ItemComponent::getTooltip()
{
    if (auto* m = owner.getModel())
        return m->getTooltipForItem (index);

    return {};
}

void GridView::ItemComponent::resized()
{
    if (customComponent != nullptr)
        customComponent->setBounds (getLocalBounds());
}

std::unique_ptr<juce::AccessibilityHandler> GridView::ItemComponent::createAccessibilityHandler()
{
    return std::make_unique<ItemAccessibilityHandler> (*this);
}

//==============================================================================
GridView::GridView (const juce::String& componentName, GridViewModel* m)
    : juce::Component (componentName)
{
    viewport = std::make_unique<GridViewport> (*this);
    addAndMakeVisible (*viewport);
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::focusContainer);
    colourChanged();

    model = m;
}

GridView::~GridView()
{
    // Nothing reaches the model while the items go (their components may call back into it).
    model = nullptr;
    headerComponent.reset();
    viewport.reset();
}

GridViewModel* GridView::getModel() const noexcept
{
    return model.get();
}

void GridView::setModel (GridViewModel* newModel)
{
    // A model that went reads as none, so a new one at its address is still taken.
    if (newModel == model.get())
        return;

    model = newModel;
    repaint();
    updateContent();
}

void GridView::updateContent()
{
    hasDoneInitialUpdate = true;
    auto* m = getModel();
    totalItems = m != nullptr ? juce::jmax (0, m->getNumItems()) : 0;

    bool selectionChangedHere = false;

    if (! selected.isEmpty() && selected[selected.size() - 1] >= totalItems)
    {
        selected.removeRange ({ totalItems, INT_MAX });
        lastItemSelected = selected.isEmpty() ? -1 : selected[0];
        selectionChangedHere = true;
    }

    viewport->updateLayout();
    viewport->resized();

    if (selectionChangedHere)
    {
        if (auto* live = getModel())
            live->selectedItemsChanged (lastItemSelected);

        sendAccessibilityEvent (juce::AccessibilityEvent::rowSelectionChanged);
    }
}

juce::Viewport* GridView::getViewport() const noexcept
{
    return viewport.get();
}

juce::ScrollBar& GridView::getVerticalScrollBar() const noexcept
{
    return viewport->getVerticalScrollBar();
}

juce::Component* GridView::getComponentForItem (int index) const
{
    if (! juce::isPositiveAndBelow (index, totalItems))
        return nullptr;

    if (auto* item = viewport->getItem (index))
        return item->customComponent.get();

    return nullptr;
}

int GridView::getNumItemComponents() const
{
    return viewport->getNumItems();
}

std::vector<int> GridView::getItemsWithComponents() const
{
    return viewport->getBoundIndices();
}

juce::Rectangle<int> GridView::getItemArea (int index) const
{
    if (auto* item = viewport->getItem (index))
        return item->getBounds();

    if (viewport->bounded && juce::isPositiveAndBelow (index, viewport->getNumItems()))
        if (auto* m = getModel())
            return m->getItemBounds (index);

    return {};
}

void GridView::setHeaderComponent (std::unique_ptr<juce::Component> header)
{
    headerComponent = std::move (header);

    if (headerComponent != nullptr)
        addAndMakeVisible (*headerComponent);

    resized();
}

void GridView::sendAccessibilityEvent (juce::AccessibilityEvent event)
{
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (event);

    if (onAccessibilityEvent)
        onAccessibilityEvent (event);
}

void GridView::selectionChanged()
{
    if (auto* m = getModel())
        m->selectedItemsChanged (lastItemSelected);

    sendAccessibilityEvent (juce::AccessibilityEvent::rowSelectionChanged);
}

void GridView::updateItemComponents()
{
    viewport->updateItemComponents();
}

//==============================================================================
void GridView::selectItemInternal (int index, bool dontScroll, bool deselectOthersFirst)
{
    if (! multipleSelection)
        deselectOthersFirst = true;

    if (! isItemSelected (index) || (deselectOthersFirst && selected.size() > 1))
    {
        if (juce::isPositiveAndBelow (index, totalItems))
        {
            if (deselectOthersFirst)
                selected.clear();

            selected.addRange ({ index, index + 1 });
            updateItemComponents();

            if (! dontScroll && getWidth() > 0 && getHeight() > 0)
                scrollToEnsureItemIsOnscreen (index);

            lastItemSelected = index;
            selectionChanged();
        }
        else if (deselectOthersFirst)
        {
            deselectAllItems();
        }
    }
}

void GridView::deselectItem (int index)
{
    if (! isItemSelected (index))
        return;

    selected.removeRange ({ index, index + 1 });

    if (index == lastItemSelected)
        lastItemSelected = selected.isEmpty() ? -1 : selected[0];

    updateItemComponents();
    selectionChanged();
}

void GridView::deselectAllItems()
{
    if (selected.isEmpty())
        return;

    selected.clear();
    lastItemSelected = -1;
    updateItemComponents();
    selectionChanged();
}

void GridView::selectRangeOfItems (int first, int last, bool dontScroll)
{
    if (multipleSelection && first != last)
    {
        const auto top = juce::jmax (0, totalItems - 1);
        first = juce::jlimit (0, top, first);
        last = juce::jlimit (0, top, last);

        selected.addRange ({ juce::jmin (first, last), juce::jmax (first, last) + 1 });
        selected.removeRange ({ last, last + 1 });
    }

    selectItemInternal (last, dontScroll, false);
}

void GridView::flipItemSelection (int index)
{
    if (isItemSelected (index))
        deselectItem (index);
    else
        selectItemInternal (index, false, false);
}

void GridView::selectItemsBasedOnModifierKeys (int index, juce::ModifierKeys mods, bool isMouseUp)
{
    if (multipleSelection && (mods.isCommandDown() || alwaysFlipSelection))
    {
        flipItemSelection (index);
    }
    else if (multipleSelection && mods.isShiftDown() && lastItemSelected >= 0)
    {
        selectRangeOfItems (lastItemSelected, index, false);
    }
    else if (! (mods.isPopupMenu() && isItemSelected (index)))
    {
        selectItemInternal (index, false, ! (multipleSelection && ! isMouseUp && isItemSelected (index)));
    }
}

void GridView::scrollToEnsureItemIsOnscreen (int index)
{
    // An item without a component scrolls by the model's bounds; the scroll gives it one.
    const auto bounds = getItemArea (index);

    if (viewport->getItem (index) == nullptr && bounds.isEmpty())
        return;

    const auto visible = viewport->getViewArea();

    if (visible.contains (bounds))
        return;

    if (bounds.getY() < visible.getY())
        viewport->setViewPosition (visible.getX(), bounds.getY());
    else if (bounds.getBottom() > visible.getBottom())
        viewport->setViewPosition (visible.getX(), bounds.getBottom() - visible.getHeight());
}

int GridView::findNearestItem (int index, int direction)
{
    auto* m = getModel();

    if (m == nullptr || (viewport->getItem (index) == nullptr && ! (viewport->bounded && juce::isPositiveAndBelow (index, totalItems))))
        return -1;

    // All items are in the one scrolled content, so its coordinates serve for the distances.
    const auto centreOf = [] (juce::Rectangle<int> b)
    {
        return juce::Point<int> (b.getX() + b.getWidth() / 2, b.getY() + b.getHeight() / 2);
    };

    const auto origin = centreOf (getItemArea (index));
    int best = -1;
    juce::int64 bestDistance = 0;

    for (int i = 0; i < viewport->getNumItems(); ++i)
    {
        const auto area = getItemArea (i);

        if (i == index || area.getWidth() < 1 || area.getHeight() < 1)
            continue;

        const auto centre = centreOf (area);

        if (direction < 0 ? centre.y >= origin.y : centre.y <= origin.y)
            continue;

        if (! m->isItemSelectable (i))
            continue;

        const auto dx = (double) (centre.x - origin.x), dy = (double) (centre.y - origin.y);
        const auto distance = (juce::int64) std::sqrt (dx * dx + dy * dy);

        if (best < 0 || distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }

        // The model may have gone in isItemSelectable.
        if ((m = getModel()) == nullptr)
            return -1;
    }

    return best;
}

//==============================================================================
juce::ScaledImage GridView::createSnapshotOfItems (const juce::SparseSet<int>& items, int& imageX, int& imageY)
{
    juce::Rectangle<int> area;

    for (int i = viewport->getNumItems(); --i >= 0;)
        if (items.contains (i))
            if (auto* item = viewport->getItem (i))
                area = area.getUnion (getLocalArea (item, item->getLocalBounds()));

    area = area.getIntersection (getLocalBounds());
    imageX = area.getX();
    imageY = area.getY();

    const auto extra = 2.0f;
    const auto scale = juce::Component::getApproximateScaleFactorForComponent (this) * extra;
    juce::Image image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) area.getWidth() * scale)),
                       juce::jmax (1, juce::roundToInt ((float) area.getHeight() * scale)), true);

    for (int i = viewport->getNumItems(); --i >= 0;)
    {
        if (! items.contains (i))
            continue;

        if (auto* item = viewport->getItem (i))
        {
            juce::Graphics g (image);
            g.setOrigin ((getLocalPoint (item, juce::Point<int>()) - area.getPosition()) * extra);
            const auto itemScale = juce::Component::getApproximateScaleFactorForComponent (item) * extra;

            if (g.reduceClipRegion (item->getLocalBounds() * itemScale))
            {
                g.beginTransparencyLayer (0.6f);
                g.addTransform (juce::AffineTransform::scale (itemScale));
                item->paintEntireComponent (g, false);
                g.endTransparencyLayer();
            }
        }
    }

    return { image, extra };
}

void GridView::startDragAndDrop (const juce::MouseEvent& e, const juce::SparseSet<int>& items,
                                 const juce::var& description, bool allowDraggingToOtherWindows)
{
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);

    if (container == nullptr)
        return;

    int x = 0, y = 0;
    auto image = createSnapshotOfItems (items, x, y);
    auto offset = juce::Point<int> (x, y) - e.getEventRelativeTo (this).position.toInt();
    container->startDragging (description, this, image, allowDraggingToOtherWindows, &offset, &e.source);
}

//==============================================================================
void GridView::mouseUp (const juce::MouseEvent& e)
{
    if (e.mouseWasClicked())
        if (auto* m = getModel())
            m->backgroundClicked (e);
}

void GridView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    bool used = false;

    if (wheel.deltaX != 0.0f && viewport->getHorizontalScrollBar().isVisible())
    {
        used = true;
        viewport->getHorizontalScrollBar().mouseWheelMove (e, wheel);
    }
    else if (wheel.deltaY != 0.0f && viewport->getVerticalScrollBar().isVisible())
    {
        used = true;
        viewport->getVerticalScrollBar().mouseWheelMove (e, wheel);
    }

    if (! used)
        juce::Component::mouseWheelMove (e, wheel);
}

void GridView::visibilityChanged()
{
    viewport->updateLayout();
}

void GridView::parentHierarchyChanged()
{
    colourChanged();
}

void GridView::paint (juce::Graphics& g)
{
    if (! hasDoneInitialUpdate)
        updateContent();

    g.fillAll (findColour (juce::ListBox::backgroundColourId));
}

void GridView::paintOverChildren (juce::Graphics& g)
{
    if (outlineThickness > 0)
    {
        g.setColour (findColour (juce::ListBox::outlineColourId));
        g.drawRect (getLocalBounds(), outlineThickness);
    }
}

void GridView::resized()
{
    auto area = getLocalBounds().reduced (outlineThickness);

    if (headerComponent != nullptr)
        area.removeFromTop (headerComponent->getHeight());

    {
        // A size change lays out again below; binding items for the old layout first would be wasted.
        const juce::ScopedValueSetter<bool> laying (viewport->inLayout, viewport->inLayout || viewport->bounded);
        viewport->setBounds (area);
    }

    viewport->setSingleStepSizes (20, 20);
    viewport->updateLayout();
}

void GridView::colourChanged()
{
    setOpaque (findColour (juce::ListBox::backgroundColourId).isOpaque());
    viewport->setOpaque (isOpaque());
    repaint();
}

bool GridView::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    const auto L = lastItemSelected;
    const bool extending = multipleSelection && L >= 0 && key.getModifiers().isShiftDown();

    const auto move = [this, L, extending] (int target)
    {
        if (extending)
            selectRangeOfItems (L, target, false);
        else
            selectItemInternal (target, false, true);
    };

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        if (L >= 0)
        {
            const auto found = findNearestItem (L, code == juce::KeyPress::upKey ? -1 : 1);

            if (found >= 0)
                move (found);
        }

        return true;
    }

    // Neighbours in a row; an item without a component has its place from the model.
    const auto exists = [this] (int i)
    {
        return viewport->getItem (i) != nullptr || (viewport->bounded && juce::isPositiveAndBelow (i, totalItems));
    };

    if (code == juce::KeyPress::leftKey)
    {
        if (L > 0 && exists (L) && exists (L - 1) && getItemArea (L - 1).getRight() <= getItemArea (L).getX())
            move (L - 1);

        return true;
    }

    if (code == juce::KeyPress::rightKey)
    {
        if (L >= 0 && exists (L) && exists (L + 1) && getItemArea (L + 1).getX() >= getItemArea (L).getRight())
            move (L + 1);

        return true;
    }

    if (code == juce::KeyPress::pageUpKey)
    {
        if (extending)
            selectRangeOfItems (L, L - 10, false);
        else
            selectItemInternal (juce::jmax (0, L - 10), false, true);

        return true;
    }

    if (code == juce::KeyPress::pageDownKey)
    {
        if (extending)
            selectRangeOfItems (L, L + 10, false);
        else
            selectItemInternal (juce::jmin (totalItems - 1, juce::jmax (L, 0) + 10), false, true);

        return true;
    }

    if (code == juce::KeyPress::homeKey)
    {
        move (0);
        return true;
    }

    if (code == juce::KeyPress::endKey)
    {
        move (totalItems - 1);
        return true;
    }

    if (code == juce::KeyPress::returnKey && isItemSelected (L))
    {
        if (auto* m = getModel())
            m->returnKeyPressed (L);

        return true;
    }

    if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && isItemSelected (L))
    {
        if (auto* m = getModel())
            m->deleteKeyPressed (L);

        return true;
    }

    if (multipleSelection && key == juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0))
    {
        selectRangeOfItems (0, INT_MAX, false);
        return true;
    }

    return false;
}

bool GridView::keyStateChanged (bool isKeyDown)
{
    using KP = juce::KeyPress;

    return isKeyDown
           && (KP::isKeyCurrentlyDown (KP::upKey) || KP::isKeyCurrentlyDown (KP::pageUpKey)
               || KP::isKeyCurrentlyDown (KP::downKey) || KP::isKeyCurrentlyDown (KP::pageDownKey)
               || KP::isKeyCurrentlyDown (KP::leftKey) || KP::isKeyCurrentlyDown (KP::rightKey)
               || KP::isKeyCurrentlyDown (KP::homeKey) || KP::isKeyCurrentlyDown (KP::endKey)
               || KP::isKeyCurrentlyDown (KP::returnKey));
}

//==============================================================================
std::unique_ptr<juce::AccessibilityHandler> GridView::createAccessibilityHandler()
{
    class TableInterface : public juce::AccessibilityTableInterface
    {
    public:
        explicit TableInterface (GridView& g) : grid (g) {}

        int getNumRows() const override
        {
            auto* m = grid.getModel();
            return m != nullptr ? m->getNumItems() : 0;
        }

        int getNumColumns() const override { return 1; }

        const juce::AccessibilityHandler* getCellHandler (int, int) const override { return nullptr; }

        const juce::AccessibilityHandler* getRowHandler (int row) const override
        {
            if (auto* item = grid.viewport->getItem (row))
                return item->getAccessibilityHandler();

            return nullptr;
        }

        const juce::AccessibilityHandler* getHeaderHandler() const override
        {
            if (auto* header = grid.headerComponent.get())
                return header->getAccessibilityHandler();

            return nullptr;
        }

        juce::Optional<Span> getRowSpan (const juce::AccessibilityHandler& handler) const override
        {
            if (auto* item = dynamic_cast<const ItemComponent*> (&handler.getComponent()))
                if (&item->owner == &grid)
                    return Span { item->index, 1 };

            return juce::nullopt;
        }

        juce::Optional<Span> getColumnSpan (const juce::AccessibilityHandler&) const override
        {
            return Span { 0, 1 };
        }

        void showCell (const juce::AccessibilityHandler& handler) const override
        {
            if (const auto span = getRowSpan (handler))
                grid.scrollToEnsureItemIsOnscreen (span->begin);
        }

    private:
        GridView& grid;
    };

    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::list, juce::AccessibilityActions(),
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<TableInterface> (*this) });
}
} // namespace Tavro
