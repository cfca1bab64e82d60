#pragma once

#include "GridView.h"

#include <vector>

namespace Tavro
{
/** How a grid gives its items components and places them in the scrolled content. The grid's viewport
    holds one of each kind and uses the one its model asks for (GridViewModel::hasItemBounds); the one
    left behind drops its components. Any call that reaches the model may find it gone or its items
    changed afterwards. */
class GridView::ItemLayout
{
public:
    ItemLayout (GridView& ownerGrid, juce::Viewport& viewport) : grid (ownerGrid), view (viewport) {}
    virtual ~ItemLayout() = default;

    /** The count or the selection changed: the components follow. */
    virtual void refreshItems() = 0;
    /** Places the items and sizes the scrolled content to them. */
    virtual void layOut() = 0;
    /** The visible area moved. */
    virtual void viewMoved() {}
    /** Gives the viewport new bounds; a layout follows. */
    virtual void setViewBounds (juce::Rectangle<int> area) { view.setBounds (area); }
    /** Drops every component: they belong to the model that made them and to the mode they were made for. */
    virtual void clear() = 0;

    /** The item's component holder, or null for an item without one. */
    virtual ItemComponent* getItem (int index) const = 0;
    /** The indices getItem answers for. */
    virtual int getNumItems() const = 0;
    /** The items that have a component now, ascending. */
    virtual std::vector<int> getItemsWithComponents() const = 0;
    /** True for an item the selection can reach: one with a component, or one placed without one. */
    virtual bool hasItem (int index) const { return getItem (index) != nullptr; }
    /** Where the item is in the scrolled content; empty for an item that does not exist. */
    virtual juce::Rectangle<int> getItemArea (int index) const
    {
        if (auto* item = getItem (index))
            return item->getBounds();

        return {};
    }

protected:
    int itemCount() const noexcept         { return grid.totalItems; }
    void placeHeader()                     { grid.placeHeader(); }
    juce::Component& content() const       { return *view.getViewedComponent(); }

    GridView& grid;
    juce::Viewport& view;

private:
    JUCE_DECLARE_NON_COPYABLE (ItemLayout)
};
} // namespace Tavro
