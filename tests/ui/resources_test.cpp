// Embedded resources and icons: the table and its lookup by name, icon loading from resources and
// inline texts, and the fitted, cached icon paths.
#include "laf_support.h"

#include <ui/Resources.h>

using namespace laftest;

namespace
{
// What each embedded resource must parse as; it picks the check applied in
// EveryResourceIsThereAndOfItsKind.
enum class Kind
{
    markdown,
    font,
    png,
    svg
};

struct ResourceCase
{
    const char* name;
    Kind kind;
};

// Every name the lookup must find, given in the converted form the lookup expects rather than as
// file names.
const ResourceCase resources[] = {
    { "eula_md", Kind::markdown },
    { "InterLight_ttf", Kind::font },
    { "InterRegular_ttf", Kind::font },
    { "InterMedium_ttf", Kind::font },
    { "InterSemiBold_ttf", Kind::font },
    { "InterBold_ttf", Kind::font },
    { "appicon_png", Kind::png },
    { "arrowdownarrowupsolid_svg", Kind::svg },
    { "caretdownsolid_svg", Kind::svg },
    { "checkcircleduotone_svg", Kind::svg },
    { "checkcirclesolid_svg", Kind::svg },
    { "download_svg", Kind::svg },
    { "cog_svg", Kind::svg },
    { "ellipsisv_svg", Kind::svg },
    { "exclamationtrianglesolid_svg", Kind::svg },
    { "layergroup_svg", Kind::svg },
    { "light_times_svg", Kind::svg },
    { "questioncircle_svg", Kind::svg },
    { "timescircle_svg", Kind::svg },
    { "tavro_logo_svg", Kind::svg },
};

// Decodes the resource as UTF-8 text; a missing name gives an empty string, so checks on its text
// fail instead of reading null data.
juce::String textOf (const char* name)
{
    int size = 0;
    const auto* data = Tavro::findEmbeddedResource (name, size);
    return data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();
}

// The 0.01 margin absorbs float rounding in fitted bounds that should touch the outer edges
// exactly.
bool within (juce::Rectangle<float> inner, juce::Rectangle<float> outer)
{
    return outer.expanded (0.01f).contains (inner);
}
} // namespace

TEST (Resources, EveryResourceIsThereAndOfItsKind)
{
    for (const auto& c : resources)
    {
        SCOPED_TRACE (c.name);
        // A value of -1 would fail the size check below, so a pass shows that the lookup wrote the
        // size.
        int size = -1;
        const auto* data = Tavro::findEmbeddedResource (c.name, size);
        ASSERT_NE (data, nullptr);
        ASSERT_GT (size, 0);

        switch (c.kind)
        {
            case Kind::markdown:
                // Markdown must open with a top-level heading.
                EXPECT_TRUE (textOf (c.name).startsWith ("# "));
                break;

            case Kind::font:
                EXPECT_EQ (juce::String (data, 4), "OTTO");   // OpenType outlines under the TrueType name
                break;

            case Kind::png:
            {
                // Decoded from memory; the checks expect a square 1024 px icon with a transparent
                // corner and an opaque centre.
                const auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
                ASSERT_TRUE (image.isValid());
                EXPECT_EQ (image.getWidth(), 1024);
                EXPECT_EQ (image.getHeight(), 1024);
                EXPECT_TRUE (image.hasAlphaChannel());
                EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);   // rounded corner
                EXPECT_EQ (image.getPixelAt (512, 512).getAlpha(), 255);
                break;
            }

            case Kind::svg:
            {
                // The root must be an svg element with a viewBox and exactly one child, and that
                // child must be a path.
                const auto xml = juce::XmlDocument::parse (textOf (c.name));
                ASSERT_NE (xml, nullptr);
                EXPECT_TRUE (xml->hasTagName ("svg"));
                EXPECT_TRUE (xml->hasAttribute ("viewBox"));
                EXPECT_EQ (xml->getNumChildElements(), 1);                // one path element
                EXPECT_NE (xml->getChildByName ("path"), nullptr);
                break;
            }
        }
    }
}

TEST (Resources, LookupMissesGiveNullAndZero)
{
    // Null, empty, unknown, the file-name form and an upper-case variant all miss, so the lookup
    // needs the exact converted name, case included.
    for (const char* name : { (const char*) nullptr, "", "nope", "ellipsis-v.svg", "ELLIPSISV_SVG" })
    {
        // 99 is a value the lookup must overwrite, so the zero check shows that a miss resets the
        // size.
        int size = 99;
        EXPECT_EQ (Tavro::findEmbeddedResource (name, size), nullptr) << (name != nullptr ? name : "null");
        EXPECT_EQ (size, 0);
    }
}

