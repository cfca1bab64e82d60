/*
 * Keeps one ItemComponent per item in a vector that only grows while a model exists; `live` counts
 * those bound to items. refreshItems rebinds and shows the first `live` components and hides the
 * rest. layOut places them through the model or by wrapping them into rows, then sizes the
 * content. Both re-read the model after calling into it.
 */
#include "GridFlowLayout.h"

namespace Tavro
{
void GridFlowLayout::refreshItems()
{
    // Without a model nothing is kept: the components belong to the model that made them.
    if (grid.getModel() == nullptr)
        items.clear();

    // A negative count is treated as zero.
    const auto wanted = (size_t) juce::jmax (0, itemCount());

    while (items.size() < wanted)
    {
        items.push_back (std::make_unique<GridView::ItemComponent> (grid));
        content().addChildComponent (*items.back());
    }

    // live never exceeds the components that exist.
    live = juce::jmin (items.size(), wanted);

    for (size_t i = live; i < items.size(); ++i)
        items[i]->setVisible (false);

    for (size_t i = 0; i < live; ++i)
    {
        // The model may go in any call.
        if (i >= live || i >= items.size())
            break;

        items[i]->update ((int) i, grid.isItemSelected ((int) i));
        items[i]->setVisible (true);
    }
}

void GridFlowLayout::layOut()
{
    refreshItems();
    placeHeader();
    auto* m = grid.getModel();

    // Without a model, or when the model does not place the items itself, they wrap into rows.
    if (m == nullptr || ! m->layoutItems())
        wrapIntoRows();

    // The model may have gone in one of the calls above.
    m = grid.getModel();

    // A content size from the model wins; otherwise the content spans the live items' furthest
    // right and bottom edges.
    if (m != nullptr)
        if (const auto size = m->getContentSize())
        {
            content().setSize (size->x, size->y);
            return;
        }

    int right = 0, bottom = 0;

    for (size_t i = 0; i < live; ++i)
    {
        const auto& item = items[i];
        right = juce::jmax (right, item->getRight());
        bottom = juce::jmax (bottom, item->getBottom());
    }

    content().setSize (right, bottom);

    if (auto* liveModel = grid.getModel())
        liveModel->itemsLaidOut();
}

void GridFlowLayout::wrapIntoRows()
{
    // Leaves room for a vertical scrollbar, so a row that fits does not overflow once the
    // scrollbar appears.
    const auto available = view.getWidth() - view.getLookAndFeel().getDefaultScrollbarWidth();
    int x = 0, y = 0, rowBottom = 0;

    for (size_t i = 0; i < live; ++i)
    {
        auto& item = items[i];

        // With 300 px available, items 100 wide and columnGap 10, the third item at x=220 would
        // end at 320, so it starts a new row; x > 0 keeps an item wider than the row alone on its
        // row rather than wrapping before it.
        if (x + item->getWidth() > available && x > 0)
        {
            y = rowBottom + grid.rowGap;
            x = 0;
            rowBottom = 0;
        }

        item->setTopLeftPosition (x, y);
        x += item->getWidth() + grid.columnGap;
        rowBottom = juce::jmax (rowBottom, item->getBottom());
    }
}

void GridFlowLayout::clear()
{
    live = 0;
    items.clear();
}

GridView::ItemComponent* GridFlowLayout::getItem (int index) const
{
    // Hidden spare components beyond live read as null.
    return juce::isPositiveAndBelow (index, (int) live) ? items[(size_t) index].get() : nullptr;
}

std::vector<int> GridFlowLayout::getItemsWithComponents() const
{
    std::vector<int> indices;

    for (size_t i = 0; i < live; ++i)
        indices.push_back ((int) i);

    return indices;
}
} // namespace Tavro
