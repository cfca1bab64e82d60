/*
 * Search field with a drop-down of earlier searches drawn below the field inside the same
 * component. showHistory filters the owner's history against the field text, rebuilds one
 * HistoryRow per entry, grows the component to (rows + 1) × rowHeight and swaps in the drop-down
 * background. hideHistory shrinks the component back and restores the saved colour. Rows track
 * hover through a deep mouse listener that shows their delete button. Clicking a row fills the
 * field and closes the list shortly after. Arrow keys move a selection, and Return accepts it.
 */
#include <ui/SearchEditor.h>

#include <ui/Resources.h>

namespace Tavro
{
SearchEditor::DeleteButton::DeleteButton (HistoryRow& ownerRow) : juce::Button ("delete"), row (ownerRow) {}

void SearchEditor::DeleteButton::paintButton (juce::Graphics& g, bool, bool)
{
    // Searching the parents means the cross follows the colour set on the editor.
    const auto colour = findColour (juce::TextEditor::textColourId, true);
    g.setColour (colour.withMultipliedAlpha (isMouseOver() ? 0.8f : 0.5f));

    const auto h = (float) getHeight();
    // With a row height of 30 the cross sits in a 15 × 15 box at (12.45, 7.5) of the button.
    g.fillPath (getIconPath (Icons::deleteIcon, { 0.415f * h, 0.25f * h, 0.5f * h, 0.5f * h },
                             juce::RectanglePlacement::centred, 0.0f));
}

void SearchEditor::DeleteButton::clicked()
{
    // showHistory rebuilds the rows, deleting this button: nothing of it is touched afterwards.
    auto& owner = row.owner;
    const auto text = row.text;

    // The owner removes the entry before the list is rebuilt, so the fresh call to getHistory no
    // longer returns it.
    if (owner.onDeleteHistoryItem)
        owner.onDeleteHistoryItem (text);

    owner.showHistory();
}

//==============================================================================
SearchEditor::HistoryRow::HistoryRow (SearchEditor& ownerEditor, const juce::String& rowText)
    : owner (ownerEditor), text (rowText)
{
    setRepaintsOnMouseActivity (true);
    setWantsKeyboardFocus (false);
    // The button stays hidden until updateHover finds the mouse over the row.
    addChildComponent (deleteButton);
    // The listener is added deeply, so moving onto the delete button still reaches it and the row
    // stays hovered.
    addMouseListener (&hoverListener, true);
}

SearchEditor::HistoryRow::~HistoryRow()
{
    removeMouseListener (&hoverListener);
}

void SearchEditor::HistoryRow::updateHover()
{
    // The check includes children, so a pointer over the cross counts as over the row.
    const bool now = isMouseOver (true);
    if (now != hovered)
    {
        hovered = now;
        repaint();
    }
    deleteButton.setVisible (hovered);
}

void SearchEditor::HistoryRow::mouseUp (const juce::MouseEvent& e)
{
    // Drags, and releases outside the row, do not pick the entry.
    if (! e.mouseWasClicked() || ! contains (e.getPosition()))
        return;

    owner.editor.setText (text, true);

    // Hiding is deferred because hideHistory deletes the rows, this one included, which must not
    // happen inside its own mouse handler. The SafePointer covers an editor deleted within the 10
    // ms.
    juce::Component::SafePointer<SearchEditor> safeOwner (&owner);
    juce::Timer::callAfterDelay (10, [safeOwner]
    {
        if (safeOwner != nullptr)
            safeOwner->hideHistory();
    });
}

void SearchEditor::HistoryRow::paint (juce::Graphics& g)
{
    const auto h = (float) getHeight();
    const auto w = (float) getWidth();
    const auto c = owner.editor.findColour (juce::TextEditor::textColourId);
    const auto k = owner.cornerRadius;

    if (hovered || selected)
    {
        juce::Graphics::ScopedSaveState state (g);
        juce::Path outline;
        // The clip is the whole component's rounded outline moved into row coordinates, so only
        // the corners of the lowest row are rounded.
        outline.addRoundedRectangle (owner.getLocalBounds().toFloat().translated ((float) -getX(), (float) -getY()),
                                     0.5f * k * h);
        g.reduceClipRegion (outline);
        g.fillAll (c.withAlpha (0.15f));
    }

    // For h = 30 and a corner factor of 1, m = 7.5 and side = 15, so the clock lines up with the
    // delete icon's box.
    const auto m = 0.05f * k * h + 0.2f * h;
    const auto side = juce::jmax (h - 2 * m, 0.0f);
    g.setColour (c.withMultipliedAlpha (0.5f));
    g.fillPath (getIconPath (Icons::clock, { 0.165f * k * h + m, m, side, side }, juce::RectanglePlacement::centred, 0.0f));

    g.setColour (c);
    g.setFont (owner.editor.getFont());
    g.drawText (text, juce::Rectangle<float> (37.0f, 2.0f, juce::jmax (w - 39.0f, 0.0f), juce::jmax (h - 4.0f, 0.0f)),
                juce::Justification::centredLeft, false);
}

void SearchEditor::HistoryRow::resized()
{
    const int w = getWidth(), h = getHeight();
    // For a 300 × 30 row, room = 270 and d = 30, so the button sits at (259, 4), 22 × 22, leaving
    // 19 pixels on its right.
    const int room = juce::jmax (w - 30, 0);
    const int d = juce::jmin (room, h);
    deleteButton.setBounds (room - d + 19, 4, juce::jmax (d - 8, 0), juce::jmax (h - 8, 0));
}

//==============================================================================
SearchEditor::SearchEditor (const juce::String& iconName) : IconTextEditor (iconName)
{
    // The field reports the whole component, open rows included, as its clickable area.
    editor.clickableArea = [this] { return getScreenBounds(); };
    editor.onKeyPress = [this] (const juce::KeyPress& key) { return handleKey (key); };
}

SearchEditor::~SearchEditor()
{
    // Both lambdas capture this, so they are cleared before the editor can call them on a
    // half-destroyed object.
    editor.onKeyPress = nullptr;
    editor.clickableArea = nullptr;
}

int SearchEditor::getIconAreaSize()
{
    // Once rowHeight is known, the icon area stays the size of the field row while the component
    // grows.
    return rowHeight > 0 ? rowHeight : getHeight();
}

void SearchEditor::resized()
{
    const int s = getIconAreaSize();
    editor.setBounds (s, 2, juce::jmax (getWidth() - s, 0), juce::jmax (s - 4, 0));

    // Row i sits one row below the field, starting at (i + 1) × rowHeight.
    for (int i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, (i + 1) * rowHeight, getWidth(), rowHeight);
}

void SearchEditor::mouseDown (const juce::MouseEvent& e)
{
    IconTextEditor::mouseDown (e);

    // rowHeight is set only by showHistory, so a click reopens the list only after the owner has
    // shown it once.
    if (! historyShown && rowHeight > 0)
        showHistory();
}

void SearchEditor::clearText()
{
    editor.setText ({}, true);
}

void SearchEditor::showHistory()
{
    auto history = getHistory ? getHistory() : juce::StringArray();
    const auto fieldText = editor.getText();

    if (fieldText.isNotEmpty())
    {
        // The list is walked backwards so that removals do not shift entries still to be checked.
        for (int i = history.size(); --i >= 0;)
            if (! history[i].containsIgnoreCase (fieldText))
                history.remove (i);
    }
    else if (! showAllWhenEmpty)
    {
        history.clear();
    }

    // At most ten entries are kept, taken from the front of the owner's order.
    while (history.size() > 10)
        history.remove (history.size() - 1);

    // Clearing the rows deletes them, including a row whose delete button triggered this call.
    rows.clear();
    selectedRow = -1;

    // The row height is captured only while the list is closed, because an open list has already
    // grown the component.
    if (rowHeight == 0 && ! historyShown)
        rowHeight = getHeight();

    // With no height to work from, the list stays closed and empty.
    if (getHeight() == 0 || rowHeight == 0)
        return;

    for (const auto& entry : history)
        addAndMakeVisible (rows.add (new HistoryRow (*this, entry)));

    if (! historyShown)
    {
        // The colour is saved only on the first opening, so a rebuild while the list is open does
        // not save the drop-down colour over the original.
        savedBackground = editor.findColour (juce::TextEditor::backgroundColourId);
        editor.setColour (juce::TextEditor::backgroundColourId, dropDownColour);
    }

    historyShown = true;
    setSize (getWidth(), (rows.size() + 1) * rowHeight);
    // setSize skips resized when the size does not change, as with the same number of rows after
    // refiltering, yet the new rows still need their bounds.
    resized();
}

void SearchEditor::hideHistory()
{
    const bool wasShown = historyShown;
    historyShown = false;
    rows.clear();
    selectedRow = -1;

    // The component shrinks back to the single field row.
    if (getWidth() > 0 && rowHeight > 0)
        setSize (getWidth(), rowHeight);

    // Only a list that was opened saved the field's colour.
    if (wasShown)
        editor.setColour (juce::TextEditor::backgroundColourId, savedBackground);
}

void SearchEditor::selectRow (int index)
{
    // Only rows whose mark changes are repainted.
    for (int i = 0; i < rows.size(); ++i)
    {
        const bool mark = i == index;
        if (rows[i]->selected != mark)
        {
            rows[i]->selected = mark;
            rows[i]->repaint();
        }
    }

    selectedRow = index;
}

bool SearchEditor::handleKey (const juce::KeyPress& key)
{
    // Returning false leaves the key to the text editor.
    if (! keyNavigation)
        return false;

    if (key == juce::KeyPress::downKey || key == juce::KeyPress::upKey)
    {
        if (rows.isEmpty())
            return false;

        const int n = rows.size();
        int next;
        if (key == juce::KeyPress::downKey)
            next = (selectedRow < 0 || selectedRow + 1 >= n) ? 0 : selectedRow + 1;
        else
            next = (selectedRow <= 0 || selectedRow >= n) ? n - 1 : selectedRow - 1;

        selectRow (next);
        return true;
    }

    // Return is taken only while a row is selected; otherwise it passes to the editor.
    if (key == juce::KeyPress::returnKey && juce::isPositiveAndBelow (selectedRow, rows.size()))
    {
        editor.setText (rows[selectedRow]->text, true);
        hideHistory();
        return true;
    }

    return false;
}

} // namespace Tavro
