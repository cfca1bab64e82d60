// The widget drawing of the kit look-and-feel and the shared drawing helpers.
#include <ui/LookAndFeel.h>

#include <ui/DesktopDropshadow.h>
#include <ui/IOSToggle.h>
#include <ui/Resources.h>
#include <ui/TextEditorEx.h>

#include <cmath>

namespace Tavro
{
namespace
{
// Glyphs designed in a 512-unit square.
const juce::Path& downArrowGlyph()
{
    // Parsed once on first use and kept for the rest of the run; fillGlyph scales it down from its
    // 512-unit square.
    static const auto path = juce::Drawable::parseSVGPath ("M0 176L64 112L256 304L448 112L512 176L256 432Z");
    return path;
}

const juce::Path& tickGlyph()
{
    static const auto path = juce::Drawable::parseSVGPath ("M0 272L64 208L192 336L448 80L512 144L192 464Z");
    return path;
}

const juce::Path& rightArrowGlyph()
{
    static const auto path = juce::Drawable::parseSVGPath ("M176 0L432 256L176 512L112 448L304 256L112 64Z");
    return path;
}

void fillGlyph (juce::Graphics& g, const juce::Path& glyph, float scale, float x, float y)
{
    // Maps the 512-unit square onto a square of side scale with its top left at (x, y): scale 14
    // multiplies every coordinate by 14/512.
    g.fillPath (glyph, juce::AffineTransform::scale (scale / 512.0f).translated (x, y));
}

bool approximatelyEqual (float a, float b)
{
    // The 0.001 tolerance lets derived sizes such as width × 0.5 still count as equal after float
    // rounding.
    return std::abs (a - b) < 0.001f;
}

bool isAllCornersHalfSize (juce::Rectangle<float> area, float cornerSize, int cornerFlags)
{
    // True only when all four corners are flagged and the corner size is half of both the width
    // and the height, which makes a circle: a 20 × 20 area with corner 10 qualifies, a 20 × 30
    // area does not.
    return (cornerFlags & allCorners) == allCorners
        && approximatelyEqual (cornerSize, area.getWidth() * 0.5f)
        && approximatelyEqual (cornerSize, area.getHeight() * 0.5f);
}

juce::Path roundedShape (juce::Rectangle<float> area, float cornerSize, int cornerFlags)
{
    juce::Path p;
    // addRoundedRectangle takes its corner flags as top left, top right, bottom left, bottom
    // right, not in the enum's clockwise order, so bit 8 goes third and bit 4 last.
    p.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), cornerSize, cornerSize,
                           (cornerFlags & topLeftCorner) != 0, (cornerFlags & topRightCorner) != 0,
                           (cornerFlags & bottomLeftCorner) != 0, (cornerFlags & bottomRightCorner) != 0);
    return p;
}

juce::Colour greyIf (bool disabled, juce::Colour c)
{
    // Uses greyedColour's defaults: no saturation and 0.375 of the brightness.
    return disabled ? greyedColour (c) : c;
}
} // namespace

//==============================================================================
void drawRoundedCorners (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour fill, float cornerSize,
                         int cornerFlags, juce::Colour outline, float outlineThickness)
{
    // A transparent fill is skipped, which leaves just the outline.
    if (! fill.isTransparent())
    {
        g.setColour (fill);

        // Corners under 0.1 px, or no flagged corner, draw a plain rectangle; a circle-shaped area
        // uses fillEllipse instead of a path.
        if (cornerSize <= 0.1f || (cornerFlags & allCorners) == 0)
            g.fillRect (area);
        else if (isAllCornersHalfSize (area, cornerSize, cornerFlags))
            g.fillEllipse (area);
        else
            g.fillPath (roundedShape (area, cornerSize, cornerFlags));
    }

    // The outline's corner is smaller by half its thickness because its stroke runs along a
    // rectangle inset by that much: corner 5 with a 2 px outline strokes at corner 4. With the
    // default transparent outline, this call returns at once.
    drawRoundedOutline (g, area, cornerSize - outlineThickness * 0.5f, outline, outlineThickness, cornerFlags);
}

void drawRoundedOutline (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, juce::Colour colour,
                         float thickness, int cornerFlags)
{
    // Nothing is drawn for a transparent colour or a thickness below 0.01.
    if (colour.isTransparent() || thickness < 0.01f)
        return;

    g.setColour (colour);

    if (cornerSize >= 0.1f && (cornerFlags & allCorners) != 0)
    {
        const auto half = thickness * 0.5f;
        // A stroke is centred on its path, so the path is inset by half the thickness to keep the
        // whole stroke inside the area: 100 × 30 with thickness 2 gives (1, 1, 98, 28). Sizes are
        // floored at 0 when the area is thinner than the stroke.
        const juce::Rectangle<float> inner (area.getX() + half, area.getY() + half,
                                            juce::jmax (0.0f, area.getWidth() - thickness),
                                            juce::jmax (0.0f, area.getHeight() - thickness));

        if (isAllCornersHalfSize (area, cornerSize, cornerFlags))
            g.drawEllipse (inner, thickness);
        else
            g.strokePath (roundedShape (inner, cornerSize, cornerFlags), juce::PathStrokeType (thickness));
    }
    else
    {
        // With square corners, drawRect places its lines inside the rectangle, so no inset is
        // needed.
        g.drawRect (area, thickness);
    }
}

