/*
 * Draws one product as a grid tile or a list row, and turns clicks, keys and menu choices into
 * UserActions calls. Each paint takes a fresh ProductFacts snapshot through readFacts, and the
 * cardmodel rules turn it into text, style, badge, ring and pill. setProduct rebinds the card to a
 * product, the page events and the icon loader. Hover and busy fades step toward their targets on
 * a 16 ms timer that stops once both settle. Decoded icon variants from the loader are blended
 * into a cached layer, reused while the look, images and pixel scale stay the same.
 */
#include "GUI_ProductCard.h"

#include "ViewFonts.h"

#include <ui/KeyboardNavigation.h>

using namespace cardmodel;

namespace
{
const juce::Colour nameColour { 0xff94aac2 };
// These colours are used only through withAlpha, so their own alpha bytes are replaced where they
// are drawn.
const juce::Colour tileColour { 0x00bcc6ff };
const juce::Colour ringShade { 0xff13161b };
const juce::Colour ringTrack { 0xff0e1014 };
} // namespace

GUI_ProductCard::GUI_ProductCard (ProductManager& manager, UserActions& a, GUI_IconLoader& loader, PageEvents& e)
    : juce::Button ({}), productManager (manager), actions (a), iconLoader (loader), events (e)
{
    actionsButton.setWantsKeyboardFocus (true);
    // The actions button is transparent and lets the mouse through. It is a keyboard focus stop
    // whose click opens the context menu, and its text carries the product's name.
    actionsButton.setAlpha (0.0f);
    actionsButton.setInterceptsMouseClicks (false, false);
    actionsButton.onClick = [this] { showContextMenu (&actionsButton); };

    setSize (gridWidth, gridHeight);
    iconLoader.addListener (this);
    addAndMakeVisible (actionsButton);
}

GUI_ProductCard::~GUI_ProductCard()
{
    // The timer stops first, so no fade step runs on a card being destroyed.
    stopTimer();
    iconLoader.removeListener (this);
    events.unbind (this);
}

ProductFacts GUI_ProductCard::readFacts() const
{
    ProductFacts facts;
    facts.id = productId;

    // Unknown ids read nothing: the manager's shared default record is neither read nor written here.
    const auto record = productId != 0 ? productManager.findProduct (productId) : nullptr;

    // An unknown product gives facts with known false and only the id set.
    if (record == nullptr)
        return facts;

    facts.known = true;
    facts.status = record->status.load();
    facts.activity = record->activity.load();
    facts.category = record->info.category;
    facts.displayName = record->info.displayName;
    facts.free = record->info.free;
    facts.inDevelopment = record->info.inDevelopment;
    facts.paymentDate = record->info.paymentDate;
    facts.completion = record->completion.load();
    facts.verifyProgress = record->verifyProgress.load();
    facts.waitingOn = record->getWaitingOn();
    return facts;
}

void GUI_ProductCard::setProduct (int id, bool, bool iconView)
{
    // All rebinding happens only for a new id; a repeated call just resizes for the view mode.
    if (id != productId)
    {
        productId = id;
        // The cached icon layer was blended from the previous product's images.
        iconLayer = {};
        setComponentID ("card:" + juce::String (id));
        events.bind (id, this);
        iconLoader.loadIconAsync (id);   // once per catalogue load; unknown ids are ignored
        // jump is true, so the busy fade shows the new product's state at once.
        updateBusyTarget (true);
        updateName();
        setButtonText (buttonText (readFacts()));
        updateProgressDescription();
        repaint();
    }

    // The modes are told apart later only by width against height: paint and updateName treat a
    // card wider than tall as a list row.
    if (iconView)
        setSize (gridWidth, gridHeight);
    else
        setSize (0, listHeight);
}

void GUI_ProductCard::updateName()
{
    const auto facts = readFacts();
    const bool listMode = getWidth() > getHeight();
    const auto font = viewFont (*this, 500, nameFontHeight);
    // In a list row the name gets the width right of the icon, which takes 1.1 times the height;
    // e.g. a row of 400 by 60 leaves 334.
    const float width = listMode ? (float) juce::jmax (0, getWidth() - juce::roundToInt (1.1f * getHeight()))
                                 : nameArea (getWidth(), getHeight()).getWidth();
    const int lines = listMode ? linesFitting ((float) getHeight()) : linesFitting (nameArea (getWidth(), getHeight()).getHeight());

    shownName = facts.displayName;
    fittedName = fitName (facts.displayName, font, width, lines);
    // The full name shows as a tooltip only when the fitted name was cut.
    setTooltip (fittedName.truncated ? facts.displayName : juce::String());
    actionsButton.setButtonText (facts.displayName + " actions");
}

