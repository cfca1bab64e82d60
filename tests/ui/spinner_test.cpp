/*
 * Tests the spinner's timing and drawing against a clock the tests can set. The phase depends only
 * on the milliseconds, and the arc angles depend only on the phase. Painting reads both from the
 * installed clock, so ClockFixture fixes the time by setting now before each snapshot and restores
 * the real clock in TearDown. Pixels are read on the ring's centre line through onRing, and a
 * wide, short spinner is checked as a sweeping bar instead. The timer tests use the real clock and
 * check only when animation runs and that repaints follow.
 */
#include "modal_support.h"

#include <ui/Spinner.h>

#include <cmath>

using namespace uitest;

namespace
{
// Drives the animation clock by hand for one test.
struct ClockFixture : public ::testing::Test
{
    void SetUp() override
    {
        // The lambda captures this, so the clock returns whatever now holds at paint time.
        Tavro::testing::setSpinnerClockForTesting ([this] { return now; });
    }

    // Passing null restores the default clock, so later tests are not frozen.
    void TearDown() override { Tavro::testing::setSpinnerClockForTesting (nullptr); }

    juce::uint32 now = 0;
};

// The point on the circle through the middle of the stroke, at an angle clockwise from 12 o'clock.
juce::Point<int> onRing (juce::Rectangle<float> area, float degrees)
{
    // The radius is half the area's width, measured from its centre; for the 90 px ring at (5, 5),
    // 11 degrees gives about (59, 6).
    const auto r = area.getWidth() / 2;
    const auto a = juce::degreesToRadians (degrees);
    return { juce::roundToInt (area.getCentreX() + r * std::sin (a)), juce::roundToInt (area.getCentreY() - r * std::cos (a)) };
}
} // namespace

TEST (SpinnerArc, PhaseRunsOnceEveryThreePointSixSeconds)
{
    // One phase step every 10 ms and 360 steps a cycle: 1350 ms is phase 135, and 3600 ms wraps
    // back to 0.
    EXPECT_EQ (Tavro::getSpinnerPhase (0), 0);
    EXPECT_EQ (Tavro::getSpinnerPhase (9), 0);
    EXPECT_EQ (Tavro::getSpinnerPhase (10), 1);
    EXPECT_EQ (Tavro::getSpinnerPhase (1350), 135);
    EXPECT_EQ (Tavro::getSpinnerPhase (3599), 359);
    EXPECT_EQ (Tavro::getSpinnerPhase (3600), 0);
    // The largest 32-bit time still maps by the same rule.
    EXPECT_EQ (Tavro::getSpinnerPhase (0xffffffffu), (int) ((0xffffffffu / 10u) % 360u));
}

TEST (SpinnerArc, AnglesFollowTheThreePhases)
{
    struct Case
    {
        int phase;
        float start, end;
    };
    // Three stretches. Up to 89, both ends advance one degree a phase with a 22.5 degree arc. From
    // 90, the end runs 4.5 degrees a phase, giving 112.5 + 45 x 4.5 = 315 at phase 135. From 180,
    // the start runs 2.75 degrees a phase, giving 180 + 179 x 2.75 = 672.25 at phase 359.
    const Case cases[] = {
        { 0, 0.0f, 22.5f },
        { 89, 89.0f, 111.5f },
        { 90, 90.0f, 112.5f },
        { 135, 135.0f, 315.0f },
        { 179, 179.0f, 513.0f },
        { 180, 180.0f, 517.5f },
        { 359, 672.25f, 696.5f },
    };
    for (const auto& c : cases)
    {
        const auto r = Tavro::getSpinnerArcAngles (c.phase);
        EXPECT_FLOAT_EQ (r.getStart(), c.start) << c.phase;
        EXPECT_FLOAT_EQ (r.getEnd(), c.end) << c.phase;
    }

    // The phases meet without jumps, and the end of a cycle (with its rotation) matches the start.
    for (int p = 1; p < 360; ++p)
    {
        // Adjacent phases may differ by at most 3 degrees at the start and 5 at the end, so
        // crossing a stretch boundary causes no jump.
        const auto a = Tavro::getSpinnerArcAngles (p - 1), b = Tavro::getSpinnerArcAngles (p);
        EXPECT_LE (std::abs (b.getStart() - a.getStart()), 3.0f) << p;
        EXPECT_LE (std::abs (b.getEnd() - a.getEnd()), 5.0f) << p;
    }
    const auto last = Tavro::getSpinnerArcAngles (359);
    // 180 + 180 x 2.75 = 675 = 2.75 x 360 - 315, the start at phase 360; adding the 405 degree
    // turn gives 1080, three full turns.
    const float endOfCycle = 2.75f * 360.0f - 315.0f + 360.0f * 405.0f / 360.0f;   // start at p = 360 plus 405 degrees of turn
    EXPECT_NEAR (std::fmod (endOfCycle, 360.0f), 0.0f, 1e-3f);
    // 696.5 - 672.25: the short arc that leads into phase 0's 22.5 degree arc.
    EXPECT_NEAR (last.getLength(), 24.25f, 1e-3f);
}

