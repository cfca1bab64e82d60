/*
 * Implements the application's look-and-feel on top of the kit's. The constructor installs colour
 * ids for framework and kit widgets, and the overrides paint buttons, switches, the window frame
 * and title bar, progress bars and modal panels. Every font asked for by weight passes through
 * getFontForWeight, which scales the height before the kit sees it. The title-bar buttons are
 * built from unit-square paths in createDocumentWindowButton and placed by the static
 * layoutTitleBarButtons. drawModalButton centres its content with the width from
 * getModalButtonContentWidth, so measuring and drawing agree.
 */
#include <app/GUI_LookAndFeel.h>

#include <app/OS_DocumentWindowButton.h>
#include <app/ViewColours.h>

#include <ui/IOSToggle.h>
#include <ui/PathButton.h>
#include <ui/Resources.h>

namespace
{
const juce::Colour titleBarColour { 0xff252f3a };
const juce::Colour titleTextColour { 0xff9ca0aa };
const juce::Colour accentGreen { 0xff01e789 };
const juce::Colour switchTrackColour { 0xff0a0d10 };
const juce::Colour modalTitleColour { 0xffb5b7c4 };
const juce::Colour defaultButtonTextColour { 0xff242a3a };

// drawResizableFrame measures its colour bands from the inner edge of the border using these two
// sizes. The sidebar width matches the 168-pixel strip that the background code paints.
constexpr int titleBarHeight = 26;
constexpr int sidebarWidth = 168;

// Each segment becomes a filled band of the given thickness, so the result is filled, not stroked.
// The thickness is in the segments' own units: on a unit square, 0.12 is 12 % of the icon.
juce::Path strokedLines (std::initializer_list<juce::Line<float>> lines, float thickness)
{
    juce::Path p;
    for (const auto& line : lines)
        p.addLineSegment (line, thickness);
    return p;
}

// Turns an outline into the filled shape of its stroke, so every icon here is drawn by filling.
juce::Path stroked (const juce::Path& outline, float thickness)
{
    juce::Path p;
    juce::PathStrokeType (thickness).createStrokedPath (p, outline);
    return p;
}

// The shape reaches from x 0 to 1.3 and from y -0.3 to 1, so its extent is 1.3 units where the
// other icons span 1.
juce::Path maximisedShape()
{
    // The square and the open outline of a second one behind it, up and to the right.
    juce::Path p;
    p.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
    p.startNewSubPath (0.3f, 0.0f);
    p.lineTo (0.3f, -0.3f);
    p.lineTo (1.3f, -0.3f);
    p.lineTo (1.3f, 0.7f);
    p.lineTo (1.0f, 0.7f);
    // 0.156 is 0.12 × 1.3, the other icons' stroke scaled by this shape's larger 1.3-unit extent.
    return stroked (p, 0.156f);
}
} // namespace

GUI_LookAndFeel::GUI_LookAndFeel()
{
    // Resizable windows get the title-bar colour as their background.
    setColour (juce::ResizableWindow::backgroundColourId, titleBarColour);
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xff27313c));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff27313c));
    setColour (juce::TextButton::textColourOffId, ViewColours::text);
    setColour (juce::TextButton::textColourOnId, ViewColours::text);
    setColour (juce::Label::textColourId, ViewColours::text);

    // Path buttons show a grey icon that lightens under the mouse. When on, they show a dark icon
    // on a grey background; hovering then darkens the icon and brightens the background by 0.4.
    const juce::Colour iconGrey (0xff888888), iconDark (0xff444444);
    setColour (Tavro::PathButton::iconColourId, iconGrey);
    setColour (Tavro::PathButton::backgroundColourId, juce::Colours::transparentBlack);
    setColour (Tavro::PathButton::iconOverColourId, juce::Colour (0xffdddddd));
    setColour (Tavro::PathButton::backgroundOverColourId, juce::Colours::transparentBlack);
    setColour (Tavro::PathButton::iconOnColourId, iconDark);
    setColour (Tavro::PathButton::iconOnOverColourId, iconDark.darker (0.4f));
    setColour (Tavro::PathButton::backgroundOnColourId, iconGrey);
    setColour (Tavro::PathButton::backgroundOnOverColourId, iconGrey.brighter (0.4f));

    setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff4284ff));
    // The switch thumb is drawn below without any outline, so both outline colours are
    // transparent.
    setColour (Tavro::IOSToggle::thumbOutlineOnColourId, juce::Colours::transparentBlack);
    setColour (Tavro::IOSToggle::thumbOutlineOffColourId, juce::Colours::transparentBlack);

    setColour (juce::ScrollBar::thumbColourId, ViewColours::scrollThumb);
    setColour (juce::ScrollBar::trackColourId, ViewColours::scrollThumb.brighter (0.4f));
    setColour (juce::ScrollBar::backgroundColourId, ViewColours::scrollBackground);

    setColour (juce::PopupMenu::backgroundColourId, ViewColours::content);
    setColour (juce::PopupMenu::textColourId, ViewColours::text);
    // A highlighted menu row is the page colour moved 20 % of the way toward the text colour.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, ViewColours::content.interpolatedWith (ViewColours::text, 0.2f));
    setColour (juce::PopupMenu::highlightedTextColourId, ViewColours::text);
}

