// The grid view: flow layout, keys and mouse selection over a 3 x 3 grid, the nearest-item rule, a
// shrinking model, coalesced structure events, drag starts, accessibility, and a model that dies first.
#include "laf_support.h"

#include <ui/GridView.h>

#include <climits>
#include <set>

using namespace laftest;

namespace
{
// Test model: it counts component creations and refreshes, records each callback as a string in
// `calls`, and exposes knobs (count, size, unselectable set, placements, drag description) that
// the cases set before attaching it.
struct Model : public Tavro::GridViewModel
{
    // `count` is read on every call, so tests change it and then call updateContent.
    int getNumItems() override { return count; }

    // Reuses `existing` when one is given, so `created` rises only for new components. Every call,
    // new or reused, raises `refreshes` and resizes to width x height; tests compare these two
    // counters to tell reuse from creation.
    juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existing) override
    {
        ++refreshes;

        if (existing == nullptr)
        {
            existing = new juce::Component();
            ++created;
        }

        existing->setSize (width, height);
        return existing;
    }

    // Each callback appends one string with its argument, so a test can compare the whole ordered
    // call list, e.g. "return 5" then "delete 5".
    void selectedItemsChanged (int last) override { calls.add ("selected " + juce::String (last)); }
    void itemClicked (int index, const juce::MouseEvent&) override { calls.add ("clicked " + juce::String (index)); }
    void returnKeyPressed (int last) override { calls.add ("return " + juce::String (last)); }
    void deleteKeyPressed (int last) override { calls.add ("delete " + juce::String (last)); }
    void gridWasScrolled() override { ++scrolls; }
    void backgroundClicked (const juce::MouseEvent&) override { calls.add ("background"); }
    // Every index is selectable unless it is in `unselectable`; the key tests use this to make the
    // grid skip item 7.
    bool isItemSelectable (int index) override { return unselectable.count (index) == 0; }
    juce::var getDragSourceDescription (const juce::SparseSet<int>&) override { return dragDescription; }

    // Moves each item's wrapper (the parent of the model's component) to the matching rectangle in
    // `placed`. With no placements or no grid pointer it returns false, and the flow tests then
    // expect the grid's own positions; the nearest-item test sets both.
    bool layoutItems() override
    {
        if (placed.empty() || grid == nullptr)
            return false;

        // Indices with no component are skipped, and extra rectangles beyond the items are left
        // unused.
        for (int i = 0; i < (int) placed.size(); ++i)
            if (auto* c = grid->getComponentForItem (i))
                c->getParentComponent()->setBounds (placed[(size_t) i]);

        return true;
    }

    // Nine items by default fill the 3 x 3 grid used by the key and mouse tests.
    int count = 9;
    int width = 100, height = 100;
    int refreshes = 0, created = 0, scrolls = 0;
    std::set<int> unselectable;
    // Rectangles for layoutItems, index by index; empty by default.
    std::vector<juce::Rectangle<int>> placed;
    juce::var dragDescription;
    // Must be set before setModel when `placed` is used, since layoutItems reaches the components
    // through it.
    Tavro::GridView* grid = nullptr;
    juce::StringArray calls;
};

// A grid sized so that its flow gives `columns` items of 100 px per row (gap 10).
struct Grid
{
    explicit Grid (int columns = 3, bool multiple = false)
    {
        grid.columnGap = 10;
        grid.rowGap = 10;
        grid.multipleSelection = multiple;
        model.grid = &grid;
        const auto scrollBar = grid.getLookAndFeel().getDefaultScrollbarWidth();
        grid.setSize (columns * 110 + scrollBar, 1000);
        grid.setModel (&model);
        // Clears whatever setModel caused, so each test starts with an empty call list.
        model.calls.clear();
    }

    // Position of the item wrapper, not of the model's component, which sits inside it.
    juce::Point<int> positionOf (int index)
    {
        return grid.getComponentForItem (index)->getParentComponent()->getPosition();
    }

    // Copies the SparseSet into an ordered vector so it compares directly with the expected lists.
    std::vector<int> selection() const
    {
        std::vector<int> out;
        const auto& s = grid.getSelectedItems();

        for (int i = 0; i < s.size(); ++i)
            out.push_back (s[i]);

        return out;
    }

    // Declared before the grid, so the grid is destroyed first and never outlives the model it
    // points to.
    Model model;
    Tavro::GridView grid;
};

// Builds an event at (5, 5) with `c` as both event and originating component, using the current
// time for press and event. `dragged` marks it as a drag for mouseDrag.
juce::MouseEvent mouseEventOn (juce::Component& c, juce::ModifierKeys mods, bool dragged = false)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (source, { 5.0f, 5.0f }, mods, juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
                             &c, &c, now, { 5.0f, 5.0f }, now, 1, dragged);
}

// The model's component sits inside an ItemComponent. This casts its parent so tests can call the
// wrapper's mouse handlers and read `selected` and `isDragging`; the item must have a component.
Tavro::GridView::ItemComponent& itemOf (Tavro::GridView& grid, int index)
{
    return *dynamic_cast<Tavro::GridView::ItemComponent*> (grid.getComponentForItem (index)->getParentComponent());
}

// The viewport sends its structure event from a 50 ms timer, restarted by every scroll. A timer of the
// test's own, started now with a longer interval, comes due after every tick that timer has pending (even
// a second tick of a timer that failed to stop): once it has fired and the posted calls have run, nothing
// of the scrolling so far is still to come.
bool scrollingSettled()
{
    // Stopping inside the callback limits the timer to one tick.
    struct Later : juce::Timer
    {
        void timerCallback() override
        {
            stopTimer();
            fired = true;
        }
        bool fired = false;
    } later;

    // 120 ms is more than twice the viewport's 50 ms interval.
    later.startTimer (120);
    // Returns false when 10 s pass without the tick or when draining the posted calls fails;
    // callers assert on it.
    return pumpUntil ([&later] { return later.fired; }, 10000) && tavrotest::drainPostedCalls();
}
} // namespace

