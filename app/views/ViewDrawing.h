#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Small drawing helpers shared by the application's views.
namespace ViewDrawing
{
// The look-and-feel's font of a weight and height (scaled as the application's look-and-feel scales).
juce::Font font (const juce::Component& c, int weight, float height);

// An icon path filled into the area with its proportions kept, centred.
void fillIcon (juce::Graphics& g, const juce::Path& icon, juce::Rectangle<float> area);

// A progress value for drawing: NaN and infinities count as 0, the rest is clamped to 0..1.
double clampProgress (double value);
} // namespace ViewDrawing