juce::StringArray wrapTextLines (const juce::String& text, const juce::Font& font, float width)
{
    juce::StringArray lines;
    juce::String current;

    // Builds lines one character at a time, measuring the line so far plus the next character
    // against the width.
    for (auto it = text.getCharPointer(); ! it.isEmpty();)
    {
        const auto c = it.getAndAdvance();
        const auto candidate = current + juce::String::charToString (c);

        // A line always takes at least one character, however narrow the area: every step moves on.
        if (current.isEmpty() || font.getStringWidthFloat (candidate) < width)
        {
            current = candidate;
            continue;
        }

        // The break goes after the last space or hyphen on the line so far.
        const auto breakAt = juce::jmax (current.lastIndexOfChar (' '), current.lastIndexOfChar ('-'));

        if (breakAt >= 0)
        {
            // A hyphen stays on the line it ends, and a trailing space is trimmed. Example: if "ab
            // cd" fits and "ab cde" does not, "ab" is added and "cde" carries on.
            lines.add (current.substring (0, breakAt + 1).trim());
            current = current.substring (breakAt + 1) + juce::String::charToString (c);
        }
        else
        {
            // With no space or hyphen, the word is cut where the width ran out.
            lines.add (current);
            current = juce::String::charToString (c);
        }
    }

    // The last line is always added, so an empty text gives one empty line.
    lines.add (current);
    return lines;
}

void drawWrappedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                      juce::Justification justification, float lineHeightFactor)
{
    const auto font = g.getCurrentFont();
    const auto horizontal = justification.getOnlyHorizontalFlags();

    // Text that fits on one line is drawn with the full justification, vertical flags included,
    // and skips the wrapping.
    if (font.getStringWidthFloat (text) < area.getWidth())
    {
        g.drawText (text, area, justification, false);
        return;
    }

    const auto lines = wrapTextLines (text, font, area.getWidth());
    // Example: a 12 px font with lineHeightFactor 1.25 gives 15 px lines, so three lines total 45
    // px.
    const auto lineHeight = font.getHeight() * lineHeightFactor;
    const auto total = lineHeight * (float) lines.size();

    float top = area.getY();
    bool cutToArea = true;

    // A centred block taller than the area starts above it (45 px in a 30 px area starts 7.5 px
    // above) and is drawn whole; top- and bottom-aligned blocks keep cutToArea and drop the lines
    // that start outside.
    if (justification.testFlags (juce::Justification::verticallyCentred))
    {
        top = area.getY() + (area.getHeight() - total) * 0.5f;
        cutToArea = false;
    }
    else if (justification.testFlags (juce::Justification::bottom))
    {
        // Bottom alignment makes the last line end on the area's bottom edge.
        top = area.getBottom() - total;
    }

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto y = top + lineHeight * (float) i;
        auto height = lineHeight;

        // The last line's box is cut down to what is left of the area.
        if (i == lines.size() - 1)
            height = juce::jmin (height, area.getBottom() - y);

        if (cutToArea && (y < area.getY() - 0.01f || y >= area.getBottom() || height <= 0.0f))
            continue;

        // Each line is centred vertically in its own line box, so only the horizontal flags of the
        // justification are used.
        g.drawText (lines[i], juce::Rectangle<float> (area.getX(), y, area.getWidth(), juce::jmax (0.0f, height)),
                    juce::Justification (horizontal | juce::Justification::verticallyCentred), false);
    }
}

//==============================================================================
void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                        bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The "radius" property sets the corner size per button; without it, corners are 2 px.
    const auto cornerSize = (float) button.getProperties().getWithDefault ("radius", 2.0);

    // A focused button is 30% more saturated and any other 10% less; a disabled button is drawn at
    // half alpha.
    auto colour = backgroundColour.withMultipliedSaturation (button.hasKeyboardFocus (true) ? 1.3f : 0.9f)
                                  .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);

    // Pressed takes precedence over hover; contrasting moves the colour away from its own
    // brightness, by 0.2 when down and 0.05 when hovered.
    if (shouldDrawButtonAsDown)
        colour = colour.contrasting (0.2f);
    else if (shouldDrawButtonAsHighlighted)
        colour = colour.contrasting (0.05f);

    g.setColour (colour);
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), cornerSize);
}

juce::Font LookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // 60% of the button height, capped at 16: a 20 px button gets 12, and any button 27 px or
    // taller gets 16.
    return getFontForHeight (juce::jmin (0.6f * (float) buttonHeight, 16.0f));
}

void LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const bool disabled = ! button.isEnabled();
    const auto bounds = button.getLocalBounds().toFloat();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    // A plain toggle jumps between the two ends; an IOSToggle supplies its position as a fraction
    // from 0 to 1.
    float p = button.getToggleState() ? 1.0f : 0.0f;

    if (auto* toggle = dynamic_cast<IOSToggle*> (&button))
        p = toggle->position;

    // The track is 1.66 times as wide as it is tall, and the thumb is a circle of the track's
    // height.
    const auto tw = 1.66f * h;

    const auto offTrack = greyIf (disabled, button.findColour (IOSToggle::trackColourId));
    const auto onTrack = greyIf (disabled, button.findColour (juce::ToggleButton::tickColourId));
    // The colour mixes by p² rather than p, so it stays near the off colour early in the move: at
    // p = 0.5 it is only a quarter of the way to the on colour.
    g.setColour (offTrack.interpolatedWith (onTrack, p * p));
    g.fillRoundedRectangle (x, y, tw, h, h * 0.5f);

    // The thumb slides across tw − h, from flush left at p = 0 to flush right at p = 1, and is
    // drawn 3 px inside the track on every side.
    const auto thumbX = x + (tw - h) * p;
    g.setColour (greyIf (disabled, juce::Colour (0xffd3d3d3).interpolatedWith (juce::Colours::white, p)));
    g.fillEllipse (thumbX + 3.0f, y + 3.0f, h - 6.0f, h - 6.0f);

    const auto outline = button.findColour (IOSToggle::thumbOutlineOffColourId)
                             .interpolatedWith (button.findColour (IOSToggle::thumbOutlineOnColourId), p * p);

    // The 2 px ring, 2 px inside the track, is drawn only when the mixed outline colour is
    // visible; the constructor makes both outline colours transparent.
    if (! outline.isTransparent())
    {
        g.setColour (outline);
        g.drawEllipse (thumbX + 2.0f, y + 2.0f, h - 4.0f, h - 4.0f, 2.0f);
    }

    if (button.getButtonText().isNotEmpty())
    {
        const auto trackWidth = juce::roundToInt (tw);
        g.setColour (greyIf (disabled, button.findColour (juce::ToggleButton::textColourId)));
        // The text is 80% of the height but at least 13 px, starts 10 px past the track, leaves 2
        // px at the right edge, and may be fitted into up to ten lines.
        g.setFont (getFontForHeight (juce::jmax (0.8f * h, 13.0f)));
        g.drawFittedText (button.getButtonText(),
                          juce::Rectangle<int> ((int) x + trackWidth + 10, (int) y,
                                                juce::jmax (0, (int) w - trackWidth - 12), (int) h),
                          juce::Justification::centredLeft, 10);
    }
}

