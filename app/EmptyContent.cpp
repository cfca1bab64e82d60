/*
 * Builds an opaque test content at a fixed size: the content background is painted beneath the
 * background glow.
 */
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
    paintContentBackground (g, getLocalBounds());
}
