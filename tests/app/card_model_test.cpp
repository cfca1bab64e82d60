// The product card's look and actions as tables: the state styles for statuses 0-5 and activities 1-4,
// an unknown product, the FREE and NEW badges, the ring's value (bytes while downloading, clamped, NaN
// as 0), the context menu and click table, names cut to the lines that fit with an ellipsis, the icon's
// hover geometry and the scroll fade.
#include "app_support.h"

#include <app/views/ProductCardModel.h>

#include <ui/LookAndFeel.h>

#include <cmath>
#include <limits>

using namespace cardmodel;

namespace
{
ProductFacts facts (int status, int activity = 0)
{
    ProductFacts f;
    f.known = true;
    f.id = 7;
    f.status = status;
    f.activity = activity;
    f.category = "exp";
    f.displayName = "Deep House Vol 2";
    return f;
}

juce::String dateDaysAgo (juce::Time now, int days)
{
    // Local midnight of the day, as the rule reads it.
    const auto then = now - juce::RelativeTime::days (days);
    return juce::String::formatted ("%04d-%02d-%02d", then.getYear(), then.getMonth() + 1, then.getDayOfMonth());
}

juce::String menuText (const std::vector<MenuItem>& items)
{
    juce::StringArray parts;
    for (const auto& item : items)
        parts.add (item.id == 0 ? juce::String ("---") : item.text + (item.enabled ? "" : " (off)"));
    return parts.joinIntoString (" | ");
}
} // namespace

TEST (CardModel, LookByStatusAndActivity)
{
    struct Case { bool known; int status, activity; const char* pill; juce::uint32 ring; bool busy; ClickAction click; };
    const Case cases[] = {
        { true,  0, 0, "UNKNOWN",       0xff000000, false, ClickAction::none },
        { true,  1, 0, "NOT AVAILABLE", 0xff000000, false, ClickAction::none },
        { true,  2, 0, "DOWNLOAD",      0xff000000, false, ClickAction::download },
        { true,  3, 0, "",              0xff00ff00, false, ClickAction::none },      // installed: no pill
        { true,  4, 0, "UPDATE",        0xffff0000, false, ClickAction::download },
        { true,  5, 0, "NOT AVAILABLE", 0xffff0000, false, ClickAction::none },
        { true,  2, 1, "UNQUEUE",       0xffff00bb, false, ClickAction::cancel },
        { true,  4, 2, "CANCEL",        0xff01e789, true,  ClickAction::cancel },
        { true,  3, 3, "",              0xfffaa020, true,  ClickAction::cancel },
        { true,  3, 4, "",              0xffff662a, true,  ClickAction::none },      // uninstalling ignores clicks
        { false, 3, 0, "UNKNOWN",       0xff000000, false, ClickAction::none },      // unknown id: status 0's look
    };

    for (const auto& c : cases)
    {
        auto f = facts (c.status, c.activity);
        f.known = c.known;
        const auto style = styleFor (f);
        SCOPED_TRACE (juce::String (c.status) + "/" + juce::String (c.activity) + (c.known ? "" : " unknown"));
        EXPECT_EQ (pillText (style), c.pill);
        EXPECT_EQ (style.ringColour, juce::Colour (c.ring));
        EXPECT_EQ (isBusy (f.activity), c.busy);
        EXPECT_EQ (clickAction (f, false), c.click);
        EXPECT_EQ (clickAction (f, true), ClickAction::contextMenu);
    }

    // Label colours and flags of the status rows.
    EXPECT_EQ (statusStyle (2).labelColour, juce::Colour (0xff01e789));
    EXPECT_EQ (statusStyle (5).labelColour, juce::Colour (0xff666666));
    EXPECT_EQ (activityStyle (1).labelColour, juce::Colour (0xffff662a));
    EXPECT_TRUE (statusStyle (4).canDownload && statusStyle (4).canUninstall && statusStyle (4).canVerify);
    EXPECT_TRUE (! statusStyle (2).canUninstall && ! statusStyle (2).canVerify);

    // Keys without a row give an empty style.
    for (const auto& empty : { statusStyle (6), statusStyle (-1), activityStyle (0), activityStyle (5) })
    {
        EXPECT_TRUE (empty.label.isEmpty());
        EXPECT_TRUE (empty.ringColour.isTransparent());
        EXPECT_FALSE (empty.canDownload || empty.canUninstall || empty.canVerify);
    }

    EXPECT_EQ (buttonText (facts (2)), "Deep House Vol 2 download");
    EXPECT_EQ (buttonText (facts (3, 3)), "Deep House Vol 2 ");
}

