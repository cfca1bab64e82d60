#pragma once

#include "GridItemLayout.h"

#include <memory>
#include <utility>
#include <vector>

namespace Tavro
{
/** For a model that places its items from sizes it knows without their components: only the items near
    the visible area have components, taken from a pool and rebound as the view scrolls. A hidden
    component remembers the index it held last, so a search that narrows and widens again gets the same
    components back. */
class GridPooledLayout : public GridView::ItemLayout
{
public:
    using ItemLayout::ItemLayout;

    void refreshItems() override;
    void layOut() override;
    void viewMoved() override;
    void setViewBounds (juce::Rectangle<int> area) override;
    void clear() override;

    GridView::ItemComponent* getItem (int index) const override;
    int getNumItems() const override { return (int) byIndex.size(); }
    std::vector<int> getItemsWithComponents() const override;
    bool hasItem (int index) const override;
    juce::Rectangle<int> getItemArea (int index) const override;

private:
    void release (GridView::ItemComponent&);
    GridView::ItemComponent& takeItemFor (int index);
    void bindItemsNearView (bool layoutPass, std::vector<char>* refreshed);

    std::vector<std::unique_ptr<GridView::ItemComponent>> items;
    // The item holding each index (null for an index without one), and the hidden ones with the index
    // they held last.
    std::vector<GridView::ItemComponent*> byIndex;
    std::vector<std::pair<GridView::ItemComponent*, int>> freeItems;
    // Mid-layout the bounds are not settled; the layout binds the items itself when they are.
    bool inLayout = false;
};
} // namespace Tavro
