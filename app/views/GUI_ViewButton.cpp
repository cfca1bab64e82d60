/*
 * Builds and draws the view switch. The constructor names both icon buttons, puts them in one
 * radio group so that turning one on turns the other off, and starts with icon view on. resized
 * shares the inner area between them, and each button paints its own fill and its icon, dimmed
 * while it is off.
 */
#include "GUI_ViewButton.h"

#include <ui/IconPaths.h>

GUI_ViewButton::GUI_ViewButton()
    : iconViewButton (IconPaths.iconView), listViewButton (IconPaths.listView)
{
    iconViewButton.setName ("icon view");
    iconViewButton.setDescription ("icon view");
    listViewButton.setName ("list view");
    listViewButton.setDescription ("list view");

    for (auto* button : { &iconViewButton, &listViewButton })
    {
        button->setClickingTogglesState (true);
        // Radio groups are matched among siblings, so id 1 links only these two buttons.
        button->setRadioGroupId (1);
        addAndMakeVisible (*button);
    }

    // dontSendNotification: setting the starting state fires no click callback.
    iconViewButton.setToggleState (true, juce::dontSendNotification);
    setSize (75, 26);
}

void GUI_ViewButton::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff13161b));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
}

void GUI_ViewButton::resized()
{
    const int iw = juce::jmax (0, getWidth() - 6), ih = juce::jmax (0, getHeight() - 6);
    // At the default 75 x 26 size: iw = 69, half = (69 - 3) / 2 = 33, so icon view spans x 3..36,
    // list view spans 39..72 with a 3 px gap, and both are 20 px high.
    const int half = (iw - 3) / 2;
    const int w = juce::jmax (0, juce::jmin (iw, half));
    iconViewButton.setBounds (3, 3, w, ih);
    listViewButton.setBounds (3 + iw - w, 3, w, ih);
}

void GUI_ViewButton::GUI_Button::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    const juce::Colour fill (0xff191f26);

    if (getToggleState())
    {
        g.setColour (fill);
        g.fillRoundedRectangle (bounds, 1.1f);
    }

    // The hover layer is drawn over the toggle fill, so a toggled button under the mouse gets
    // both.
    if (highlighted || down)
    {
        g.setColour (fill.withAlpha (0.3f));
        g.fillRoundedRectangle (bounds, 1.1f);
    }

    if (icon.isEmpty())
        return;

    g.setColour (juce::Colour (0xffb5b7c4).withAlpha (getToggleState() ? 1.0f : 0.21f));
    // The icon is fitted, proportions kept, into a 14 x 14 square at the button's centre.
    const auto square = juce::Rectangle<float> (14.0f, 14.0f).withCentre (bounds.getCentre());
    g.fillPath (icon, icon.getTransformToScaleToFit (square, true));
}