//==============================================================================
void LookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                 bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                                 bool isMouseDown)
{
    const bool active = isMouseOver || isMouseDown;
    // An "inset" property fixes the thumb inset; otherwise the inset shrinks from 4 to 2 px under
    // the mouse, so the thumb widens on hover.
    const auto inset = (float) bar.getProperties().getWithDefault ("inset", active ? 2.0 : 4.0);
    const auto background = bar.findColour (juce::ScrollBar::backgroundColourId);

    // The rounded background appears only while the mouse is over or pressing the bar.
    if (active && ! background.isTransparent())
    {
        g.setColour (background);
        g.fillRoundedRectangle (juce::Rectangle<int> (x, y, width, height).toFloat(),
                                (float) (isScrollbarVertical ? width : height) * 0.5f);
    }

    const auto thumb = isScrollbarVertical ? juce::Rectangle<int> (x, thumbStartPosition, width, thumbSize)
                                           : juce::Rectangle<int> (thumbStartPosition, y, thumbSize, height);

    // A thumb that fills the whole bar means there is nothing to scroll, so no thumb is drawn.
    if (thumb == bar.getLocalBounds())
        return;

    const auto track = bar.findColour (juce::ScrollBar::trackColourId);
    // Pressed shows the track colour, hovered a half mix of the thumb and track colours, and idle
    // the thumb colour.
    const auto colour = isMouseDown ? track
                                    : bar.findColour (juce::ScrollBar::thumbColourId).interpolatedWith (track, isMouseOver ? 0.5f : 0.0f);

    const auto t = thumb.toFloat();
    // Example: a 12 px wide vertical bar with inset 4 gives a 4 px wide thumb, rounded with radius
    // 2 into a capsule.
    const juce::Rectangle<float> r (t.getX() + inset, t.getY() + inset,
                                    juce::jmax (0.0f, t.getWidth() - 2.0f * inset),
                                    juce::jmax (0.0f, t.getHeight() - 2.0f * inset));

    g.setColour (colour);
    g.fillRoundedRectangle (r, (isScrollbarVertical ? r.getWidth() : r.getHeight()) * 0.5f);
}

//==============================================================================
void LookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const juce::Rectangle<float> bounds (0.0f, 0.0f, (float) width, (float) height);
    const auto background = editor.findColour (juce::TextEditor::backgroundColourId);

    if (auto* kitEditor = dynamic_cast<TextEditorEx*> (&editor))
    {
        // An editor with hideOutline gets neither a background nor an outline.
        if (kitEditor->hideOutline)
            return;

        // The transparent outline colour makes drawRoundedCorners fill only, using the editor's
        // own corner size and flags.
        drawRoundedCorners (g, bounds, background, kitEditor->cornerSize, kitEditor->roundedCorners,
                            juce::Colours::transparentBlack, 1.0f);
    }
    else
    {
        g.setColour (background);
        g.fillRoundedRectangle (bounds, 5.0f);
    }

    // Inside an alert window, a 1 px line along the bottom row replaces the frame, and
    // drawTextEditorOutline skips those editors.
    if (editor.findParentComponentOfClass<juce::AlertWindow>() != nullptr)
    {
        g.setColour (editor.findColour (juce::TextEditor::outlineColourId));
        g.fillRect (0, height - 1, width, 1);
    }
}

void LookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (auto* kitEditor = dynamic_cast<TextEditorEx*> (&editor); kitEditor != nullptr && kitEditor->hideOutline)
        return;

    // Disabled editors get no outline either.
    if (editor.findParentComponentOfClass<juce::AlertWindow>() != nullptr || ! editor.isEnabled())
        return;

    // The "borderWidth" property sets the line width; 0 or less removes the outline.
    const auto b = (float) editor.getProperties().getWithDefault ("borderWidth", 1.0);

    if (b <= 0.0f)
        return;

    // The focused colour needs both the focus and an editable editor, so a focused read-only
    // editor keeps the plain outline.
    const bool focused = editor.hasKeyboardFocus (true) && ! editor.isReadOnly();
    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    // Insetting by half the width keeps the stroke inside the bounds: b = 2 draws along (1, 1,
    // width − 2, height − 2).
    g.drawRoundedRectangle (b * 0.5f, b * 0.5f, (float) width - b, (float) height - b, 5.0f, b);
}

//==============================================================================
juce::Rectangle<int> LookAndFeel::getAlertIconArea (juce::Rectangle<int> box, int buttonRowHeight)
{
    // The alert window keeps 80 px left of its text, which starts 30 px down.
    constexpr int column = 80, top = 26, margin = 12;
    // The icon is square, at most 80 − 24 = 56 px, and no taller than the space between its top
    // and the button row: a 150 px box with a 28 px row leaves 96, so 56; a box that is too short
    // gives 0.
    const auto size = juce::jlimit (0, column - 2 * margin, box.getHeight() - buttonRowHeight - top);
    return { box.getX() + margin, box.getY() + top, size, size };
}

void LookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                juce::TextLayout& textLayout)
{
    // As the framework draws it, but with the icon wholly inside the box: the framework's starts past
    // the box's top left corner, and the box cuts it.
    constexpr float corner = 4.0f;
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), corner, 2.0f);

    // The outline is stroked on the full bounds first; the background then fills a 1 px inset, and
    // the clip keeps the icon and text inside it as well.
    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), corner);

    int iconSpace = 0;
    const auto type = alert.getAlertType();

    if (type != juce::MessageBoxIconType::NoIcon)
    {
        const auto area = getAlertIconArea (bounds, getAlertWindowButtonHeight()).toFloat();
        juce::Path icon;
        juce::uint32 colour = 0x66ff2a00;
        char character = '!';

        if (type == juce::MessageBoxIconType::WarningIcon)
        {
            icon.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(), area.getBottom());
            // Rounds the triangle's corners by 5 px.
            icon = icon.createPathWithRoundedCorners (5.0f);
        }
        else
        {
            colour = juce::Colour (0xff00b0b9).withAlpha (0.4f).getARGB();
            character = type == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse (area);
        }

        juce::GlyphArrangement glyphs;
        // The character is fitted into the icon's area in bold at 90% of its height, and its
        // outline is added to the same path.
        glyphs.addFittedText ({ area.getHeight() * 0.9f, juce::Font::bold }, juce::String::charToString ((juce::juce_wchar) (juce::uint8) character),
                              area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Justification::centred, false);
        glyphs.createPath (icon);
        // Even-odd filling makes the character's outline cut through the triangle or circle, so
        // the character shows as a hole in the icon.
        icon.setUsingNonZeroWinding (false);
        g.setColour (juce::Colour (colour));
        g.fillPath (icon);
        // The text moves 80 px right, into the space past the column where getAlertIconArea puts
        // the icon.
        iconSpace = 80;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // The text starts 30 px from the top and stops 20 px above the button row.
    textLayout.draw (g, juce::Rectangle<int> (bounds.getX() + iconSpace, 30, bounds.getWidth(),
                                              bounds.getHeight() - getAlertWindowButtonHeight() - 20).toFloat());
}

//==============================================================================
void LookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent& comp, const juce::Point<float>& tip,
                              const juce::Rectangle<float>& body)
{
    // A pointer is drawn only for a tip above or below the body.
    const bool tipAbove = tip.y < body.getY();
    const bool tipBelow = tip.y > body.getBottom();
    // The pointer's half-width e is two thirds of the tip's distance from the body: a tip 9 px
    // above gives a 12 px wide base with its apex 6 px out.
    const auto e = tipAbove ? (body.getY() - tip.y) * 2.0f / 3.0f : (tip.y - body.getBottom()) * 2.0f / 3.0f;

    // A tip beside the body, or too close to it, falls back to the framework's bubble.
    if (! (tipAbove || tipBelow) || e <= 0.1f)
    {
        juce::LookAndFeel_V4::drawBubble (g, comp, tip, body);
        return;
    }

    // The half-pixel inset puts the 1 px stroke on pixel centres; corners are 3 px unless the body
    // is under 6 px in either direction.
    const juce::Rectangle<float> r (body.getX() + 0.5f, body.getY() + 0.5f, body.getWidth() - 1.0f, body.getHeight() - 1.0f);
    const auto c = juce::jmin (3.0f, r.getWidth() * 0.5f, r.getHeight() * 0.5f);
    const auto cx = r.getCentreX();

    juce::Path p;
    // The outline runs clockwise from the top left, with the pointer inserted into the top or
    // bottom edge at the body's centre.
    p.startNewSubPath (r.getX() + c, r.getY());

    if (tipAbove)
    {
        p.lineTo (cx - e, r.getY());
        p.lineTo (cx, r.getY() - e);
        p.lineTo (cx + e, r.getY());
    }

    p.lineTo (r.getRight() - c, r.getY());
    p.quadraticTo (r.getRight(), r.getY(), r.getRight(), r.getY() + c);
    p.lineTo (r.getRight(), r.getBottom() - c);
    p.quadraticTo (r.getRight(), r.getBottom(), r.getRight() - c, r.getBottom());

    if (tipBelow)
    {
        p.lineTo (cx + e, r.getBottom());
        p.lineTo (cx, r.getBottom() + e);
        p.lineTo (cx - e, r.getBottom());
    }

    p.lineTo (r.getX() + c, r.getBottom());
    p.quadraticTo (r.getX(), r.getBottom(), r.getX(), r.getBottom() - c);
    p.lineTo (r.getX(), r.getY() + c);
    p.quadraticTo (r.getX(), r.getY(), r.getX() + c, r.getY());
    p.closeSubPath();

    // The fill goes first, then the 1 px outline over the same path.
    g.setColour (comp.findColour (juce::BubbleComponent::backgroundColourId));
    g.fillPath (p);
    g.setColour (comp.findColour (juce::BubbleComponent::outlineColourId));
    g.strokePath (p, juce::PathStrokeType (1.0f));
}

//==============================================================================
void LookAndFeel::drawMenuBackground (juce::Graphics& g, int width, int height, bool seeThrough)
{
    const auto background = findColour (juce::PopupMenu::backgroundColourId);
    // The edge is the background moved 10% toward the menu text colour.
    const auto edge = background.interpolatedWith (findColour (juce::PopupMenu::textColourId), 0.1f);
    const juce::Rectangle<float> bounds (0.0f, 0.0f, (float) width, (float) height);
    // Half a pixel in, so the 1 px line lands on whole pixels.
    const auto outline = bounds.reduced (0.5f);

    // A see-through window shows the rounded corners with nothing behind them.
    if (seeThrough)
    {
        g.setColour (background);
        g.fillRoundedRectangle (bounds, 5.0f);
        g.setColour (edge);
        g.drawRoundedRectangle (outline, 5.0f, 1.0f);
        return;
    }

    // An opaque window shows every pixel: rounded corners would leave black ones behind.
    g.fillAll (background);
    g.setColour (edge);
    g.drawRect (outline, 1.0f);
}

void LookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // Without options there is no parent to check, so the desktop alone decides.
    drawMenuBackground (g, width, height, juce::Desktop::canUseSemiTransparentWindows());
}

void LookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                                      const juce::PopupMenu::Options& options)
{
    // A menu shown inside a parent component is see-through whatever the window system does, as in
    // canShowSeeThrough.
    drawMenuBackground (g, width, height,
                        options.getParentComponent() != nullptr || juce::Desktop::canUseSemiTransparentWindows());
}

void LookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                     bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                     const juce::String& text, const juce::String& shortcutKeyText,
                                     const juce::Drawable* icon, const juce::Colour* textColour)
{
    const auto x = (float) area.getX(), y = (float) area.getY(), w = (float) area.getWidth(), h = (float) area.getHeight();
    const auto background = findColour (juce::PopupMenu::backgroundColourId);
    const auto highlightedText = findColour (juce::PopupMenu::highlightedTextColourId);

    if (isSeparator)
    {
        g.setColour (background.interpolatedWith (highlightedText, 0.1f));
        // A 1.5 px rule centred in the row and indented 2h from each side: a 20 px row over a 200
        // px width gives a 120 px rule.
        g.fillRect (x + 2.0f * h, y + h * 0.5f - 0.75f, juce::jmax (0.0f, w - 4.0f * h), 1.5f);
        return;
    }

    // s, the row height divided by 1.3, caps the font height and sets the icon column width: a 26
    // px row caps the font at 20, which leaves the 14 px menu font unchanged.
    const auto s = h / 1.3f;
    auto font = getPopupMenuFont();

    if (font.getHeight() > s)
        font.setHeight (s);

    // 2.5 px inset on each side of the row.
    const auto x1 = x + 2.5f;
    const auto w1 = juce::jmax (0.0f, w - 5.0f);
    const auto normalText = textColour != nullptr ? *textColour : findColour (juce::PopupMenu::textColourId);
    auto colour = isTicked ? highlightedText : normalText;

    if (isHighlighted && isActive)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        // The highlight is inset h/5.2 on the left and the same on the right, since the width
        // loses h/2.6.
        g.fillRoundedRectangle (x1 + h / 5.2f, y + 0.5f, juce::jmax (0.0f, w1 - h / 2.6f), juce::jmax (0.0f, h - 1.0f), 2.5f);
        colour = highlightedText;
    }

    // A disabled item is drawn 30% of the way from the background to the text colour, whether or
    // not it is ticked or highlighted.
    if (! isActive)
        colour = background.interpolatedWith (highlightedText, 0.3f);

    // The side margin is 5% of the width, at most 5 px.
    const auto m = juce::jmin (0.05f * w, 5.0f);
    const auto x2 = x1 + m;
    const auto w2 = juce::jmax (0.0f, w1 - 2.0f * m);
    // The icon column is s wide unless the row is narrower, and the text starts after it.
    const auto iw = juce::jmin (s, w2);
    auto tx = x2 + iw;
    auto tw = w2 - iw;

    g.setColour (colour);
    // Glyph sizes use the menu font's full height, not the height capped to s.
    const auto fh = getPopupMenuFont().getHeight();

    if (icon != nullptr)
    {
        // Icons are centred in their column and are only ever shrunk to fit.
        icon->drawWithin (g, { x2, y, iw, h }, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        // A gap of h/2.6 follows the icon and is taken from the text width, never more than what
        // is left.
        const auto gap = juce::jmin (h / 2.6f, tw);
        tx += gap;
        tw -= gap;
    }
    else if (isTicked && hasSubMenu)
    {
        // A ticked item with a submenu shows a dot 45% as wide as the icon column instead of a
        // tick.
        const auto d = 0.45f * iw;
        g.fillEllipse (x2 + 0.275f * iw, y + (h - d) * 0.5f, d, d);
    }
    else if (isTicked)
    {
        fillGlyph (g, tickGlyph(), 0.8f * fh, x + h - 0.9f * fh, y + (h - fh) * 2.0f / 3.0f);
    }

    // The submenu arrow sits at the right end of the text area.
    if (hasSubMenu)
        fillGlyph (g, rightArrowGlyph(), 0.9f * fh, tx + tw - fh / 1.3f, y + (h - fh) * 5.0f / 9.0f);

    // Keeps 3 px clear at the right of the text, or all of the width if less is left.
    tw -= juce::jmin (3.0f, tw);

    g.setFont (font);
    const auto iy = juce::roundToInt (y);
    // The height is taken from the rounded bottom minus the rounded top, so the text box ends on
    // the rounded row bottom.
    const auto ih = juce::roundToInt (y + h) - iy;

    if (! text.containsChar ('\t'))
    {
        const auto ix = juce::roundToInt (tx);
        g.drawFittedText (text, ix, iy, juce::roundToInt (tx + tw) - ix, ih, juce::Justification::centredLeft, 1);
    }
    else
    {
        // A tab moves to the next multiple of the width of ten spaces, and each column takes at
        // least one stop: with 30 px stops, a 45 px column advances 60 px. Each advance is capped
        // at the width left.
        const auto tabStop = std::ceil (font.getStringWidthFloat ("          "));
        auto cx = juce::roundToInt (tx);
        auto remaining = juce::roundToInt (tx + tw) - cx;

        for (const auto& column : juce::StringArray::fromTokens (text, "\t", {}))
        {
            g.drawFittedText (column, cx, iy, juce::jmax (0, remaining), ih, juce::Justification::centredLeft, 1);

            const auto textWidth = font.getStringWidthFloat (column);
            const auto stops = juce::jmax (1.0f, std::ceil (textWidth / juce::jmax (1.0f, tabStop)));
            const auto advance = juce::jmin (remaining, (int) (stops * tabStop));
            cx += advance;
            remaining -= advance;
        }
    }

    // The shortcut is drawn right-aligned over the same text area, at three quarters of the item
    // font's height and slightly narrowed.
    if (shortcutKeyText.isNotEmpty())
    {
        auto small = font;
        small.setHeight (font.getHeight() * 0.75f);
        small.setHorizontalScale (0.95f);
        g.setFont (small);
        g.drawText (shortcutKeyText, juce::Rectangle<float> (tx, y, tw, h), juce::Justification::centredRight, true);
    }
}

void LookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& sectionName)
{
    // Bold at 60% of the header height, padded 5 px on each side.
    g.setFont (getFontForWeight (700, 0.6f * (float) area.getHeight()));
    g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    g.drawText (sectionName, area.getX() + 5, area.getY(), area.getWidth() - 10, area.getHeight(),
                juce::Justification::centredLeft, true);
}

juce::Font LookAndFeel::getPopupMenuFont()
{
    return getFontForWeight (500, 14.0f);
}

int LookAndFeel::getMenuWindowFlags()
{
    return 0;   // the kit draws its own shadow
}

void LookAndFeel::preparePopupMenuWindow (juce::Component& newWindow)
{
    // Only a window that can show see-through margins gets them; without a compositor the menu stays
    // an opaque rectangle, and the shadow keeps itself hidden.
    if (canShowSeeThrough (&newWindow))
        newWindow.setOpaque (false);

    new DesktopDropshadow (newWindow);   // owns itself, ends with the window
}

bool LookAndFeel::shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options&)
{
    return false;
}

int LookAndFeel::getPopupMenuBorderSize()
{
    // Both border queries give 10, so menus with and without options get the same margin.
    return 10;
}

int LookAndFeel::getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&)
{
    return 10;
}

void LookAndFeel::drawPopupMenuColumnSeparatorWithOptions (juce::Graphics& g, const juce::Rectangle<int>& bounds,
                                                           const juce::PopupMenu::Options&)
{
    g.setColour (findColour (juce::PopupMenu::backgroundColourId)
                     .interpolatedWith (findColour (juce::PopupMenu::highlightedTextColourId), 0.1f));
    // A 1.5 px line down the middle of the 4 px separator column, in drawPopupMenuItem's separator
    // colour.
    g.fillRect ((float) bounds.getX() + (float) bounds.getWidth() * 0.5f - 0.75f, (float) bounds.getY(),
                1.5f, (float) bounds.getHeight());
}

int LookAndFeel::getPopupMenuColumnSeparatorWidthWithOptions (const juce::PopupMenu::Options&)
{
    return 4;
}

//==============================================================================
void LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const bool disabled = ! box.isEnabled();
    // Hover darkening applies only to enabled boxes; disabled boxes are greyed instead.
    const bool darken = ! disabled && box.isMouseOver (true);

    auto colourFor = [&] (int id)
    {
        auto c = greyIf (disabled, box.findColour (id));
        return darken ? c.darker (0.2f) : c;
    };

    const auto background = colourFor (juce::ComboBox::backgroundColourId);
    const auto outline = colourFor (juce::ComboBox::outlineColourId);
    const auto arrow = colourFor (juce::ComboBox::arrowColourId);

    // The "radius" property sets the corner size, 3 px by default, and the 1 px outline is drawn
    // inside the bounds.
    drawRoundedCorners (g, { 0.0f, 0.0f, (float) width, (float) height }, background,
                        (float) box.getProperties().getWithDefault ("radius", 3.0), allCorners, outline, 1.0f);

    // The "drawArrow" property, true by default, is read the same way in positionComboBoxText,
    // which keeps the label clear of the arrow.
    if ((bool) box.getProperties().getWithDefault ("drawArrow", true))
    {
        const auto fh = getComboBoxFont (box).getHeight();
        g.setColour (arrow);
        // The arrow is a square of the font height, with its left edge 1.66 font heights from the
        // right and centred vertically; positionComboBoxText reserves the same 1.66 font heights.
        fillGlyph (g, downArrowGlyph(), fh, (float) width - 1.66f * fh, ((float) height - fh) * 0.5f);
    }
}

juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // 85% of the box height, at most 12.5: a 14 px box gives 11.9.
    return getFontForHeight (juce::jmin (0.85f * (float) box.getHeight(), 12.5f));
}

void LookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    const auto font = getComboBoxFont (box);
    auto bounds = box.getLocalBounds();

    if ((bool) box.getProperties().getWithDefault ("drawArrow", true))
        bounds.setWidth (juce::jmax (0, bounds.getWidth() - juce::roundToInt (1.66f * font.getHeight())));

    label.setBounds (bounds);
    label.setFont (font);
}

//==============================================================================
void LookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // A combo box's label takes the box's text colour, greyed when the box is disabled; the colour
    // is set on every paint, so it overwrites the label's own setting.
    if (auto* combo = dynamic_cast<juce::ComboBox*> (label.getParentComponent()))
        label.setColour (juce::Label::textColourId,
                         greyIf (! combo->isEnabled(), combo->findColour (juce::ComboBox::textColourId)));

    if (! label.isBeingEdited())
    {
        // A disabled label draws its text and outline at half alpha.
        const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont (label);
        // A non-empty "altText" property is shown in place of the label's text without changing
        // that text.
        const auto altText = label.getProperties().getWithDefault ("altText", juce::String()).toString();
        const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());

        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (font);
        // Allows as many lines as whole font heights fit, and at least one: a 40 px area with a 13
        // px font allows 3.
        g.drawFittedText (altText.isNotEmpty() ? altText : label.getText(), area, label.getJustificationType(),
                          juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())),
                          label.getMinimumHorizontalScale());

        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }

    // The 1 px rectangle is drawn in whichever colour was set last above.
    g.drawRect (label.getLocalBounds());
}