// Items are 137 x 50 with 35 px gaps in 500 px. Three take 3 * 137 + 2 * 35 = 481, and a fourth
// would reach 653, so item 3 wraps.
TEST (GridLayout, ItemsFlowIntoRowsThatWrapAtTheAvailableWidth)
{
    Model model;
    model.count = 4;
    model.width = 137;
    model.height = 50;
    Tavro::GridView grid;
    grid.columnGap = 35;
    grid.rowGap = 35;
    // Adding the scroll bar width leaves exactly 500 px for the flow.
    grid.setSize (500 + grid.getLookAndFeel().getDefaultScrollbarWidth(), 400);
    grid.setModel (&model);

    // Columns step by 137 + 35 = 172 (0, 172, 344), and the second row starts at 50 + 35 = 85.
    const juce::Point<int> expected[] = { { 0, 0 }, { 172, 0 }, { 344, 0 }, { 0, 85 } };

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (grid.getComponentForItem (i)->getParentComponent()->getPosition(), expected[i]) << "item " << i;

    // The content is as wide as the widest row (481) and as tall as both rows, 85 + 50 = 135.
    EXPECT_EQ (grid.getViewport()->getViewedComponent()->getBounds(), juce::Rectangle<int> (0, 0, 481, 135));
    // Indices outside 0 .. count - 1 have no component.
    EXPECT_EQ (grid.getComponentForItem (4), nullptr);
    EXPECT_EQ (grid.getComponentForItem (-1), nullptr);
}

// With count 0 the content is empty, and attaching the model brings no selection callback.
TEST (GridLayout, NoItemsGiveAnEmptyContentAndNoNotification)
{
    Model model;
    model.count = 0;
    Tavro::GridView grid;
    grid.setSize (300, 300);
    grid.setModel (&model);

    EXPECT_EQ (grid.getViewport()->getViewedComponent()->getBounds(), juce::Rectangle<int>());
    EXPECT_TRUE (model.calls.isEmpty());
    EXPECT_EQ (grid.getNumItemComponents(), 0);
}

// Nine creations come from setModel; selecting afterwards only refreshes those components, so the
// count stays at 9.
TEST (GridLayout, SelectionChangesReuseTheModelsComponents)
{
    Grid g;
    const auto created = g.model.created;
    g.grid.selectItem (4);
    g.grid.selectItem (5);
    EXPECT_EQ (g.model.created, created);
    EXPECT_EQ (created, 9);
}

// Shrinking hides the wrappers beyond the new count instead of deleting them, and growing binds
// the same components again.
TEST (GridLayout, ACountThatShrinksAndGrowsKeepsTheModelsComponents)
{
    Grid g;
    auto* lastItem = g.grid.getComponentForItem (8)->getParentComponent();
    auto* lastComponent = g.grid.getComponentForItem (8);

    g.model.count = 2;
    g.grid.updateContent();

    EXPECT_EQ (g.grid.getNumItemComponents(), 2);
    EXPECT_EQ (g.grid.getComponentForItem (8), nullptr);
    EXPECT_FALSE (lastItem->isVisible());      // kept, hidden, and left out of the flow
    // Two items in one row: 100 + 10 + 100 = 210 wide, 100 high.
    EXPECT_EQ (g.grid.getViewport()->getViewedComponent()->getBounds(), juce::Rectangle<int> (0, 0, 210, 100));

    g.model.count = 9;
    g.grid.updateContent();

    // No new creations: all nine come back from the hidden wrappers.
    EXPECT_EQ (g.model.created, 9);
    EXPECT_EQ (g.grid.getComponentForItem (8), lastComponent);
    EXPECT_TRUE (lastItem->isVisible());
    // Item 8 is column 2, row 2: 2 * 110 = 220 on each axis.
    EXPECT_EQ (g.positionOf (8), juce::Point<int> (220, 220));

    // Without a model nothing is kept.
    g.grid.setModel (nullptr);
    // Detaching drops every wrapper and empties the content.
    EXPECT_EQ (g.grid.getNumItemComponents(), 0);
    EXPECT_EQ (g.grid.getViewport()->getViewedComponent()->getNumChildComponents(), 0);
}

