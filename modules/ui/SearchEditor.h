#pragma once

#include <ui/IconTextEditor.h>

#include <functional>

namespace Tavro
{
/** A search field with a drop-down list of earlier searches. The history itself is the owner's:
    `getHistory` supplies it, `onDeleteHistoryItem` is told when the user removes an entry, and the
    owner opens the list with `showHistory` (a click reopens it once it has been shown). */
class SearchEditor : public IconTextEditor
{
public:
    class HistoryRow;

    /** The cross on a hovered row. */
    class DeleteButton : public juce::Button
    {
    public:
        explicit DeleteButton (HistoryRow& ownerRow);
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void clicked() override;

        HistoryRow& row;
    };

    class HistoryRow : public juce::Component
    {
    public:
        HistoryRow (SearchEditor& ownerEditor, const juce::String& rowText);
        ~HistoryRow() override;

        void paint (juce::Graphics&) override;
        void resized() override;
        void mouseUp (const juce::MouseEvent&) override;

        void updateHover();

        SearchEditor& owner;
        DeleteButton deleteButton { *this };
        juce::String text;

        struct HoverListener : public juce::MouseListener
        {
            explicit HoverListener (HistoryRow& r) : row (r) {}
            void mouseEnter (const juce::MouseEvent&) override { row.updateHover(); }
            void mouseExit (const juce::MouseEvent&) override  { row.updateHover(); }
            HistoryRow& row;
        };

        HoverListener hoverListener { *this };
        bool hovered = false;
        bool selected = false;
    };

    explicit SearchEditor (const juce::String& iconName);
    ~SearchEditor() override;

    void showHistory();
    void hideHistory();
    /** Empties the field, telling its listeners. */
    void clearText();

    int getIconAreaSize() override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

    std::function<juce::StringArray()> getHistory;
    std::function<void (const juce::String&)> onDeleteHistoryItem;
    juce::Colour dropDownColour { 0xff323e4c };
    juce::OwnedArray<HistoryRow> rows;
    bool keyNavigation = true;
    bool showAllWhenEmpty = false;
    bool historyShown = false;
    int rowHeight = 0;
    int selectedRow = -1;
    juce::Colour savedBackground;

private:
    bool handleKey (const juce::KeyPress&);
    void selectRow (int index);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchEditor)
};

} // namespace Tavro