TEST (CardModel, GreyPillTextsReadOnTheirFacesInTheNearestShade)
{
    struct Case { StateStyle style; const char* what; };
    const Case greys[] = {
        { statusStyle (0), "unknown" }, { statusStyle (1), "not available" }, { statusStyle (5), "not available, installed" },
    };

    for (const auto& c : greys)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (c.style.labelColour, juce::Colour (0xff666666)) << "the ring's and the face's tint stay";
        const auto face = pillFace (c.style), ink = pillInk (c.style);
        EXPECT_TRUE (tavrotest::coloursClose (face, juce::Colour (0xff383f47), 1)) << face.toDisplayString (false);
        EXPECT_LT (contrastRatio (c.style.labelColour, face), 2.0);
        EXPECT_GE (contrastRatio (ink, face), 4.5) << ink.toDisplayString (false);

        // A grey, and the nearest one: a level darker does not read.
        EXPECT_EQ (ink.getRed(), ink.getGreen());
        EXPECT_EQ (ink.getRed(), ink.getBlue());
        EXPECT_LT (contrastRatio (juce::Colour::greyLevel ((float) (ink.getRed() - 1) / 255.0f), face), 4.5);
    }

    // The coloured pills keep their colours.
    for (const auto& style : { statusStyle (2), statusStyle (4), activityStyle (1), activityStyle (2) })
        EXPECT_EQ (pillInk (style), style.labelColour) << style.label;

    EXPECT_NEAR (contrastRatio (juce::Colours::black, juce::Colours::white), 21.0, 1e-9);
    EXPECT_NEAR (contrastRatio (juce::Colour (0xff777777), juce::Colour (0xff777777)), 1.0, 1e-9);
}

TEST (CardModel, ContextMenuTable)
{
    struct Case { int status, activity; bool main, canUninstall, known; const char* menu; };
    const Case cases[] = {
        { 2, 0, false, true, true,  "Version History (off) | Verify (off) | --- | Download | Uninstall (off)" },
        { 3, 0, false, true, true,  "Version History (off) | Verify | --- | Uninstall" },
        { 3, 0, false, false, true, "Version History (off) | Verify | --- | Uninstall [Disabled: required expansion] (off)" },
        { 4, 0, true,  true, true,  "Version History | Verify | --- | Download | Uninstall" },
        { 5, 0, false, true, true,  "Version History (off) | Verify | --- | Uninstall" },
        { 1, 0, false, true, true,  "Version History (off) | Verify (off) | --- | Uninstall (off)" },
        { 2, 1, false, true, true,  "Version History (off) | Verify (off) | --- | Uninstall (off)" },  // queued
        { 3, 4, false, true, true,  "Version History (off) | Verify (off) | --- | Uninstall (off)" },  // uninstalling
        { 3, 0, true,  true, false, "Version History (off) | Verify (off) | --- | Uninstall (off)" },  // unknown id
    };

    for (const auto& c : cases)
    {
        auto f = facts (c.status, c.activity);
        f.category = c.main ? "main" : "exp";
        f.known = c.known;
        EXPECT_EQ (menuText (contextMenu (f, c.canUninstall)), c.menu) << c.status << "/" << c.activity;
    }

    const auto items = contextMenu (facts (4), true);
    EXPECT_EQ (items[0].id, menuVersionHistory);
    EXPECT_EQ (items[1].id, menuVerify);
    EXPECT_EQ (items[3].id, menuDownload);
    EXPECT_EQ (items[4].id, menuUninstall);
}

TEST (CardModel, FreeAndNewBadges)
{
    const auto now = juce::Time::getCurrentTime();

    struct Case { bool free; int daysAgo; Badge badge; };
    const Case cases[] = {
        { false, 5, Badge::fresh },
        { false, 30, Badge::fresh },
        { false, 31, Badge::none },
        { false, 400, Badge::none },
        { false, -3, Badge::fresh },       // a future date counts as new
        { true, 5, Badge::free },          // free and new: FREE
        { true, 400, Badge::free },
    };

    for (const auto& c : cases)
    {
        auto f = facts (2);
        f.free = c.free;
        f.paymentDate = dateDaysAgo (now, c.daysAgo).toStdString();
        EXPECT_EQ (badgeFor (f, now), c.badge) << c.daysAgo << (c.free ? " free" : "");
    }

    for (const char* bad : { "", "0000-00-00", "2024-13-01", "20x4-01-01", "2024-01" })
        EXPECT_FALSE (isNew (bad, now)) << bad;

    auto unknown = facts (2);
    unknown.known = false;
    unknown.free = true;
    EXPECT_EQ (badgeFor (unknown, now), Badge::none);
}

