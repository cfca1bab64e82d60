/*
 * Paints and lays out an icon field. paint fills the rounded background, draws the focus outline
 * and draws the icon in a square of side getIconAreaSize at the left. resized puts the inner
 * editor to the right of that square and, when a second child exists, keeps a square at the right
 * end for it. A press on the frame hands focus to the editor, and focus changes repaint so the
 * outline follows.
 */
#include <ui/IconTextEditor.h>

#include <ui/Resources.h>

namespace Tavro
{
IconTextEditor::IconTextEditor (const juce::String& icon) : iconName (icon)
{
    editor.focusOnlyByMouse = false;
    editor.hideOutline = true;
    editor.setWantsKeyboardFocus (true);
    editor.addListener (this);
    // With borderWidth 0, paint skips the focus outline; paint uses 1 only when the property is
    // absent.
    editor.getProperties().set ("borderWidth", 0);
    addAndMakeVisible (editor);
}

IconTextEditor::~IconTextEditor()
{
    editor.removeListener (this);
}

int IconTextEditor::getIconAreaSize()
{
    return getHeight();
}

float IconTextEditor::getCornerRadiusInPixels (float iconAreaSize) const
{
    // A negative cornerRadius is an absolute radius in px; a non-negative one is a fraction of
    // half the side, e.g. side 30 with 1 gives 15 (fully round ends), while -4 gives 4.
    return cornerRadius < 0.0f ? -cornerRadius : iconAreaSize * 0.5f * cornerRadius;
}

void IconTextEditor::mouseDown (const juce::MouseEvent&)
{
    editor.grabKeyboardFocus();
}

void IconTextEditor::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto s = (float) getIconAreaSize();
    const auto r = getCornerRadiusInPixels (s);

    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId, false));
    g.fillRoundedRectangle (bounds, r);

    if (editor.isEnabled() && editor.hasKeyboardFocus (true) && ! editor.isReadOnly())
    {
        const auto b = (float) editor.getProperties().getWithDefault ("borderWidth", 1.0);
        if (b > 0.0f)
        {
            g.setColour (editor.findColour (juce::TextEditor::focusedOutlineColourId, true));
            // The outline is inset by half the stroke so the stroke stays inside the bounds, e.g.
            // b 1 on 200x30 draws at 0.5,0.5 with size 199x29.
            const juce::Rectangle<float> outline (bounds.getX() + b / 2, bounds.getY() + b / 2,
                                                  juce::jmax (0.0f, bounds.getWidth() - b),
                                                  juce::jmax (0.0f, bounds.getHeight() - b));
            g.drawRoundedRectangle (outline, juce::jmax (0.0f, r - b / 2), b);
        }
    }

    g.setColour (editor.findColour (juce::TextEditor::textColourId, true));
    const auto i = 0.8f * editor.getFont().getHeight();
    // The icon is 0.8 of the font height, centred vertically in the left square and shifted right
    // by a third of the corner radius.
    const juce::Rectangle<float> iconArea ((s - i) / 2 + 0.33f * r, (s - i) / 2, i, i);
    g.fillPath (getIconPath (iconName, iconArea, juce::RectanglePlacement::centred, 0.0f));
}

void IconTextEditor::resized()
{
    const int s = getIconAreaSize();
    const auto b = getLocalBounds();

    // With the editor as the only child, the editor takes all the width after the icon square.
    if (getNumChildComponents() < 2)
    {
        editor.setBounds (b.getX() + s, b.getY() + 2, juce::jmax (b.getWidth() - s, 0), juce::jmax (s - 4, 0));
        return;
    }

    editor.setBounds (b.getX() + s, b.getY() + 2, juce::jmax (b.getWidth() - 2 * s, 0), juce::jmax (s - 4, 0));
    if (auto* second = getChildComponent (1))
        second->setBounds (b.getWidth() - s, 2, juce::jmax (s - 4, 0), juce::jmax (s - 4, 0));
}

void IconTextEditor::focusGained (FocusChangeType)
{
    repaint();
}

void IconTextEditor::focusLost (FocusChangeType)
{
    repaint();
}

void IconTextEditor::textEditorTextChanged (juce::TextEditor&)
{
    if (auto* second = getChildComponent (1))
        second->repaint();
}

} // namespace Tavro
