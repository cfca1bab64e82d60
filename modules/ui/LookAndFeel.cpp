/*
 * Sets up the kit look-and-feel: the constructor registers the embedded font faces by weight, then
 * fills the colour table that the kit widgets read. Font bytes pass a header check before they
 * reach the framework. Accepted faces land in typefaces and fontCache, keyed by weight, and
 * getFontForWeight styles a cached font with the per-weight adjustments that registerTypefaces
 * fills in. getTypefaceForFont sends the framework's default sans-serif requests to those faces,
 * falling back to weight 400 and then to any registered face. applyDisabledLook and greyedColour
 * give the disabled appearance, and a Disabler subtree dims once as a group.
 */
#include <ui/LookAndFeel.h>

#include <juce_gui_extra/juce_gui_extra.h>

#include <ui/IOSToggle.h>
#include <ui/PathButton.h>
#include <ui/Resources.h>

namespace Tavro
{
namespace
{
// Shared by the window, combo box, bubble, tooltip, popup menu and code editor backgrounds, and
// mixed 20% toward menuText for the highlighted menu row.
const juce::Colour kitBackground (33, 42, 48);
const juce::Colour menuText (240, 248, 255);

// One row per embedded face: the weight is the key under which registerTypefaces stores the face,
// its adjustments and its cached font.
struct TypefaceRow
{
    int weight;
    const char* resource;
};

const TypefaceRow typefaceTable[] = {
    { 300, "InterLight_ttf" },
    { 400, "InterRegular_ttf" },
    { 500, "InterMedium_ttf" },
    { 600, "InterSemiBold_ttf" },
    { 700, "InterBold_ttf" },
};

// Reads the bytes most significant first, so the pair 0x01 0x02 gives 0x0102; at most 4 bytes fit
// in the result, and the caller must make sure p holds that many.
uint32_t readBigEndian (const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// FreeType is handed only bytes that look like a complete font file: JUCE dereferences the face it
// gets back without checking, so a truncated or foreign file would end the process.
bool looksLikeFontFile (const void* data, size_t size)
{
    // 12 bytes is the fixed header: the 4-byte tag, the 2-byte table count and 6 more bytes before
    // the table records.
    if (data == nullptr || size < 12)
        return false;

    const auto* bytes = static_cast<const uint8_t*> (data);
    const auto tag = readBigEndian (bytes, 4);

    if (tag != 0x00010000 && tag != 0x4f54544f /* OTTO */ && tag != 0x74727565 /* true */)
        return false;

    // The table directory follows the header at 16 bytes per table, so with 3 tables the data must
    // hold at least 12 + 48 = 60 bytes; the 64-bit product keeps a huge count from wrapping.
    const auto numTables = readBigEndian (bytes + 4, 2);

    if (numTables == 0 || 12 + 16 * (uint64_t) numTables > size)
        return false;

    // The last two 32-bit words of each record are the table's offset and length; a table that
    // reaches past the end means a truncated file, and the 64-bit sum cannot wrap.
    for (uint32_t i = 0; i < numTables; ++i)
    {
        const auto* record = bytes + 12 + 16 * i;
        const uint64_t offset = readBigEndian (record + 8, 4);
        const uint64_t length = readBigEndian (record + 12, 4);

        if (offset + length > size)
            return false;
    }

    return true;
}

} // namespace

// Scales in HSV and clamps each product to 0..1, so factors above 1 stay in range; with the
// defaults, a colour of brightness 0.8 becomes a grey of brightness 0.3.
juce::Colour greyedColour (juce::Colour colour, float saturationFactor, float brightnessFactor)
{
    return juce::Colour::fromHSV (colour.getHue(),
                                  juce::jlimit (0.0f, 1.0f, colour.getSaturation() * saturationFactor),
                                  juce::jlimit (0.0f, 1.0f, colour.getBrightness() * brightnessFactor),
                                  colour.getFloatAlpha());
}

void applyDisabledLook (juce::Component& component)
{
    float alpha = 1.0f;

    // An enabled component is set back to 1, which also undoes dimming from an earlier disabled
    // state.
    if (! component.isEnabled())
    {
        auto* kit = dynamic_cast<LookAndFeel*> (&component.getLookAndFeel());
        // A component drawn by another look-and-feel gets 0.5.
        alpha = kit != nullptr ? kit->disabledAlpha : 0.5f;

        bool groupDimmed = false;

        // Every ancestor is checked: a disabled Disabler anywhere above already dims the whole
        // subtree, so this component stays at 1 and is not dimmed twice.
        for (auto* p = component.getParentComponent(); p != nullptr; p = p->getParentComponent())
        {
            if (auto* group = dynamic_cast<Disabler*> (p); group != nullptr && ! group->isEnabled())
            {
                alpha = 1.0f;
                groupDimmed = true;
                break;
            }
        }

        // A disabled Disabler with no dimmed group above multiplies in its own factor: 0.5 × 0.5
        // gives 0.25 with the defaults.
        if (! groupDimmed)
            if (auto* group = dynamic_cast<Disabler*> (&component))
                alpha *= group->alphaFactor;
    }

    component.setAlpha (alpha);
}

//==============================================================================
LookAndFeel::LookAndFeel()
{
    // Runs before any font is asked for, so getFontForWeight finds the registered faces in
    // fontCache.
    registerTypefaces();
    juce::Font::setDefaultMinimumHorizontalScaleFactor (1.0f);

    const auto whitesmoke = juce::Colours::whitesmoke;
    const juce::Colour editorText (0xff94aac2);

    setColour (juce::ResizableWindow::backgroundColourId, kitBackground);
    setColour (juce::ComboBox::backgroundColourId, kitBackground);
    setColour (juce::ComboBox::buttonColourId, kitBackground);
    setColour (juce::ComboBox::outlineColourId, juce::Colours::black);
    setColour (juce::ComboBox::textColourId, whitesmoke);
    setColour (juce::ComboBox::arrowColourId, whitesmoke);
    setColour (juce::TextButton::buttonColourId, whitesmoke.withAlpha (0.5f));
    setColour (juce::TextButton::buttonOnColourId, whitesmoke.withAlpha (0.75f));
    setColour (juce::TextButton::textColourOffId, kitBackground);
    setColour (juce::TextButton::textColourOnId, kitBackground);
    setColour (juce::TextEditor::textColourId, editorText);
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff29333f));
    setColour (juce::TextEditor::highlightColourId, editorText);
    setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xff29333f));
    setColour (juce::TextEditor::outlineColourId, editorText.withMultipliedAlpha (0.1f));
    setColour (juce::TextEditor::focusedOutlineColourId, editorText.withMultipliedAlpha (0.5f));
    setColour (0x2130000, juce::Colours::cornflowerblue);   // focus highlighter: ring
    setColour (0x2130001, juce::Colours::transparentBlack); // inner ring
    setColour (0x2130002, juce::Colours::transparentBlack); // outer ring
    setColour (juce::Label::textColourId, whitesmoke);
    setColour (juce::ScrollBar::backgroundColourId, juce::Colours::black);
    setColour (juce::ScrollBar::thumbColourId, juce::Colours::white.interpolatedWith (juce::Colours::black, 0.8f));
    setColour (juce::ScrollBar::trackColourId, juce::Colours::white.interpolatedWith (juce::Colours::black, 0.5f));
    setColour (juce::BubbleComponent::backgroundColourId, kitBackground);
    setColour (juce::BubbleComponent::outlineColourId, juce::Colour (0, 0, 0));
    setColour (juce::TooltipWindow::backgroundColourId, kitBackground);
    setColour (juce::TooltipWindow::textColourId, whitesmoke);
    setColour (juce::TooltipWindow::outlineColourId, juce::Colours::black.withAlpha (0.1f));
    setColour (juce::PopupMenu::backgroundColourId, kitBackground);
    setColour (juce::PopupMenu::textColourId, menuText);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, kitBackground.interpolatedWith (menuText, 0.2f));
    setColour (juce::PopupMenu::highlightedTextColourId, menuText);
    setColour (PathButton::iconColourId, whitesmoke.withAlpha (0.5f));
    setColour (PathButton::iconOverColourId, whitesmoke);
    setColour (PathButton::backgroundColourId, juce::Colours::transparentBlack);
    setColour (PathButton::backgroundOverColourId, juce::Colours::transparentBlack);
    setColour (PathButton::iconOnColourId, whitesmoke.withAlpha (0.5f));
    setColour (PathButton::iconOnOverColourId, whitesmoke);
    setColour (PathButton::backgroundOnColourId, juce::Colours::transparentBlack);
    setColour (PathButton::backgroundOnOverColourId, juce::Colours::transparentBlack);
    setColour (IOSToggle::trackColourId, juce::Colours::black.withAlpha (0.8f));
    setColour (IOSToggle::thumbOutlineOnColourId, juce::Colours::transparentBlack);
    setColour (IOSToggle::thumbOutlineOffColourId, juce::Colours::transparentBlack);
    // The framework's "on" track is white, the colour of the thumb at the "on" end: a blue that the
    // white thumb stands out from (3.5:1).
    setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff4284ff));
    setColour (juce::CodeEditorComponent::backgroundColourId, kitBackground);
    setColour (juce::CodeEditorComponent::highlightColourId, juce::Colours::cornflowerblue);
    setColour (juce::CodeEditorComponent::defaultTextColourId, juce::Colours::white);
    setColour (juce::CodeEditorComponent::lineNumberBackgroundId, kitBackground);
    setColour (juce::CodeEditorComponent::lineNumberTextId, juce::Colours::cornflowerblue);

    // Read by applyDisabledLook for each disabled component under this look-and-feel.
    disabledAlpha = 0.5f;
}

