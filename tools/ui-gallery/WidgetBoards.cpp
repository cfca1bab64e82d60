// The widget boards: buttons, switches, fields and the drawn-only widgets (menus, tooltip, bubble,
// table header, drop shadow).
#include "Board.h"

#include <ui/DesktopDropshadow.h>
#include <ui/IOSToggle.h>
#include <ui/IconTextEditor.h>
#include <ui/PathButton.h>
#include <ui/Resources.h>
#include <ui/SearchEditor.h>
#include <ui/TextEditorEx.h>

namespace gallery
{
namespace
{
// Heap-constructs a T from the forwarded arguments, places it on the board at bounds under
// caption, and returns a reference so the caller can go on configuring it.
template <typename T, typename... Args>
T& make (Board& board, juce::Rectangle<int> bounds, const juce::String& caption, Args&&... args)
{
    auto* widget = new T (std::forward<Args> (args)...);
    board.place (*widget, bounds, caption);
    return *widget;
}

juce::String renderButtons (const juce::File& folder)
{
    Board board ("Buttons", 980, 330);

    // Each state is forced with setState, so the states show without real mouse input.
    const std::pair<const char*, juce::Button::ButtonState> states[] = {
        { "normal", juce::Button::buttonNormal }, { "mouse over", juce::Button::buttonOver }, { "pressed", juce::Button::buttonDown }
    };

    // x advances 170 per widget: the three states at 20, 190 and 360, the disabled button at 530
    // and the focused one at 700.
    int x = 20;
    for (const auto& [name, state] : states)
    {
        auto& b = make<juce::TextButton> (board, { x, 80, 150, 32 }, juce::String ("text button, ") + name, "Download");
        b.setState (state);
        x += 170;
    }
    auto& disabled = make<juce::TextButton> (board, { x, 80, 150, 32 }, "text button, disabled", "Download");
    disabled.setEnabled (false);
    x += 170;
    auto& focused = make<juce::TextButton> (board, { x, 80, 150, 32 }, "text button, focused", "Download");
    // Only the wish for focus is set here. The grab itself happens after board.activate() at the
    // end of the function.
    focused.setWantsKeyboardFocus (true);

    // Path buttons: icon colours by toggle and mouse-over, with a background where one is set.
    struct PathCase
    {
        const char* caption;
        bool on, over, enabled, background;
    };
    // Seven cases cover toggle, mouse-over, disabled and background combinations. At a 135 px step
    // they sit at x = 20 through 830.
    const PathCase cases[] = {
        { "path button", false, false, true, false },   { "path button, over", false, true, true, false },
        { "path button, on", true, false, true, false }, { "path button, on + over", true, true, true, false },
        { "path button, disabled", false, false, false, false }, { "with background", false, false, true, true },
        { "with background, over", false, true, true, true },
    };

    x = 20;
    for (const auto& c : cases)
    {
        auto& p = make<Tavro::PathButton> (board, { x, 170, 44, 44 }, c.caption, "cog.svg", 0.2f, true);
        // With clicking set to toggle the state, the toggle state set next shows as the button
        // being on or off.
        p.setClickingTogglesState (true);
        p.setToggleState (c.on, juce::dontSendNotification);
        p.setState (c.over ? juce::Button::buttonOver : juce::Button::buttonNormal);
        p.setEnabled (c.enabled);
        // Only the two "with background" cases get background colours; the others keep whatever
        // the button uses by default.
        if (c.background)
        {
            p.setColour (Tavro::PathButton::backgroundColourId, juce::Colour (0xff29333f));
            p.setColour (Tavro::PathButton::backgroundOverColourId, juce::Colour (0xff3a4757));
        }
        x += 135;
    }

    // A separate row at y 260 holds a wider 180 x 40 button with an icon colour of its own.
    auto& wide = make<Tavro::PathButton> (board, { 20, 260, 180, 40 }, "path button, wide icon", "tavro_logo.svg", 0.15f, false);
    wide.setColour (Tavro::PathButton::iconColourId, juce::Colour (0xfffc8152));

    // The board is activated first, and only then does the focused button grab the keyboard focus.
    board.activate();
    focused.grabKeyboardFocus();
    pump (100);
    return saveSnapshot (board, folder, "widgets-buttons.png");
}

juce::String renderSwitches (const juce::File& folder)
{
    Board board ("Switches", 980, 250);

    // The four switches are 200 px wide at x 20, 260, 500 and 740, a 240 px step.
    auto& off = make<Tavro::IOSToggle> (board, { 20, 80, 200, 30 }, "switch, off");
    off.setButtonText ("Notifications");
    auto& on = make<Tavro::IOSToggle> (board, { 260, 80, 200, 30 }, "switch, on");
    on.setButtonText ("Automatic updates");
    on.setToggleState (true, juce::dontSendNotification);
    auto& half = make<Tavro::IOSToggle> (board, { 500, 80, 200, 30 }, "switch, half-way");
    half.setButtonText ("Moving");
    auto& disabledOn = make<Tavro::IOSToggle> (board, { 740, 80, 200, 30 }, "switch, on, disabled");
    disabledOn.setButtonText ("Locked");
    disabledOn.setToggleState (true, juce::dontSendNotification);
    disabledOn.setEnabled (false);

    auto& plainOff = make<juce::ToggleButton> (board, { 20, 170, 200, 24 }, "toggle button, off", "Plain toggle");
    auto& plainOn = make<juce::ToggleButton> (board, { 260, 170, 200, 24 }, "toggle button, on", "Plain toggle");
    plainOn.setToggleState (true, juce::dontSendNotification);
    auto& plainDisabled = make<juce::ToggleButton> (board, { 500, 170, 200, 24 }, "toggle button, disabled", "Plain toggle");
    plainDisabled.setEnabled (false);
    // plainOff needs no setup beyond make; it only shows the default off state.
    juce::ignoreUnused (plainOff);

    pump (600); // let the switches slide to their ends
    // position is written only after the pump, once the other switches have finished sliding, and
    // repaint makes the half-way value show in the snapshot.
    half.position = 0.5f;
    half.repaint();
    return saveSnapshot (board, folder, "widgets-switches.png");
}

juce::String renderFields (const juce::File& folder)
{
    Board board ("Fields", 980, 640);

    auto& combo = make<juce::ComboBox> (board, { 20, 80, 200, 30 }, "combo box");
    // Item ids start at 1, so setSelectedId (1) shows "Alphabetical". Id 0 would mean nothing is
    // selected.
    combo.addItemList ({ "Alphabetical", "Purchase Date", "Release Date" }, 1);
    combo.setSelectedId (1);
    auto& comboDisabled = make<juce::ComboBox> (board, { 250, 80, 200, 30 }, "combo box, disabled");
    comboDisabled.addItem ("Installed", 1);
    comboDisabled.setSelectedId (1);
    comboDisabled.setEnabled (false);
    auto& comboNoArrow = make<juce::ComboBox> (board, { 480, 80, 200, 30 }, "combo box, no arrow");
    comboNoArrow.addItem ("All families", 1);
    comboNoArrow.setSelectedId (1);
    // The arrow is switched off through a component property named "drawArrow", not through a
    // setter.
    comboNoArrow.getProperties().set ("drawArrow", false);

    make<juce::Label> (board, { 20, 160, 200, 26 }, "label", "Label text", "Label text");
    auto& alt = make<juce::Label> (board, { 250, 160, 200, 26 }, "label, altText", "hidden", "Own text");
    // The label's own text stays "Own text"; the alternative is attached only as the "altText"
    // property.
    alt.getProperties().set ("altText", "Alternative text");
    auto& labelDisabled = make<juce::Label> (board, { 480, 160, 200, 26 }, "label, disabled", "off", "Disabled label");
    labelDisabled.setEnabled (false);

    auto& editor = make<juce::TextEditor> (board, { 20, 240, 200, 30 }, "text editor");
    editor.setText ("Some text");
    auto& editorDisabled = make<juce::TextEditor> (board, { 250, 240, 200, 30 }, "text editor, disabled");
    editorDisabled.setText ("Read only");
    editorDisabled.setEnabled (false);
    auto& ex = make<Tavro::TextEditorEx> (board, { 480, 240, 200, 32 }, "kit editor (auto size)");
    ex.setText ("Kit editor");
    auto& exFocused = make<Tavro::TextEditorEx> (board, { 710, 240, 200, 32 }, "kit editor, focused");
    exFocused.setText ("Has the focus");

    auto& email = make<Tavro::IconTextEditor> (board, { 20, 320, 320, 36 }, "icon editor", "question-circle.svg");
    email.cornerRadius = 1.0f;
    email.editor.setTextToShowWhenEmpty ("E-mail address", juce::Colour (0x8094aac2));
    auto& password = make<Tavro::IconTextEditor> (board, { 370, 320, 320, 36 }, "icon editor, with border", "cog.svg");
    password.cornerRadius = -5.0f;
    // The border width is passed as the "borderWidth" property on the inner editor, and the editor
    // masks its text with a password character.
    password.editor.getProperties().set ("borderWidth", 1.5f);
    password.editor.setPasswordCharacter ((juce::juce_wchar) 0x2022);
    password.editor.setText ("secret");

    // getHistory returns four entries and the editor holds "b" when the history opens. The two
    // down-key presses are fed straight to the editor's onKeyPress handler, with no real keyboard
    // input.
    auto& search = make<Tavro::SearchEditor> (board, { 20, 400, 320, 32 }, "search editor, history open", Tavro::Icons::clock);
    search.cornerRadius = 0.5f;
    search.getHistory = [] { return juce::StringArray { "Bass Pack", "Bells and Pads", "Brass Section", "Keys" }; };
    search.editor.setText ("b", false);
    search.showHistory();
    search.editor.onKeyPress (juce::KeyPress (juce::KeyPress::downKey));
    search.editor.onKeyPress (juce::KeyPress (juce::KeyPress::downKey));

    auto& bar = make<juce::ScrollBar> (board, { 400, 400, 14, 200 }, "scroll bar", true);
    // setCurrentRange takes a start and a size, so 20.0, 30.0 shows 20 to 50 of 0 to 100, a thumb
    // 30 % of the track. The second bar's 0.0, 100.0 covers the whole range.
    bar.setRangeLimits (0.0, 100.0);
    bar.setCurrentRange (20.0, 30.0);
    auto& full = make<juce::ScrollBar> (board, { 560, 400, 14, 200 }, "scroll bar, all visible", true);
    full.setRangeLimits (0.0, 100.0);
    full.setCurrentRange (0.0, 100.0);
    auto& slider = make<juce::Slider> (board, { 700, 400, 220, 40 }, "slider with text box");
    slider.setRange (0.0, 10.0);
    slider.setValue (3.5);

    board.activate();
    // As on the buttons board, the focus is grabbed only after the board is activated.
    exFocused.setWantsKeyboardFocus (true);
    exFocused.grabKeyboardFocus();
    pump (100);
    return saveSnapshot (board, folder, "widgets-fields.png");
}

// Popup menu, tooltip, bubble and table header are drawn straight through the look-and-feel.
juce::String renderDrawnWidgets (Tavro::LookAndFeel& laf, const juce::File& folder)
{
    Board board ("Menus, tooltip, bubble, table header, drop shadow", 980, 560);

    // The lambda holds laf by reference, so the caller's look-and-feel must outlive every paint of
    // this board. Each block below saves and restores the graphics state, so its origin and clip
    // never leak into the next block.
    board.paintExtra = [&laf] (juce::Graphics& g)
    {
        // A popup menu of 280 x 300 at (20, 80).
        {
            juce::Graphics::ScopedSaveState s (g);
            g.setOrigin (20, 80);
            // The drawing is clipped to the menu's rectangle, and the section header is inset by
            // the look-and-feel's border on every side.
            g.reduceClipRegion (0, 0, 280, 330);
            laf.drawPopupMenuBackground (g, 280, 330);
            const int border = laf.getPopupMenuBorderSize();
            laf.drawPopupMenuSectionHeader (g, { border, border, 280 - 2 * border, 24 }, "Section header");
            struct Item
            {
                const char* text;
                bool separator, active, highlighted, ticked, subMenu;
                const char* shortcut;
            };
            const Item items[] = {
                { "Normal item", false, true, false, false, false, "" },
                { "Highlighted item", false, true, true, false, false, "" },
                { "Ticked item", false, true, false, true, false, "" },
                { "Ticked with sub-menu", false, true, false, true, true, "" },
                { "Sub-menu", false, true, false, false, true, "" },
                { "", true, true, false, false, false, "" },
                { "Inactive item", false, false, false, false, false, "" },
                { "With shortcut", false, true, false, false, false, "Ctrl+S" },
                { "Tabbed\tcolumn", false, true, false, false, false, "" },
            };
            // Items start 28 px below the border, just under the 24 px section header. Eight items
            // of 30 px plus one 10 px separator take 250 px in all.
            int y = border + 28;
            for (const auto& item : items)
            {
                const int h = item.separator ? 10 : 30;
                laf.drawPopupMenuItem (g, { border, y, 280 - 2 * border, h }, item.separator, item.active, item.highlighted,
                                       item.ticked, item.subMenu, item.text, item.shortcut, nullptr, nullptr);
                y += h;
            }
        }

        // A tooltip of two lines, the second one dimmed.
        {
            const juce::String tip ("Download all missing expansions\n#about 2.4 GB");
            // The bounds are asked for at (340, 80) within a 2000 x 2000 area. Because the origin
            // is then moved to (340, 80), the clip uses the bounds shifted to zero.
            const auto bounds = laf.getTooltipBounds (tip, { 340, 80 }, { 0, 0, 2000, 2000 });
            juce::Graphics::ScopedSaveState s (g);
            g.setOrigin (340, 80);
            g.reduceClipRegion (bounds.withZeroOrigin());
            laf.drawTooltip (g, tip, bounds.getWidth(), bounds.getHeight());
        }

        // A table header with a column sorted forwards and one sorted backwards.
        {
            // The header is built on every paint only so the column drawing has a header to refer
            // to; it is never placed on the board.
            juce::TableHeaderComponent header;
            header.addColumn ("Name", 1, 160);
            header.addColumn ("Size", 2, 120);
            header.setSize (400, 28);
            juce::Graphics::ScopedSaveState s (g);
            g.setOrigin (340, 260);
            g.reduceClipRegion (0, 0, 400, 28);
            g.setColour (juce::Colour (0xff29333f));
            g.fillRect (0, 0, 400, 28);
            laf.drawTableHeaderColumn (g, header, "Name (sorted)", 1, 160, 28, false, false, juce::TableHeaderComponent::sortedForwards);
            // setOrigin moves relative to the current origin, so the second column starts at x 500
            // and the third at x 660. Widths of 160, 160 and 80 add up to the header's 400.
            g.setOrigin (160, 0);
            // Only this column passes true for mouse-over.
            laf.drawTableHeaderColumn (g, header, "Size (sorted back)", 2, 160, 28, true, false, juce::TableHeaderComponent::sortedBackwards);
            g.setOrigin (160, 0);
            laf.drawTableHeaderColumn (g, header, "Plain", 3, 80, 28, false, false, 0);
        }
    };

    // A bubble pointing up at its owner, as a real component.
    struct BubbleHost : public juce::BubbleComponent
    {
        // The bubble's content is a fixed 200 x 36.
        void getContentSize (int& w, int& h) override { w = 200; h = 36; }
        void paintContent (juce::Graphics& g, int w, int h) override
        {
            g.setColour (juce::Colour (0xfff5f5f5));
            g.setFont (14.0f);
            g.drawText ("A bubble with a pointer", 0, 0, w, h, juce::Justification::centred);
        }
    };
    // An empty 40 x 6 component serves only as the target the bubble points at.
    auto& anchor = make<juce::Component> (board, { 420, 330, 40, 6 }, {});
    auto* bubble = new BubbleHost();
    // addChildComponent adds the bubble hidden; it is shown only after its placement and position
    // are set.
    board.addChildComponent (bubble);
    bubble->setAllowedPlacement (juce::BubbleComponent::below);
    // The bubble is placed 10 px from the anchor with an arrow length of 0.
    bubble->setPosition (&anchor, 10, 0);
    bubble->setVisible (true);

    // A panel with its drop shadow, both inside the board (a child shadow is always see-through).
    struct Panel : public juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            g.setColour (juce::Colour (0xff29333f));
            g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);
            g.setColour (juce::Colour (0xfff5f5f5));
            g.setFont (15.0f);
            g.drawText ("Panel with drop shadow", getLocalBounds(), juce::Justification::centred);
        }
    };
    auto& panel = make<Panel> (board, { 700, 400, 240, 120 }, "drop shadow (child)");
    // The shadow is created with new for the panel and not kept in any variable here.
    new Tavro::DesktopDropshadow (panel);

    pump (100);
    return saveSnapshot (board, folder, "widgets-drawn.png");
}
} // namespace

juce::StringArray renderWidgetBoards (Tavro::LookAndFeel& laf, const juce::File& folder)
{
    // The four boards are drawn in this order, and their paths come back in the same order.
    return { renderButtons (folder), renderSwitches (folder), renderFields (folder), renderDrawnWidgets (laf, folder) };
}
} // namespace gallery
