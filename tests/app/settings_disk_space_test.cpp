// A drive's bar on the settings page: it draws the figures it is given, the segments in the family
// colours, and a drive whose size reads 0 draws an empty bar without dividing by it.
#include "app_support.h"

#include <app/GUI_LookAndFeel.h>
#include <app/settings/GUI_DiskSpace.h>
#include <app/settings/SettingsRules.h>

using namespace apptest;

namespace
{
struct Bar
{
    Bar (juce::int64 total, juce::int64 free)
    {
        bar.setLookAndFeel (&laf);
        bar.setSize (400, 40);
        bar.setSpace ({ total, free });
    }

    ~Bar() { bar.setLookAndFeel (nullptr); }

    juce::Image paint() { return bar.createComponentSnapshot (bar.getLocalBounds(), true, 1.0f); }

    GUI_LookAndFeel laf;
    GUI_DiskSpace bar;
};
} // namespace

TEST (DiskSpace, TheTooltipFollowsTheFiguresAndSizesGiven)
{
    Bar b (1000, 500);
    b.bar.setFamilySize ("VINTREL", 100);
    b.paint();
    EXPECT_EQ (b.bar.getTooltip(), "VINTREL: 100 B\nOther Files: 400 B\nFree Space: 500 B");

    b.bar.setFamilySize ("VINTREL", 200);
    b.bar.setSpace ({ 1000, 400 });
    b.paint();
    EXPECT_EQ (b.bar.getTooltip(), "VINTREL: 200 B\nOther Files: 400 B\nFree Space: 400 B");
}

TEST (DiskSpace, SegmentsInFamilyColours)
{
    Bar b (1000, 200);
    b.bar.setFamilySize ("TORVANE", 250);   // 100 px
    b.bar.setFamilySize ("VINTREL", 250);   // the next 100 px
    const auto image = b.paint();

    const auto near = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) < 8 && std::abs (a.getGreen() - b.getGreen()) < 8
            && std::abs (a.getBlue() - b.getBlue()) < 8;
    };

    EXPECT_TRUE (near (image.getPixelAt (50, 3), SettingsRules::familyColour (0)));
    EXPECT_TRUE (near (image.getPixelAt (150, 3), SettingsRules::familyColour (1)));
    EXPECT_FALSE (near (image.getPixelAt (150, 3), SettingsRules::familyColour (0)));
}

TEST (DiskSpace, ADriveOfSizeZeroSaysUnknown)
{
    Bar b (0, 0);
    b.bar.setFamilySize ("VINTREL", 100);
    b.paint();
    EXPECT_EQ (b.bar.getTooltip(), "VINTREL: 100 B\nOther Files: unknown\nFree Space: unknown");
}