LookAndFeel::~LookAndFeel() = default;

//==============================================================================
void LookAndFeel::registerTypefaces()
{
    // A missing or empty resource is skipped, but its weight still gets its adjustments, so a
    // default font for that weight is styled the same way.
    for (const auto& row : typefaceTable)
    {
        int size = 0;

        if (const auto* data = findEmbeddedResource (row.resource, size); data != nullptr && size > 0)
            registerTypeface (row.weight, data, (size_t) size);

        // The three values fill heightFactor, horizontalScale and extraKerning in that order;
        // getFontForWeight applies the last two.
        adjustments[row.weight] = { 1.10315f, 1.0f, -0.02f };
    }
}

bool LookAndFeel::registerTypeface (int weight, const void* data, size_t size)
{
    // On any refusal, typefaces and fontCache keep their previous entries for the weight.
    if (! looksLikeFontFile (data, size))
        return false;

    auto typeface = juce::Typeface::createSystemTypefaceFor (data, size);

    // A face with an empty name counts as a failure too.
    if (typeface == nullptr || typeface->getName().isEmpty())
        return false;

    // Replaces any earlier face for the weight; fontCache gets an unstyled font that
    // getFontForWeight sizes on each call.
    typefaces[weight] = typeface;
    fontCache[weight] = juce::Font (typeface);
    return true;
}