void GUI_ProductCard::updateBusyTarget (bool jump)
{
    const auto facts = readFacts();
    const float target = isBusy (facts.activity) ? 1.0f : 0.0f;

    if (jump)
    {
        // A card rebound to another product shows that product's state at once, not a fade from the last.
        busyFade.current = busyFade.target = target;
        return;
    }

    setFadeTarget (busyFade, target);
}

void GUI_ProductCard::setFadeTarget (Fade& fade, float target)
{
    fade.target = target;

    // The timer starts only when there is a change to show and it is not already running;
    // timerCallback stops it once nothing moves.
    if (fade.current != fade.target && ! isTimerRunning())
        startTimer (16);
}

void GUI_ProductCard::timerCallback()
{
    bool moving = false;

    for (auto* fade : { &hoverFade, &busyFade })
    {
        if (fade->current == fade->target)
            continue;

        const float distance = fade->target - fade->current;
        // Each tick moves at most the fade's step and never past the target. E.g. with a step of
        // 0.25, a fade at 0.9 heading for 1 moves 0.1 and lands on it.
        const float step = juce::jmin (fade->step, std::abs (distance));
        fade->current += distance > 0 ? step : -step;

        // Snaps away float error, so the equality tests that end the fade can succeed.
        if (std::abs (fade->target - fade->current) < 1.0e-6f)
            fade->current = fade->target;

        moving = moving || fade->current != fade->target;
        repaint();
    }

    // Stopping here also re-enables the layer cache in paintIcon, which caches only while no timer
    // runs.
    if (! moving)
        stopTimer();
}

void GUI_ProductCard::iconLoaded (int id)
{
    if (id == productId)
    {
        iconLayer = {};   // new images (a product's icon may be decoded again after it was dropped)
        repaint();
    }
}

void GUI_ProductCard::productStateChanged (int id)
{
    if (id != productId)
        return;

    // false: a status change on the same product fades the busy shade instead of jumping.
    updateBusyTarget (false);
    setButtonText (buttonText (readFacts()));
    updateProgressDescription();
    repaint();
}

void GUI_ProductCard::productProgressChanged (int id)
{
    if (id != productId)
        return;

    // Progress alters only the ring and its spoken percentage, not the button text or the busy
    // fade.
    updateProgressDescription();
    repaint();
}

void GUI_ProductCard::updateProgressDescription()
{
    // The ring's percentage while the product is busy, for screen readers; a wait on a drive in words.
    const auto facts = readFacts();
    setDescription (progressText (facts));
}

void GUI_ProductCard::mouseEnter (const juce::MouseEvent& e)
{
    juce::Button::mouseEnter (e);
    // The base class runs first so the button keeps its own hover state.
    setFadeTarget (hoverFade, 1.0f);
}

void GUI_ProductCard::mouseExit (const juce::MouseEvent& e)
{
    juce::Button::mouseExit (e);
    setFadeTarget (hoverFade, 0.0f);
}

void GUI_ProductCard::resized()
{
    actionsButton.setBounds (actionsButtonBounds (getWidth(), getHeight()));
    // The name is refitted because its width and line count depend on the size and on the mode.
    updateName();
}

void GUI_ProductCard::clicked (const juce::ModifierKeys& modifiers)
{
    const auto facts = readFacts();

    // clickAction picks from the snapshot and whether the click was a popup-menu click; none means
    // a click on this state does nothing.
    switch (clickAction (facts, modifiers.isPopupMenu()))
    {
        case ClickAction::contextMenu: showContextMenu (nullptr); break;
        case ClickAction::cancel:      actions.cancelDownload (facts.id); break;
        case ClickAction::download:    actions.download (facts.id); break;
        case ClickAction::none:        break;
    }
}

bool GUI_ProductCard::keyPressed (const juce::KeyPress& key)
{
    // A key acts only on a card the user sees: the page may have scrolled it away since it took the focus.
    if (! Tavro::isSeen (*this))
        return false;

    // Tab passes the unseen actions button by: Shift+F10, the usual key for a context menu, opens it here.
    const bool menuKey = key == juce::KeyPress (juce::KeyPress::F10Key, juce::ModifierKeys::shiftModifier, 0);
    const bool pressKey = key.isKeyCode (juce::KeyPress::returnKey) || key == juce::KeyPress (juce::KeyPress::spaceKey);

    // Other keys, and Return or Space on a disabled card, go to Button's own handling; Shift+F10
    // opens the menu even on a disabled card.
    if (! (menuKey || pressKey) || (pressKey && ! isEnabled()))
        return juce::Button::keyPressed (key);

    // Half under the header, the user may not know which card it is: the first key shows it whole.
    if (! Tavro::isWhollySeen (*this))
    {
        Tavro::scrollIntoView (*this);
        // The key is consumed, so the press that scrolls the card into view does not also act.
        return true;
    }

    if (menuKey)
        showContextMenu (this);
    else
        triggerClick();

    return true;
}

