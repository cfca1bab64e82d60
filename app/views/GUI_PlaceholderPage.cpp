/*
 * Shows only its own name, centred at 16 points in the text colour; the name is also set as its
 * accessible title.
 */
#include <app/views/GUI_PlaceholderPage.h>

#include <app/ViewColours.h>

GUI_PlaceholderPage::GUI_PlaceholderPage (const juce::String& pageName)
{
    setName (pageName);
    setTitle (pageName);
}

void GUI_PlaceholderPage::paint (juce::Graphics& g)
{
    g.setColour (ViewColours::text);
    g.setFont (16.0f);
    g.drawText (getName(), getLocalBounds(), juce::Justification::centred, true);
}