TEST (CardModel, RingShowsBytesClampedWithNaNAsZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    struct Case { int activity; double completion, verify, value; };
    const Case cases[] = {
        { 2, 0.42, 0.9, 0.42 },      // downloading: completion (bytes), not a file count
        { 0, 0.5, 0.9, 0.5 },
        { 1, 0.25, 0.9, 0.25 },
        { 3, 0.5, 0.75, 0.75 },      // verifying: verifyProgress
        { 4, 0.5, 0.3, 0.3 },        // uninstalling: verifyProgress
        { 2, nan, 0, 0 },
        { 2, inf, 0, 0 },
        { 2, -0.5, 0, 0 },
        { 2, 1.7, 0, 1 },
        { 3, 0.5, nan, 0 },
    };

    for (const auto& c : cases)
    {
        auto f = facts (2, c.activity);
        f.completion = c.completion;
        f.verifyProgress = c.verify;
        EXPECT_DOUBLE_EQ (ringValue (f), c.value) << c.activity << " " << c.completion << " " << c.verify;
    }

    EXPECT_FALSE (showsRing (0.9999999, 1.0f));
    EXPECT_TRUE (showsRing (0.999, 1.0f));
    EXPECT_FALSE (showsRing (0.5, 0.005f));
    EXPECT_EQ (percentText (0.999), "99%");
    EXPECT_EQ (percentText (0.0), "0%");
    EXPECT_EQ (percentText (nan), "0%");
}

// A check waiting on a drive that does not answer says so in words, whatever the activity; otherwise the
// card's progress text is the ring's percentage while busy, and nothing while idle.
TEST (CardModel, AWaitOnADriveIsSaidInWordsElseThePercentage)
{
    struct Case { int activity; const char* waitingOn; const char* text; };
    const Case cases[] = {
        { 3, "/mnt/share/Vintrel library/Samples", "The drive of /mnt/share/Vintrel library/Samples is not answering." },
        { 0, "/mnt/share/Samples", "The drive of /mnt/share/Samples is not answering." },     // a shallow check
        { 3, "", "25%" },
        { 2, "", "42%" },
        { 0, "", "" },
    };

    for (const auto& c : cases)
    {
        auto f = facts (2, c.activity);
        f.completion = 0.42;
        f.verifyProgress = 0.25;
        f.waitingOn = juce::String (c.waitingOn);
        EXPECT_EQ (progressText (f), juce::String (c.text)) << c.activity << " " << c.waitingOn;
        EXPECT_EQ (waitingText (f).isNotEmpty(), juce::String (c.waitingOn).isNotEmpty());
    }

    // A control character in the folder's name is escaped, never shown raw.
    auto f = facts (2, 3);
    f.waitingOn = juce::String ("/mnt/a") + juce::String::charToString ((juce::juce_wchar) 0x202e) + "b";
    EXPECT_FALSE (waitingText (f).containsChar ((juce::juce_wchar) 0x202e));
    EXPECT_TRUE (waitingText (f).startsWith ("The drive of /mnt/a"));
}

