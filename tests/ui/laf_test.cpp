// The kit look-and-feel: fonts by weight and height, typeface fallback, colour defaults, component
// properties read by the font entries, keyboard-focus answer and the disabled look.
#include "laf_support.h"

#include <ui/IOSToggle.h>
#include <ui/PathButton.h>
#include <ui/Resources.h>

#include <juce_gui_extra/juce_gui_extra.h>

using namespace laftest;

namespace
{
// Pairs a font weight with the embedded resource name listed for it; the test below walks the
// table and expects one typeface entry per weight.
struct WeightCase
{
    int weight;
    const char* resource;
};

// Five weights from 300 to 700. The test below expects exactly five distinct typefaces, so a new
// row also needs a new face registered by the kit.
const WeightCase weights[] = {
    { 300, "InterLight_ttf" },
    { 400, "InterRegular_ttf" },
    { 500, "InterMedium_ttf" },
    { 600, "InterSemiBold_ttf" },
    { 700, "InterBold_ttf" },
};

// Scans the weight-to-typeface map and compares pointers, so an equal face loaded separately still
// counts as foreign.
bool isKitTypeface (const Tavro::LookAndFeel& laf, const juce::Typeface::Ptr& typeface)
{
    for (const auto& entry : laf.typefaces)
        if (entry.second == typeface)
            return true;
    return false;
}
} // namespace

// For each weight, the font comes back at the requested 20 px with neutral horizontal scale, the
// kit's -0.02 kerning and the very face stored for that weight.
TEST (LafFonts, EachWeightHasItsOwnInterFaceAndAdjustments)
{
    Tavro::LookAndFeel laf;
    std::set<juce::Typeface*> faces;

    for (const auto& c : weights)
    {
        SCOPED_TRACE (c.weight);
        // ASSERT leaves the whole test, not just this iteration. A missing weight therefore skips
        // the later checks instead of letting at() throw.
        ASSERT_EQ (laf.typefaces.count (c.weight), 1u);

        const auto font = laf.getFontForWeight (c.weight, 20.0f);
        EXPECT_FLOAT_EQ (font.getHeight(), 20.0f);
        EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), -0.02f);
        EXPECT_EQ (font.getTypefacePtr(), laf.typefaces.at (c.weight));
        EXPECT_EQ (font.getTypefacePtr()->getName(), "Inter");

        // The stored adjustments keep the application's height factor; the kit itself does not apply it.
        EXPECT_FLOAT_EQ (laf.adjustments.at (c.weight).heightFactor, 1.10315f);
        // The cached font stays at 14 px although 20 px was requested, so getFontForWeight must
        // derive a new font rather than resize the cached entry.
        EXPECT_FLOAT_EQ (laf.fontCache.at (c.weight).getHeight(), 14.0f);

        faces.insert (font.getTypefacePtr().get());
    }

    // Five distinct pointers show that no two weights share one face.
    EXPECT_EQ (faces.size(), 5u);

    // Heavier faces are wider: the weights really differ.
    const juce::String sample ("Tavro Pellar 0123456789");
    // Comparing the widths of the same string at 300 and 700 proves that the faces differ in their
    // outlines, not only in the map.
    EXPECT_LT (laf.getFontForWeight (300, 20.0f).getStringWidthFloat (sample),
               laf.getFontForWeight (700, 20.0f).getStringWidthFloat (sample));
}

TEST (LafFonts, HeightEntryIsWeight500)
{
    Tavro::LookAndFeel laf;

    // The heights lie below, at and above the cached 14 px, so the height entry must equal weight
    // 500 at any size.
    for (const auto h : { 8.0f, 14.0f, 35.0f })
    {
        EXPECT_EQ (laf.getFontForHeight (h), laf.getFontForWeight (500, h));
        EXPECT_FLOAT_EQ (laf.getFontForHeight (h).getHeight(), h);
    }
}

