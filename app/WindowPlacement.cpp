/*
 * Works out the main window's height, centring and restored bounds from display user areas passed
 * in as values. choose keeps restored bounds only when one display wholly holds them and otherwise
 * centres a default-sized window; parseWindowState and withinSizeLimits prepare and bound those
 * bounds.
 */
#include <app/WindowPlacement.h>

#include <cmath>

namespace WindowPlacement
{
int getDefaultHeight (std::optional<juce::Rectangle<int>> primaryUserArea)
{
    if (! primaryUserArea.has_value())
        return heightWithoutDisplay;

    // The default rounding mode rounds halves to even.
    return (int) std::nearbyint (0.9 * (double) primaryUserArea->getHeight());
}

bool liesInsideOneDisplay (juce::Rectangle<int> bounds, const juce::Array<juce::Rectangle<int>>& userAreas)
{
    // Each display is tested alone, so a window spread across two adjoining displays is refused.
    for (const auto& area : userAreas)
        if (bounds.getX() >= area.getX() && bounds.getY() >= area.getY()
            && bounds.getRight() <= area.getRight() && bounds.getBottom() <= area.getBottom())
            return true;

    return false;
}

juce::Rectangle<int> centredBounds (int width, int height, std::optional<juce::Rectangle<int>> primaryUserArea)
{
    // Without a primary area the centre is the origin: width 1200 and height 972 give x -600, y
    // -486.
    const auto area = primaryUserArea.value_or (juce::Rectangle<int>());
    return { area.getCentreX() - width / 2, area.getCentreY() - height / 2, width, height };
}

std::optional<StoredState> parseWindowState (const juce::String& text)
{
    auto tokens = juce::StringArray::fromTokens (text, false);
    tokens.trim();
    tokens.removeEmptyStrings();

    // On an empty array tokens[0] is an empty string, so empty text is not full screen and fails
    // the count below.
    const bool fullScreen = tokens[0].startsWithIgnoreCase ("fs");
    const int first = fullScreen ? 1 : 0;

    // "fs 10 20" has three tokens, fewer than the five needed, so nothing is returned.
    if (tokens.size() < first + 4)
        return std::nullopt;

    // A non-numeric token reads as 0, so a bad width or height yields empty bounds below.
    const juce::Rectangle<int> bounds (tokens[first].getIntValue(), tokens[first + 1].getIntValue(),
                                       tokens[first + 2].getIntValue(), tokens[first + 3].getIntValue());

    if (bounds.isEmpty())
        return std::nullopt;

    return StoredState { bounds, fullScreen };
}

juce::Rectangle<int> withinSizeLimits (juce::Rectangle<int> bounds, int minimumWidth)
{
    // A width of 800 with minimum 1113 becomes 1113; a height of 20000 becomes 10000.
    return bounds.withSize (juce::jlimit (minimumWidth, maximumSize, bounds.getWidth()),
                            juce::jlimit (minimumHeight, maximumSize, bounds.getHeight()));
}

juce::Rectangle<int> choose (std::optional<juce::Rectangle<int>> restored, int width,
                             const juce::Array<juce::Rectangle<int>>& userAreas,
                             std::optional<juce::Rectangle<int>> primaryUserArea)
{
    // Restored bounds come back as they are; size limits are not applied here.
    if (restored.has_value() && liesInsideOneDisplay (*restored, userAreas))
        return *restored;

    return centredBounds (width, getDefaultHeight (primaryUserArea), primaryUserArea);
}
} // namespace WindowPlacement
