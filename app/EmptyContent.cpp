#include <app/EmptyContent.h>

#include <app/ViewColours.h>

EmptyContent::EmptyContent()
{
    setOpaque (true);
    addAndMakeVisible (background);
    setSize (1113, 1113);
}

void EmptyContent::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds();
    const int sidebarWidth = juce::jmin (168, b.getWidth());

    // One pixel larger on every side, so no seam shows at the window's frame.
    g.setColour (ViewColours::sidebar);
    g.fillRect (b.getX() - 1, b.getY() - 1, juce::jmax (0, sidebarWidth + 2), juce::jmax (0, b.getHeight() + 2));

    g.setColour (ViewColours::content);
    g.fillRect (b.getX() + sidebarWidth, b.getY(), b.getWidth() - sidebarWidth, b.getHeight());
}