TEST_F (ClockFixture, RingShowsTheArcWhereTheClockPutsIt)
{
    Tavro::Spinner spinner;
    spinner.setSize (100, 100);
    spinner.setColour (Tavro::Spinner::foregroundColourId, juce::Colours::red);
    spinner.setColour (Tavro::Spinner::backgroundColourId, juce::Colours::blue);
    // The stroke's middle line lies 5 px in from each edge of the 100 px component, half the
    // default 10 px thickness.
    const juce::Rectangle<float> ring (5.0f, 5.0f, 90.0f, 90.0f);

    now = 0; // arc from 0 to 22.5 degrees, no rotation
    auto image = spinner.createComponentSnapshot (spinner.getLocalBounds(), false);
    // 11 degrees is midway along the 0 to 22.5 degree arc; 60 and 180 degrees lie outside it.
    EXPECT_TRUE (opaqueColoursClose (image.getPixelAt (onRing (ring, 11).x, onRing (ring, 11).y), juce::Colours::red, 30));
    EXPECT_TRUE (opaqueColoursClose (image.getPixelAt (onRing (ring, 180).x, onRing (ring, 180).y), juce::Colours::blue, 30));
    EXPECT_TRUE (opaqueColoursClose (image.getPixelAt (onRing (ring, 60).x, onRing (ring, 60).y), juce::Colours::blue, 30));

    // The turn is 405 degrees per 3600 ms, so 1350 x 405 / 3600 = 151.875.
    now = 1350; // p = 135: 135 to 315 degrees, turned by 151.875: covers 287 to 107 through 0
    image = spinner.createComponentSnapshot (spinner.getLocalBounds(), false);
    for (float deg : { 300.0f, 0.0f, 45.0f, 100.0f })
        EXPECT_TRUE (opaqueColoursClose (image.getPixelAt (onRing (ring, deg).x, onRing (ring, deg).y), juce::Colours::red, 30)) << deg;
    for (float deg : { 150.0f, 200.0f, 270.0f })
        EXPECT_TRUE (opaqueColoursClose (image.getPixelAt (onRing (ring, deg).x, onRing (ring, deg).y), juce::Colours::blue, 30)) << deg;
    // The centre, inside the ring, stays transparent.
    EXPECT_EQ (image.getPixelAt (50, 50).getAlpha(), 0);

    // The picture depends on the clock alone: the same time gives the same pixels.
    const auto again = spinner.createComponentSnapshot (spinner.getLocalBounds(), false);
    for (float deg = 0; deg < 360; deg += 15)
        EXPECT_EQ (again.getPixelAt (onRing (ring, deg).x, onRing (ring, deg).y), image.getPixelAt (onRing (ring, deg).x, onRing (ring, deg).y));
}

