/*
 * Extends the framework's text editor so that a global mouse listener drops the keyboard focus on
 * any press outside the clickable area. With focusOnlyByMouse set, the wantsKeyboardFocus flag
 * stays off and is switched on only while a click or double-click grabs the focus. When autoSize
 * is on, resized derives the indents and, for single-line editors, the font from the height.
 * Return (single-line only) and Escape pass the focus to focusTarget or clear it. A Tavro look and
 * feel can force focus on and supply the font, and focus changes are forwarded to an
 * IconTextEditor parent.
 */
#include <ui/TextEditorEx.h>

#include <ui/IconTextEditor.h>
#include <ui/LookAndFeel.h>

namespace Tavro
{
void TextEditorEx::ClickoutSideListener::mouseDown (const juce::MouseEvent& e)
{
    if (! owner.getClickableArea().contains (e.getScreenPosition()))
        owner.giveAwayKeyboardFocus();
}

//==============================================================================
TextEditorEx::TextEditorEx (const juce::String& name, juce::juce_wchar passwordCharacter)
    : juce::TextEditor (name, passwordCharacter)
{
    juce::Desktop::getInstance().addGlobalMouseListener (&clickOutsideListener);
    setSelectAllWhenFocused (true);
    setWantsKeyboardFocus (false);
    setJustification (juce::Justification (33));
    setBorder (juce::BorderSize<int> (0));
    {
        // setIndents lays the editor out at once; at zero height autoSize would overrule these.
        const juce::ScopedValueSetter<bool> noAutoSize (autoSize, false);
        setIndents (6, 4);
    }
    // Evaluated at each press, so the default follows the editor wherever it moves on screen.
    clickableArea = [this] { return getScreenBounds(); };
}

TextEditorEx::~TextEditorEx()
{
    // The desktop holds a plain pointer to the listener, so it must be removed before this member
    // is destroyed.
    juce::Desktop::getInstance().removeGlobalMouseListener (&clickOutsideListener);
}

juce::Rectangle<int> TextEditorEx::getClickableArea() const
{
    // An owner that emptied the function gets the default instead of a call that would end the process.
    return clickableArea ? clickableArea() : getScreenBounds();
}

juce::Point<int> TextEditorEx::getIndentsForHeight (int height)
{
    // Height 32 gives a = 4 and indents {6, 4}, the values the constructor sets; height 20 gives a
    // = 2 and {3, 2}.
    const int a = (int) (0.125 * height);
    return { a + a / 2, a };
}

void TextEditorEx::mouseDown (const juce::MouseEvent& e)
{
    // Gestures that began on another component, including a child, are ignored by mouseUp and
    // mouseDoubleClick.
    mouseDownOnEditor = e.originalComponent == this;
    juce::TextEditor::mouseDown (e);
}

void TextEditorEx::mouseUp (const juce::MouseEvent& e)
{
    if (! mouseDownOnEditor)
        return;

    if (focusOnDoubleClick)
    {
        juce::TextEditor::mouseUp (e);
        return;
    }

    // Only a release inside the editor grabs the focus; the flag is reset afterwards so tab
    // traversal still skips the editor.
    if (focusOnlyByMouse && ! getWantsKeyboardFocus() && contains (e.getEventRelativeTo (this).getPosition()))
    {
        setWantsKeyboardFocus (true);
        grabKeyboardFocus();
        setWantsKeyboardFocus (false);
    }
}

void TextEditorEx::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! mouseDownOnEditor)
        return;

    // Once focused, or when single clicks give focus, a double-click behaves as usual; otherwise
    // it only gives focus.
    if (! focusOnDoubleClick || hasKeyboardFocus (false))
    {
        juce::TextEditor::mouseDoubleClick (e);
        return;
    }

    setWantsKeyboardFocus (true);
    grabKeyboardFocus();
    setWantsKeyboardFocus (! focusOnlyByMouse);
}

void TextEditorEx::parentHierarchyChanged()
{
    juce::TextEditor::parentHierarchyChanged();
    applyLookAndFeelRules();
}

void TextEditorEx::lookAndFeelChanged()
{
    juce::TextEditor::lookAndFeelChanged();

    if (! isMultiLine() && autoSize)
    {
        // A 32-pixel editor gets a 24-pixel font, at weight 500 when a Tavro look and feel
        // supplies it.
        const auto height = 0.75f * (float) getHeight();
        if (auto* kit = dynamic_cast<Tavro::LookAndFeel*> (&getLookAndFeel()))
            applyFontToAllText (kit->getFontForWeight (500, height));
        else
            applyFontToAllText (getFont().withHeight (height));
    }

    applyLookAndFeelRules();
}

void TextEditorEx::applyLookAndFeelRules()
{
    auto* kit = dynamic_cast<Tavro::LookAndFeel*> (&getLookAndFeel());
    if (kit == nullptr)
        return;

    // The editor's own setting is recorded once, so later look-and-feel changes combine with it
    // rather than with a value a previous look and feel forced.
    if (! ownWantsKeyboardFocus.has_value())
        ownWantsKeyboardFocus = getWantsKeyboardFocus() && isEnabled();

    setWantsKeyboardFocus (kit->shouldWantKeyboardFocus() || *ownWantsKeyboardFocus);

    if (useLookAndFeelFont)
        applyFontToAllText (kit->getFont (fontIndex));
}

bool TextEditorEx::keyPressed (const juce::KeyPress& key)
{
    if (onKeyPress && onKeyPress (key))
        return true;

    return juce::TextEditor::keyPressed (key);
}

void TextEditorEx::returnPressed()
{
    juce::TextEditor::returnPressed();

    // Only single-line editors move the focus on Return.
    if (! isMultiLine())
        moveFocusToTarget();
}

void TextEditorEx::escapePressed()
{
    juce::TextEditor::escapePressed();
    moveFocusToTarget();
}

void TextEditorEx::moveFocusToTarget()
{
    if (auto* target = focusTarget.getComponent())
        target->grabKeyboardFocus();
    else
        juce::Component::unfocusAllComponents();
}

void TextEditorEx::passFocusChangeToParent (bool gained, FocusChangeType cause)
{
    if (auto* iconEditor = dynamic_cast<IconTextEditor*> (getParentComponent()))
    {
        if (gained)
            iconEditor->focusGained (cause);
        else
            iconEditor->focusLost (cause);
    }
}

void TextEditorEx::focusGained (FocusChangeType cause)
{
    applyFontToAllText (getFont());
    juce::TextEditor::focusGained (cause);
    hasFocus = true;
    passFocusChangeToParent (true, cause);
}

void TextEditorEx::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    hasFocus = false;
    // The selection is cleared so no highlight remains once focus has left.
    setHighlightedRegion ({ 0, 0 });
    applyFontToAllText (getFont());
    passFocusChangeToParent (false, cause);
}

void TextEditorEx::resized()
{
    juce::TextEditor::resized();

    if (! autoSize)
        return;

    const auto indents = getIndentsForHeight (getHeight());
    setIndents (indents.x, indents.y);

    if (! isMultiLine())
        applyFontToAllText (getFont().withHeight (0.75f * (float) getHeight()));
}

juce::Rectangle<int> TextEditorEx::getCaretRectangleForCharIndex (int index) const
{
    auto r = juce::TextEditor::getCaretRectangleForCharIndex (index);
    // The caret loses a fifteenth of its height, for example 30 to 28.
    return r.withHeight (juce::jmax (0, r.getHeight() - r.getHeight() / 15));
}

} // namespace Tavro
