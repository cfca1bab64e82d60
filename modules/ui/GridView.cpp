/*
 * Shows a model's items in a scrolled grid and handles their selection, keyboard and mouse input,
 * drag images and accessibility. GridViewport owns two item layouts, flow and pooled, and switches
 * between them according to whether the model reports item bounds. Every lookup of an item's
 * component, area or existence goes through itemLayout(), so the grid's code works the same under
 * either layout. The selection is a sparse set of indices plus an anchor, lastItemSelected. Each
 * change refreshes the item components, then tells the model and accessibility clients through
 * selectionChanged. The first paint runs updateContent if nothing has run it yet.
 */
#include "GridView.h"

#include "GridFlowLayout.h"
#include "GridPooledLayout.h"
#include "KeyboardNavigation.h"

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
    // Assistive tools skip this container; the grid's table interface reaches the items directly
    // through getRowHandler.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        return createIgnoredAccessibilityHandler (*this);
    }
};
} // namespace

//==============================================================================
// The scrolled area: hands layout and scrolling to the item layout the model asks for.
class GridView::GridViewport : public juce::Viewport,
                               private juce::Timer
{
public:
    // Both layouts are built up front against the same grid and viewport, and flow is the one in
    // use until chooseLayout picks otherwise. The viewport owns the content component and deletes
    // it with itself.
    explicit GridViewport (GridView& ownerGrid)
        : owner (ownerGrid), flow (ownerGrid, *this), pooled (ownerGrid, *this)
    {
        setWantsKeyboardFocus (false);
        setName ({});
        setInterceptsMouseClicks (false, true);
        setViewedComponent (new IgnoredComponent(), true);
    }

    // The timer stops first so no structure event fires during teardown. Then both layouts clear
    // their items while the viewport and its content still exist.
    ~GridViewport() override
    {
        stopTimer();
        pooled.clear();
        flow.clear();
    }

    ItemLayout& itemLayout() const noexcept { return *layout; }

    // The layout is chosen first so the refresh goes to the layout that matches the model's
    // current hasItemBounds. The header is placed last because its x follows the content's x.
    void updateItemComponents()
    {
        chooseLayout();
        layout->refreshItems();
        owner.placeHeader();
    }

    void updateLayout()
    {
        chooseLayout();
        layout->layOut();
    }

    void paint (juce::Graphics& g) override
    {
        if (isOpaque())
            g.fillAll (owner.findColour (juce::ListBox::backgroundColourId));
    }

    // Navigation keys with no modifiers, or with only shift when multiple selection is on, are
    // declined so they reach GridView::keyPressed, which moves the selection. With other modifiers
    // the viewport scrolls. For example, shift+down in single selection has allowed = 0, so the
    // shift flag survives the mask and the viewport scrolls instead.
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

    // The layout rebinds its items to the new view before the model hears of the scroll. Each call
    // restarts the 50 ms countdown, so a burst of moves yields one event 50 ms after the last.
    void visibleAreaChanged (const juce::Rectangle<int>&) override
    {
        layout->viewMoved();

        if (auto* m = owner.getModel())
            m->gridWasScrolled();

        startTimer (50);
    }

private:
    // The pooled layout is used only when a model exists and reports item bounds; without a model
    // the flow layout is used. The old layout is cleared before the switch so its components do
    // not stay beside the new layout's. The cast is needed because the two operands of the
    // conditional have different types.
    void chooseLayout()
    {
        auto* m = owner.getModel();
        ItemLayout* wanted = m != nullptr && m->hasItemBounds() ? static_cast<ItemLayout*> (&pooled) : &flow;

        if (wanted == layout)
            return;

        layout->clear();
        layout = wanted;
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

    GridView& owner;
    GridFlowLayout flow;
    GridPooledLayout pooled;
    ItemLayout* layout = &flow;
};

//==============================================================================
class GridView::ItemComponent::ItemAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    // Items act as list rows: their actions come from getListRowAccessibilityActions, and their
    // cell interface points at the grid's table handler.
    explicit ItemAccessibilityHandler (ItemComponent& itemToWrap)
        : juce::AccessibilityHandler (itemToWrap, juce::AccessibilityRole::listItem,
                                      getListRowAccessibilityActions (itemToWrap),
                                      { std::make_unique<RowCellInterface> (*this) }),
          item (itemToWrap)
    {
    }

    // The title is read from the model on each call with the item's current index, so a rebound
    // item reports the item it now holds.
    juce::String getTitle() const override
    {
        if (auto* m = item.owner.getModel())
            return m->getItemTitle (item.index);

        return {};
    }

    juce::String getHelp() const override { return item.getTooltip(); }

    // An index outside the model's range makes the item ignored. Otherwise the item is marked
    // accessible even when offscreen, and is selectable or multi-selectable to match the grid's
    // mode. With no model the range check is skipped.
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
    // Reports a flat level and hands row lookups to the grid's table handler, whose getRowSpan
    // turns the item's index into its row.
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

// The lambdas read item.index when they run, not when they are built, so a rebound item acts on
// the index it holds now. Focus scrolls to the item and makes it the only selection. Press does
// the same, then sends Return through the grid, which calls returnKeyPressed because the item is
// now selected. Toggle flips only this item.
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
    // Repaints only when the index or selection state changes, but the model refresh below runs on
    // every call.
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
    // The current component is handed to the model through release(). Whatever the model returns,
    // the same component, a new one or null, is then owned here.
    customComponent.reset (m->refreshComponentForItem (index, selected, customComponent.release()));

    if (customComponent != nullptr)
    {
        addAndMakeVisible (*customComponent);
        // The item takes the custom component's size. The resize calls resized(), which sets the
        // component's bounds to the item's own area. With a custom component the item becomes a
        // focus container so keyboard focus can move into it.
        setSize (customComponent->getWidth(), customComponent->getHeight());
        customComponent->setTopLeftPosition (0, 0);
        setFocusContainerType (FocusContainerType::focusContainer);
    }
    else
    {
        setFocusContainerType (FocusContainerType::none);
    }
}