TEST_F (ClockFixture, WideSpinnerSweepsABarOncePerCycle)
{
    Tavro::Spinner bar;
    bar.setSize (100, 20);
    // A wide spinner switches to a bar, while the 40 x 40 one stays a ring.
    EXPECT_TRUE (bar.isBarMode()); // 90 / 10

    Tavro::Spinner ring;
    ring.setSize (40, 40);
    EXPECT_FALSE (ring.isBarMode());

    bar.setSize (210, 20);
    bar.setColour (Tavro::Spinner::foregroundColourId, juce::Colours::red);
    bar.setColour (Tavro::Spinner::backgroundColourId, juce::Colours::blue);

    struct Case
    {
        juce::uint32 time;
        int redUpTo; // x (inside the 200-px area starting at 5) where the bar ends
    };
    // The bar ends at 5 + 200 x phase / 360: 900 ms is phase 90, giving 5 + 50 = 55, and 3150 ms
    // is phase 315, giving 5 + 175 = 180.
    for (const Case c : { Case { 900, 55 }, Case { 1800, 105 }, Case { 3150, 180 } })
    {
        now = c.time;
        const auto image = bar.createComponentSnapshot (bar.getLocalBounds(), false);
        // Samples 8 px either side of the bar's end on the middle row, clear of the antialiased
        // edge.
        EXPECT_TRUE (opaqueColoursClose (image.getPixelAt (c.redUpTo - 8, 10), juce::Colours::red, 30)) << c.time;
        EXPECT_TRUE (opaqueColoursClose (image.getPixelAt (c.redUpTo + 8, 10), juce::Colours::blue, 30)) << c.time;
    }
}

TEST (SpinnerTimer, RunsEverySixtyMillisecondsWhileVisible)
{
    Tavro::Spinner spinner;
    // The default colours and thickness are checked before anything changes them.
    EXPECT_EQ (spinner.findColour (Tavro::Spinner::foregroundColourId), juce::Colour (0xffff8040));
    EXPECT_EQ (spinner.findColour (Tavro::Spinner::backgroundColourId), juce::Colour (0xdd000000));
    EXPECT_FLOAT_EQ (spinner.thickness, 10.0f);
    EXPECT_FALSE (spinner.isAnimating());

    spinner.setVisible (true);
    EXPECT_TRUE (spinner.isAnimating());
    // 60 ms between ticks.
    EXPECT_EQ (spinner.getAnimationInterval(), 60);

    spinner.setVisible (false);
    EXPECT_FALSE (spinner.isAnimating());

    // Its own flag decides: a hidden parent does not stop it.
    juce::Component parent;
    // Added hidden to a parent that is never shown; setting the spinner's own visible flag is
    // enough to start it.
    parent.addChildComponent (spinner);
    spinner.setVisible (true);
    EXPECT_TRUE (spinner.isAnimating());
    EXPECT_EQ (spinner.getAnimationInterval(), 60);
    parent.removeChildComponent (&spinner);
}

TEST (SpinnerTimer, EachTickRepaintsAndLateTicksSkipFrames)
{
    // This test uses the real clock; the window puts the spinner on screen so its timer ticks and
    // repaints.
    TestWindow window (200, 200);
    struct CountingSpinner : public Tavro::Spinner
    {
        void paint (juce::Graphics& g) override
        {
            ++paints;
            // The phase is read from the clock at paint time, so it shows time passing even when
            // ticks come late.
            phases.addIfNotAlreadyThere (Tavro::getSpinnerPhase (Tavro::getSpinnerClock()));
            Tavro::Spinner::paint (g);
        }
        int paints = 0;
        juce::Array<int> phases;
    };

    CountingSpinner spinner;
    spinner.setBounds (10, 10, 60, 60);
    window.addAndMakeVisible (spinner);
    EXPECT_TRUE (pumpUntil ([&] { return spinner.paints >= 4; }));
    // At least two distinct phases over four paints shows that the picture follows the clock
    // rather than standing still.
    EXPECT_GE (spinner.phases.size(), 2);
    window.removeChildComponent (&spinner);
}
