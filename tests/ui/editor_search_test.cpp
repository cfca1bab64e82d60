/*
 * Exercises the search field's history drop-down inside a live test window. Each test sets the
 * field text, calls showHistory or hideHistory, and then checks the rows built from the fixture's
 * history, the field's height and colours, the cursor-key handling and the row deletion. The
 * fixture wires getHistory and onDeleteHistoryItem to its own list, so a deletion both changes
 * what the next rebuild reads and records the removed string in deleted.
 */
#include "modal_support.h"

#include <ui/LookAndFeel.h>
#include <ui/SearchEditor.h>

using namespace uitest;

namespace
{
struct SearchFixture : public ::testing::Test
{
    // Declared first, so it is destroyed last and outlives every other member.
    ScopedDisplayLock displayLock; // for the whole test, window re-creations included

    void SetUp() override
    {
        window = std::make_unique<TestWindow> (500, 500);
        window->setLookAndFeel (&laf);
        // The lambda returns the fixture's current list on each call, so entries added later in a
        // test show up in the next showHistory.
        search.getHistory = [this] { return history; };
        search.onDeleteHistoryItem = [this] (const juce::String& s) { history.removeString (s); deleted.add (s); };
        search.setBounds (20, 20, 300, 30);
        window->addAndMakeVisible (search);
        ASSERT_TRUE (window->activate());
    }

    void TearDown() override
    {
        // The search field is detached before the window goes, and the look-and-feel is cleared
        // while laf still exists.
        window->removeChildComponent (&search);
        window->setLookAndFeel (nullptr);
        window.reset();
    }

    juce::StringArray rowTexts() const
    {
        juce::StringArray t;
        // Row order is the order the editor built them in, so comparisons against a StringArray
        // also check the ordering.
        for (auto* r : search.rows)
            t.add (r->text);
        return t;
    }

    Tavro::LookAndFeel laf;
    std::unique_ptr<TestWindow> window;
    juce::StringArray history { "Bass", "bells", "Pads", "Brass", "Keys" };
    juce::StringArray deleted;
    Tavro::SearchEditor search { "cog.svg" };
};
} // namespace

TEST_F (SearchFixture, ListKeepsMatchingEntriesUpToTenAndGrowsTheField)
{
    // Matching ignores case and looks anywhere in the entry: "b" keeps Bass, bells and Brass, and
    // drops Pads and Keys.
    search.editor.setText ("b", false);
    search.showHistory();

    EXPECT_TRUE (search.historyShown);
    EXPECT_EQ (search.rowHeight, 30);
    EXPECT_EQ (rowTexts(), juce::StringArray ({ "Bass", "bells", "Brass" }));
    // One 30 px field row plus three 30 px rows gives 120; row i sits at y = (i + 1) * 30, so
    // rows[1] starts at 60.
    EXPECT_EQ (search.getHeight(), 4 * 30);
    EXPECT_EQ (search.rows[1]->getBounds(), juce::Rectangle<int> (0, 60, 300, 30));
    // The editor sits right of a square icon area as wide as the 30 px field row (300 - 30 = 270),
    // inset 2 px top and bottom (30 - 4 = 26).
    EXPECT_EQ (search.editor.getBounds(), juce::Rectangle<int> (30, 2, 270, 26));
    EXPECT_EQ (search.editor.findColour (juce::TextEditor::backgroundColourId), search.dropDownColour);

    // An empty field shows nothing unless told to show everything, and never more than ten.
    search.editor.setText ({}, false);
    search.showHistory();
    EXPECT_TRUE (search.rows.isEmpty());
    // With the 5 seeded entries this gives 17 in total, so the cap of ten is what limits the list.
    for (int i = 0; i < 12; ++i)
        history.add ("entry " + juce::String (i));
    search.showAllWhenEmpty = true;
    search.showHistory();
    EXPECT_EQ (search.rows.size(), 10);

    const auto before = search.savedBackground;
    search.hideHistory();
    EXPECT_FALSE (search.historyShown);
    EXPECT_TRUE (search.rows.isEmpty());
    EXPECT_EQ (search.getHeight(), 30);
    EXPECT_EQ (search.editor.findColour (juce::TextEditor::backgroundColourId), before);
}

TEST_F (SearchFixture, HidingAListThatWasNeverShownKeepsTheFieldColour)
{
    const auto colour = search.editor.findColour (juce::TextEditor::backgroundColourId);
    search.hideHistory();
    EXPECT_EQ (search.editor.findColour (juce::TextEditor::backgroundColourId), colour);
}

TEST_F (SearchFixture, CursorKeysWrapAndReturnTakesTheSelectedEntry)
{
    search.editor.setText ("a", false);
    search.showHistory();
    ASSERT_EQ (rowTexts(), juce::StringArray ({ "Bass", "Pads", "Brass" }));

    auto key = [this] (int code) { return search.editor.onKeyPress (juce::KeyPress (code)); };
    // With no row selected, Up wraps to the last row (index 2), and Down from the last row wraps
    // to row 0.
    EXPECT_TRUE (key (juce::KeyPress::upKey));
    EXPECT_EQ (search.selectedRow, 2);
    EXPECT_TRUE (key (juce::KeyPress::downKey));
    EXPECT_EQ (search.selectedRow, 0);
    EXPECT_TRUE (key (juce::KeyPress::downKey));
    EXPECT_TRUE (search.rows[1]->selected);
    EXPECT_FALSE (search.rows[0]->selected);
    // A key other than the cursor keys and Return is not taken and is left to the field.
    EXPECT_FALSE (key ('x'));

    EXPECT_TRUE (key (juce::KeyPress::returnKey));
    EXPECT_EQ (search.editor.getText(), "Pads");
    EXPECT_FALSE (search.historyShown);

    // Without a list or without key navigation the keys go to the field.
    EXPECT_FALSE (key (juce::KeyPress::downKey));
    EXPECT_FALSE (key (juce::KeyPress::returnKey));
    search.showHistory();
    search.keyNavigation = false;
    EXPECT_FALSE (key (juce::KeyPress::downKey));
}

TEST_F (SearchFixture, DeleteButtonRemovesTheEntryAndRebuildsTheList)
{
    search.editor.setText ("b", false);
    search.showHistory();
    ASSERT_EQ (search.rows.size(), 3);

    auto& button = search.rows[1]->deleteButton;
    EXPECT_EQ (button.getName(), "delete");
    EXPECT_FALSE (button.isVisible());
    // The expected x is 270 - 30 + 19 = 259; the button is 22 px square and 4 px from the row's
    // top.
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (270 - 30 + 19, 4, 22, 22));

    button.triggerClick();
    // The deletion is handled after the click returns, so the message loop is pumped until the
    // callback has run.
    ASSERT_TRUE (pumpUntil ([&] { return deleted.size() == 1; }));
    EXPECT_EQ (deleted[0], "bells");
    EXPECT_EQ (rowTexts(), juce::StringArray ({ "Bass", "Brass" }));
    EXPECT_EQ (search.getHeight(), 3 * 30);
}

TEST_F (SearchFixture, ClicksInsideTheOpenListKeepTheFocus)
{
    search.editor.setText ("b", false);
    search.showHistory();
    search.editor.grabKeyboardFocus();
    ASSERT_TRUE (search.editor.hasKeyboardFocus (true));

    // The clickable area is the whole search component, list included, so a press on a row does
    // not count as a press outside and keeps the focus.
    EXPECT_EQ (search.editor.getClickableArea(), search.getScreenBounds());
    EXPECT_TRUE (search.editor.getClickableArea().contains (search.rows[2]->getScreenBounds().getCentre()));
}