TEST (LafFonts, UnknownWeightGivesDefaultFontWithNeutralAdjustments)
{
    // The precondition matters because the call below inserts entries. Without it, the count
    // checks afterwards would prove nothing.
    Tavro::LookAndFeel laf;
    ASSERT_EQ (laf.adjustments.count (800), 0u);

    const auto font = laf.getFontForWeight (800, 17.0f);
    EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_FLOAT_EQ (font.getHeight(), 17.0f);
    EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.0f);
    EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.0f);

    // Asking for an unknown weight records neutral adjustments and a cache entry as a side effect,
    // so the count goes from 0 to 1.
    ASSERT_EQ (laf.adjustments.count (800), 1u);
    EXPECT_FLOAT_EQ (laf.adjustments.at (800).heightFactor, 1.0f);
    EXPECT_FLOAT_EQ (laf.adjustments.at (800).horizontalScale, 1.0f);
    EXPECT_FLOAT_EQ (laf.adjustments.at (800).extraKerning, 0.0f);
    EXPECT_EQ (laf.fontCache.count (800), 1u);

    // A second request at 9 px reuses those stored entries and still honours the new height.
    EXPECT_FLOAT_EQ (laf.getFontForWeight (800, 9.0f).getHeight(), 9.0f);
}

TEST (LafFonts, DefaultFontsResolveToInterRegularAndBold)
{
    Tavro::LookAndFeel laf;
    // The scoped guard clears the typeface cache on both sides, so faces resolved by earlier tests
    // cannot answer for juce::Font here.
    ScopedDefaultLookAndFeel scoped (laf);

    EXPECT_EQ (juce::Font().getTypefacePtr(), laf.typefaces.at (400));
    EXPECT_EQ (juce::Font (14.0f, juce::Font::bold).getTypefacePtr(), laf.typefaces.at (700));
    EXPECT_EQ (laf.getTypefaceForFont (juce::Font()), laf.typefaces.at (400));

    // A font that names another typeface keeps it.
    const juce::Font named ("DejaVu Sans", 14.0f, juce::Font::plain);
    // Only checks that the result is none of the kit's faces, not which face the system supplies.
    EXPECT_FALSE (isKitTypeface (laf, laf.getTypefaceForFont (named)));
}

TEST (LafFonts, FontFileBytesAreCheckedBeforeRegistering)
{
    Tavro::LookAndFeel laf;
    // Every refused case below must leave this exact pointer in place, so a failed registration
    // never replaces a working face.
    const auto before = laf.typefaces.at (300);

    int size = 0;
    const auto* otf = Tavro::findEmbeddedResource ("InterLight_ttf", size);
    ASSERT_NE (otf, nullptr);

    juce::MemoryBlock garbage (4096);
    garbage.fillWith (0x5a);
    const char notAFont[] = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

    struct Case
    {
        const char* what;
        const void* data;
        size_t size;
    };

    // The header-only and truncated rows pass the first 12 and 5000 bytes of the real font. A
    // check of the leading bytes alone would wrongly accept them.
    const Case refused[] = {
        { "null", nullptr, 100 },
        { "empty", otf, 0 },
        { "foreign bytes", garbage.getData(), garbage.getSize() },
        { "text", notAFont, sizeof (notAFont) },
        { "header only", otf, 12 },
        { "truncated", otf, 5000 },
    };

    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (laf.registerTypeface (300, c.data, c.size));
        EXPECT_EQ (laf.typefaces.at (300), before);
    }

    // The full resource size registers under a new weight 650, and getFontForWeight picks that
    // face up at once.
    EXPECT_TRUE (laf.registerTypeface (650, otf, (size_t) size));
    EXPECT_EQ (laf.getFontForWeight (650, 12.0f).getTypefacePtr(), laf.typefaces.at (650));
}

