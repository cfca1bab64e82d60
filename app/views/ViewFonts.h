#pragma once

#include <ui/LookAndFeel.h>

// The kit's weighted fonts for a component, or a plain font of the height under another look-and-feel.
inline juce::Font viewFont (juce::Component& component, int weight, float height)
{
    if (auto* kit = dynamic_cast<Tavro::LookAndFeel*> (&component.getLookAndFeel()))
        return kit->getFontForWeight (weight, height);

    return juce::Font (height);
}