juce::Typeface::Ptr LookAndFeel::getTypefaceForWeight (int weight) const
{
    // Tries the requested weight, then 400, passing over entries that hold null.
    for (const auto w : { weight, 400 })
        if (auto it = typefaces.find (w); it != typefaces.end() && it->second != nullptr)
            return it->second;

    // Last resort: the lowest registered weight, since the map iterates in ascending key order.
    for (const auto& entry : typefaces)
        if (entry.second != nullptr)
            return entry.second;

    return nullptr;
}

juce::Font LookAndFeel::getFontForHeight (float height)
{
    return getFontForWeight (500, height);
}

juce::Font LookAndFeel::getFontForWeight (int weight, float height)
{
    // operator[] inserts default adjustments (1, 1, 0) for a weight never seen, so the map grows
    // by one entry per new weight.
    const auto adjust = adjustments[weight];   // an unknown weight gets neutral adjustments

    auto style = [&] (juce::Font base)
    {
        return base.withHeight (height).withHorizontalScale (adjust.horizontalScale).withExtraKerningFactor (adjust.extraKerning);
    };

    // The cached font supplies only the face; height, horizontal scale and kerning are applied
    // fresh on each call.
    if (auto it = fontCache.find (weight); it != fontCache.end())
        return style (it->second);

    // With no face for the weight, the framework's default font is styled and cached, so later
    // calls for this weight take the branch above.
    auto font = style (juce::Font());
    fontCache[weight] = font;
    return font;
}

bool LookAndFeel::shouldWantKeyboardFocus()
{
    // An empty function answers false.
    return keyboardFocusQuery ? keyboardFocusQuery() : false;
}

juce::Font LookAndFeel::getFont (int index) const
{
    // Out-of-range indices clamp: -1 reads fonts[0], and 5 reads fonts[2].
    return fonts[juce::jlimit (0, 2, index)];
}

juce::Typeface::Ptr LookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // Either the default sans-serif name or the default style is enough to send the request to the
    // kit faces; bold asks for 700, anything else for 400, with getTypefaceForWeight's fallbacks.
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName()
        || font.getTypefaceStyle() == juce::Font::getDefaultStyle())
    {
        if (auto typeface = getTypefaceForWeight (font.isBold() ? 700 : 400))
            return typeface;
    }

    // Reached when the font names another family in a non-default style, or when no kit face is
    // registered.
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

bool LookAndFeel::canShowSeeThrough (const juce::Component* window)
{
    // A child component paints inside its parent's window, so its transparency needs nothing from
    // the window system.
    if (window != nullptr && window->getParentComponent() != nullptr)
        return true;

    return juce::Desktop::canUseSemiTransparentWindows();
}

} // namespace Tavro