TEST (LafFonts, MissingWeightsFallBackToAnotherFaceNeverNull)
{
    Tavro::LookAndFeel laf;

    // An unregistered weight takes weight 400's face.
    EXPECT_EQ (laf.getTypefaceForWeight (450), laf.typefaces.at (400));

    // Without 400 (and 700) any registered face serves.
    laf.typefaces.erase (400);
    laf.typefaces.erase (700);
    // With 400 and 700 erased, the lookup for 400 still returns some face from the map.
    const auto fallback = laf.getTypefaceForWeight (400);
    ASSERT_NE (fallback, nullptr);
    EXPECT_TRUE (isKitTypeface (laf, fallback));
    // The regular and bold default fonts map to the two erased weights, so getTypefaceForFont must
    // also find a substitute for both.
    EXPECT_NE (laf.getTypefaceForFont (juce::Font()), nullptr);
    EXPECT_NE (laf.getTypefaceForFont (juce::Font (14.0f, juce::Font::bold)), nullptr);

    // With no face at all the framework's own face is used.
    laf.typefaces.clear();
    // getTypefaceForWeight itself gives null once the map is empty, while getTypefaceForFont still
    // returns a face.
    EXPECT_EQ (laf.getTypefaceForWeight (400), nullptr);
    EXPECT_NE (laf.getTypefaceForFont (juce::Font()), nullptr);

    // Text still draws with such a look-and-feel as the default.
    ScopedDefaultLookAndFeel scoped (laf);
    const auto image = render (200, 40, [] (juce::Graphics& g)
    {
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (20.0f));
        g.drawText ("Fallback", 0, 0, 200, 40, juce::Justification::centred);
    });
    // More than 50 visible pixels in the 200 by 40 image shows that glyphs were really drawn.
    EXPECT_GT (countVisible (image, image.getBounds()), 50);
}

TEST (LafFonts, ConstructionStopsSidewaysSqueezing)
{
    // Setting 0.7 first means the test sees the constructor change the process-wide factor, rather
    // than find 1.0 already there. The factor stays at 1.0 for later tests.
    juce::Font::setDefaultMinimumHorizontalScaleFactor (0.7f);
    Tavro::LookAndFeel laf;
    EXPECT_FLOAT_EQ (juce::Font::getDefaultMinimumHorizontalScaleFactor(), 1.0f);
}

TEST (LafFonts, FontEntriesOfWidgets)
{
    Tavro::LookAndFeel laf;

    // Every widget font entry starts out as a default-constructed font.
    for (const auto& f : laf.fonts)
        EXPECT_EQ (f, juce::Font());

    laf.fonts[2] = juce::Font (21.0f);
    EXPECT_FLOAT_EQ (laf.getFont (2).getHeight(), 21.0f);
    EXPECT_FLOAT_EQ (laf.getFont (7).getHeight(), 21.0f);   // clamped to the last entry

    struct ComboCase
    {
        int boxHeight;
        float fontHeight;
    };

    // A 30 px box gives 12.5, a 10 px box 8.5 and a 14 px box 11.9. Each result uses the weight
    // 500 face.
    for (const auto& c : { ComboCase { 30, 12.5f }, ComboCase { 10, 8.5f }, ComboCase { 14, 11.9f } })
    {
        juce::ComboBox box;
        box.setSize (100, c.boxHeight);
        EXPECT_NEAR (laf.getComboBoxFont (box).getHeight(), c.fontHeight, 1.0e-4f) << c.boxHeight;
        EXPECT_EQ (laf.getComboBoxFont (box).getTypefacePtr(), laf.typefaces.at (500));
    }

    juce::TextButton button;
    // The button height alone picks the font height: 20 gives 12 and 40 gives 16.
    EXPECT_FLOAT_EQ (laf.getTextButtonFont (button, 20).getHeight(), 12.0f);
    EXPECT_FLOAT_EQ (laf.getTextButtonFont (button, 40).getHeight(), 16.0f);

    EXPECT_EQ (laf.getPopupMenuFont(), laf.getFontForWeight (500, 14.0f));

    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft);
    EXPECT_EQ (laf.getSliderPopupFont (slider), laf.fonts[1]);
    EXPECT_EQ (laf.getSliderPopupPlacement (slider), juce::BubbleComponent::below);

    // The test owns the returned label, so the unique_ptr deletes it when the test ends.
    std::unique_ptr<juce::Label> textBox (laf.createSliderTextBox (slider));
    EXPECT_EQ (textBox->getFont().getTypefacePtr(), laf.typefaces.at (500));
}

