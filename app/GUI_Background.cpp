#include <app/GUI_Background.h>

#include <app/ViewColours.h>

GUI_Background::GUI_Background()
{
    setOpaque (true);
    setBufferedToImage (true);
    setBounds (168, 0, 548, 548);
}

void GUI_Background::paint (juce::Graphics& g)
{
    g.fillAll (ViewColours::content);

    // Radius equal to the height: the glow fades out before the bottom and right edges, so the square
    // blends with the page colour around it.
    const auto b = getLocalBounds().toFloat();
    g.setGradientFill (juce::ColourGradient (ViewColours::glow, b.getX(), b.getY(),
                                             ViewColours::content, b.getX(), b.getY() + b.getHeight(), true));
    g.fillRect (b);
}

void paintContentBackground (juce::Graphics& g, juce::Rectangle<int> b)
{
    const int sidebarWidth = juce::jmin (168, b.getWidth());

    // One pixel larger on every side, so no seam shows at the window's frame.
    g.setColour (ViewColours::sidebar);
    g.fillRect (b.getX() - 1, b.getY() - 1, juce::jmax (0, sidebarWidth + 2), juce::jmax (0, b.getHeight() + 2));

    g.setColour (ViewColours::content);
    g.fillRect (b.getX() + sidebarWidth, b.getY(), b.getWidth() - sidebarWidth, b.getHeight());
}
