#include "GridPooledLayout.h"

#include <algorithm>

namespace Tavro
{
// Selection changes: the items that have components are refreshed.
void GridPooledLayout::refreshItems()
{
    for (const auto index : getItemsWithComponents())
    {
        // The model may go, or change the items, in any call.
        if (grid.getModel() == nullptr)
            return;

        if (auto* item = getItem (index))
            item->update (index, grid.isItemSelected (index));
    }
}

void GridPooledLayout::layOut()
{
    const auto total = (size_t) juce::jmax (0, itemCount());

    for (size_t i = total; i < byIndex.size(); ++i)
        if (byIndex[i] != nullptr)
            release (*byIndex[i]);

    byIndex.resize (total, nullptr);
    std::vector<char> refreshed (total, 0);

    // A component may turn out another size than the model assumed (a header seen for the first
    // time): then the model lays out again with it.
    for (int pass = 0; pass < 3; ++pass)
    {
        auto* m = grid.getModel();

        if (m == nullptr)
            return;

        m->layoutItems();

        if ((m = grid.getModel()) == nullptr)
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
            content().setSize (size.x, size.y);
        }

        bindItemsNearView (true, &refreshed);

        if ((m = grid.getModel()) == nullptr || byIndex.size() != total)
            return;

        bool settled = true;

        for (const auto index : getItemsWithComponents())
            if (m->getItemBounds (index).getWidth() != byIndex[(size_t) index]->getWidth()
                || m->getItemBounds (index).getHeight() != byIndex[(size_t) index]->getHeight())
                settled = false;

        if (settled)
            break;
    }

    placeHeader();

    if (auto* m = grid.getModel())
        m->itemsLaidOut();
}

void GridPooledLayout::viewMoved()
{
    if (! inLayout)
        bindItemsNearView (false, nullptr);
}

void GridPooledLayout::setViewBounds (juce::Rectangle<int> area)
{
    // A size change lays out again; binding items for the old layout first would be wasted.
    const juce::ScopedValueSetter<bool> laying (inLayout, true);
    view.setBounds (area);
}

void GridPooledLayout::clear()
{
    byIndex.clear();
    freeItems.clear();
    items.clear();
}

GridView::ItemComponent* GridPooledLayout::getItem (int index) const
{
    return juce::isPositiveAndBelow (index, (int) byIndex.size()) ? byIndex[(size_t) index] : nullptr;
}

std::vector<int> GridPooledLayout::getItemsWithComponents() const
{
    std::vector<int> indices;

    for (const auto& item : items)
        if (getItem (item->index) == item.get())
            indices.push_back (item->index);

    std::sort (indices.begin(), indices.end());
    return indices;
}

// An item without a component has its place from the model.
bool GridPooledLayout::hasItem (int index) const
{
    return getItem (index) != nullptr || juce::isPositiveAndBelow (index, itemCount());
}

juce::Rectangle<int> GridPooledLayout::getItemArea (int index) const
{
    if (auto* item = getItem (index))
        return item->getBounds();

    if (juce::isPositiveAndBelow (index, getNumItems()))
        if (auto* m = grid.getModel())
            return m->getItemBounds (index);

    return {};
}

void GridPooledLayout::release (GridView::ItemComponent& item)
{
    if (getItem (item.index) == &item)
        byIndex[(size_t) item.index] = nullptr;

    item.setVisible (false);
    freeItems.emplace_back (&item, item.index);
    item.index = -1;
}

// The component that last held the index if it is free, else any free one, else a new one.
GridView::ItemComponent& GridPooledLayout::takeItemFor (int index)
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

    GridView::ItemComponent* item = nullptr;

    if (chosen != freeItems.end())
    {
        item = chosen->first;
        freeItems.erase (chosen);
    }
    else
    {
        items.push_back (std::make_unique<GridView::ItemComponent> (grid));
        item = items.back().get();
        content().addChildComponent (*item);
    }

    byIndex[(size_t) index] = item;
    return *item;
}

// Gives the items near the visible area their components and puts the rest back in the pool. In a
// layout every wanted item is placed, and refreshed once (refreshed marks those done); on a scroll
// only the newly bound ones are.
void GridPooledLayout::bindItemsNearView (bool layoutPass, std::vector<char>* refreshed)
{
    auto* m = grid.getModel();

    if (m == nullptr)
        return;

    auto wanted = m->getItemsNear (view.getViewArea());

    if (grid.getModel() == nullptr)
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
        if ((m = grid.getModel()) == nullptr || index >= (int) byIndex.size())
            return;

        auto* item = byIndex[(size_t) index];
        const auto fresh = item == nullptr;

        if (fresh)
            item = &takeItemFor (index);

        if (fresh || (layoutPass && (refreshed == nullptr || ! (*refreshed)[(size_t) index])))
        {
            item->update (index, grid.isItemSelected (index));

            if (refreshed != nullptr)
                (*refreshed)[(size_t) index] = 1;

            // The model may have gone, or rebuilt the items, in that call.
            if ((m = grid.getModel()) == nullptr || getItem (index) != item)
                return;
        }

        if (fresh || layoutPass)
            item->setTopLeftPosition (m->getItemBounds (index).getPosition());

        item->setVisible (true);
    }
}
} // namespace Tavro
