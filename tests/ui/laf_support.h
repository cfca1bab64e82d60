#pragma once

// Shared by the tests of the kit look-and-feel, its widgets, shadows and resources: one GUI runtime per
// test process, a message-loop pump, snapshots and pixel checks.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <ui/LookAndFeel.h>

#include <functional>
#include <memory>

namespace laftest
{
class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { gui.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

inline const auto* const guiEnvironment = ::testing::AddGlobalTestEnvironment (new GuiEnvironment());

/** Runs the message loop until the condition holds; false when it did not within the time-out. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    return true;
}

/** The component as drawn, on a transparent background. */
inline juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** Draws into a fresh transparent image. */
inline juce::Image render (int width, int height, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    draw (g);
    return image;
}

inline bool coloursClose (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

/** Pixels within `area` whose colour (alpha included) lies within the tolerance of `colour`. */
inline int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 2)
{
    int n = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (coloursClose (image.getPixelAt (x, y), colour, tolerance))
                ++n;
    return n;
}

/** Pixels within `area` that are not fully transparent. */
inline int countVisible (const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                ++n;
    return n;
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
