// Where the main window goes, as a function of the displays' user areas: stored bounds are kept only
// when they lie wholly inside one display, otherwise the default size is centred on the primary one.
#include <gtest/gtest.h>

#include <app/WindowPlacement.h>

using Rect = juce::Rectangle<int>;

// Default height is 90% of the primary user area's height, with exact halves rounded to the even
// neighbour; the area's y offset plays no part (the 875-high area at y 25 gives 787.5, rounded to
// 788).
TEST (WindowPlacement, DefaultHeightIsNinetyPercentRoundedHalfToEven)
{
    struct Case
    {
        std::optional<Rect> primary;
        int expected;
    };

    const Case cases[] = {
        { Rect (0, 0, 1920, 1080), 972 },
        { Rect (0, 0, 1024, 768), 691 },    // 691.2
        { Rect (0, 0, 1920, 1055), 950 },   // 949.5: halves go to the even neighbour
        { Rect (0, 0, 1920, 1045), 940 },   // 940.5
        { Rect (0, 25, 1440, 875), 788 },   // 787.5, a panel at the top
        { Rect (0, 0, 10, 1), 1 },          // 0.9
        { std::nullopt, 972 },              // no display at all
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.primary ? c.primary->toString().toStdString() : "none");
        // A missing primary display falls back to the same 972 as a 1080-high display.
        EXPECT_EQ (WindowPlacement::getDefaultHeight (c.primary), c.expected);
    }
}

TEST (WindowPlacement, StoredBoundsAreKeptOnlyInsideOneDisplay)
{
    // The left display is 1050 high, so its default height is 945; the small one gives 691.
    const Rect left (0, 0, 1920, 1050), right (1920, 0, 1280, 1024), small (0, 0, 1024, 768);
    const int w = 1113;

    struct Case
    {
        const char* what;
        std::optional<Rect> restored;
        juce::Array<Rect> displays;
        Rect primary;
        Rect expected;
    };

    // The fallback is centred by taking half the size off the display's centre, halves rounded
    // down: on the left display, x is 960 - 556 = 404 and y is 525 - 472 = 53. Stored bounds that
    // cross two displays count as outside both.
    const Case cases[] = {
        { "inside the only display", Rect (100, 80, 1200, 700), { left }, left, Rect (100, 80, 1200, 700) },
        { "exactly the user area (edges count as inside)", left, { left }, left, left },
        { "one pixel beyond the right edge", Rect (721, 0, 1200, 700), { left }, left, Rect (404, 53, 1113, 945) },
        { "beyond the only display (1200 wide at x 10 on 1024)", Rect (10, 10, 1200, 700), { small }, small,
          Rect (512 - 556, 384 - 345, 1113, 691) },
        { "above the top", Rect (10, -5, 1200, 700), { left }, left, Rect (404, 53, 1113, 945) },
        { "wholly on the second display", Rect (2000, 100, 1150, 800), { left, right }, left, Rect (2000, 100, 1150, 800) },
        { "across both displays", Rect (1500, 100, 1150, 800), { left, right }, left, Rect (404, 53, 1113, 945) },
        { "on a display that is gone", Rect (2000, 100, 1150, 800), { left }, left, Rect (404, 53, 1113, 945) },
        { "nothing stored", std::nullopt, { left }, left, Rect (404, 53, 1113, 945) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (WindowPlacement::choose (c.restored, w, c.displays, c.primary), c.expected);
    }
}

TEST (WindowPlacement, WithoutADisplayTheDefaultIs972High)
{
    // With no display at all, the 1113 by 972 default is centred on the origin: 0 - 556 and 0 -
    // 486.
    EXPECT_EQ (WindowPlacement::choose (Rect (0, 0, 1200, 700), 1113, {}, std::nullopt), Rect (-556, -486, 1113, 972));
    // An empty display list holds no area, so no rectangle lies inside one.
    EXPECT_FALSE (WindowPlacement::liesInsideOneDisplay (Rect (0, 0, 10, 10), {}));
}
