// The icon cache's file names: only the stamp is dropped, so two products' icons never share a file
// and a newer stamp of one icon lands on its old file; names that cannot be a file here are refused.

#include <products/IconCacheName.h>

#include <gtest/gtest.h>

TEST (IconCacheName, NameAndStampTable)
{
    struct Case
    {
        const char* address;
        const char* name;       // "" when refused
        juce::int64 stamp;
    };

    const Case cases[] = {
        { "/images/12_synth_300.png", "12_synth.png", 300 },
        { "/images/13_synth_400.png", "13_synth.png", 400 },     // another product: another file
        { "https://host/images/12_logo_1700.png", "12_logo.png", 1700 },
        { "https://host/images/13_logo_1800.png", "13_logo.png", 1800 },
        { "/images/12_logo_1900.png", "12_logo.png", 1900 },      // a newer stamp: the same file
        { "/images/logo_300.svg", "logo.svg", 300 },
        { "/images/12_logo_1700.SVG", "12_logo.SVG", 1700 },
        { "/images/230447_vintrel-screenshot_1700000000.webp", "230447_vintrel-screenshot.webp", 1700000000 },
        { "/images/logo.png", "logo.png", 0 },                    // no stamp: nothing dropped
        { "/images/12_deep_house.png", "12_deep_house.png", 0 },  // a last part that is no number names
        { "/images/12_logo_17a0.png", "12_logo_17a0.png", 0 },
        { "/images/12_logo_-5.png", "12_logo_-5.png", 0 },
        { "/images/logo_300", "logo", 300 },                      // no extension
        { "/images/a.b_300", "a.b", 300 },                        // a dot before the stamp is no extension
        { "12_logo_0.png", "12_logo.png", 0 },                    // no "/": the whole text is the name
        { "/images/12_logo_00042.png", "12_logo.png", 42 },
        { "/images/x_99999999999999999999.png", "x.png", std::numeric_limits<juce::int64>::max() },
        // Refused: nothing that names the cache folder, its parent or another folder.
        { "", "", 0 },
        { "/images/", "", 0 },
        { "/images/_300", "", 300 },
        { "/images/._300", "", 300 },
        { "/images/.._300", "", 300 },
        { "/images/..", "", 0 },
        { "/images/.", "", 0 },
        { "/images/1_..\\..\\..\\tavro-escape_1700000000.png", "", 1700000000 },
        { "/images/C:logo_300.png", "", 300 },
        { "/images/lo\ngo_300.png", "", 300 },
        { "/images/lo\x01go_300.png", "", 300 },
        { "/images/logo\x7f_300.png", "", 300 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (iconCacheFileName (c.address), juce::String (c.name)) << juce::String (c.address).quoted();
        EXPECT_EQ (iconCacheStamp (c.address), c.stamp) << juce::String (c.address).quoted();
    }
}