void GUI_ProductCard::showContextMenu (juce::Component* target)
{
    const auto facts = readFacts();
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());

    // Uninstall is offered only for a known product the manager can uninstall.
    for (const auto& item : contextMenu (facts, facts.known && productManager.canUninstall (facts.id)))
    {
        if (item.id == 0)
            menu.addSeparator();
        else
            menu.addItem (item.id, item.text, item.enabled);
    }

    // The menu is at least as wide as the card.
    auto options = juce::PopupMenu::Options().withMinimumWidth (getWidth());

    if (target != nullptr)
    {
        options = options.withTargetComponent (target);
    }
    else
    {
        // Opened by mouse click, the menu is anchored to a one-pixel strip the card's width, 4
        // pixels in from its left and 10 above the pointer.
        const auto screen = getScreenBounds();
        const auto mouse = juce::Desktop::getMousePosition();
        options = options.withTargetScreenArea ({ screen.getX() + 4, mouse.getY() - 10, getWidth(), 1 });
    }

    // The id is captured at opening, so the choice acts on that product even if the card was
    // rebound meanwhile; a destroyed card drops it.
    menu.showMenuAsync (options, [safe = juce::Component::SafePointer<GUI_ProductCard> (this), id = facts.id] (int result)
    {
        if (safe != nullptr)
            safe->runMenuResult (result, id);
    });
}

void GUI_ProductCard::runMenuResult (int result, int id)
{
    // A dismissed menu gives 0, which like any other unlisted id does nothing.
    switch (result)
    {
        case menuUninstall:      actions.deleteProduct (id); break;
        case menuVerify:         actions.deepVerify (id); break;
        case menuDownload:       actions.download (id); break;
        case menuVersionHistory: actions.versionHistory (id); break;
        default:                 break;
    }
}

namespace
{
// The icon's variants for a hover and a completion, each resampled to its place.
void drawIconImages (juce::Graphics& g, const IconImages& images, const IconGeometry& geometry, float hover, double completion)
{
    // Invisible or empty draws are skipped, so a fully faded variant costs nothing.
    const auto draw = [&g] (const juce::Image& image, juce::Rectangle<float> where, float opacity)
    {
        if (opacity <= 0.0f || ! image.isValid() || where.isEmpty())
            return;
        g.setOpacity (opacity);
        g.drawImage (image, where, juce::RectanglePlacement::centred);
    };

    // Below full completion the grey variants show. Above zero the colour variants fade in over
    // them with the square of completion, e.g. 0.5 complete gives 0.25 opacity, so partway both
    // sets draw.
    if (completion < 1.0)
    {
        draw (images[IconImages::greyShadow], geometry.shadow, 0.5f);
        draw (images[IconImages::grey], geometry.icon, 1.0f);
        if (hover > 0.0f)
            draw (images[IconImages::greyHover], geometry.icon, hover);
    }

    if (completion > 0.0)
    {
        const auto t = (float) (completion * completion);
        draw (images[IconImages::colourShadow], geometry.shadow, 0.5f * t);
        // At full hover the plain colour variant is skipped and only its hover variant is drawn.
        if (hover < 1.0f)
            draw (images[IconImages::colour], geometry.icon, t);
        if (hover > 0.0f)
            draw (images[IconImages::colourHover], geometry.icon, hover * t);
    }
}
} // namespace

