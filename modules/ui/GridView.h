#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Tavro
{
class GridView;

/** What a grid shows: the number of items, a component per item, and optional answers and
    notifications. A model that owns its grid calls grid.setModel (nullptr) first in its destructor;
    the grid holds its model weakly for the model that forgets, so it never calls a model that is gone. */
class GridViewModel
{
public:
    GridViewModel() = default;
    virtual ~GridViewModel() = default;

    virtual int getNumItems() = 0;

    /** The component for an item. The existing component is handed back for the call: return it
        (possibly updated) or delete it and return another; what is returned belongs to the grid. */
    virtual juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existingComponent) = 0;

    virtual juce::String getNameForItem (int index)                           { return "Item " + juce::String (index + 1); }
    virtual bool isItemSelectable (int index)                                 { return true; }
    virtual void itemClicked (int index, const juce::MouseEvent&)             {}
    virtual void itemDoubleClicked (int index, const juce::MouseEvent&)       {}
    virtual void backgroundClicked (const juce::MouseEvent&)                  {}
    virtual void selectedItemsChanged (int lastItemSelected)                  {}
    virtual void deleteKeyPressed (int lastItemSelected)                      {}
    virtual void returnKeyPressed (int lastItemSelected)                      {}
    virtual void gridWasScrolled()                                            {}
    virtual juce::var getDragSourceDescription (const juce::SparseSet<int>&)  { return {}; }
    virtual bool mayDragToExternalWindows()                                   { return true; }
    virtual juce::String getTooltipForItem (int index)                        { return {}; }
    virtual juce::MouseCursor getMouseCursorForItem (int index)               { return juce::MouseCursor::NormalCursor; }
    /** True when the model has placed the item components itself. */
    virtual bool layoutItems()                                                { return false; }
    virtual void itemsLaidOut()                                               {}
    /** A value sizes the scrolled content; empty lets the grid size it from the items. */
    virtual std::optional<juce::Point<int>> getContentSize()                  { return {}; }
    virtual juce::String getItemTitle (int index)                             { return juce::String (index + 1); }

    /** Opt-in for a model that places its items from sizes it knows without their components: the grid
        then keeps components only for the items getItemsNear names, pooled and rebound as the view
        scrolls, and getComponentForItem is null for the others. layoutItems() computes every item's
        bounds (its answer is not read), getItemBounds gives them in the scrolled content, and
        getContentSize sizes the content. A model that changes its answer loses the components it has. */
    virtual bool hasItemBounds()                                              { return false; }
    virtual juce::Rectangle<int> getItemBounds (int index)                    { return {}; }
    /** The items that need a component for this visible area of the content. */
    virtual std::vector<int> getItemsNear (juce::Rectangle<int> visibleArea)  { return {}; }

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (GridViewModel)
    JUCE_DECLARE_NON_COPYABLE (GridViewModel)
};

/** The mouse rules of a list row, carried over to a grid item: select on press (or on release when the
    press may start a drag-scroll or the item is already selected), drag the selection, double-click. */
template <typename ItemType>
class ComponentWithListItemMouseBehaviours : public juce::Component
{
public:
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

private:
    ItemType& self() { return static_cast<ItemType&> (*this); }
};

/** Items of a model as child components in rows that wrap at the visible width, in a scrollable area,
    with a selection driven by mouse and keys, drag and drop of the selection, and a list-like
    accessibility tree. Message thread only. */
class GridView : public juce::Component,
                 public juce::SettableTooltipClient
{
public:
    class GridViewport;
    class ItemComponent;
    class ItemLayout;

    GridView (const juce::String& componentName = {}, GridViewModel* model = nullptr);
    ~GridView() override;

    void setModel (GridViewModel* newModel);
    /** The model, or null when it has none or the model is gone. */
    GridViewModel* getModel() const noexcept;

    virtual void updateContent();

    juce::Viewport* getViewport() const noexcept;
    juce::ScrollBar& getVerticalScrollBar() const noexcept;
    /** The item's component; null past the count and, with a model that has item bounds, for an item
        away from the visible area. */
    juce::Component* getComponentForItem (int index) const;
    /** The indices getComponentForItem answers for (the item count once the content is updated). */
    int getNumItemComponents() const;
    /** The items that have a component now, ascending. */
    std::vector<int> getItemsWithComponents() const;

    void setHeaderComponent (std::unique_ptr<juce::Component> header);
    juce::Component* getHeaderComponent() const noexcept { return headerComponent.get(); }

    // Selection.
    void selectItemInternal (int index, bool dontScroll, bool deselectOthersFirst);
    void selectItem (int index) { selectItemInternal (index, false, true); }
    void deselectItem (int index);
    void deselectAllItems();
    void selectRangeOfItems (int first, int last, bool dontScroll);
    void flipItemSelection (int index);
    void selectItemsBasedOnModifierKeys (int index, juce::ModifierKeys mods, bool isMouseUp);
    bool isItemSelected (int index) const { return selected.contains (index); }
    const juce::SparseSet<int>& getSelectedItems() const noexcept { return selected; }
    int getLastItemSelected() const noexcept { return lastItemSelected; }
    void scrollToEnsureItemIsOnscreen (int index);

    /** The nearest selectable item strictly above (-1) or below (+1) the item's centre; -1 if none. */
    int findNearestItem (int index, int direction);

    virtual juce::ScaledImage createSnapshotOfItems (const juce::SparseSet<int>& items, int& imageX, int& imageY);
    void startDragAndDrop (const juce::MouseEvent&, const juce::SparseSet<int>& items, const juce::var& description,
                           bool allowDraggingToOtherWindows);

    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void colourChanged() override;

    /** Every accessibility event the grid sends also goes here (this platform has no accessibility
        back end to observe). */
    std::function<void (juce::AccessibilityEvent)> onAccessibilityEvent;

    // The owner's settings; the grid never changes them.
    int outlineThickness = 0;
    int columnGap = 0, rowGap = 0;
    bool multipleSelection = false;
    bool alwaysFlipSelection = false;
    bool selectOnMouseDown = true;

private:
    friend class ItemComponent;
    friend class GridViewport;
    template <typename> friend class ComponentWithListItemMouseBehaviours;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void sendAccessibilityEvent (juce::AccessibilityEvent);
    void selectionChanged();
    void updateItemComponents();
    /** The item layout in use: a component per item, or pooled components for a model with item bounds. */
    ItemLayout& itemLayout() const;
    /** Where an item is in the scrolled content: its component's bounds, or the model's for an item
        without one; empty for an item that does not exist. */
    juce::Rectangle<int> getItemArea (int index) const;
    void placeHeader();

    juce::WeakReference<GridViewModel> model;
    std::unique_ptr<GridViewport> viewport;
    std::unique_ptr<juce::Component> headerComponent;
    juce::SparseSet<int> selected;
    int totalItems = 0;
    int lastItemSelected = -1;
    bool hasDoneInitialUpdate = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GridView)
};