TEST (CardModel, LongNamesEndWithAnEllipsisOnTheLastLineThatFits)
{
    Tavro::LookAndFeel lf;
    const auto font = lf.getFontForWeight (500, nameFontHeight);
    const auto area = nameArea (gridWidth, gridHeight);
    const int lines = linesFitting (area.getHeight());
    EXPECT_EQ (lines, 3);                                  // 50 px at 16.5 px a line
    EXPECT_EQ (linesFitting (listHeight), 2);

    const juce::String longName = "The Extraordinarily Long Collection Of Analogue Drum Machines And Vintage Synthesizer Sounds Volume 12";
    const auto fitted = fitName (longName, font, area.getWidth(), lines);
    ASSERT_EQ (fitted.lines.size(), 3);
    EXPECT_TRUE (fitted.truncated);
    EXPECT_TRUE (fitted.lines[2].endsWith (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"))));

    for (const auto& line : fitted.lines)
        EXPECT_LT (font.getStringWidthFloat (line), area.getWidth()) << line;

    // A name that fits stays whole.
    const auto shortOne = fitName ("Deep House Vol 2", font, area.getWidth(), lines);
    EXPECT_FALSE (shortOne.truncated);
    EXPECT_EQ (shortOne.lines.joinIntoString (" "), "Deep House Vol 2");

    // Words joined by no-break spaces (as the catalogue gives them) break between words, never inside one.
    const juce::String words = "Trance Essentials Percussion";
    const auto joined = words.replaceCharacter (' ', (juce::juce_wchar) 0xa0);
    ASSERT_GT (font.getStringWidthFloat (joined), area.getWidth()) << "the fixture needs a name wider than a line";
    const auto wrapped = fitName (joined, font, area.getWidth(), lines);
    EXPECT_FALSE (wrapped.truncated);
    EXPECT_GT (wrapped.lines.size(), 1);
    EXPECT_EQ (wrapped.lines.joinIntoString (" "), words);
    for (const auto& line : wrapped.lines)
        EXPECT_TRUE (words.startsWith (line + " ") || words.contains (" " + line + " ") || words.endsWith (" " + line)) << line;

    // One line left: the name in one line with the ellipsis.
    const auto oneLine = fitName (longName, font, 300.0f, 1);
    ASSERT_EQ (oneLine.lines.size(), 1);
    EXPECT_TRUE (oneLine.truncated);
    EXPECT_LT (font.getStringWidthFloat (oneLine.lines[0]), 300.0f);
}

TEST (CardModel, GeometryOfIconPillRingAndActions)
{
    // Hover grows the icon: the inset falls from 10 % to 6.6 % of the width, the shadow spreads.
    const juce::Rectangle<float> area (6, 6, 125, 125);
    const auto rest = iconGeometry (area, 0.0f);
    const auto hovered = iconGeometry (area, 1.0f);
    EXPECT_FLOAT_EQ (rest.icon.getX(), 6 + 12.5f);
    EXPECT_FLOAT_EQ (rest.icon.getWidth(), 100.0f);
    EXPECT_FLOAT_EQ (hovered.icon.getX(), 6 + 12.5f - 0.034f * 125);
    EXPECT_GT (hovered.icon.getWidth(), rest.icon.getWidth());
    EXPECT_FLOAT_EQ (rest.shadow.getWidth(), 125.0f);
    EXPECT_FLOAT_EQ (hovered.shadow.getWidth(), 125.0f * 1.132f);
    EXPECT_LT (hovered.shadow.getY(), rest.shadow.getY());

    EXPECT_EQ (pillArea (137), juce::Rectangle<float> (8, 106, 121, 23));
    EXPECT_EQ (ringArea (137, true).getCentre(), juce::Point<float> (68.5f, 57.0f));
    EXPECT_EQ (ringArea (137, false).getCentre(), juce::Point<float> (68.5f, 68.5f));
    EXPECT_EQ (actionsButtonBounds (137, 197), juce::Rectangle<int> (81, 141, 52, 52));
    EXPECT_TRUE (actionsButtonBounds (600, 40).isEmpty());
}

TEST (CardModel, ScrollFadeMask)
{
    // fadeStart 115, fadeHeight 20, card 197 high.
    struct Case { int y; bool hidden, masked; int bandTop, bandHeight; float alpha; };
    const Case cases[] = {
        { 135, false, false, 0, 0, 1.0f },          // below the band: unmasked
        { 300, false, false, 0, 0, 1.0f },
        { 125, false, true, -10, 10, 0.5f },        // partly into the band
        { 115, false, true, 0, 20, 0.0f },          // top at the band's top
        { 0, false, true, 115, 20, 0.0f },
        { -81, false, true, 196, 20, 0.0f },        // the band starts one row above the card's bottom
        { -82, true, false, 0, 0, 1.0f },           // above by at least its height: nothing painted
        { -500, true, false, 0, 0, 1.0f },
    };

    for (const auto& c : cases)
    {
        const auto m = fadeMask (c.y, 197, 115, 20);
        EXPECT_EQ (m.hidden, c.hidden) << c.y;
        EXPECT_EQ (m.masked, c.masked) << c.y;
        if (c.masked)
        {
            EXPECT_EQ (m.bandTop, c.bandTop) << c.y;
            EXPECT_EQ (m.bandHeight, c.bandHeight) << c.y;
            EXPECT_FLOAT_EQ (m.startAlpha, c.alpha) << c.y;
        }
    }
}