TEST (Resources, NamesFollowTheFileNameRule)
{
    // The rule as these pairs show it: hyphens are dropped, the dot becomes an underscore, and
    // existing underscores and letter case stay, so "Inter-SemiBold.ttf" becomes
    // "InterSemiBold_ttf".
    const std::pair<const char*, const char*> cases[] = {
        { "ellipsis-v.svg", "ellipsisv_svg" },
        { "Inter-Light.ttf", "InterLight_ttf" },
        { "Inter-SemiBold.ttf", "InterSemiBold_ttf" },
        { "app-icon.png", "appicon_png" },
        { "light_times.svg", "light_times_svg" },
        { "arrow-down-arrow-up-solid.svg", "arrowdownarrowupsolid_svg" },
        { "eula.md", "eula_md" },
    };

    for (const auto& [file, resource] : cases)
    {
        EXPECT_EQ (Tavro::makeResourceName (file), resource);
        int size = 0;
        // Each converted name must also be a real resource, which ties the rule to the embedded
        // table.
        EXPECT_NE (Tavro::findEmbeddedResource (resource, size), nullptr) << resource;
    }
}

TEST (Resources, LicenceAgreementUsesOnlyTheViewersMarkdown)
{
    const auto text = textOf ("eula_md");
    // Lines must end in a plain newline for the "\n---\n" and "\n## " checks below to match.
    EXPECT_FALSE (text.containsChar ('\r'));
    EXPECT_TRUE (text.contains ("\n---\n"));
    EXPECT_TRUE (text.contains ("\n## "));

    // No inline markup: the viewer would show it literally.
    for (const char* marker : { "**", "__", "](", "`", "<" })
        EXPECT_FALSE (text.contains (marker)) << marker;

    // Text lines are never joined, so no paragraph is split over several source lines.
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        // Headings and rules are skipped; every other non-empty line must end the way a sentence
        // or clause ends, or else mention a version.
        if (line.isNotEmpty() && ! line.startsWith ("#") && ! line.startsWith ("---"))
        {
            EXPECT_TRUE (line.endsWithChar ('.') || line.endsWithChar (':') || line.endsWithChar (';')
                         || line.endsWithChar (',') || line.contains ("version"))
                << line;
        }
    }
}

TEST (Icons, LoadedFromResourcesAndInlineTexts)
{
    struct Case
    {
        juce::String name;
        bool loads;
    };

    // Names resolve as file names, with or without hyphens, or as "inline:" followed by an id, a
    // slash and SVG text. Non-SVG files, unknown names, bad text and an inline name with no slash
    // all give null.
    const Case cases[] = {
        { "ellipsis-v.svg", true },
        { "ellipsisv.svg", true },   // the same name without its hyphen
        { "tavro_logo.svg", true },
        { "cog.svg", true },
        { "app-icon.png", false },   // not SVG
        { "missing.svg", false },
        { "", false },
        { Tavro::Icons::clock, true },
        { Tavro::Icons::deleteIcon, true },
        { Tavro::Icons::loginSignUp, true },
        { Tavro::Icons::loginKey, true },
        { Tavro::Icons::modalLogo, true },
        { "inline:bad/this is not svg", false },
        { "inline:noslash", false },
    };

    for (const auto& c : cases)
    {
        auto drawable = Tavro::loadIconDrawable (c.name);
        EXPECT_EQ (drawable != nullptr, c.loads) << c.name.substring (0, 40);
        if (drawable != nullptr)
        {
            // A loaded drawable must cover some area, so an SVG that parses but draws nothing
            // fails here.
            EXPECT_FALSE (drawable->getDrawableBounds().isEmpty()) << c.name.substring (0, 40);
        }
    }

    // Cropped artwork keeps its proportions: a tall ellipsis, a wide word mark.
    const auto ellipsis = Tavro::loadIconDrawable ("ellipsis-v.svg")->getDrawableBounds();
    // A height-to-width ratio above 3 for the ellipsis, and a width-to-height ratio above 4 for
    // the logo, show that the bounds follow the artwork's own shape.
    EXPECT_GT (ellipsis.getHeight() / ellipsis.getWidth(), 3.0f);
    const auto logo = Tavro::loadIconDrawable ("tavro_logo.svg")->getDrawableBounds();
    EXPECT_GT (logo.getWidth() / logo.getHeight(), 4.0f);
}