// Each case builds a fresh grid, optionally selects `start`, sends one key, and checks the
// consumed flag, the selection and the last selected item.
TEST (GridKeys, MoveTheSelectionOverAThreeByThreeGrid)
{
    // Items 0 1 2 / 3 4 5 / 6 7 8.
    struct Case
    {
        const char* name;
        int start;              // -1: nothing selected
        int key;
        juce::ModifierKeys mods;
        bool multiple;
        std::vector<int> selection;
        int last;
        // Whether keyPressed should report the key as handled.
        bool consumed;
    };

    using KP = juce::KeyPress;
    // commandModifier is what the select-all case sends with 'a'.
    const juce::ModifierKeys none, shift (juce::ModifierKeys::shiftModifier), ctrl (juce::ModifierKeys::commandModifier);

    // Arrows stop at the edges rather than wrap: up from row 0, down from row 2, left on a row's
    // first item and right on its last all keep the selection. With multiple selection, shift
    // extends by index from the old item to the new one, so 1 then down gives 1, 2, 3, 4; with
    // single selection, shift just moves. Page keys clamp at 0 and 8, and ctrl+a and return count
    // as consumed only where they act.
    const Case cases[] = {
        { "down from the centre",       4, KP::downKey,     none,  false, { 7 },             7, true },
        { "up from the centre",         4, KP::upKey,       none,  false, { 1 },             1, true },
        { "up from the top row",        1, KP::upKey,       none,  false, { 1 },             1, true },
        { "down from the bottom row",   7, KP::downKey,     none,  false, { 7 },             7, true },
        { "left in a row",              4, KP::leftKey,     none,  false, { 3 },             3, true },
        { "left on item 0",             0, KP::leftKey,     none,  false, { 0 },             0, true },
        { "left across a row start",    3, KP::leftKey,     none,  false, { 3 },             3, true },
        { "right in a row",             4, KP::rightKey,    none,  false, { 5 },             5, true },
        { "right at a row's end",       2, KP::rightKey,    none,  false, { 2 },             2, true },
        { "right on the last item",     8, KP::rightKey,    none,  false, { 8 },             8, true },
        { "home",                       5, KP::homeKey,     none,  false, { 0 },             0, true },
        { "end",                        1, KP::endKey,      none,  false, { 8 },             8, true },
        { "page up clamps at 0",        5, KP::pageUpKey,   none,  false, { 0 },             0, true },
        { "page down clamps at the end", 1, KP::pageDownKey, none, false, { 8 },             8, true },
        { "page down with nothing",    -1, KP::pageDownKey, none,  false, { 8 },             8, true },
        { "arrows with nothing",       -1, KP::downKey,     none,  false, {},               -1, true },
        { "shift+down, single",         1, KP::downKey,     shift, false, { 4 },             4, true },
        { "shift+down, multiple",       1, KP::downKey,     shift, true,  { 1, 2, 3, 4 },    4, true },
        { "shift+right, multiple",      4, KP::rightKey,    shift, true,  { 4, 5 },          5, true },
        { "shift+home, multiple",       2, KP::homeKey,     shift, true,  { 0, 1, 2 },       0, true },
        { "ctrl+a, multiple",           4, 'a',             ctrl,  true,  { 0, 1, 2, 3, 4, 5, 6, 7, 8 }, 8, true },
        { "ctrl+a, single",             4, 'a',             ctrl,  false, { 4 },             4, false },
        { "return without selection",  -1, KP::returnKey,   none,  false, {},               -1, false },
        { "another key",                4, 'x',             none,  false, { 4 },             4, false },
    };

    for (const auto& c : cases)
    {
        // A new grid per case keeps selections and call lists from leaking between cases.
        Grid g (3, c.multiple);

        if (c.start >= 0)
            g.grid.selectItem (c.start);

        // Key code and modifiers, with no text character.
        const auto consumed = g.grid.keyPressed (KP (c.key, c.mods, 0));
        EXPECT_EQ (consumed, c.consumed) << c.name;
        EXPECT_EQ (g.selection(), c.selection) << c.name;
        EXPECT_EQ (g.grid.getLastItemSelected(), c.last) << c.name;
    }
}