//==============================================================================
juce::Label* LookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    // Keeps the framework's label and its font height, and swaps only the face for the kit's
    // weight-500 font.
    label->setFont (getFontForHeight (label->getFont().getHeight()));
    return label;
}

juce::Font LookAndFeel::getSliderPopupFont (juce::Slider&)
{
    return fonts[1];
}

int LookAndFeel::getSliderPopupPlacement (juce::Slider&)
{
    return juce::BubbleComponent::below;
}

//==============================================================================
juce::TextLayout LookAndFeel::layoutTooltipText (const juce::String& text)
{
    const auto textColour = findColour (juce::TooltipWindow::textColourId);
    // Dimmed lines are drawn halfway between the text and background colours.
    const auto dimmed = textColour.interpolatedWith (findColour (juce::TooltipWindow::backgroundColourId), 0.5f);

    juce::AttributedString s;
    s.setJustification (juce::Justification::centredLeft);

    // Each line ends with a newline, and every "#" is removed wherever it is, but only a leading
    // "#" dims the line.
    for (const auto& line : juce::StringArray::fromLines (text))
        s.append (line.removeCharacters ("#") + "\n", fonts[1], line.startsWithChar ('#') ? dimmed : textColour);

    juce::TextLayout layout;
    // Lines wrap at 600 px.
    layout.createLayout (s, 600.0f);
    return layout;
}

juce::Rectangle<int> LookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                    juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTooltipText (tipText);
    const auto fh = fonts[1].getHeight();

    // The margins of 3.5 font heights across and 2.5 down leave room for the shadow and the inset
    // panel that drawTooltip draws: with a 13 px font, a 200 × 40 layout gives a 245 × 72 window.
    const auto w = (int) (layout.getWidth() + 3.5f * fh);
    const auto h = (int) (layout.getHeight() + 2.5f * fh);

    // The tooltip opens on the side of the pointer that faces the parent area's centre: to its
    // left in the right half and above it in the lower half. The result is then moved to lie
    // inside parentArea.
    const auto x = screenPos.x > parentArea.getCentreX() ? screenPos.x - w : (int) ((float) screenPos.x + fh);
    const auto y = screenPos.y > parentArea.getCentreY() ? screenPos.y - (int) ((float) h + fh / 3.0f)
                                                         : screenPos.y + (int) (fh / 3.0f);

    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto layout = layoutTooltipText (text);
    const auto fh = fonts[1].getHeight();
    const auto w = (float) width, h = (float) height;
    const auto background = findColour (juce::TooltipWindow::backgroundColourId);
    const auto outline = findColour (juce::TooltipWindow::outlineColourId);

    if (! juce::Desktop::canUseSemiTransparentWindows())
    {
        // Without a compositor the margins would show black: an opaque panel fills the window instead.
        g.fillAll (background);

        if (! outline.isTransparent())
        {
            g.setColour (outline);
            g.drawRect (0, 0, width, height, 1);
        }

        // The layout is centred in the window.
        layout.draw (g, { (w - layout.getWidth()) * 0.5f, (h - layout.getHeight()) * 0.5f, layout.getWidth(), layout.getHeight() });
        return;
    }

    BlurredShape shadow;
    shadow.width = width;
    shadow.height = height;
    // The shadow is a rounded shape half a font height in from each edge, blurred by half a font
    // height; tooltipShadow gives the image for these values.
    shadow.shape = { fh * 0.5f, fh * 0.5f, w - fh, h - fh };
    shadow.cornerSize = 5.0f;
    shadow.colour = juce::Colours::black.withAlpha (0.5f);
    shadow.radius = (int) (fh * 0.5f);
    g.drawImageAt (tooltipShadow.get (shadow), 0, 0);

    // d lifts the panel and the text by an eighth of the font height, so more of the shadow shows
    // below them.
    const auto d = -fh / 8.0f;
    // The panel sits 1 px inside the shadow shape; the outline is half a font height plus 0.6 in
    // and 1.2 px wide.
    const auto a = 1.0f + fh * 0.5f;
    g.setColour (background);
    g.fillRoundedRectangle (a, a + d, w - 2.0f * a, h - 2.0f * a, 5.0f);

    if (! outline.isTransparent())
    {
        const auto b = fh * 0.5f + 0.6f;
        g.setColour (outline);
        g.drawRoundedRectangle (b, b + d, w - 2.0f * b, h - 2.0f * b, 5.0f, 1.2f);
    }

    layout.draw (g, { (w - layout.getWidth()) * 0.5f, (h - layout.getHeight()) * 0.5f + d, layout.getWidth(), layout.getHeight() });
}

//==============================================================================
void LookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header,
                                         const juce::String& columnName, int, int width, int height,
                                         bool isMouseOver, bool isMouseDown, int columnFlags)
{
    const auto highlight = header.findColour (juce::TableHeaderComponent::highlightColourId);

    // Pressed fills with the highlight colour, hovered with it at 62.5% of its alpha.
    if (isMouseDown)
        g.fillAll (highlight);
    else if (isMouseOver)
        g.fillAll (highlight.withMultipliedAlpha (0.625f));

    // The text width leaves 4 px at each side.
    const auto t0 = juce::jmax (0, width - 8);
    auto t = t0;

    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;

    if (forwards || backwards)
    {
        // A sort arrow takes a square of half the header height, or all of the text width if that
        // is less, from the right of the text: a 200 × 24 column keeps 180 px for text.
        const auto m = juce::jmin (t0, height / 2);
        t = t0 - m;

        juce::Path triangle;
        // A unit triangle, pointing up for forwards and down for backwards, is scaled into the
        // arrow square less 2 px on each side.
        if (forwards)
            triangle.addTriangle (0.0f, 1.0f, 0.5f, 0.0f, 1.0f, 1.0f);
        else
            triangle.addTriangle (0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f);

        const auto box = juce::Rectangle<float> ((float) (4 + t), 0.0f, (float) m, (float) height).reduced (2.0f);

        // Nothing is drawn when the square shrinks to nothing.
        if (! box.isEmpty())
        {
            g.setColour (juce::Colour (0x99000000));
            g.fillPath (triangle, triangle.getTransformToScaleToFit (box, true));
        }
    }

    g.setColour (header.findColour (juce::TableHeaderComponent::textColourId));
    // Column names use half the header height and stay on one line.
    g.setFont (getFontForHeight ((float) height * 0.5f));
    g.drawFittedText (columnName, 4, 0, t, height, juce::Justification::centredLeft, 1);
}