juce::Font GUI_LookAndFeel::getFontForWeight (int weight, float height)
{
    // Every weighted font in this class comes through here. The 13-pixel button font, for example,
    // becomes 13 × 1.10315 ≈ 14.34 pixels.
    return Tavro::LookAndFeel::getFontForWeight (weight, height * fontScale);
}

bool GUI_LookAndFeel::shouldWantKeyboardFocus()
{
    return true;
}

//==============================================================================
void GUI_LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                            bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto area = button.getLocalBounds().toFloat();
    constexpr float corner = 4.0f;

    // A translucent colour grows denser under the mouse; an opaque one looks the same in every state.
    if (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown)
    {
        // A half-alpha layer goes under the full colour, so a translucent colour gains density.
        // Alpha 0.4, for example, becomes 1 − 0.8 × 0.6 = 0.52 when highlighted or down.
        g.setColour (background.withMultipliedAlpha (0.5f));
        g.fillRoundedRectangle (area, corner);
    }

    g.setColour (background);
    g.fillRoundedRectangle (area, corner);
}

juce::Font GUI_LookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return getFontForWeight (500, 13.0f);
}

juce::Rectangle<float> GUI_LookAndFeel::getSwitchTrack (juce::Rectangle<float> bounds)
{
    const auto w = bounds.getWidth();
    // The track is 34 × 17, centred vertically. For width 100, x = 100 − 17 − 17 = 66, so it ends
    // flush at the right edge. For width 20, x = 20 − 17 − 10 = −7, so it is centred on 10 and
    // overhangs both sides.
    return { bounds.getX() + w - 17.0f - juce::jmin (w, 34.0f) * 0.5f, bounds.getY() + bounds.getHeight() * 0.5f - 8.5f,
             34.0f, 17.0f };
}

void GUI_LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    // Plain toggle buttons use 0 or 1; an IOSToggle supplies its own position, so the thumb can
    // also be drawn between the ends.
    float p = button.getToggleState() ? 1.0f : 0.0f;

    if (auto* toggle = dynamic_cast<Tavro::IOSToggle*> (&button))
        p = toggle->position;

    const bool disabled = ! button.isEnabled();
    // Disabled switches draw every colour at 37.5 % brightness.
    auto shade = [disabled] (juce::Colour c) { return disabled ? c.withMultipliedBrightness (0.375f) : c; };

    const auto bounds = button.getLocalBounds().toFloat();
    const auto track = getSwitchTrack (bounds);

    g.setColour (shade (switchTrackColour));
    g.fillRoundedRectangle (track, 8.5f);

    // The thumb is grey when off: 60 % of the way from the sidebar colour to the text colour. It
    // is blended toward green by the position, so it is fully green at 1.
    const auto thumb = ViewColours::sidebar.interpolatedWith (ViewColours::text, 0.6f).interpolatedWith (accentGreen, p);
    g.setColour (shade (thumb));
    // The 13-pixel thumb keeps a 2-pixel margin and travels 17 pixels. At p = 1 it spans 19 to 32
    // inside the 34-pixel track.
    g.fillEllipse (track.getX() + 17.0f * p + 2.0f, track.getY() + 2.0f, 13.0f, 13.0f);

    if (button.getButtonText().isNotEmpty())
    {
        g.setColour (shade (ViewColours::text));
        g.setFont (getFontForWeight (500, 13.6f));
        // The right 46 pixels are left for the switch. A button narrower than that gets a
        // zero-width label area.
        const auto labelArea = juce::Rectangle<float> (bounds.getX(), bounds.getY(),
                                                       juce::jmax (bounds.getWidth(), 46.0f) - 46.0f, bounds.getHeight());
        g.drawFittedText (button.getButtonText(), labelArea.toNearestInt(), juce::Justification::centredLeft, 10);
    }
}