// Return, delete and backspace each pass the last selected item to the model, and backspace is
// reported as a delete.
TEST (GridKeys, ReturnAndDeleteGoToTheModelForTheSelectedItem)
{
    Grid g;
    g.grid.selectItem (5);
    g.model.calls.clear();

    EXPECT_TRUE (g.grid.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (g.grid.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_TRUE (g.grid.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_EQ (g.model.calls, juce::StringArray ({ "return 5", "delete 5", "delete 5" }));
}

TEST (GridKeys, UpAndDownSkipItemsTheModelCallsUnselectable)
{
    Grid g;
    // Item 7, straight below item 4, is made unselectable before the key press.
    g.model.unselectable = { 7 };
    g.grid.selectItem (4);

    // The nearest selectable item below the centre is 6 or 8 (equal distance): the lower index wins.
    g.grid.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (g.grid.getLastItemSelected(), 6);
}

// Each case places three 10 x 10 items through layoutItems and asks for the nearest item below
// item 0.
TEST (GridKeys, TheNearestItemIsChosenByTruncatedDistanceThenByLowerIndex)
{
    struct Case
    {
        const char* name;
        std::vector<juce::Rectangle<int>> placed;
        // -1 when no item lies below item 0.
        int expected;
    };

    // Item 0's centre is (205, 5). Item 1 lies at 171.92 and item 2 at 171.43: equal once truncated.
    const Case cases[] = {
        { "tie after truncation", { { 200, 0, 10, 10 }, { 284, 150, 10, 10 }, { 117, 150, 10, 10 } }, 1 },
        { "nearer one wins",      { { 200, 0, 10, 10 }, { 284, 150, 10, 10 }, { 195, 150, 10, 10 } }, 2 },
        { "only strictly below",  { { 200, 0, 10, 10 }, { 400, 0, 10, 10 }, { 0, 0, 10, 10 } },      -1 },
        { "empty items skipped",  { { 200, 0, 10, 10 }, { 200, 20, 0, 0 }, { 200, 300, 10, 10 } },   2 },
    };

    // Centres: item 1 at (289, 155) is sqrt(84² + 150²) = 171.92 away and item 2 at (122, 155) is
    // sqrt(83² + 150²) = 171.43; both truncate to 171, so index 1 wins. Item 2 at (195, 150) is
    // only 150.08 away. Items on item 0's own row do not count, and the 0 x 0 item is passed over
    // for the one at y 300.
    for (const auto& c : cases)
    {
        Model model;
        model.count = (int) c.placed.size();
        model.width = 10;
        model.height = 10;
        model.placed = c.placed;
        Tavro::GridView grid;
        // Set before setModel so the first layout can already reach the components.
        model.grid = &grid;
        grid.setSize (600, 600);
        grid.setModel (&model);

        // From item 0 in direction 1, downward, as the down key uses it.
        EXPECT_EQ (grid.findNearestItem (0, 1), c.expected) << c.name;
    }
}

// Items 2, 5 and 7 are selected, 7 last. Cutting the count to 6 drops 7, leaving 2 as the last
// item with one "selected 2" call. Cutting to 2 drops everything, leaving last -1. Cutting to 8
// keeps all three and makes no call.
TEST (GridSelection, AShrinkingModelDropsTheSelectionBeyondItsEnd)
{
    struct Case
    {
        int newCount;
        std::vector<int> selection;
        int last;
        juce::StringArray calls;
    };

    const Case cases[] = {
        { 6, { 2, 5 }, 2, { "selected 2" } },
        { 2, {}, -1, { "selected -1" } },
        { 8, { 2, 5, 7 }, 7, {} },
    };

    for (const auto& c : cases)
    {
        // Multiple selection, so flipItemSelection adds items instead of replacing them.
        Grid g (3, true);
        g.grid.flipItemSelection (2);
        g.grid.flipItemSelection (5);
        g.grid.flipItemSelection (7);
        // Only callbacks caused by updateContent are compared.
        g.model.calls.clear();

        g.model.count = c.newCount;
        g.grid.updateContent();

        EXPECT_EQ (g.selection(), c.selection) << c.newCount;
        EXPECT_EQ (g.grid.getLastItemSelected(), c.last) << c.newCount;
        EXPECT_EQ (g.model.calls, c.calls) << c.newCount;
        // One wrapper per remaining item.
        EXPECT_EQ (g.grid.getNumItemComponents(), c.newCount);
    }
}

// Out-of-range indices never enter the selection, and ranges are clipped to the items.
TEST (GridSelection, OperationsKeepIndicesInsideTheItems)
{
    Grid g (3, true);
    // 42 and -1 both lie outside 0 .. 8 and leave the empty selection as it is.
    g.grid.selectItem (42);
    g.grid.selectItem (-1);
    EXPECT_TRUE (g.selection().empty());

    g.grid.selectItem (3);
    g.grid.selectItem (42);     // out of range with deselect-others: clears
    EXPECT_TRUE (g.selection().empty());

    g.grid.selectItem (1);
    // INT_MAX is cut to the last item, 8, which also becomes the last selected.
    g.grid.selectRangeOfItems (1, INT_MAX, false);
    EXPECT_EQ (g.selection(), std::vector<int> ({ 1, 2, 3, 4, 5, 6, 7, 8 }));
    EXPECT_EQ (g.grid.getLastItemSelected(), 8);

    // The test expects 1, the item the range started from, once its other end is removed.
    g.grid.deselectItem (8);
    EXPECT_EQ (g.grid.getLastItemSelected(), 1);
}

// Each case builds the starting selection, then sends press and release to the clicked item's
// wrapper.
TEST (GridMouse, ClicksSelectByTheListRules)
{
    struct Case
    {
        const char* name;
        bool multiple;
        std::vector<int> before;
        int clicked;
        juce::ModifierKeys mods;
        std::vector<int> after;
    };

    using MK = juce::ModifierKeys;
    // Ctrl flips an item only with multiple selection and otherwise acts as a plain click. Shift
    // extends from 1 to 4 by index. A right click keeps a selection that contains the item and
    // replaces any other. A plain left click on an item of a multiple selection narrows it to that
    // item.
    const Case cases[] = {
        { "plain click",                false, { 1 },    4, MK(),                               { 4 } },
        { "ctrl flips, multiple",       true,  { 1 },    4, MK (MK::commandModifier),           { 1, 4 } },
        { "ctrl flips off, multiple",   true,  { 1, 4 }, 4, MK (MK::commandModifier),           { 1 } },
        { "ctrl, single",               false, { 1 },    4, MK (MK::commandModifier),           { 4 } },
        { "shift extends, multiple",    true,  { 1 },    4, MK (MK::shiftModifier),             { 1, 2, 3, 4 } },
        { "right click on selected",    true,  { 1, 4 }, 4, MK (MK::rightButtonModifier),       { 1, 4 } },
        { "right click elsewhere",      true,  { 1 },    4, MK (MK::rightButtonModifier),       { 4 } },
        { "click on selected, multiple", true, { 1, 4 }, 4, MK (MK::leftButtonModifier),        { 4 } },
    };

    for (const auto& c : cases)
    {
        Grid g (3, c.multiple);

        for (auto i : c.before)
            g.grid.selectItemInternal (i, false, false);

        g.model.calls.clear();
        auto& item = itemOf (g.grid, c.clicked);
        item.mouseDown (mouseEventOn (item, c.mods));
        item.mouseUp (mouseEventOn (item, c.mods));

        EXPECT_EQ (g.selection(), c.after) << c.name;
        // Every click, whatever it does to the selection, reaches the model as itemClicked.
        EXPECT_TRUE (g.model.calls.contains ("clicked " + juce::String (c.clicked))) << c.name;
    }
}

// Presses in the gaps must fall through to the grid, whose mouseUp reports a background click.
TEST (GridMouse, APressBetweenTheItemsReachesTheGrid)
{
    Grid g;
    // getComponentAt finds nothing in a hidden component, so the grid is shown first.
    g.grid.setVisible (true);

    // Item 0 covers (0, 0, 100, 100); the gap right of it belongs to no item.
    EXPECT_EQ (g.grid.getComponentAt (juce::Point<int> (50, 50)), g.grid.getComponentForItem (0));
    // x 105 lies in the 10 px gap between item 0 (0 .. 100) and item 1 (from 110).
    EXPECT_EQ (g.grid.getComponentAt (juce::Point<int> (105, 50)), &g.grid);

    g.grid.mouseUp (mouseEventOn (g.grid, juce::ModifierKeys()));
    EXPECT_EQ (g.model.calls, juce::StringArray ({ "background" }));
}

// A press and drag on item 2 starts a drag only when the model's description is non-empty; void
// and "" do not start one.
TEST (GridMouse, ADragStartsOnlyWithADescription)
{
    struct Case
    {
        juce::var description;
        bool dragging;
    };

    const Case cases[] = { { juce::var(), false }, { juce::var (""), false }, { juce::var ("items"), true } };

    for (const auto& c : cases)
    {
        Grid g;
        g.model.dragDescription = c.description;
        auto& item = itemOf (g.grid, 2);
        item.mouseDown (mouseEventOn (item, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
        item.mouseDrag (mouseEventOn (item, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), true));
        // The description's text identifies the failing case.
        EXPECT_EQ (item.isDragging, c.dragging) << c.description.toString();
    }
}

// Twenty scroll steps call gridWasScrolled each time but give only one structureChanged, and only
// after the viewport's timer.
TEST (GridScrolling, ABurstOfScrollingGivesOneStructureEvent)
{
    Grid g;
    // 60 items make 20 rows under a 300 px view, leaving room to scroll 200 px.
    g.model.count = 60;
    g.grid.setSize (g.grid.getWidth(), 300);
    g.grid.updateContent();
    // Lets any event from the resize and update pass before counting starts.
    ASSERT_TRUE (scrollingSettled());

    int structureEvents = 0;
    g.grid.onAccessibilityEvent = [&] (juce::AccessibilityEvent e)
    {
        if (e == juce::AccessibilityEvent::structureChanged)
            ++structureEvents;
    };

    const auto scrollsBefore = g.model.scrolls;

    for (int y = 10; y <= 200; y += 10)
        g.grid.getViewport()->setViewPosition (0, y);

    EXPECT_EQ (g.model.scrolls - scrollsBefore, 20);
    // Nothing arrives synchronously; the event waits for the timer.
    EXPECT_EQ (structureEvents, 0);
    EXPECT_TRUE (pumpUntil ([&] { return structureEvents > 0; }, 5000));
    // Waits out any further tick, so a second event would be counted.
    ASSERT_TRUE (scrollingSettled());
    EXPECT_EQ (structureEvents, 1);
}

// Selecting scrolls only as far as needed: down to bring the item's bottom edge in, up to bring
// its top edge in.
TEST (GridScrolling, SelectingScrollsTheItemIntoView)
{
    Grid g;
    g.model.count = 30;
    g.grid.setSize (g.grid.getWidth(), 250);
    g.grid.updateContent();

    g.grid.selectItem (29);     // row 9: 990 .. 1090
    // Row 9 ends at 9 * 110 + 100 = 1090, so it is aligned to the view's bottom.
    EXPECT_EQ (g.grid.getViewport()->getViewPositionY(), 1090 - g.grid.getViewport()->getViewHeight());
    g.grid.selectItem (3);      // row 1: 110
    // Row 1 starts at 110 and becomes the view's top.
    EXPECT_EQ (g.grid.getViewport()->getViewPositionY(), 110);
    EXPECT_EQ (g.grid.getViewport()->getViewPositionX(), 0);
}

// The grid presents itself as a one-column list whose rows are the items.
TEST (GridAccessibility, TheGridIsAListOfItems)
{
    Grid g (3, true);
    g.grid.selectItem (2);
    g.grid.addToDesktop (0);    // handlers exist only for components on a window

    auto* handler = g.grid.getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::list);
    auto* table = handler->getTableInterface();
    ASSERT_NE (table, nullptr);
    EXPECT_EQ (table->getNumRows(), 9);
    EXPECT_EQ (table->getNumColumns(), 1);
    // Index 9 is past the nine items.
    EXPECT_EQ (table->getRowHandler (9), nullptr);

    auto* row = table->getRowHandler (2);
    ASSERT_NE (row, nullptr);
    // Row 2's title is its index plus one.
    EXPECT_EQ (row->getTitle(), "3");
    EXPECT_TRUE (row->getCurrentState().isSelected());
    EXPECT_TRUE (row->getCurrentState().isMultiSelectable());
    // The row's span starts at its item index.
    EXPECT_EQ (table->getRowSpan (*row)->begin, 2);

    // The toggle action flips the item's selection.
    auto* other = table->getRowHandler (5);
    // With multiple selection, toggling 5 adds it and keeps 2.
    other->getActions().invoke (juce::AccessibilityActionType::toggle);
    EXPECT_TRUE (g.grid.isItemSelected (5));
    EXPECT_TRUE (g.grid.isItemSelected (2));
}

// The model is freed while the grid still points to it. The grid must notice and drop the model so
// that none of the later calls touches it.
TEST (GridLifetime, AModelDestroyedBeforeItsGridIsNeverCalled)
{
    auto model = std::make_unique<Model>();
    Tavro::GridView grid;
    model->grid = &grid;
    grid.setSize (400, 300);
    grid.setModel (model.get());
    grid.selectItem (4);
    ASSERT_EQ (grid.getNumItemComponents(), 9);

    model.reset();      // freed memory: any call into it is a use after free under the sanitizer

    // The grid reports no model right after the deletion, before any other call.
    EXPECT_EQ (grid.getModel(), nullptr);
    // Updating, resizing, keys, scrolling and painting could each reach the model if the grid
    // still held it.
    grid.updateContent();
    grid.setSize (500, 200);
    grid.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    grid.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    grid.getViewport()->setViewPosition (0, 50);
    grid.createComponentSnapshot (grid.getLocalBounds());
    ASSERT_TRUE (scrollingSettled());

    // All item components and the selection are gone.
    EXPECT_EQ (grid.getNumItemComponents(), 0);
    EXPECT_TRUE (grid.getSelectedItems().isEmpty());
}

TEST (GridLifetime, AModelThatOwnsItsGridDetachesFirst)
{
    // The usual shape: a page is the model and owns its grid; its destructor detaches before anything goes.
    struct Page : public Model
    {
        Page()
        {
            owned.setSize (400, 300);
            owned.setModel (this);
        }

        // The destructor body runs before `owned` is destroyed, so the grid is detached while the
        // model is still whole.
        ~Page() override { owned.setModel (nullptr); }

        Tavro::GridView owned;
    };

    auto page = std::make_unique<Page>();
    page->owned.selectItem (1);
    page.reset();
    // Passing means destruction finished without reaching a freed model.
    SUCCEED();
}

//==============================================================================
namespace
{
// A model that places its items itself, three 100 px columns 110 px apart, and wants components only
// for the items that intersect the visible area. With a header, item 0 is a 330 x 50 row above the
// others whose height the model knows only from its component (0 until it has one).
struct BoundedModel : public Model
{
    // With `pooled` false, the mode-switch test expects the grid to lay out and keep every item
    // instead of using these bounds.
    bool hasItemBounds() override { return pooled; }

    juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existing) override
    {
        // The base counts the call and sets 100 x 100. The header is then resized to 330 x 50, a
        // size layoutItems learns only from this component.
        auto* c = Model::refreshComponentForItem (index, isSelected, existing);

        if (withHeader && index == 0)
            c->setSize (330, 50);

        return c;
    }

    // Rebuilds every rectangle on each call and counts the calls in `layouts`.
    bool layoutItems() override
    {
        ++layouts;
        bounds.clear();
        int top = 0;

        if (withHeader && count > 0)
        {
            // The header's height comes from its component when one exists, else 0; the other rows
            // start 10 px below it.
            auto* header = grid != nullptr ? grid->getComponentForItem (0) : nullptr;
            bounds.emplace_back (0, 0, 330, header != nullptr ? header->getHeight() : 0);
            top = bounds.back().getBottom() + 10;
        }

        // i is the item index and k its place in the 3-column pattern. Without a header, item 4
        // has k 4 (column 1, row 1) at (110, 110); with a 50 px header, item 1 has k 0 at (0, 60).
        for (int i = (int) bounds.size(), k = 0; i < count; ++i, ++k)
            bounds.emplace_back ((k % 3) * 110, top + (k / 3) * 110, width, height);

        return true;
    }

    juce::Rectangle<int> getItemBounds (int index) override
    {
        // Indices outside the rectangles give an empty rectangle.
        return juce::isPositiveAndBelow (index, (int) bounds.size()) ? bounds[(size_t) index] : juce::Rectangle<int>();
    }

    // Returns the items whose rectangle meets the area, in index order; the bounded tests expect
    // exactly these to get components.
    std::vector<int> getItemsNear (juce::Rectangle<int> area) override
    {
        std::vector<int> near;

        // The header always (a 0 px high one meets no area).
        for (int i = 0; i < (int) bounds.size(); ++i)
            if (bounds[(size_t) i].intersects (area) || (withHeader && i == 0))
                near.push_back (i);

        return near;
    }

    // 330 wide and as tall as the last rectangle's bottom: 300 items give 99 * 110 + 100 = 10990.
    std::optional<juce::Point<int>> getContentSize() override
    {
        return bounds.empty() ? juce::Point<int>() : juce::Point<int> (330, bounds.back().getBottom());
    }

    // The answer to hasItemBounds, true by default.
    bool pooled = true;
    bool withHeader = false;
    int layouts = 0;
    std::vector<juce::Rectangle<int>> bounds;
};

// A grid with 330 px for content plus the scroll bar, 300 items and a 300 px view by default.
struct BoundedGrid
{
    explicit BoundedGrid (int count = 300, int height = 300, bool withHeader = false)
    {
        model.count = count;
        model.withHeader = withHeader;
        model.grid = &grid;
        grid.setSize (330 + grid.getLookAndFeel().getDefaultScrollbarWidth(), height);
        grid.setModel (&model);
    }

    std::vector<int> range (int first, int last) const
    {
        std::vector<int> out;

        for (int i = first; i <= last; ++i)
            out.push_back (i);

        return out;
    }

    juce::Point<int> positionOf (int index)
    {
        return grid.getComponentForItem (index)->getParentComponent()->getPosition();
    }

    // True when the item has a visible wrapper lying wholly inside the viewport's view area.
    bool onScreen (int index)
    {
        auto* c = grid.getComponentForItem (index);
        return c != nullptr && c->getParentComponent()->isVisible()
               && grid.getViewport()->getViewArea().contains (c->getParentComponent()->getBounds());
    }

    BoundedModel model;
    Tavro::GridView grid;
};

// Counts only shown children; hidden wrappers still count in getNumChildComponents.
int visibleChildren (juce::Component& c)
{
    int n = 0;

    for (auto* child : c.getChildren())
        n += child->isVisible() ? 1 : 0;

    return n;
}
} // namespace

TEST (GridBounded, OnlyTheItemsNearTheViewHaveComponentsAndScrollingRebindsThem)
{
    BoundedGrid g;
    auto* content = g.grid.getViewport()->getViewedComponent();

    // 300 items in 100 rows; the view shows rows 0 .. 2.
    EXPECT_EQ (content->getBounds(), juce::Rectangle<int> (0, 0, 330, 99 * 110 + 100));
    // Every item counts, though only the near ones have components.
    EXPECT_EQ (g.grid.getNumItemComponents(), 300);
    // Rows 0 .. 2 cover 0 .. 320 and meet the 300 px view; row 3 starts at 330.
    EXPECT_EQ (g.grid.getItemsWithComponents(), g.range (0, 8));
    EXPECT_EQ (g.grid.getComponentForItem (9), nullptr);
    EXPECT_EQ (g.grid.getComponentForItem (299), nullptr);
    EXPECT_EQ (g.model.created, 9);
    EXPECT_EQ (g.positionOf (4), juce::Point<int> (110, 110));

    // Rows 9 .. 11 (990 .. 1310) meet the view at 1000; the components are the same nine, rebound.
    g.grid.getViewport()->setViewPosition (0, 1000);
    EXPECT_EQ (g.grid.getItemsWithComponents(), g.range (27, 35));
    EXPECT_EQ (g.grid.getComponentForItem (0), nullptr);
    EXPECT_EQ (g.model.created, 9);
    EXPECT_EQ (content->getNumChildComponents(), 9);
    EXPECT_EQ (visibleChildren (*content), 9);
    EXPECT_EQ (g.positionOf (27), juce::Point<int> (0, 990));
    // Item 35 is column 2 of row 11: (220, 11 * 110).
    EXPECT_EQ (g.positionOf (35), juce::Point<int> (220, 1210));

    // The end, and a step that keeps some rows: only the new rows are asked for.
    g.grid.getViewport()->setViewPosition (0, content->getHeight());
    EXPECT_EQ (g.grid.getItemsWithComponents(), g.range (291, 299));
    const auto refreshes = g.model.refreshes;
    // One row up, row 96 enters and row 99 leaves, so only row 96's three items are refreshed.
    g.grid.getViewport()->setViewPosition (0, g.grid.getViewport()->getViewPositionY() - 110);
    EXPECT_EQ (g.grid.getItemsWithComponents(), g.range (288, 296));
    EXPECT_EQ (g.model.refreshes - refreshes, 3);
    // At most one row of new components beyond the first nine.
    EXPECT_LE (g.model.created, 12);
}

// Bounded mode also keeps hidden wrappers, and hides them from accessibility.
TEST (GridBounded, ACountThatShrinksAndGrowsGetsTheSameComponentsBack)
{
    BoundedGrid g;
    auto* lastComponent = g.grid.getComponentForItem (8);
    auto* lastItem = lastComponent->getParentComponent();
    g.grid.addToDesktop (0);    // accessibility handlers exist only for components on a window

    g.model.count = 4;
    g.grid.updateContent();

    EXPECT_EQ (g.grid.getNumItemComponents(), 4);
    EXPECT_EQ (g.grid.getItemsWithComponents(), g.range (0, 3));
    EXPECT_EQ (g.grid.getComponentForItem (8), nullptr);
    EXPECT_FALSE (lastItem->isVisible());
    ASSERT_NE (lastItem->getAccessibilityHandler(), nullptr);
    // The hidden wrapper stays ignored by accessibility until it is shown again.
    EXPECT_TRUE (lastItem->getAccessibilityHandler()->getCurrentState().isIgnored());

    g.model.count = 300;
    g.grid.updateContent();

    EXPECT_EQ (g.model.created, 9);
    EXPECT_EQ (g.grid.getComponentForItem (8), lastComponent);
    EXPECT_TRUE (lastItem->isVisible());
    // Item 8 is back at column 2, row 2.
    EXPECT_EQ (g.positionOf (8), juce::Point<int> (220, 220));
    EXPECT_FALSE (lastItem->getAccessibilityHandler()->getCurrentState().isIgnored());

    // Without a model nothing is kept.
    g.grid.setModel (nullptr);
    EXPECT_EQ (g.grid.getNumItemComponents(), 0);
    EXPECT_EQ (g.grid.getViewport()->getViewedComponent()->getNumChildComponents(), 0);
}

// Components belong to the mode they were made for: a model that changes its answer gets new ones, and
// the mode it leaves keeps none behind in the content.
TEST (GridBounded, AModelThatChangesItsAnswerGetsComponentsForTheNewMode)
{
    BoundedGrid g;
    auto* content = g.grid.getViewport()->getViewedComponent();
    ASSERT_EQ (g.grid.getItemsWithComponents(), g.range (0, 8));
    g.grid.selectItem (4);

    // Leaving bounded mode gives every item a new component, 300 more, and the nine bounded ones
    // leave the content.
    g.model.pooled = false;
    g.grid.updateContent();

    EXPECT_EQ (g.grid.getNumItemComponents(), 300);
    EXPECT_EQ (g.grid.getItemsWithComponents(), g.range (0, 299));
    EXPECT_EQ (content->getNumChildComponents(), 300);
    EXPECT_EQ (g.model.created, 9 + 300);
    // The selection of item 4 survives the switch and shows on the new wrapper.
    EXPECT_TRUE (itemOf (g.grid, 4).selected);

    // Back in bounded mode there are nine new components again, and none of the 300 stay as
    // children.
    g.model.pooled = true;
    g.grid.updateContent();

    EXPECT_EQ (g.grid.getItemsWithComponents(), g.range (0, 8));
    EXPECT_EQ (content->getNumChildComponents(), 9);
    EXPECT_EQ (g.model.created, 9 + 300 + 9);
    EXPECT_EQ (g.positionOf (4), juce::Point<int> (110, 110));
    EXPECT_TRUE (itemOf (g.grid, 4).selected);
}

TEST (GridBounded, SelectionAndKeysReachItemsWithoutComponents)
{
    using KP = juce::KeyPress;

    {
        BoundedGrid g;
        // 150 is row 50, column 0, so the item below is 153 and the one above is 147.
        EXPECT_EQ (g.grid.findNearestItem (150, 1), 153);     // neither has a component
        EXPECT_EQ (g.grid.findNearestItem (150, -1), 147);

        // Selecting scrolls the item on screen, which gives it a component showing its selection.
        g.grid.selectItem (200);
        EXPECT_TRUE (g.onScreen (200));
        EXPECT_TRUE (dynamic_cast<Tavro::GridView::ItemComponent*> (g.grid.getComponentForItem (200)->getParentComponent())->selected);

        g.grid.keyPressed (KP (KP::endKey, {}, 0));
        EXPECT_EQ (g.grid.getLastItemSelected(), 299);
        EXPECT_TRUE (g.onScreen (299));

        g.grid.keyPressed (KP (KP::homeKey, {}, 0));
        EXPECT_EQ (g.grid.getLastItemSelected(), 0);
        EXPECT_TRUE (g.onScreen (0));
        // Home returns the view to the top of the content.
        EXPECT_EQ (g.grid.getViewport()->getViewPositionY(), 0);
    }

    // The selected item scrolled out of view (it loses its component) still moves with the keys.
    struct Case
    {
        int key, expected;
    };

    // 199 is row 66, column 1: down gives 202, up 196, left 198 and right 200.
    const Case cases[] = { { KP::downKey, 202 }, { KP::upKey, 196 }, { KP::leftKey, 198 }, { KP::rightKey, 200 },
                           { KP::pageDownKey, 209 } };

    for (const auto& c : cases)
    {
        BoundedGrid g;
        // Scrolling back to the top afterwards takes 199's component away.
        g.grid.selectItem (199);    // the middle column
        g.grid.getViewport()->setViewPosition (0, 0);
        ASSERT_EQ (g.grid.getComponentForItem (199), nullptr);

        EXPECT_TRUE (g.grid.keyPressed (KP (c.key, {}, 0)));
        EXPECT_EQ (g.grid.getLastItemSelected(), c.expected) << c.key;
        EXPECT_TRUE (g.onScreen (c.expected)) << c.key;
    }

    // A snapshot of items of which some have no component draws those that have.
    BoundedGrid g;
    juce::SparseSet<int> items;
    // The range 0 .. 299 covers all items, only nine of which have components.
    items.addRange ({ 0, 300 });
    int x = -1, y = -1;
    const auto image = g.grid.createSnapshotOfItems (items, x, y);
    // The image starts at the top-left of the first drawn item.
    EXPECT_EQ (juce::Point<int> (x, y), juce::Point<int> (0, 0));
    // The test expects twice the 320 px that the three drawn columns span.
    EXPECT_EQ (image.getImage().getWidth(), 2 * 320);
}

TEST (GridBounded, AccessibilityRowsAreTheItemsWithComponents)
{
    BoundedGrid g;
    g.grid.addToDesktop (0);
    // Rows count all items, but only items with components have handlers.
    auto* table = g.grid.getAccessibilityHandler()->getTableInterface();
    ASSERT_NE (table, nullptr);

    EXPECT_EQ (table->getNumRows(), 300);
    ASSERT_NE (table->getRowHandler (4), nullptr);
    EXPECT_EQ (table->getRowSpan (*table->getRowHandler (4))->begin, 4);
    // Item 200 has no component before the scroll.
    EXPECT_EQ (table->getRowHandler (200), nullptr);

    // Focusing a row scrolls to it; the row found after a scroll is the one at that index.
    g.grid.scrollToEnsureItemIsOnscreen (200);
    auto* row = table->getRowHandler (200);
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (table->getRowSpan (*row)->begin, 200);
    // After the scroll, item 4's component has been taken for other items.
    EXPECT_EQ (table->getRowHandler (4), nullptr);
}

TEST (GridBounded, AComponentOfAnotherSizeThanTheModelAssumedIsLaidOutAgain)
{
    // Before the header has its component the model counts it 0 high: rows at 10, 120, 230, 340, and a
    // 345 px view would take four rows. With the header's 50 px the rows are at 60, 170, 280: three.
    BoundedGrid g (300, 345, true);

    EXPECT_EQ (g.positionOf (1), juce::Point<int> (0, 60));
    // The header plus rows at 60, 170 and 280 (ending at 380) give items 0 .. 9; the next row, at
    // 390, lies below the 345 px view.
    EXPECT_EQ (g.grid.getItemsWithComponents(), g.range (0, 9));
    EXPECT_EQ (g.grid.getComponentForItem (10), nullptr);
    // 299 items under the header make 100 rows below its 60 px.
    EXPECT_EQ (g.grid.getViewport()->getViewedComponent()->getHeight(), 60 + 99 * 110 + 100);

    // Once known, one layout is enough.
    const auto layouts = g.model.layouts;
    g.grid.updateContent();
    // The header's height is known from the start now, so the layout is not repeated.
    EXPECT_EQ (g.model.layouts - layouts, 1);
}

// Same as the flow case, with a bounded model whose near items hold components when it is freed.
TEST (GridBounded, AModelDestroyedBeforeItsGridIsNeverCalled)
{
    auto model = std::make_unique<BoundedModel>();
    Tavro::GridView grid;
    model->grid = &grid;
    model->count = 300;
    grid.setSize (400, 300);
    grid.setModel (model.get());
    grid.selectItem (40);
    // Selecting 40 scrolled it on screen, so it has a component when the model goes.
    ASSERT_NE (grid.getComponentForItem (40), nullptr);

    model.reset();

    EXPECT_EQ (grid.getModel(), nullptr);
    grid.getViewport()->setViewPosition (0, 50);
    grid.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    grid.keyPressed (juce::KeyPress (juce::KeyPress::endKey));
    grid.updateContent();
    grid.setSize (500, 200);
    grid.createComponentSnapshot (grid.getLocalBounds());
    ASSERT_TRUE (scrollingSettled());

    EXPECT_EQ (grid.getNumItemComponents(), 0);
    EXPECT_TRUE (grid.getSelectedItems().isEmpty());
}