void GUI_ProductCard::paintIcon (juce::Graphics& g, juce::Rectangle<float> area, float hover, double completion)
{
    const auto* images = iconLoader.getImages (productId);

    if (images == nullptr || ! images->isValid())
    {
        iconLayer = {};
        return;
    }

    // The device's pixels per logical pixel, e.g. 2 on a high-density screen.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto* pixels = (*images)[IconImages::colour].getPixelData();
    const auto geometry = iconGeometry (area, hover);
    auto& layer = iconLayer;

    // The layer is reused only when every input matches: the same images object, the same pixel
    // buffer (a new decode changes it), area, hover, completion and device scale.
    const auto kept = layer.image.isValid() && layer.images == images && layer.pixels == pixels && layer.area == area
                      && layer.hover == hover && layer.completion == completion && layer.scale == scale;

    if (! kept)
    {
        layer = {};
        const auto bounds = geometry.shadow.getUnion (geometry.icon).getSmallestIntegerContainer();

        // Only a settled look is worth keeping (not one a fade or a download changes at once), and only
        // one painted whole: a card cut by the edge of the view would blend pixels nobody sees.
        const auto settled = ! isTimerRunning() && (completion <= 0.0 || completion >= 1.0);

        // Unsettled, empty or clipped looks are drawn straight onto the card and leave nothing
        // cached.
        if (! settled || bounds.isEmpty() || scale <= 0.0f || ! g.getClipBounds().contains (bounds))
        {
            drawIconImages (g, *images, geometry, hover, completion);
            g.setOpacity (1.0f);
            return;
        }

        // Blending into a clear image and drawing that gives what blending in place would ("over" is
        // associative); at the device's pixel size it is drawn without resampling.
        layer.bounds = bounds;
        // The cleared layer is sized in device pixels, e.g. bounds 100 wide at scale 2 give 200
        // pixels.
        layer.image = juce::Image (juce::Image::ARGB, juce::roundToInt ((float) bounds.getWidth() * scale),
                                   juce::roundToInt ((float) bounds.getHeight() * scale), true);
        {
            juce::Graphics lg (layer.image);
            lg.addTransform (juce::AffineTransform::translation ((float) -bounds.getX(), (float) -bounds.getY()).scaled (scale));
            lg.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            drawIconImages (lg, *images, geometry, hover, completion);
        }

        layer.images = images;
        layer.pixels = pixels;
        layer.area = area;
        layer.hover = hover;
        layer.completion = completion;
        layer.scale = scale;
    }

    g.setOpacity (1.0f);
    // Drawn at 1/scale and moved to the bounds' origin, each layer pixel lands on one device
    // pixel.
    g.drawImageTransformed (layer.image, juce::AffineTransform::scale (1.0f / scale)
                                             .translated ((float) layer.bounds.getX(), (float) layer.bounds.getY()));
}