TEST (Icons, PathsAreFittedIntoTheInsetArea)
{
    // A 40 x 40 square at (10, 20), so the fitted sizes are easy to predict.
    const juce::Rectangle<float> area (10.0f, 20.0f, 40.0f, 40.0f);

    // With an inset of 0, the cog fills the full 40 px width.
    const auto& full = Tavro::getIconPath ("cog.svg", area, juce::RectanglePlacement::centred, 0.0f);
    ASSERT_FALSE (full.isEmpty());
    EXPECT_TRUE (within (full.getBounds(), area));
    EXPECT_NEAR (full.getBounds().getWidth(), 40.0f, 0.5f);

    // The inset is a fraction of the size taken from each side: 0.25 x 40 = 10 px off each side,
    // leaving 20 x 20.
    const auto& inset = Tavro::getIconPath ("cog.svg", area, juce::RectanglePlacement::centred, 0.25f);
    EXPECT_TRUE (within (inset.getBounds(), area.reduced (10.0f)));
    EXPECT_NEAR (inset.getBounds().getWidth(), 20.0f, 0.5f);

    // A tall icon in a square keeps its proportions and is centred.
    const auto& tall = Tavro::getIconPath ("ellipsis-v.svg", area, juce::RectanglePlacement::centred, 0.0f);
    // The tall shape is limited by height, so it spans the full 40 px in height, is narrower, and
    // is centred on x = 30.
    EXPECT_NEAR (tall.getBounds().getHeight(), 40.0f, 0.5f);
    EXPECT_NEAR (tall.getBounds().getCentreX(), area.getCentreX(), 0.5f);

    // Half the size inset leaves nothing.
    EXPECT_TRUE (Tavro::getIconPath ("cog.svg", area, juce::RectanglePlacement::centred, 0.5f).isEmpty());
    // With the default placement and inset, a PNG or an unknown name gives an empty path.
    EXPECT_TRUE (Tavro::getIconPath ("app-icon.png", area).isEmpty());
    EXPECT_TRUE (Tavro::getIconPath ("missing.svg", area).isEmpty());
}

TEST (Icons, FolderPrefixIsIgnoredForLoadingButKeptAsKey)
{
    // b is twice the size of a, so the two fits can be told apart by their bounds.
    const juce::Rectangle<float> a (0.0f, 0.0f, 30.0f, 30.0f), b (100.0f, 0.0f, 60.0f, 60.0f);

    // The folder part is dropped when loading the artwork but kept in the cache key.
    const auto& prefixed = Tavro::getIconPath ("some/folder/ellipsis-v.svg", a);
    ASSERT_FALSE (prefixed.isEmpty());
    const auto prefixedBounds = prefixed.getBounds();

    const auto& plain = Tavro::getIconPath ("ellipsis-v.svg", b);
    // Different keys give different stored paths, so fitting the plain name into b leaves the
    // prefixed entry untouched.
    EXPECT_NE (&prefixed, &plain);
    EXPECT_EQ (prefixed.getBounds(), prefixedBounds);   // its own entry, untouched
    EXPECT_TRUE (within (plain.getBounds(), b));
    // The same artwork fitted into 30 px and 60 px squares gives heights that differ by a factor
    // of two.
    EXPECT_NEAR (prefixedBounds.getHeight() * 2.0f, plain.getBounds().getHeight(), 0.5f);
}

TEST (Icons, CacheHitsAndReplacements)
{
    // Areas of different sizes at the same origin, so a rebuild shows up in where the shapes fall.
    const juce::Rectangle<float> a (0.0f, 0.0f, 30.0f, 30.0f), b (0.0f, 0.0f, 50.0f, 50.0f);
    // Both texts use the id "cachetest", so a stored entry is found by that id, area and
    // placement, whatever SVG text follows.
    const juce::String square = "inline:cachetest/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><path d=\"M0 0H10V10H0Z\"/></svg>";
    const juce::String triangle = "inline:cachetest/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><path d=\"M0 10L5 0L10 10Z\"/></svg>";

    const auto& first = Tavro::getIconPath (square, a);
    // The bounds are copied now, before the later calls with the same id.
    const auto squareArea = first.getBounds();

    // The same id, area and placement: the stored path, even for another text.
    const auto& second = Tavro::getIconPath (triangle, a);
    EXPECT_EQ (&first, &second);
    // (1, 1) is inside the square but outside the triangle, whose apex is at the top middle.
    EXPECT_TRUE (second.contains (1.0f, 1.0f));    // still the square

    // Another area rebuilds from the text given now.
    const auto& third = Tavro::getIconPath (triangle, b);
    // Scaled by 5 into 50 x 50, the triangle has corners (0, 50), (25, 0) and (50, 50): (1, 1)
    // lies outside it and (25, 40) inside.
    EXPECT_FALSE (third.contains (1.0f, 1.0f));
    EXPECT_TRUE (third.contains (25.0f, 40.0f));

    // Another placement rebuilds too.
    const auto& fourth = Tavro::getIconPath (square, b, juce::RectanglePlacement::stretchToFit);
    EXPECT_TRUE (fourth.contains (1.0f, 1.0f));
    // The square was fitted to fill the 30 x 30 area exactly.
    EXPECT_EQ (squareArea, a);
}

TEST (Icons, AnEmptyResultIsNeverAHit)
{
    const juce::Rectangle<float> a (0.0f, 0.0f, 20.0f, 20.0f);
    // Text after the slash that is not SVG gives an empty path under the id "late".
    EXPECT_TRUE (Tavro::getIconPath ("inline:late/not yet", a).isEmpty());

    // Same id and area as the empty result above: a non-empty path here shows that empty results
    // are not stored as hits.
    const auto& later = Tavro::getIconPath ("inline:late/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\"><path d=\"M0 0H4V4H0Z\"/></svg>", a);
    EXPECT_FALSE (later.isEmpty());
}
