/*
 * Builds the search field: a transparent editor on a rounded dark backing, a magnifier drawn in
 * paint, and a cross shown only while there is text. Typing and the cross both pass through the
 * editor's listener, which updates the cross and forwards the text to onTextChanged. restoreText
 * sets the text silently and updates the cross by hand.
 */
#include "GUI_SearchBox.h"

#include <ui/IconPaths.h>

namespace
{
const juce::Colour textColour { 0xff94aac2 };

void fillIcon (juce::Graphics& g, const juce::Path& icon, juce::Rectangle<float> area)
{
    // An empty path or an empty area draws nothing, so no scaling is attempted.
    if (icon.isEmpty() || area.isEmpty())
        return;

    g.fillPath (icon, icon.getTransformToScaleToFit (area, true));
}
} // namespace

GUI_SearchBox::GUI_SearchBox()
{
    editor.setName ("search");
    editor.setDescription ("search");
    editor.setJustification (juce::Justification::centredLeft);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::textColourId, textColour);
    editor.setTextToShowWhenEmpty ("search all expansions", textColour.withAlpha (0.5f));
    editor.addListener (this);
    // The editor has a fixed place, just right of the magnifier drawn at 30 to 46.
    editor.setBounds (62, 10, 409, 27);
    addAndMakeVisible (editor);

    clearButton.setName ("clear search");
    clearButton.setButtonText ("search search");
    clearButton.setDescription ("search search");
    clearButton.setSize (20, 20);
    // Sending the change message runs the listener, which hides the cross and reports the empty
    // search.
    clearButton.onClick = [this] { editor.setText ({}, true); };
    addChildComponent (clearButton);
}

GUI_SearchBox::~GUI_SearchBox()
{
    editor.removeListener (this);
}

void GUI_SearchBox::textEditorTextChanged (juce::TextEditor&)
{
    clearButton.setVisible (editor.getText().isNotEmpty());

    if (onTextChanged)
        onTextChanged (editor.getText());
}

void GUI_SearchBox::restoreText (const juce::String& text)
{
    // No change message is sent, so the listener does not run and the cross's visibility must be
    // set on the next line.
    editor.setText (text, false);
    clearButton.setVisible (text.isNotEmpty());
}

void GUI_SearchBox::resized()
{
    // The cross's right edge sits 20 px from the component's right edge, at y 15.
    clearButton.setTopRightPosition (getWidth() - 20, 15);
}

void GUI_SearchBox::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0x26000000));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (textColour);
    fillIcon (g, IconPaths.magnifier, { 30.0f, 15.5f, 16.0f, 16.0f });
}

void GUI_SearchBox::ClearButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The cross brightens while hovered or pressed.
    g.setColour (highlighted || down ? textColour.brighter (0.2f) : textColour);
    fillIcon (g, IconPaths.cross, getLocalBounds().toFloat());
}
