#pragma once

#include "GridItemLayout.h"

#include <memory>
#include <vector>

namespace Tavro
{
/** A component for every item, placed by the model or else in rows that wrap at the visible width. Items
    beyond the count are hidden and kept, so a count that shrinks and grows again (a search being typed)
    rebinds the components the model made instead of building them anew. */
class GridFlowLayout : public GridView::ItemLayout
{
public:
    using ItemLayout::ItemLayout;

    void refreshItems() override;
    void layOut() override;
    void clear() override;

    GridView::ItemComponent* getItem (int index) const override;
    int getNumItems() const override { return (int) live; }
    std::vector<int> getItemsWithComponents() const override;

private:
    void wrapIntoRows();

    std::vector<std::unique_ptr<GridView::ItemComponent>> items;
    size_t live = 0;     // items in use; the rest are hidden
};
} // namespace Tavro