//==============================================================================
void GUI_LookAndFeel::drawCornerResizer (juce::Graphics&, int, int, bool, bool)
{
}

void GUI_LookAndFeel::drawResizableFrame (juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border)
{
    // The frame continues the colours it touches: title bar above, sidebar at the left, page area elsewhere.
    juce::RectangleList<int> frame (juce::Rectangle<int> (0, 0, w, h));
    // Only the ring between the outer edge and the inner border rectangle is painted; the clip set
    // below keeps the fills inside it.
    frame.subtract (juce::Rectangle<int>::leftTopRightBottom (border.getLeft(), border.getTop(),
                                                              w - border.getRight(), h - border.getBottom()));

    // The saved state restores the clip when this function returns, so later painting is not
    // limited to the frame.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (frame);

    // With a 4-pixel border on every side, for example, the title-bar colour fills rows 0 to 30.
    // Below that, the sidebar colour fills columns 0 to 172 and the page colour fills the rest.
    const int bandBottom = border.getTop() + titleBarHeight;
    const int sidebarRight = border.getLeft() + sidebarWidth;

    g.setColour (titleBarColour);
    g.fillRect (0, 0, w, bandBottom);

    g.setColour (ViewColours::sidebar);
    g.fillRect (0, bandBottom, sidebarRight, juce::jmax (0, h - bandBottom));

    g.setColour (ViewColours::content);
    g.fillRect (sidebarRight, bandBottom, juce::jmax (0, w - sidebarRight), juce::jmax (0, h - bandBottom));
}

//==============================================================================
void GUI_LookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                  int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                                  bool drawTitleTextOnLeft)
{
    if (! window.getName().startsWith (mainWindowNamePrefix))
    {
        // Windows without the prefix keep the framework's own title bar.
        juce::LookAndFeel_V4::drawDocumentWindowTitleBar (window, g, w, h, titleSpaceX, titleSpaceW, icon, drawTitleTextOnLeft);
        return;
    }

    g.setColour (titleBarColour);
    g.fillRect (0, 0, w, h);

    g.setColour (titleTextColour);
    g.setFont (getFontForWeight (500, 14.0f));
    // The name is centred over the whole bar; the title space, the icon and the left-alignment
    // flag are ignored here.
    g.drawText (window.getName(), 0, 0, w, h, juce::Justification::centred, false);
}

juce::Button* GUI_LookAndFeel::createDocumentWindowButton (int buttonType)
{
    // Minimise and maximise highlight with 20 % white, while close uses red.
    const auto hover = juce::Colours::white.withAlpha (0.2f);

    switch (buttonType)
    {
        case juce::DocumentWindow::closeButton:
        {
            const auto cross = strokedLines ({ { 0.0f, 0.0f, 1.0f, 1.0f }, { 1.0f, 0.0f, 0.0f, 1.0f } }, 0.12f);
            return new OS_DocumentWindowButton ("close", juce::Colour (0xffff0000), cross, cross);
        }

        case juce::DocumentWindow::minimiseButton:
        {
            const auto line = strokedLines ({ { 0.0f, 0.5f, 1.0f, 0.5f } }, 0.12f);
            return new OS_DocumentWindowButton ("minimise", hover, line, line);
        }

        case juce::DocumentWindow::maximiseButton:
        {
            juce::Path square;
            square.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
            // The maximise button gets two paths: the plain stroked square and the two-square
            // shape.
            return new OS_DocumentWindowButton ("maximise", hover, stroked (square, 0.12f), maximisedShape());
        }

        default:
            // Other button types get no button; positionDocumentWindowButtons skips null buttons.
            return nullptr;
    }
}

