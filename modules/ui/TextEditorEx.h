#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace Tavro
{
/** A text editor that gives up the keyboard focus when the user clicks anywhere outside it, sizes its
    font and indents to its own height, and sends the focus to `focusTarget` on Return and Escape. */
class TextEditorEx : public juce::TextEditor
{
public:
    /** Watches every mouse press of the application for presses outside the editor. */
    class ClickoutSideListener : public juce::MouseListener
    {
    public:
        explicit ClickoutSideListener (TextEditorEx& ownerEditor) : owner (ownerEditor) {}
        void mouseDown (const juce::MouseEvent&) override;

        TextEditorEx& owner;
    };

    TextEditorEx (const juce::String& name = {}, juce::juce_wchar passwordCharacter = 0);
    ~TextEditorEx() override;

    /** The screen area in which a press keeps the focus; an empty function means the editor's own
        screen bounds. */
    juce::Rectangle<int> getClickableArea() const;

    /** Indents for an editor of this height when `autoSize` is set: {left, top}. */
    static juce::Point<int> getIndentsForHeight (int height);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void resized() override;
    juce::Rectangle<int> getCaretRectangleForCharIndex (int index) const override;

    std::function<juce::Rectangle<int>()> clickableArea;
    std::function<bool (const juce::KeyPress&)> onKeyPress;
    int fontIndex = 0;
    bool useLookAndFeelFont = false;
    float cornerSize = 5.0f;
    int roundedCorners = 15;
    ClickoutSideListener clickOutsideListener { *this };
    bool autoSize = true;
    bool focusOnDoubleClick = true;
    bool focusOnlyByMouse = true;
    juce::Component::SafePointer<juce::Component> focusTarget;
    bool hideOutline = false;

protected:
    void returnPressed() override;
    void escapePressed() override;

private:
    void applyLookAndFeelRules();
    void moveFocusToTarget();
    void passFocusChangeToParent (bool gained, FocusChangeType cause);

    bool hasFocus = false;
    bool mouseDownOnEditor = false;
    std::optional<bool> ownWantsKeyboardFocus;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextEditorEx)
};

} // namespace Tavro
