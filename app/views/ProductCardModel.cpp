/*
 * Maps a product's facts to what its card shows and does: a StateStyle chosen by status or
 * activity, a badge, a ring value, texts, click and menu actions, name wrapping and grid geometry.
 * styleFor feeds most of the rest: pillText, pillFace and pillInk read the style, while buttonText
 * and contextMenu call styleFor themselves. No function keeps state between calls, so each result
 * depends only on its arguments.
 */
#include "ProductCardModel.h"

#include <ui/LookAndFeel.h>

#include <core/DiskNames.h>
#include <products/ProductStates.h>

#include <cmath>

namespace cardmodel
{
namespace
{
// The grey of the idle states that offer nothing to do. Its pill text is the nearest lighter grey that
// reads on the pill's face (#383F47) at 4.5:1; the grey itself gives 1.86:1.
constexpr juce::uint32 muted = 0xff666666;
constexpr juce::uint32 mutedPillText = 0xffa9a9a9;

// Only muted text gets a separate pill text colour. Every other style gets colour 0, which is
// transparent, and pillInk then falls back to the label colour.
StateStyle makeStyle (const char* label, juce::uint32 ring, juce::uint32 text, bool download, bool uninstall, bool verify)
{
    return { label, juce::Colour (ring), juce::Colour (text), download, uninstall, verify,
             juce::Colour (text == muted ? mutedPillText : 0u) };
}
} // namespace

StateStyle statusStyle (int status)
{
    // Only notInstalled and outdated offer a download; installed, outdated and incompatible offer
    // uninstall and verify. Any other status gets an empty style: no label, transparent colours,
    // nothing offered.
    switch (status)
    {
        case product::unknown: return makeStyle ("unknown",       0xff000000, muted,      false, false, false);
        case product::notAvailable: return makeStyle ("not available", 0xff000000, muted,      false, false, false);
        case product::notInstalled: return makeStyle ("download",      0xff000000, 0xff01e789, true,  false, false);
        case product::installed: return makeStyle ("installed",     0xff00ff00, muted,      false, true,  true);
        case product::outdated: return makeStyle ("update",        0xffff0000, 0xff01e789, true,  true,  true);
        case product::incompatible: return makeStyle ("not available", 0xffff0000, muted,      false, true,  true);
        default: return {};
    }
}

StateStyle activityStyle (int activity)
{
    // No busy style offers download, uninstall or verify. Queued and downloading put in their
    // label the cancel that clickAction makes; verifying has an empty label and so gets no pill.
    switch (activity)
    {
        case product::queued: return makeStyle ("unqueue", 0xffff00bb, 0xffff662a, false, false, false);
        case product::downloading: return makeStyle ("cancel",  0xff01e789, 0xffff662a, false, false, false);
        case product::verifying: return makeStyle ("",        0xfffaa020, 0xfffaa020, false, false, false);
        // Uninstalling: no pill, an orange ring over the deletion's progress.
        case product::uninstalling: return makeStyle ("",        0xffff662a, 0xffff662a, false, false, false);
        default: return {};
    }
}

StateStyle styleFor (const ProductFacts& facts)
{
    if (! facts.known)
        return statusStyle (0);

    // An activity other than idle decides the style over the status, so an outdated product that
    // is downloading shows the cancel style.
    return facts.activity == product::idle ? statusStyle (facts.status) : activityStyle (facts.activity);
}

double clampProgress (double value) noexcept
{
    // Both infinities give 0, as NaN does, not the nearer bound.
    if (! std::isfinite (value))
        return 0.0;

    return juce::jlimit (0.0, 1.0, value);
}

bool isNew (const std::string& paymentDate, juce::Time now)
{
    // The first ten characters hold the year at 0-3, the month at 5-6 and the day at 8-9. Anything
    // after them, such as a time, is ignored.
    if (paymentDate.size() < 10)
        return false;

    // Reads count decimal digits from position from into out; any other character fails the whole
    // date.
    const auto digits = [&] (size_t from, size_t count, int& out)
    {
        out = 0;

        for (size_t i = from; i < from + count; ++i)
        {
            if (paymentDate[i] < '0' || paymentDate[i] > '9')
                return false;
            out = out * 10 + (paymentDate[i] - '0');
        }
        return true;
    };

    int year, month, day;

    if (! digits (0, 4, year) || ! digits (5, 2, month) || ! digits (8, 2, day) || month < 1 || month > 12 || day < 1 || day > 31)
        return false;

    // juce::Time counts months from 0, hence month - 1; the last argument takes the fields as
    // local time.
    const juce::Time midnight (year, month - 1, day, 0, 0, 0, 0, true);
    // inDays keeps fractions: 30.9 days after midnight is still new, 31.0 is not. A date after now
    // gives a negative span, which is below 31.
    return (now - midnight).inDays() < 31.0;
}

Badge badgeFor (const ProductFacts& facts, juce::Time now)
{
    if (! facts.known)
        return Badge::none;

    // A free product shows the free badge even when it was bought within the last 31 days.
    if (facts.free)
        return Badge::free;

    return isNew (facts.paymentDate, now) ? Badge::fresh : Badge::none;
}

double ringValue (const ProductFacts& facts)
{
    // Verification and deletion report through verifyProgress; every other state, queued and idle
    // included, shows completion.
    if (facts.activity == product::verifying || facts.activity == product::uninstalling)
        return clampProgress (facts.verifyProgress);

    return clampProgress (facts.completion);
}

bool showsRing (double value, float busyFade) noexcept
{
    // 0.9999999 and above count as complete: rounding leaves finished products just short of 1.
    return busyFade >= 0.01f && value < 0.9999999;
}

juce::String percentText (double value)
{
    // The cast truncates: 0.999 shows 99%, so 100% appears only at a value of 1.
    return juce::String ((int) (clampProgress (value) * 100.0)) + "%";
}

juce::String waitingText (const ProductFacts& facts)
{
    if (! facts.known || facts.waitingOn.isEmpty())
        return {};

    return "The drive of " + Tavro::names::shown (juce::File (facts.waitingOn)) + " is not answering.";
}

juce::String progressText (const ProductFacts& facts)
{
    // The wait's words replace the percentage even while the product is busy. An idle product with
    // no wait says nothing.
    if (const auto words = waitingText (facts); words.isNotEmpty())
        return words;

    return isBusy (facts.activity) ? percentText (ringValue (facts)) : juce::String();
}

bool isBusy (int activity) noexcept
{
    return activity == product::downloading || activity == product::verifying || activity == product::uninstalling;
}

juce::String pillText (const StateStyle& style)
{
    // The installed label gets no pill, as do the empty labels of verifying, uninstalling and the
    // empty style.
    if (style.label.isEmpty() || style.label == "installed")
        return {};

    return style.label.toUpperCase();
}

double contrastRatio (juce::Colour a, juce::Colour b)
{
    const auto luminance = [] (juce::Colour c)
    {
        const auto channel = [] (juce::uint8 v)
        {
            const auto s = v / 255.0;
            // sRGB's linearisation of one channel, the first step of the relative luminance behind
            // the WCAG contrast ratio.
            return s <= 0.04045 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
    };

    const auto la = luminance (a), lb = luminance (b);
    // The 0.05 added to each side keeps black from dividing by zero: white on black gives 1.05 /
    // 0.05 = 21, and equal colours give 1. Alpha is not read.
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

juce::Colour pillFace (const StateStyle& style)
{
    // The label colour at 30% opacity over the base. A transparent label, as in the empty style,
    // leaves the base as it is.
    return juce::Colour (0xff252f3a).overlaidWith (style.labelColour.withAlpha (0.3f));
}

juce::Colour pillInk (const StateStyle& style)
{
    return style.pillTextColour.isTransparent() ? style.labelColour : style.pillTextColour;
}

juce::String buttonText (const ProductFacts& facts)
{
    // For a not-installed product the label is "download", so the text is the name followed by "
    // download".
    return facts.displayName + " " + styleFor (facts).label;
}

ClickAction clickAction (const ProductFacts& facts, bool rightButton)
{
    // The right button opens the menu in every state, for unknown products too.
    if (rightButton)
        return ClickAction::contextMenu;

    // A deletion in progress cannot be cancelled by clicking; queued, downloading and verifying
    // can.
    if (! facts.known || facts.activity == product::uninstalling)
        return ClickAction::none;

    if (facts.activity != product::idle)
        return ClickAction::cancel;

    return facts.status == product::notInstalled || facts.status == product::outdated ? ClickAction::download : ClickAction::none;
}

std::vector<MenuItem> contextMenu (const ProductFacts& facts, bool canUninstall)
{
    const auto style = styleFor (facts);
    // Menu actions other than version history need a known, idle product and a style that offers
    // them.
    const bool idle = facts.known && facts.activity == product::idle;

    std::vector<MenuItem> items;
    // Version history is offered only for the "main" category.
    items.push_back ({ menuVersionHistory, "Version History", facts.known && facts.category == "main" });
    items.push_back ({ menuVerify, "Verify", style.canVerify && idle });
    // Id 0 makes this entry a separator.
    items.push_back ({ 0, {}, false });

    if (style.canDownload && idle)
        items.push_back ({ menuDownload, "Download", true });

    // Uninstall always appears. It is enabled only when the product is idle, the style offers it
    // and canUninstall allows it; the longer label says why when only canUninstall refuses. The
    // menu thus holds four entries, or five with Download.
    if (style.canUninstall && idle)
    {
        if (canUninstall)
            items.push_back ({ menuUninstall, "Uninstall", true });
        else
            items.push_back ({ menuUninstall, "Uninstall [Disabled: required expansion]", false });
    }
    else
    {
        items.push_back ({ menuUninstall, "Uninstall", false });
    }

    return items;
}

FittedName fitName (const juce::String& name, const juce::Font& font, float width, int maxLines)
{
    FittedName result;

    // With no lines allowed, the result is empty and not marked truncated.
    if (maxLines < 1)
        return result;

    // Catalogue names join their words with no-break spaces; a card too narrow for the whole name breaks
    // between words rather than inside one.
    const auto all = Tavro::wrapTextLines (name.replaceCharacter ((juce::juce_wchar) 0xa0, ' '), font, width);

    if (all.size() <= maxLines)
    {
        result.lines = all;
        return result;
    }

    for (int i = 0; i < maxLines - 1; ++i)
        result.lines.add (all[i]);

    // The rest of the name on the last line, shortened until it fits with the ellipsis.
    juce::String rest;

    // Lines past the last allowed one are joined back with spaces, so the ellipsis cuts the whole
    // remainder and not just its first line.
    for (int i = maxLines - 1; i < all.size(); ++i)
        rest += (rest.isEmpty() ? "" : " ") + all[i];

    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    auto last = rest.trimEnd();

    // Drops one character at a time until the text plus the ellipsis is narrower than width. If no
    // character fits, the line is the ellipsis alone.
    while (last.isNotEmpty() && font.getStringWidthFloat (last + ellipsis) >= width)
        last = last.dropLastCharacters (1).trimEnd();

    result.lines.add (last + ellipsis);
    result.truncated = true;
    return result;
}

int linesFitting (float height) noexcept
{
    const float lineHeight = nameFontHeight * nameLineFactor;
    // 15 × 1.1 gives 16.5 per line, so a height of 33 fits two lines. The 0.01 keeps such an exact
    // height from losing a line to rounding in the float product; negative heights give 0.
    return juce::jmax (0, (int) std::floor ((height + 0.01f) / lineHeight));
}

juce::Rectangle<float> nameArea (int width, int height)
{
    // Sits below the square icon area. For the 137 by 197 card it starts at (15, 147) and is 107
    // wide and 50 high; sizes clamp at 0.
    return { 15.0f, (float) width + 10.0f, (float) juce::jmax (0, width - 30), (float) juce::jmax (0, height - width - 10) };
}

juce::Rectangle<float> pillArea (int width)
{
    // 23 high, ending 8 above the square's bottom: for width 137 it is at (8, 106) and 121 wide.
    return { 8.0f, (float) width - 31.0f, (float) juce::jmax (0, width - 16), 23.0f };
}

juce::Rectangle<float> ringArea (int width, bool hasLabel)
{
    const float labelSpace = hasLabel ? 23.0f : 0.0f;
    // With a label, the ring centres in the square minus the pill's 23. For width 137 the centre
    // is (68.5, 57), and (68.5, 68.5) without a label.
    const float cy = juce::jmax (0.0f, (float) width - labelSpace) / 2.0f;
    return juce::Rectangle<float> (58.0f, 58.0f).withCentre ({ (float) width / 2.0f, cy });
}

juce::Rectangle<int> actionsButtonBounds (int width, int height)
{
    // For the 137 by 197 card, s is min(137, 60) = 60, giving a 52 square at (81, 141).
    const int s = juce::jmin (width, juce::jmax (0, height - 137));
    return { width - s + 4, 141, juce::jmax (0, s - 8), juce::jmax (0, height - 145) };
}

IconGeometry iconGeometry (juce::Rectangle<float> area, float hover)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // d grows with hover while the icon's inset f shrinks from 0.1w, so the icon grows: with w =
    // 100 and hover 1, f is 6.6. The shadow sits 0.1w lower at rest and widens by 0.066d on each
    // side, reaching 113.2 wide at (x - 6.6, y + 3.4).
    const float d = hover * w;
    const float f = 0.1f * w - 0.034f * d;

    IconGeometry g;
    g.shadow = { x - 0.066f * d, y + 0.1f * w - 0.066f * d, juce::jmax (0.0f, w + 0.132f * d), juce::jmax (0.0f, h + 0.132f * d) };
    g.icon = { x + f, y + f, juce::jmax (0.0f, w - 2 * f), juce::jmax (0.0f, h - 2 * f) };
    return g;
}

FadeMask fadeMask (int y, int height, int fadeStart, int fadeHeight)
{
    FadeMask mask;

    // A card that starts at or below the band's end is drawn without a mask.
    if (y >= fadeStart + fadeHeight)
        return mask;

    // A card that ends at or above fadeStart lies wholly above the band and is hidden.
    if (fadeStart - y >= height)
    {
        mask.hidden = true;
        return mask;
    }

    // m is the part of the band from the card's top down, at most the whole band. With fadeStart
    // 120 and fadeHeight 40, a card at y 100 gets bandTop 20, bandHeight 40 and startAlpha 0.
    const int m = juce::jmin (fadeStart + fadeHeight - y, fadeHeight);
    mask.masked = true;
    mask.bandTop = fadeStart - y;
    mask.bandHeight = m;
    mask.startAlpha = fadeHeight > 0 ? juce::jmax (0.0f, 1.0f - (float) m / (float) fadeHeight) : 1.0f;
    return mask;
}
} // namespace cardmodel