TEST (LafColours, DefaultsOfEveryKitColour)
{
    Tavro::LookAndFeel laf;

    struct Row
    {
        int id;
        juce::uint32 argb;
    };

    // Each id must hold this exact ARGB value, alpha included.
    const Row rows[] = {
        { 0x1005700, 0xff212a30 }, { 0x1000b00, 0xff212a30 }, { 0x1000d00, 0xff212a30 }, { 0x1000c00, 0xff000000 },
        { 0x1000a00, 0xfff5f5f5 }, { 0x1000e00, 0xfff5f5f5 }, { 0x1000100, 0x80f5f5f5 }, { 0x1000101, 0xbff5f5f5 },
        { 0x1000102, 0xff212a30 }, { 0x1000103, 0xff212a30 }, { 0x1000201, 0xff94aac2 }, { 0x1000200, 0xff29333f },
        { 0x1000202, 0xff94aac2 }, { 0x1000203, 0xff29333f }, { 0x1000205, 0x1a94aac2 }, { 0x1000206, 0x8094aac2 },
        { 0x2130000, 0xff6495ed }, { 0x2130001, 0x00000000 }, { 0x2130002, 0x00000000 }, { 0x1000281, 0xfff5f5f5 },
        { 0x1000300, 0xff000000 }, { 0x1000400, 0xff333333 }, { 0x1000401, 0xff7f7f7f }, { 0x1000af0, 0xff212a30 },
        { 0x1000af1, 0xff000000 }, { 0x1001b00, 0xff212a30 }, { 0x1001c00, 0xfff5f5f5 }, { 0x1001c10, 0x1a000000 },
        { 0x1000700, 0xff212a30 }, { 0x1000600, 0xfff0f8ff }, { 0x1000900, 0xff4a5359 }, { 0x1000800, 0xfff0f8ff },
        { 0x3000300, 0x80f5f5f5 }, { 0x3000301, 0xfff5f5f5 }, { 0x3000302, 0x00000000 }, { 0x3000303, 0x00000000 },
        { 0x3000304, 0x80f5f5f5 }, { 0x3000305, 0xfff5f5f5 }, { 0x3000306, 0x00000000 }, { 0x3000307, 0x00000000 },
        { 0x2000300, 0xcc000000 }, { 0x2000301, 0x00000000 }, { 0x2000302, 0x00000000 }, { 0x1004500, 0xff212a30 },
        { 0x1004502, 0xff6495ed }, { 0x1004503, 0xffffffff }, { 0x1004504, 0xff212a30 }, { 0x1004505, 0xff6495ed },
    };

    // The count is pinned at compile time, so deleting a row breaks the build instead of quietly
    // shrinking coverage.
    static_assert (std::size (rows) == 48);

    for (const auto& r : rows)
    {
        // isColourSpecified requires the kit to set the colour itself, not just inherit a
        // fallback; ids are printed in hex on failure.
        EXPECT_TRUE (laf.isColourSpecified (r.id)) << std::hex << r.id;
        EXPECT_EQ (laf.findColour (r.id).getARGB(), r.argb) << std::hex << r.id;
    }

    // The kit's own ids are the interface values.
    EXPECT_EQ ((int) Tavro::PathButton::iconColourId, 0x3000300);
    EXPECT_EQ ((int) Tavro::PathButton::backgroundOnOverColourId, 0x3000307);
    EXPECT_EQ ((int) Tavro::IOSToggle::trackColourId, 0x2000300);
    EXPECT_EQ ((int) Tavro::IOSToggle::thumbOutlineOffColourId, 0x2000302);
    EXPECT_FLOAT_EQ (laf.disabledAlpha, 0.5f);
}

