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
    for (const auto& area : userAreas)
        if (bounds.getX() >= area.getX() && bounds.getY() >= area.getY()
            && bounds.getRight() <= area.getRight() && bounds.getBottom() <= area.getBottom())
            return true;

    return false;
}

juce::Rectangle<int> centredBounds (int width, int height, std::optional<juce::Rectangle<int>> primaryUserArea)
{
    const auto area = primaryUserArea.value_or (juce::Rectangle<int>());
    return { area.getCentreX() - width / 2, area.getCentreY() - height / 2, width, height };
}

juce::Rectangle<int> choose (std::optional<juce::Rectangle<int>> restored, int width,
                             const juce::Array<juce::Rectangle<int>>& userAreas,
                             std::optional<juce::Rectangle<int>> primaryUserArea)
{
    if (restored.has_value() && liesInsideOneDisplay (*restored, userAreas))
        return *restored;

    return centredBounds (width, getDefaultHeight (primaryUserArea), primaryUserArea);
}
} // namespace WindowPlacement