void GUI_ProductCard::paintButton (juce::Graphics& g, bool, bool)
{
    const int w = getWidth(), h = getHeight();

    // 1. The scroll fade under the page's sticky header.
    if (auto* viewport = findParentComponentOfClass<juce::Viewport>())
    {
        // The viewport can set where the fade band lies through these properties; 115 and 20 apply
        // when it sets none.
        const int fadeStart = viewport->getProperties().getWithDefault ("fadeStart", 115);
        const int fadeHeight = viewport->getProperties().getWithDefault ("fadeHeight", 20);
        const int y = viewport->getLocalPoint (this, juce::Point<int>()).getY();
        const auto mask = fadeMask (y, h, fadeStart, fadeHeight);

        // A card wholly under the sticky header paints nothing.
        if (mask.hidden)
            return;

        if (mask.masked && w > 0 && h > 0)
        {
            // A clear image with white rising from startAlpha at the band's top to opaque at its
            // bottom, and opaque below that. As a clip, it fades the card's part in the band and
            // removes what lies above it.
            juce::Image alpha (juce::Image::ARGB, w, h, true);
            {
                juce::Graphics mg (alpha);
                const float top = (float) mask.bandTop, bottom = (float) (mask.bandTop + mask.bandHeight);
                mg.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (mask.startAlpha), 0.0f, top,
                                                          juce::Colours::white, 0.0f, bottom, false));
                mg.fillRect (juce::Rectangle<float> (0.0f, top, (float) w, bottom - top));
                mg.setColour (juce::Colours::white);
                mg.fillRect (juce::Rectangle<float> (0.0f, bottom, (float) w, (float) h - bottom));
            }
            g.reduceClipRegion (alpha, {});
        }
    }

    // 2. State.
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    const auto facts = readFacts();
    const auto style = styleFor (facts);
    // Hover reaches full at half the fade: 0.3 gives 0.6, and 0.5 or more gives 1.
    const float hover = juce::jmin (2.0f * hoverFade.current, 1.0f);
    const double completion = clampProgress (facts.completion);

    // The name is refitted when the record's name has changed since the last fit.
    if (shownName != facts.displayName)
        updateName();

    if (w > h)
    {
        // 3. List mode.
        g.setColour (juce::Colour (0x20000000));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 7.0f);
        paintIcon (g, { 2.5f, 2.5f, (float) h - 5.0f, (float) h - 5.0f }, hover, completion);

        g.setFont (viewFont (*this, 500, nameFontHeight));
        g.setColour (nameColour);
        const float lineHeight = nameFontHeight * nameLineFactor;
        const float left = 1.1f * (float) h;
        // The name's lines are centred vertically in the row; e.g. two lines take twice the line
        // height, split evenly above and below.
        float top = ((float) h - lineHeight * (float) fittedName.lines.size()) / 2.0f;

        for (const auto& line : fittedName.lines)
        {
            g.drawText (line, juce::Rectangle<float> (left, top, juce::jmax (0.0f, (float) w - left), lineHeight),
                        juce::Justification::centredLeft, false);
            top += lineHeight;
        }
    }
    else
    {
        // 4. Grid mode: the tile is the top square.
        const auto tile = juce::Rectangle<float> ((float) w, (float) w);
        // The tile's alpha goes from 0.125 at rest to 0.18 at full hover.
        g.setColour (tileColour.withAlpha (0.125f + 0.055f * hover));
        g.fillRoundedRectangle (tile, 7.0f);

        paintIcon (g, { 6.0f, 6.0f, (float) w - 12.0f, (float) w - 12.0f }, hover, completion);

        const auto badge = badgeFor (facts, juce::Time::getCurrentTime());

        if (badge != Badge::none)
        {
            // The badge fill is translucent, and its text uses the same colour made opaque.
            const auto colour = badge == Badge::free ? juce::Colour (0x4d38bdf8) : juce::Colour (0x4dfaa020);
            const juce::Rectangle<float> area ((float) w - 54.0f, 8.0f, 46.0f, 23.0f);
            g.setColour (colour);
            g.fillRoundedRectangle (area, 3.0f);
            g.setColour (colour.withAlpha (1.0f));
            g.setFont (viewFont (*this, 400, 12.0f));
            g.drawText (badge == Badge::free ? "FREE" : "NEW", area, juce::Justification::centred, false);
        }

        const double value = ringValue (facts);

        // The busy fade's current value scales the shade, track and arc, so the ring fades in and
        // out with it.
        if (showsRing (value, busyFade.current))
        {
            g.setColour (ringShade.withAlpha (0.75f * busyFade.current));
            g.fillRoundedRectangle (tile, 7.0f);

            // ringArea also takes whether the style has a label.
            const auto ring = ringArea (w, style.label.isNotEmpty());
            g.setColour (ringTrack.withAlpha (0.75f * busyFade.current));
            g.drawEllipse (ring, 2.0f);

            juce::Path arc;
            // The arc starts at the top (angle 0) and runs clockwise for value of a full turn;
            // e.g. 0.25 draws a quarter.
            arc.addCentredArc (ring.getCentreX(), ring.getCentreY(), ring.getWidth() / 2.0f, ring.getHeight() / 2.0f, 0.0f,
                               0.0f, juce::MathConstants<float>::twoPi * (float) value, true);
            g.setColour (style.ringColour.withAlpha (busyFade.current));
            g.strokePath (arc, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

            g.setFont (viewFont (*this, 400, 15.0f));
            g.drawText (percentText (value), ring, juce::Justification::centred, false);
        }

        // A wait on a drive that does not answer, in words over the tile.
        if (const auto words = waitingText (facts); words.isNotEmpty())
        {
            // The waiting overlay is drawn after the ring and covers it.
            g.setColour (ringShade.withAlpha (0.85f));
            g.fillRoundedRectangle (tile, 7.0f);
            g.setColour (nameColour);
            g.setFont (viewFont (*this, 400, 12.0f));
            g.drawFittedText (words, tile.reduced (8.0f).toNearestInt(), juce::Justification::centred, 6, 1.0f);
        }

        // Name: the lines that fit, the last with an ellipsis when cut.
        g.setFont (viewFont (*this, 500, nameFontHeight));
        g.setColour (nameColour);
        const auto area = nameArea (w, h);
        const float lineHeight = nameFontHeight * nameLineFactor;
        // Lines are laid top-down from the name area's top, each nameFontHeight times
        // nameLineFactor high.
        float top = area.getY();

        for (const auto& line : fittedName.lines)
        {
            g.drawText (line, juce::Rectangle<float> (area.getX(), top, area.getWidth(), lineHeight),
                        juce::Justification::centredTop, false);
            top += lineHeight;
        }

        // An empty pill text draws no pill.
        const auto pill = pillText (style);

        if (pill.isNotEmpty())
        {
            const auto area = pillArea (w);
            g.setColour (pillFace (style));
            g.fillRoundedRectangle (area, 4.6f);
            g.setColour (pillInk (style));
            g.setFont (viewFont (*this, 500, 13.0f));
            g.drawText (pill, area, juce::Justification::centred, false);
        }
    }
}
