#pragma once

// Shared by the tests of the kit look-and-feel, its widgets, shadows and resources: one GUI runtime per
// test process, a message-loop pump, snapshots and pixel checks.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <ui/LookAndFeel.h>

#include "support/GuiTest.h"
#include "support/MessageLoop.h"
#include "support/Pixels.h"

namespace laftest
{
using tavrotest::coloursClose;
using tavrotest::countPixels;
using tavrotest::countVisible;
using tavrotest::pumpUntil;
using tavrotest::render;

inline const auto* const guiEnvironment = ::testing::AddGlobalTestEnvironment (new tavrotest::GuiEnvironment());

/** The component as drawn, on a transparent background. */
inline juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** Makes a look-and-feel the default for the scope, with the font caches cleared around it. */
class ScopedDefaultLookAndFeel
{
public:
    explicit ScopedDefaultLookAndFeel (juce::LookAndFeel& laf)
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&laf);
        juce::Typeface::clearTypefaceCache();
    }

    ~ScopedDefaultLookAndFeel()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }
};

} // namespace laftest
