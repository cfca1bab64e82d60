#pragma once

// Shared by the window tests of the modal layer, the dialog, the editors, the busy indicators and the
// log window: one GUI runtime per test process, a message-loop pump and top-level test windows.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/GuiTest.h"
#include "support/MessageLoop.h"
#include "support/Pixels.h"

#include <functional>

namespace uitest
{
using tavrotest::pumpUntil;
using tavrotest::ScopedDisplayLock;

inline const auto* const guiEnvironment = ::testing::AddGlobalTestEnvironment (new tavrotest::GuiEnvironment());

/** Lets queued messages run (no condition to wait for: used only after actions that post messages). */
inline void pump (int ms = 50)
{
    tavrotest::pumpFor (ms);
}

/** A top-level window of one colour. */
class TestWindow : public juce::Component
{
public:
    TestWindow (int width, int height, juce::Colour fill = juce::Colour (0xff3a6ea5), int x = 100, int y = 100)
        : colour (fill)
    {
        setOpaque (true);
        setBounds (x, y, width, height);
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
    }

    ~TestWindow() override
    {
        removeFromDesktop();
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (colour);
        if (paintHook)
            paintHook (g);
    }

    /** Brings the window to the front with the keyboard focus and waits until the system agrees. */
    bool activate()
    {
        return pumpUntil ([this]
        {
            if (auto* peer = getPeer())
            {
                if (peer->isFocused())
                    return true;
                toFront (true);
                peer->grabFocus();
            }
            return false;
        });
    }

    juce::Colour colour;
    std::function<void (juce::Graphics&)> paintHook;

private:
    ScopedDisplayLock displayLock; // taken before the constructor shows the window, freed after it is gone
};

/** A focusable child that records keys reaching it. */
class FocusBox : public juce::Component
{
public:
    explicit FocusBox (const juce::String& name = {}) : juce::Component (name) { setWantsKeyboardFocus (true); }

    bool keyPressed (const juce::KeyPress&) override
    {
        ++keys;
        return false;
    }

    int keys = 0;
};

/** Sends a key press through the window's peer, as a real key would arrive. */
inline bool pressKey (juce::Component& anyInWindow, const juce::KeyPress& key)
{
    if (auto* peer = anyInWindow.getPeer())
        return peer->handleKeyPress (key);
    return false;
}

inline juce::Component* focused()
{
    return juce::Component::getCurrentlyFocusedComponent();
}

// Window snapshots are opaque: colours are compared without their alpha.
inline bool opaqueColoursClose (juce::Colour a, juce::Colour b, int tolerance)
{
    return tavrotest::coloursClose (a, b, tolerance, tavrotest::Alpha::ignored);
}

/** Pixels of `image` within `area` whose colour lies within the tolerance of `colour`. */
inline int countOpaquePixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    return tavrotest::countPixels (image, area, colour, tolerance, tavrotest::Alpha::ignored);
}

} // namespace uitest
