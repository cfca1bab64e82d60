// The switch toggle: its thumb travels in steps of 0.2 while shown, jumps while hidden, reverses
// without a jump, and asks the kit look-and-feel about the keyboard focus.
#include "laf_support.h"

#include <ui/IOSToggle.h>

using namespace laftest;

namespace
{
// A real desktop window for the switch to sit in, so that it counts as showing; it fills itself
// dark grey.
class Window : public juce::Component
{
public:
    Window()
    {
        setOpaque (true);
        setBounds (100, 100, 200, 100);
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
    }

    // Takes the native window down again before the component is destroyed.
    ~Window() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }
};

// Records every position the switch takes until it stops.
std::vector<float> recordTravel (Tavro::IOSToggle& toggle)
{
    // Only changes of position are recorded, so the starting value is left out: travelling from 0
    // to 1 records 0.2 up to 1.0.
    std::vector<float> positions;
    auto last = toggle.position;

    const bool stopped = pumpUntil ([&]
    {
        if (toggle.position != last)
        {
            last = toggle.position;
            positions.push_back (last);
        }
        // The position is compared before the moving check, so a last step made in the same pump
        // is still recorded.
        return ! toggle.isMoving();
    });

    // On a timeout the test fails, but the positions seen so far are still returned.
    EXPECT_TRUE (stopped);
    return positions;
}

struct ToggleFixture : public ::testing::Test
{
    void SetUp() override
    {
        toggle.setLookAndFeel (&laf);
        toggle.setBounds (10, 10, 60, 30);
        window.addAndMakeVisible (toggle);
        // An assertion in SetUp ends the test before its body runs.
        ASSERT_TRUE (pumpUntil ([&] { return toggle.isShowing(); }));
    }

    void TearDown() override { toggle.setLookAndFeel (nullptr); }

    // Members are destroyed in reverse order: the toggle goes first, leaving the window, and the
    // look-and-feel outlives both.
    Tavro::LookAndFeel laf;
    Window window;
    Tavro::IOSToggle toggle { "switch" };
};
} // namespace

TEST_F (ToggleFixture, VisibleSwitchTravelsInFiveSteps)
{
    EXPECT_FLOAT_EQ (toggle.position, 0.0f);

    toggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (toggle.position, 0.0f);   // nothing moves before the first tick
    EXPECT_TRUE (toggle.isMoving());

    const auto on = recordTravel (toggle);
    EXPECT_EQ (on, (std::vector<float> { 0.2f, 0.4f, 0.6f, 0.8f, 1.0f }));

    toggle.setToggleState (false, juce::sendNotificationSync);
    const auto off = recordTravel (toggle);
    EXPECT_EQ (off, (std::vector<float> { 0.8f, 0.6f, 0.4f, 0.2f, 0.0f }));
    EXPECT_EQ (toggle.position, 0.0f);
}

TEST_F (ToggleFixture, ReversingMidwayGoesBackFromWhereItIs)
{
    toggle.setToggleState (true, juce::sendNotificationSync);
    // The turning point is at least 0.6, or later if a pump passed several ticks.
    ASSERT_TRUE (pumpUntil ([&] { return toggle.position >= 0.6f; }));

    const auto turningPoint = toggle.position;
    toggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (toggle.position, turningPoint);   // no jump

    const auto back = recordTravel (toggle);
    ASSERT_FALSE (back.empty());
    // From a turning point of 0.6, the path back is 0.4, 0.2, 0.0.
    EXPECT_NEAR (back.front(), turningPoint - 0.2f, 1.0e-5f);
    EXPECT_EQ (back.back(), 0.0f);

    for (size_t i = 1; i < back.size(); ++i)
        EXPECT_NEAR (back[i - 1] - back[i], 0.2f, 1.0e-5f);
}

TEST_F (ToggleFixture, HiddenSwitchJumps)
{
    toggle.setVisible (false);
    // Even with no notification, a hidden switch takes its end position at once.
    toggle.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (toggle.position, 1.0f);
    EXPECT_FALSE (toggle.isMoving());

    toggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (toggle.position, 0.0f);
}

TEST_F (ToggleFixture, KeyboardFocusFollowsTheLookAndFeel)
{
    EXPECT_FALSE (toggle.getWantsKeyboardFocus());

    Tavro::LookAndFeel wanting;
    // The answer comes from whichever look-and-feel is set, and it changes as soon as that
    // look-and-feel is swapped.
    wanting.keyboardFocusQuery = [] { return true; };
    toggle.setLookAndFeel (&wanting);
    EXPECT_TRUE (toggle.getWantsKeyboardFocus());

    toggle.setLookAndFeel (&laf);
    EXPECT_FALSE (toggle.getWantsKeyboardFocus());
}

TEST_F (ToggleFixture, DrawnFromItsPosition)
{
    toggle.setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff00ff00));
    // The track is 1.66 times the 30-pixel height, so 49.8 wide.
    const auto trackWidth = 1.66f * 30.0f;

    toggle.setToggleState (true, juce::sendNotificationSync);
    ASSERT_TRUE (pumpUntil ([&] { return ! toggle.isMoving(); }));

    // At rest on: the thumb at the right end, the track in the tick colour.
    const auto image = snapshot (toggle);
    // The point 49.8 − 15 ≈ 34 lies inside the thumb at the right end of the track.
    EXPECT_TRUE (coloursClose (image.getPixelAt ((int) (trackWidth - 15.0f), 15), juce::Colours::white, 3));
    EXPECT_TRUE (coloursClose (image.getPixelAt (5, 15), juce::Colour (0xff00ff00), 3));
}
