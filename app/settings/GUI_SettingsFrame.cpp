/*
 * Builds the settings page as the model of a four-item grid: a header, the file-locations section,
 * the content-locations section and the advanced options, in that order. The grid hands back its
 * current component for each item. A component of the right type is kept, and anything else is
 * deleted and replaced. The frame listens to every new section's resizes and queues a grid update,
 * so a section that grows after a worker answers gets its new height. layoutItems then centres
 * each item and stacks it below the previous one. Catalogue changes, folder changes and finished
 * content moves also refresh the grid.
 */
#include "GUI_SettingsFrame.h"

#include <app/views/GUI_HeaderWidgets.h>

namespace
{
// Yields the grid's existing component only when it already is the wanted section type; for null
// or another type it yields null, and the caller builds a new one.
template <typename Row>
Row* reuse (juce::Component* existing)
{
    return dynamic_cast<Row*> (existing);
}
} // namespace

GUI_SettingsHeader::GUI_SettingsHeader()
{
    header.setName ("Settings");
    header.setText ("Settings", juce::dontSendNotification);
    addAndMakeVisible (header);
    // Only the height lasts: refreshComponentForItem resets the width from the grid and keeps the
    // height each section set.
    setSize (650, 74);
}

void GUI_SettingsHeader::resized()
{
    header.setBounds (getLocalBounds());
}

//==============================================================================
GUI_SettingsFrame::GUI_SettingsFrame (Tavro::JsonFile& s, SettingsHost& h, ProductManager& m)
    : settings (s), host (h), manager (m)
{
    grid.setName ({});
    grid.setWantsKeyboardFocus (false);
    // Shows the vertical bar only; it is kept visible below, so the centring in layoutItems does
    // not shift when it would hide.
    grid.getViewport()->setScrollBarsShown (true, false, true, false);
    grid.getViewport()->setScrollBarThickness (12);
    grid.getViewport()->getVerticalScrollBar().setAutoHide (false);
    grid.setColour (juce::ListBox::backgroundColourId, juce::Colour (0x00000000));
    grid.columnGap = 35;
    grid.rowGap = 35;
    addAndMakeVisible (grid);

    grid.setModel (this);
    manager.addListener (this);
}

GUI_SettingsFrame::~GUI_SettingsFrame()
{
    // Drops a relayout queued by a section's resize, so it cannot reach the grid while the frame
    // is torn down.
    cancelPendingUpdate();

    for (int i = 0; i < getNumItems(); ++i)
        if (auto* row = grid.getComponentForItem (i))
            row->removeComponentListener (this);

    // Detached first, so the grid never calls a model that is being destroyed.
    grid.setModel (nullptr);
    manager.removeListener (this);
}

juce::Component* GUI_SettingsFrame::refreshComponentForItem (int index, bool, juce::Component* existing)
{
    juce::Component* row = nullptr;

    switch (index)
    {
        case 0: row = reuse<GUI_SettingsHeader> (existing); if (row == nullptr) row = new GUI_SettingsHeader(); break;
        case 1:
            row = reuse<GUI_SettingsPaths> (existing);
            if (row == nullptr)
            {
                auto* paths = new GUI_SettingsPaths (settings, manager, host);
                paths->update();
                row = paths;
            }
            break;
        case 2: row = reuse<GUI_SettingsFamilies> (existing); if (row == nullptr) row = new GUI_SettingsFamilies (host, manager); break;
        case 3: row = reuse<GUI_SettingsOptions> (existing); if (row == nullptr) row = new GUI_SettingsOptions (settings, manager); break;
        default: break;
    }

    // A new section replaces whatever was there, including a component of another type, and gets
    // the frame as listener; a reused section is already listened to.
    if (row != existing)
    {
        delete existing;

        if (row != nullptr)
            row->addComponentListener (this);
    }

    // Example: a grid 800 px wide gives min(800, 670) - 20 = 650 px, and a 500 px grid gives 480.
    if (row != nullptr)
        row->setSize (juce::jmin (grid.getWidth(), 670) - 20, row->getHeight());

    return row;
}

void GUI_SettingsFrame::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // Only a size change needs new layout, and it is queued rather than run inside the section's
    // own resize.
    if (wasResized)
        triggerAsyncUpdate();
}

bool GUI_SettingsFrame::layoutItems()
{
    const auto width = grid.getViewport()->getWidth();
    const auto scrollBar = getLookAndFeel().getDefaultScrollbarWidth();
    int bottom = 0;

    for (int i = 0; i < getNumItems(); ++i)
    {
        auto* row = grid.getComponentForItem (i);
        if (row == nullptr)
            continue;

        // Each section sits inside a grid item, and that parent is what gets centred and placed.
        auto* item = row->getParentComponent();
        // Example: viewport 700, scrollbar 12 and an item 650 wide give 688 / 2 - 325 = 19; the
        // first item's y is rowGap (35) + 0.
        const auto x = (width - scrollBar) / 2 - item->getWidth() / 2;
        const auto y = grid.rowGap + bottom;
        item->setTopLeftPosition (x, y);
        bottom = juce::jmax (bottom, item->getBottom());
    }

    return true;
}

void GUI_SettingsFrame::resized()
{
    grid.setBounds (getLocalBounds());
    // Refreshing makes each section take its width again from the new grid width.
    grid.updateContent();
}

void GUI_SettingsFrame::productsUpdated()
{
    grid.updateContent();
}

void GUI_SettingsFrame::taskStateChanged (Task task, State state, float)
{
    if (task == Task::moveContentFolder && state == State::finished)
        grid.updateContent();
}

void GUI_SettingsFrame::resetFamilies (const juce::StringArray& families)
{
    // The first section of its kind, depth first.
    std::function<GUI_SettingsFamilies* (juce::Component&)> find = [&] (juce::Component& parent) -> GUI_SettingsFamilies*
    {
        for (auto* child : parent.getChildren())
            if (auto* section = dynamic_cast<GUI_SettingsFamilies*> (child))
                return section;

        for (auto* child : parent.getChildren())
            if (auto* section = find (*child))
                return section;

        return nullptr;
    };

    // When the grid has not built the content-locations section, nothing is reset.
    if (auto* section = find (*this))
        section->resetFamilies (families);
}