//==============================================================================
void LookAndFeel::drawModalBackground (juce::Graphics& g, Modal& modal, float cornerRadius)
{
    const auto bounds = modal.getLocalBounds().toFloat();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth();

    g.setColour (modal.backgroundColour);
    g.fillRoundedRectangle (bounds, cornerRadius);

    juce::Path header;
    // A 100 px header band with only its top corners rounded, drawn over the rounded body.
    header.addRoundedRectangle (x, y, w, 100.0f, cornerRadius, cornerRadius, true, true, false, false);
    g.setColour (modal.headerColour);
    g.fillPath (header);

    // The title and logo take a colour that contrasts with the header.
    const auto titleColour = modal.headerColour.contrasting (0.66f);
    const auto font = getPopupMenuFont().withHeight (35.0f);
    const auto title = modal.getName();
    const auto titleWidth = font.getStringWidthFloat (title);

    // The logo (26 px) and the title start 36 px apart; shifting the title's centred position left
    // by 18 centres both as one group. Example: width 400 and a 100 px title put the logo at 132
    // and the text at 168, ending at 268, which leaves 132 on either side.
    const auto logoX = x - 18.0f + (w - titleWidth) * 0.5f;
    g.setColour (titleColour);
    g.fillPath (getIconPath (Icons::modalLogo, { logoX, 37.0f, 26.0f, 26.0f }, juce::RectanglePlacement::centred));

    g.setFont (font);
    const auto textX = logoX + 36.0f;
    g.drawText (title, juce::Rectangle<float> (textX, y, juce::jmax (0.0f, bounds.getRight() - textX), 100.0f),
                juce::Justification::centredLeft, false);

    // The outline is drawn last so it lies over both fills.
    g.setColour (modal.outlineColour);
    g.drawRoundedRectangle (bounds, cornerRadius, 1.0f);
}

void LookAndFeel::drawModalButton (juce::Graphics& g, juce::Button& button, bool shouldDrawButtonAsHighlighted,
                                   bool, const juce::String& iconName)
{
    auto* modal = button.findParentComponentOfClass<Modal>();
    // The corner radius and panel colour come from the enclosing Modal; a button outside one uses
    // 6 px and a fixed dark colour.
    const auto r = modal != nullptr ? modal->wrapper.cornerRadius : 6.0f;
    const auto modalBackground = modal != nullptr ? modal->backgroundColour : juce::Colour (0xff202730);
    const bool enabled = button.isEnabled();
    // The "defaultButton" property picks the accent face, but only while the button is enabled;
    // other buttons brighten the panel colour, less when disabled.
    const bool isDefault = (bool) button.getProperties().getWithDefault ("defaultButton", false);

    // A face bright enough for the dark text to read (4.6:1 on the kit's panel colour).
    auto fill = (isDefault && enabled) ? juce::Colour (0xfffc8152) : modalBackground.brighter (enabled ? 0.7f : 0.1f);

    // Hover shifts the face by 0.1, and only on enabled buttons.
    if (shouldDrawButtonAsHighlighted && enabled)
        fill = fill.contrasting (0.1f);

    const auto bounds = button.getLocalBounds().toFloat();
    g.setColour (fill);
    g.fillRoundedRectangle (bounds, r);

    // A focused button gets a 2 px ring 1 px inside its edge, in a colour that contrasts with the
    // face.
    if (button.hasKeyboardFocus (false))
    {
        g.setColour (fill.contrasting (0.5f));
        g.drawRoundedRectangle (bounds.reduced (1.0f), r, 2.0f);
    }

    const auto font = fonts[0];
    const auto h = bounds.getHeight();
    const auto groupWidth = getModalButtonContentWidth (button, button.getHeight(), iconName);
    // The icon and text are centred as one group as wide as getModalButtonContentWidth; the icon
    // sits at the group's left and the right-aligned text ends where the group ends.
    const auto gx = bounds.getX() + (bounds.getWidth() - groupWidth) * 0.5f;
    const auto textColour = juce::Colour (0xff121214).withMultipliedAlpha (enabled ? 1.0f : 0.5f);

    g.setColour (textColour);

    if (iconName.isNotEmpty())
        g.fillPath (getIconPath (iconName, { gx, bounds.getY(), 0.35f * h, h }, juce::RectanglePlacement::centred));

    g.setFont (font);
    g.drawText (button.getButtonText(), juce::Rectangle<float> (gx, bounds.getY(), groupWidth, h),
                juce::Justification::centredRight, false);
}

float LookAndFeel::getModalButtonContentWidth (juce::Button& button, int buttonHeight, const juce::String& iconName)
{
    // An icon adds a slot of half the button height: a 40 px button with 60 px of text measures
    // 80.
    const auto slot = iconName.isNotEmpty() ? (float) buttonHeight * 0.5f : 0.0f;
    return fonts[0].getStringWidthFloat (button.getButtonText()) + slot;
}

} // namespace Tavro