GUI_LookAndFeel::TitleBarButtonBounds GUI_LookAndFeel::layoutTitleBarButtons (juce::Rectangle<int> titleBar,
                                                                              juce::BorderSize<int> border,
                                                                              bool hasMinimise, bool hasMaximise,
                                                                              bool hasClose, bool onLeft)
{
    // The row reaches over the window's border, so the buttons stay flush with the outer corner.
    constexpr int bw = titleBarButtonWidth, bh = titleBarButtonHeight;
    // The row starts at the window's outer top edge, above the border.
    const int y = titleBar.getY() - border.getTop();
    TitleBarButtonBounds result;

    if (onLeft)
    {
        // From the left, the buttons are placed close, minimise, maximise. Each present button
        // advances x by one button width.
        int x = titleBar.getX() - border.getLeft();
        auto place = [&] (bool present, juce::Rectangle<int>& r)
        {
            // An absent button keeps an empty rectangle and does not advance x, so it leaves no
            // gap.
            if (present) { r = { x, y, bw, bh }; x += bw; }
        };
        place (hasClose, result.close);
        place (hasMinimise, result.minimise);
        place (hasMaximise, result.maximise);
    }
    else
    {
        // From the right, the buttons are placed inward in the order close, maximise, minimise.
        // With a title-bar right edge of 1000 and a 4-pixel border, close sits at 960, maximise at
        // 916 and minimise at 872.
        int x = titleBar.getRight() + border.getRight() - bw;
        auto place = [&] (bool present, juce::Rectangle<int>& r)
        {
            if (present) { r = { x, y, bw, bh }; x -= bw; }
        };
        place (hasClose, result.close);
        place (hasMaximise, result.maximise);
        place (hasMinimise, result.minimise);
    }

    return result;
}

void GUI_LookAndFeel::positionDocumentWindowButtons (juce::DocumentWindow& window, int titleBarX, int titleBarY,
                                                     int titleBarW, int titleBarH, juce::Button* minimiseButton,
                                                     juce::Button* maximiseButton, juce::Button* closeButton,
                                                     bool positionTitleBarButtonsOnLeft)
{
    // Whether each button is present comes from its pointer, so the layout closes up around any
    // button that was not created.
    const auto layout = layoutTitleBarButtons ({ titleBarX, titleBarY, titleBarW, titleBarH }, window.getBorderThickness(),
                                               minimiseButton != nullptr, maximiseButton != nullptr,
                                               closeButton != nullptr, positionTitleBarButtonsOnLeft);

    if (minimiseButton != nullptr) minimiseButton->setBounds (layout.minimise);
    if (maximiseButton != nullptr) maximiseButton->setBounds (layout.maximise);
    if (closeButton != nullptr)    closeButton->setBounds (layout.close);
}

//==============================================================================
void GUI_LookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar&, int width, int height, double progress,
                                       const juce::String& textToShow)
{
    const auto w = (float) width, h = (float) height;

    g.setColour (ViewColours::sidebar);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    // An indeterminate (negative) progress leaves the track empty.
    const auto filled = juce::jmax (0.0f, (float) (w * progress));
    if (filled > 0.0f)
    {
        g.setColour (accentGreen);
        g.fillRoundedRectangle (0.0f, 0.0f, filled, h, 4.0f);
    }

    g.setColour (juce::Colours::white);
    g.setFont (getFontForWeight (500, 14.0f));
    g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
}