/** One item: holds the model's component and carries the mouse and accessibility behaviour. */
class GridView::ItemComponent : public juce::TooltipClient,
                                public ComponentWithListItemMouseBehaviours<GridView::ItemComponent>
{
public:
    explicit ItemComponent (GridView& ownerGrid) : owner (ownerGrid) {}

    void update (int newIndex, bool nowSelected);
    void performSelection (const juce::MouseEvent&, bool isMouseUp);
    juce::String getTooltip() override;
    void resized() override;
    /** The item that takes the keyboard focus scrolls into view (see scrollIntoView). */
    void focusOfChildComponentChanged (FocusChangeType) override;

    int index = -1;
    bool selected = false, isDragging = false, isDraggingToScroll = false, selectOnMouseUp = false;
    GridView& owner;
    std::unique_ptr<juce::Component> customComponent;

    class ItemAccessibilityHandler;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

/** The focus, press and toggle actions of a grid item. */
juce::AccessibilityActions getListRowAccessibilityActions (GridView::ItemComponent& item);

//==============================================================================
template <typename ItemType>
void ComponentWithListItemMouseBehaviours<ItemType>::mouseDown (const juce::MouseEvent& e)
{
    auto& item = self();
    item.isDragging = false;
    item.isDraggingToScroll = false;
    item.selectOnMouseUp = false;

    if (! isEnabled())
        return;

    const auto* vp = item.owner.getViewport();
    const auto mode = vp->getScrollOnDragMode();
    const auto wouldScroll = mode == juce::Viewport::ScrollOnDragMode::all
                             || (mode == juce::Viewport::ScrollOnDragMode::nonHover && ! e.source.canHover());

    if (item.owner.selectOnMouseDown && ! item.selected && ! wouldScroll)
        item.performSelection (e, false);
    else
        item.selectOnMouseUp = true;
}

template <typename ItemType>
void ComponentWithListItemMouseBehaviours<ItemType>::mouseUp (const juce::MouseEvent& e)
{
    auto& item = self();

    if (isEnabled() && item.selectOnMouseUp && ! (item.isDragging || item.isDraggingToScroll))
        item.performSelection (e, true);
}

template <typename ItemType>
void ComponentWithListItemMouseBehaviours<ItemType>::mouseDrag (const juce::MouseEvent& e)
{
    auto& item = self();

    if (auto* m = item.owner.getModel())
    {
        if (isEnabled() && e.mouseWasDraggedSinceMouseDown() && ! item.isDragging)
        {
            juce::SparseSet<int> toDrag;

            if (item.owner.selectOnMouseDown || item.owner.isItemSelected (item.index))
                toDrag = item.owner.getSelectedItems();
            else
                toDrag.addRange (juce::Range<int>::withStartAndLength (item.index, 1));

            if (! toDrag.isEmpty())
            {
                const auto description = m->getDragSourceDescription (toDrag);

                if (! (description.isVoid() || (description.isString() && description.toString().isEmpty())))
                {
                    item.isDragging = true;
                    const auto external = item.owner.getModel() != nullptr && m->mayDragToExternalWindows();
                    item.owner.startDragAndDrop (e, toDrag, description, external);
                }
            }
        }
    }

    if (! item.isDraggingToScroll)
        item.isDraggingToScroll = item.owner.getViewport()->isCurrentlyScrollingOnDrag();
}

template <typename ItemType>
void ComponentWithListItemMouseBehaviours<ItemType>::mouseDoubleClick (const juce::MouseEvent& e)
{
    auto& item = self();

    if (isEnabled())
        if (auto* m = item.owner.getModel())
            m->itemDoubleClicked (item.index, e);
}
} // namespace Tavro
