#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

// Where the main window goes, as pure functions of the displays' user areas (the areas without task
// bars and panels), so that every case can be checked without a window or a display.
namespace WindowPlacement
{
constexpr int minimumContentWidth = 1113;
constexpr int minimumHeight = 600;
constexpr int maximumSize = 10000;
constexpr int heightWithoutDisplay = 972;

// 90 % of the primary display's user-area height, rounded to the nearest integer with halves to even;
// 972 when there is no primary display.
int getDefaultHeight (std::optional<juce::Rectangle<int>> primaryUserArea);

// True when every edge of the bounds lies inside the user area of one and the same display (edges
// included).
bool liesInsideOneDisplay (juce::Rectangle<int> bounds, const juce::Array<juce::Rectangle<int>>& userAreas);

// A window of this size centred on the primary display's user area (at the origin without one).
juce::Rectangle<int> centredBounds (int width, int height, std::optional<juce::Rectangle<int>> primaryUserArea);

// A window state as the framework writes it: "x y w h", after "fs " when full screen; anything after the
// four numbers (the frame's sizes) is ignored. Nothing for a text without four numbers or an empty size.
struct StoredState
{
    juce::Rectangle<int> bounds;
    bool fullScreen = false;
};

std::optional<StoredState> parseWindowState (const juce::String& text);

// The bounds with their size inside the window's limits (minimum width by minimumHeight, at most
// maximumSize on each side); the position stays.
juce::Rectangle<int> withinSizeLimits (juce::Rectangle<int> bounds, int minimumWidth);

// The bounds to keep: the restored ones when they lie inside one display, else the default size
// (width x default height) centred on the primary display. No restored bounds give the default too.
juce::Rectangle<int> choose (std::optional<juce::Rectangle<int>> restored, int width,
                             const juce::Array<juce::Rectangle<int>>& userAreas,
                             std::optional<juce::Rectangle<int>> primaryUserArea);
} // namespace WindowPlacement