TEST (LafColours, DisabledGreyKeepsHueAndAlpha)
{
    // Half-transparent pure red keeps its alpha of 0x80, loses all saturation and ends near
    // brightness 0.375.
    const auto grey = Tavro::greyedColour (juce::Colour (0x80ff0000));
    EXPECT_EQ (grey.getAlpha(), 0x80);
    EXPECT_FLOAT_EQ (grey.getSaturation(), 0.0f);
    EXPECT_NEAR (grey.getBrightness(), 0.375f, 0.005f);

    const auto smoke = Tavro::greyedColour (juce::Colours::whitesmoke);
    EXPECT_EQ (smoke.getRed(), smoke.getBlue());
    // Whitesmoke is scaled by the same 0.375 factor of its own brightness, with red equal to blue.
    EXPECT_NEAR (smoke.getBrightness(), 0.375f * juce::Colours::whitesmoke.getBrightness(), 0.005f);

    // The path button's own factors.
    const auto half = Tavro::greyedColour (juce::Colour (0xff3080f0), 0.5f, 1.0f);
    // With factors 0.5 and 1.0, saturation halves while the hue stays within 0.01.
    EXPECT_NEAR (half.getSaturation(), 0.5f * juce::Colour (0xff3080f0).getSaturation(), 0.01f);
    EXPECT_NEAR (half.getHue(), juce::Colour (0xff3080f0).getHue(), 0.01f);
}

TEST (LafFocus, KeyboardFocusAnswerComesFromTheQuery)
{
    Tavro::LookAndFeel laf;
    // Without a query set, the answer is false.
    EXPECT_FALSE (laf.shouldWantKeyboardFocus());

    bool answer = true;
    // The lambda captures by reference and the answer follows it, so each call runs the query
    // again instead of storing one result.
    laf.keyboardFocusQuery = [&] { return answer; };
    EXPECT_TRUE (laf.shouldWantKeyboardFocus());
    answer = false;
    EXPECT_FALSE (laf.shouldWantKeyboardFocus());
}

TEST (LafDisabledLook, AlphaByEnablementAndGroups)
{
    Tavro::LookAndFeel kit;
    juce::LookAndFeel_V4 plain;

    struct Case
    {
        const char* what;
        bool selfEnabled;
        bool selfIsGroup;
        bool groupAbove;
        bool groupEnabled;
        juce::LookAndFeel* laf;
        float kitAlpha;
        float expected;
    };

    // The kit alpha only applies when the component uses the kit look-and-feel; the plain look
    // gets 0.5 even with the kit set to 0.3. An enabled child of a disabled group stays at 1.0,
    // and a disabled group itself gets 0.25.
    const Case cases[] = {
        { "enabled", true, false, false, true, &kit, 0.5f, 1.0f },
        { "disabled, kit", false, false, false, true, &kit, 0.5f, 0.5f },
        { "disabled, kit alpha 0.3", false, false, false, true, &kit, 0.3f, 0.3f },
        { "disabled, other look", false, false, false, true, &plain, 0.3f, 0.5f },
        { "inside a disabled group", true, false, true, false, &kit, 0.5f, 1.0f },
        { "disabled inside an enabled group", false, false, true, true, &kit, 0.5f, 0.5f },
        { "a disabled group itself", false, true, false, true, &kit, 0.5f, 0.25f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // All rows share one kit instance, so each row must set its own alpha; otherwise later
        // rows would keep the 0.3 of the third row.
        kit.disabledAlpha = c.kitAlpha;

        Tavro::Disabler group;
        group.setEnabled (c.groupEnabled);

        std::unique_ptr<juce::Component> self (c.selfIsGroup ? new Tavro::Disabler() : new juce::Component());
        self->setLookAndFeel (c.laf);
        self->setEnabled (c.selfEnabled);

        // Parenting happens before applyDisabledLook, so the enclosing group's state is already
        // visible when the alpha is chosen.
        if (c.groupAbove)
            group.addAndMakeVisible (*self);

        Tavro::applyDisabledLook (*self);
        EXPECT_NEAR (self->getAlpha(), c.expected, 1.0f / 255.0f);   // alpha is kept in 8 bits

        // Detaches the look-and-feel before the component is destroyed at the end of the
        // iteration.
        self->setLookAndFeel (nullptr);
    }
}