// Selection changes before the model hears of the click, so itemClicked sees the updated
// selection.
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

void GridView::ItemComponent::focusOfChildComponentChanged (FocusChangeType cause)
{
    // Any stop the keyboard or the program gives is brought into view, as in any list. A click lands on
    // what is seen already, and a scroll under the pointer would move the press away from its release.
    if (cause == focusChangedByMouseClick || ! hasKeyboardFocus (true))
        return;

    if (auto* focused = getCurrentlyFocusedComponent())
        scrollIntoView (*focused);
}

std::unique_ptr<juce::AccessibilityHandler> GridView::ItemComponent::createAccessibilityHandler()
{
    return std::make_unique<ItemAccessibilityHandler> (*this);
}

//==============================================================================
GridView::GridView (const juce::String& componentName, GridViewModel* m)
    : juce::Component (componentName)
{
    // The viewport must exist before colourChanged, which sets the viewport's opacity. The model
    // is assigned last and no update runs here; the first paint runs updateContent.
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
    // The header goes before the viewport, whose destructor clears both layouts' items.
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
    // The item count is re-read, the selection is trimmed to it, and the layout is redone for the
    // new model.
    updateContent();
}

void GridView::updateContent()
{
    hasDoneInitialUpdate = true;
    auto* m = getModel();
    // A negative count from the model is treated as zero.
    totalItems = m != nullptr ? juce::jmax (0, m->getNumItems()) : 0;

    bool selectionChangedHere = false;

    // A sparse set keeps its values sorted, so the last value is the highest selected index. Only
    // that value needs checking.
    if (! selected.isEmpty() && selected[selected.size() - 1] >= totalItems)
    {
        // Drops every selected index at or past the new count. For example, with {2, 7, 9}
        // selected and 8 items, 9 goes. The anchor then becomes the lowest survivor, 2, even if
        // the old anchor is still selected.
        selected.removeRange ({ totalItems, INT_MAX });
        lastItemSelected = selected.isEmpty() ? -1 : selected[0];
        selectionChangedHere = true;
    }

    viewport->updateLayout();
    // Makes the viewport recompute its visible area and scroll bars against the newly laid-out
    // content.
    viewport->resized();

    if (selectionChangedHere)
    {
        // The model is read again because the layout work above may have run model callbacks.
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

// Returns null for an index out of range, and for an index whose item has no component in the
// current layout.
juce::Component* GridView::getComponentForItem (int index) const
{
    if (! juce::isPositiveAndBelow (index, totalItems))
        return nullptr;

    if (auto* item = itemLayout().getItem (index))
        return item->customComponent.get();

    return nullptr;
}

int GridView::getNumItemComponents() const
{
    return itemLayout().getNumItems();
}

std::vector<int> GridView::getItemsWithComponents() const
{
    return itemLayout().getItemsWithComponents();
}

GridView::ItemLayout& GridView::itemLayout() const
{
    return viewport->itemLayout();
}

juce::Rectangle<int> GridView::getItemArea (int index) const
{
    return itemLayout().getItemArea (index);
}

void GridView::placeHeader()
{
    auto* content = viewport->getViewedComponent();

    // The header follows the content's x so it scrolls sideways with the items, and it is never
    // narrower than the grid's inside. For example, with outline 1, a grid 300 wide and content
    // 500 wide at x = -40, the header goes to x = -39 with width 500.
    if (headerComponent != nullptr)
        headerComponent->setBounds (outlineThickness + content->getX(), outlineThickness,
                                    juce::jmax (content->getWidth(), getWidth() - 2 * outlineThickness),
                                    headerComponent->getHeight());
}

void GridView::setHeaderComponent (std::unique_ptr<juce::Component> header)
{
    headerComponent = std::move (header);

    if (headerComponent != nullptr)
        addAndMakeVisible (*headerComponent);

    // Re-lays the grid so the item area starts below the new header, or reclaims the space when
    // the header is removed.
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
    // In single selection any select replaces the current one.
    if (! multipleSelection)
        deselectOthersFirst = true;

    // Skips an already selected item unless other selected items must be cleared away.
    if (! isItemSelected (index) || (deselectOthersFirst && selected.size() > 1))
    {
        if (juce::isPositiveAndBelow (index, totalItems))
        {
            if (deselectOthersFirst)
                selected.clear();

            selected.addRange ({ index, index + 1 });
            updateItemComponents();

            // Scrolling is skipped while the grid has no size.
            if (! dontScroll && getWidth() > 0 && getHeight() > 0)
                scrollToEnsureItemIsOnscreen (index);

            // The anchor is set after the scroll and before selectionChanged, so the model
            // receives the new anchor.
            lastItemSelected = index;
            selectionChanged();
        }
        else if (deselectOthersFirst)
        {
            // An out-of-range index clears the selection only when others were to be cleared
            // anyway; otherwise nothing changes.
            deselectAllItems();
        }
    }
}

void GridView::deselectItem (int index)
{
    if (! isItemSelected (index))
        return;

    selected.removeRange ({ index, index + 1 });

    // Removing the anchor moves it to the lowest remaining index, or to -1 when nothing is left.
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
    // Both ends are clamped to valid indices and the span between them is added. `last` is then
    // removed so that selectItemInternal below finds it unselected and runs its full path: it adds
    // it back, scrolls to it, makes it the anchor and notifies. With the anchor at 3 and a target
    // of 7, 3 to 6 are added here and 7 by the call. With no items, both ends clamp to 0 and the
    // added span is removed again.
    if (multipleSelection && first != last)
    {
        const auto top = juce::jmax (0, totalItems - 1);
        first = juce::jlimit (0, top, first);
        last = juce::jlimit (0, top, last);

        selected.addRange ({ juce::jmin (first, last), juce::jmax (first, last) + 1 });
        selected.removeRange ({ last, last + 1 });
    }

    // When the mode or equal ends skip the block above, `last` arrives unclamped, and
    // selectItemInternal ignores it if it is out of range.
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
    // Command or alwaysFlipSelection toggles the item. Shift extends from the anchor if one
    // exists. A popup-menu click on a selected item leaves the selection as it is.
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
        // Other selected items are kept only for a press that is not a mouse-up, in multiple
        // selection, on an item that is already selected. In every other case the item becomes the
        // only selection.
        selectItemInternal (index, false, ! (multipleSelection && ! isMouseUp && isItemSelected (index)));
    }
}

void GridView::scrollToEnsureItemIsOnscreen (int index)
{
    // An item without a component scrolls by the model's bounds; the scroll gives it one.
    const auto bounds = getItemArea (index);

    if (itemLayout().getItem (index) == nullptr && bounds.isEmpty())
        return;

    const auto visible = viewport->getViewArea();

    // Scrolls only vertically and keeps the current x. For example, with the view at y 100 to 400
    // and the item at 380 to 440, the view moves to y = 440 - 300 = 140.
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

    // Returns -1 with no model or when the layout has no item at the start index.
    if (m == nullptr || ! itemLayout().hasItem (index))
        return -1;

    // All items are in the one scrolled content, so its coordinates serve for the distances.
    const auto centreOf = [] (juce::Rectangle<int> b)
    {
        return juce::Point<int> (b.getX() + b.getWidth() / 2, b.getY() + b.getHeight() / 2);
    };

    const auto origin = centreOf (getItemArea (index));
    int best = -1;
    juce::int64 bestDistance = 0;

    // Scans every index the layout knows. It skips items with no area, items whose centre is not
    // strictly above (or below) the start's centre, and unselectable items, then keeps the nearest
    // by centre distance.
    for (int i = 0; i < itemLayout().getNumItems(); ++i)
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
        // Distances are truncated to whole numbers and only a strictly smaller one wins, so ties
        // go to the lower index. For example, 100.4 and 100.9 both become 100, and the first one
        // found stays.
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
    // Only indices that have a component contribute, so selected items far from the view in the
    // pooled layout are left out of the image.
    juce::Rectangle<int> area;

    for (int i = itemLayout().getNumItems(); --i >= 0;)
        if (items.contains (i))
            if (auto* item = itemLayout().getItem (i))
                area = area.getUnion (getLocalArea (item, item->getLocalBounds()));

    // The area is in grid coordinates and clipped to the grid. Its top-left is returned through
    // imageX and imageY for the drag offset.
    area = area.getIntersection (getLocalBounds());
    imageX = area.getX();
    imageY = area.getY();

    const auto extra = 2.0f;
    const auto scale = juce::Component::getApproximateScaleFactorForComponent (this) * extra;
    // Drawn at twice the display scale and never smaller than 1 by 1. The returned image carries
    // the factor 2 as its scale.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) area.getWidth() * scale)),
                       juce::jmax (1, juce::roundToInt ((float) area.getHeight() * scale)), true);

    for (int i = itemLayout().getNumItems(); --i >= 0;)
    {
        if (! items.contains (i))
            continue;

        if (auto* item = itemLayout().getItem (i))
        {
            juce::Graphics g (image);
            g.setOrigin ((getLocalPoint (item, juce::Point<int>()) - area.getPosition()) * extra);
            const auto itemScale = juce::Component::getApproximateScaleFactorForComponent (item) * extra;

            if (g.reduceClipRegion (item->getLocalBounds() * itemScale))
            {
                // Each item is painted at 60% opacity.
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
    // Without a drag container above the grid, no drag starts.
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);

    if (container == nullptr)
        return;

    int x = 0, y = 0;
    auto image = createSnapshotOfItems (items, x, y);
    // The offset places the snapshot's corner relative to the pointer. For example, an area at
    // (10, 40) with the pointer at (60, 90) gives (-50, -50).
    auto offset = juce::Point<int> (x, y) - e.getEventRelativeTo (this).position.toInt();
    container->startDragging (description, this, image, allowDraggingToOtherWindows, &offset, &e.source);
}

//==============================================================================
void GridView::mouseUp (const juce::MouseEvent& e)
{
    // A press between items reaches the grid through the content, which ignores clicks.
    // mouseWasClicked leaves out drags.
    if (e.mouseWasClicked())
        if (auto* m = getModel())
            m->backgroundClicked (e);
}

void GridView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    bool used = false;

    // One axis per event: a horizontal delta goes to a visible horizontal bar first. A delta no
    // visible bar takes goes to the default handling, which passes it up to the parent.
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
    // A new parent can change the inherited background colour, and with it whether the grid is
    // opaque.
    colourChanged();
}

void GridView::paint (juce::Graphics& g)
{
    // Fills in the content on first paint for a grid whose updateContent was never called.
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

    // The layout receives the inset area below the header before it lays out.
    itemLayout().setViewBounds (area);
    viewport->setSingleStepSizes (20, 20);
    viewport->updateLayout();
}

void GridView::colourChanged()
{
    // Opaque only when the background colour is fully opaque. The viewport mirrors this, and its
    // paint fills only then.
    setOpaque (findColour (juce::ListBox::backgroundColourId).isOpaque());
    viewport->setOpaque (isOpaque());
    repaint();
}

bool GridView::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    const auto L = lastItemSelected;
    // Shift extends from the anchor only in multiple selection and when an anchor exists;
    // otherwise the moves below replace the selection.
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

        // The arrow keys are consumed even when nothing moves, so they never scroll the viewport.
        return true;
    }

    // Neighbours in a row.
    const auto exists = [this] (int i) { return itemLayout().hasItem (i); };

    if (code == juce::KeyPress::leftKey)
    {
        // Moves only when the previous index lies wholly to the left. At a row start the previous
        // index ends the row above, its right edge is past this item's x, and nothing moves.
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

    // Return and Delete reach the model only when the anchor is selected, so with no anchor (-1)
    // they return false.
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
        // The upper end is clamped to the last item inside selectRangeOfItems.
        selectRangeOfItems (0, INT_MAX, false);
        return true;
    }

    return false;
}

bool GridView::keyStateChanged (bool isKeyDown)
{
    using KP = juce::KeyPress;

    // Reports the key-state change as used only while a navigation key or Return is down.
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
    // Presents the grid as a one-column table with a row for each model item. Only items that
    // currently have a component get a row handler; every other row returns null.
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
            if (auto* item = grid.itemLayout().getItem (row))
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
            // The row comes from the item's index, and only for items of this grid.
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