//==============================================================================
void GUI_LookAndFeel::drawModalBackground (juce::Graphics& g, Tavro::Modal& modal, float cornerRadius)
{
    const auto b = modal.getLocalBounds().toFloat();

    // The radial glow starts at the top-left corner and reaches the page colour at 331.5 × √2 ≈
    // 469 pixels, the distance to the point (331.5, 331.5).
    g.setGradientFill (juce::ColourGradient (ViewColours::glow, b.getX(), b.getY(),
                                             ViewColours::content, b.getX() + 331.5f, b.getY() + 331.5f, true));
    g.fillRoundedRectangle (b, cornerRadius);

    g.setColour (modalTitleColour);
    g.setFont (getPopupMenuFont().withHeight (35.0f));
    // The title is centred in a 100-pixel band across the top, in the popup-menu font at 35
    // pixels.
    g.drawText (modal.getName(), juce::Rectangle<float> (b.getX(), b.getY(), b.getWidth(), 100.0f),
                juce::Justification::centred, false);
}

void GUI_LookAndFeel::drawModalButton (juce::Graphics& g, juce::Button& button, bool shouldDrawButtonAsHighlighted,
                                       bool, const juce::String& iconName)
{
    // The button's "defaultButton" property marks it as default; without the property it counts as
    // not default.
    const bool isDefault = (bool) button.getProperties().getWithDefault ("defaultButton", false);
    const bool enabled = button.isEnabled();

    auto colour = isDefault ? accentGreen : juce::Colours::black.withAlpha (0.2f);

    if (shouldDrawButtonAsHighlighted && enabled)
        colour = colour.contrasting (0.1f);

    const auto bounds = button.getLocalBounds().toFloat();

    g.setColour (enabled ? colour : Tavro::greyedColour (colour));
    g.fillRoundedRectangle (bounds, 4.0f);

    if (button.hasKeyboardFocus (false))
    {
        // The focus ring is inset 1 pixel and is 2 pixels thick. It uses the enclosing modal's
        // corner radius, or 4 when there is no modal.
        auto* modal = button.findParentComponentOfClass<Tavro::Modal>();
        const auto corner = modal != nullptr ? modal->wrapper.cornerRadius : 4.0f;
        g.setColour (colour.contrasting (0.5f));
        g.drawRoundedRectangle (1.0f, 1.0f, bounds.getWidth() - 2.0f, bounds.getHeight() - 2.0f, corner, 2.0f);
    }

    const auto h = bounds.getHeight();
    // Both the font height and the icon slot s are half the button height, matching
    // getModalButtonContentWidth.
    const auto font = getFontForWeight (400, h * 0.5f);
    const auto s = iconName.isNotEmpty() ? h * 0.5f : 0.0f;
    const auto contentWidth = getModalButtonContentWidth (button, button.getHeight(), iconName);
    // The content box is centred: a 200-pixel button with 80 pixels of content starts it at x 60.
    const auto x0 = bounds.getX() + (bounds.getWidth() - contentWidth) * 0.5f;

    auto textColour = isDefault ? defaultButtonTextColour : ViewColours::text;
    if (! enabled)
        textColour = Tavro::greyedColour (textColour);

    g.setColour (textColour);

    // Icon, a gap of 0.3 × s, then the text at the right of the content box: both centred together.
    if (iconName.isNotEmpty())
        g.fillPath (Tavro::getIconPath (iconName, { x0, bounds.getY(), juce::jmax (0.0f, 0.7f * s), juce::jmax (0.0f, h) }));

    g.setFont (font);
    g.drawText (button.getButtonText(),
                juce::Rectangle<float> (x0, bounds.getY(), juce::jmax (0.0f, contentWidth), juce::jmax (0.0f, h)),
                juce::Justification::centredRight, false);
}

// Returns the width of the button text in the weight-400, half-height font, plus half the button
// height when an icon is named. Because that font comes through getFontForWeight, the text width
// already includes the font scale.
float GUI_LookAndFeel::getModalButtonContentWidth (juce::Button& button, int buttonHeight, const juce::String& iconName)
{
    const auto h = (float) buttonHeight;
    const auto icon = iconName.isNotEmpty() ? h * 0.5f : 0.0f;
    return getFontForWeight (400, h * 0.5f).getStringWidthFloat (button.getButtonText()) + icon;
}
