#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <ui/ImageEffects.h>
#include <ui/Modal.h>

#include <functional>
#include <map>

namespace Tavro
{
/** Corner flags of drawRoundedCorners and drawRoundedOutline, clockwise from the top left. */
enum CornerFlags
{
    topLeftCorner = 1,
    topRightCorner = 2,
    bottomRightCorner = 4,
    bottomLeftCorner = 8,
    allCorners = 15
};

/** Fills the area with the flagged corners rounded, then outlines it (corner size - thickness / 2). */
void drawRoundedCorners (juce::Graphics&, juce::Rectangle<float> area, juce::Colour fill, float cornerSize,
                         int cornerFlags = allCorners, juce::Colour outline = {}, float outlineThickness = 0.0f);

/** Strokes the area's outline inside the area, with the flagged corners rounded. */
void drawRoundedOutline (juce::Graphics&, juce::Rectangle<float> area, float cornerSize, juce::Colour colour,
                         float thickness, int cornerFlags = allCorners);

/** Draws the text in the current font, wrapped at spaces and hyphens into lines of font height ×
    lineHeightFactor. */
void drawWrappedText (juce::Graphics&, const juce::String& text, juce::Rectangle<float> area,
                      juce::Justification justification, float lineHeightFactor = 1.0f);

/** The lines drawWrappedText makes of a text, for a font and a width. */
juce::StringArray wrapTextLines (const juce::String& text, const juce::Font& font, float width);

/** A colour as a disabled widget shows it: same hue and alpha, saturation × saturationFactor and
    brightness × brightnessFactor (by default grey at 0.375 of the brightness). */
juce::Colour greyedColour (juce::Colour colour, float saturationFactor = 0.0f, float brightnessFactor = 0.375f);

/** Marks a subtree that dims as a whole: a disabled Disabler is drawn at its own alpha, and the kit
    widgets inside it do not dim themselves a second time. */
class Disabler : public juce::Component
{
public:
    float alphaFactor = 0.5f;
};

/** Sets the component's alpha for its enablement: 1 when enabled, the kit look-and-feel's
    disabledAlpha (0.5) when disabled, unless a disabled Disabler above it dims the group already. */
void applyDisabledLook (juce::Component&);

/** The kit's look-and-feel: a dark theme with the Inter faces chosen by weight and height, kit colour
    defaults, per-component style properties ("radius", "drawArrow", "altText", "inset", "borderWidth",
    "defaultButton") and the drawing of the modal panels. */
class LookAndFeel : public juce::LookAndFeel_V4,
                    public Modal::LookAndFeelMethods
{
public:
    struct WeightAdjustments
    {
        float heightFactor = 1.0f;
        float horizontalScale = 1.0f;
        float extraKerning = 0.0f;
    };

    LookAndFeel();
    ~LookAndFeel() override;

    //==============================================================================
    /** The weight-500 font of this height. */
    virtual juce::Font getFontForHeight (float height);

    /** The font of a weight (300 to 700) and height. An unknown weight gives the framework's default
        font at that height, with neutral adjustments. */
    virtual juce::Font getFontForWeight (int weight, float height);

    /** Whether the kit's buttons and editors take the keyboard focus: keyboardFocusQuery's answer,
        false without one. */
    virtual bool shouldWantKeyboardFocus();

    /** The typeface of a weight; an unregistered weight gives weight 400's, and failing that any
        registered face, so a face is never missing while one is registered. */
    juce::Typeface::Ptr getTypefaceForWeight (int weight) const;

    /** Looks up the Inter resources and registers each one found. */
    void registerTypefaces();

    /** Registers a face for a weight from font file bytes. Bytes that are not a font file are
        refused (false) and the weight keeps what it had. */
    bool registerTypeface (int weight, const void* data, size_t size);

    /** A copy of fonts[index] (0 to 2; others clamp). */
    juce::Font getFont (int index) const;

    /** The tooltip text laid out: lines starting with "#" dimmed, every "#" removed. */
    juce::TextLayout layoutTooltipText (const juce::String& text);

    //==============================================================================
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;

    /** Where an alert box of this size draws its icon: inside the column left of its text. */
    static juce::Rectangle<int> getAlertIconArea (juce::Rectangle<int> box, int buttonRowHeight);
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea, juce::TextLayout&) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height, const juce::PopupMenu::Options&) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area, const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;
    int getMenuWindowFlags() override;
    void preparePopupMenuWindow (juce::Component& newWindow) override;
    bool shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options&) override;
    int getPopupMenuBorderSize() override;
    int getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) override;
    void drawPopupMenuColumnSeparatorWithOptions (juce::Graphics&, const juce::Rectangle<int>& bounds,
                                                  const juce::PopupMenu::Options&) override;
    int getPopupMenuColumnSeparatorWidthWithOptions (const juce::PopupMenu::Options&) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;

    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;
    int getSliderPopupPlacement (juce::Slider&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                                int columnFlags) override;

    void drawModalBackground (juce::Graphics&, Modal&, float cornerRadius) override;
    void drawModalButton (juce::Graphics&, juce::Button&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown, const juce::String& iconName) override;
    float getModalButtonContentWidth (juce::Button&, int buttonHeight, const juce::String& iconName) override;

    //==============================================================================
    /** Whether a window of this kind can show see-through margins: a child component always can, a
        desktop window only with a compositing window manager. Without one the kit draws opaque forms. */
    static bool canShowSeeThrough (const juce::Component* window);

    std::function<bool()> keyboardFocusQuery;
    std::map<int, WeightAdjustments> adjustments;
    std::map<int, juce::Typeface::Ptr> typefaces;
    std::map<int, juce::Font> fontCache;
    juce::Font fonts[3];
    float disabledAlpha = 0.5f;

private:
    void drawMenuBackground (juce::Graphics&, int width, int height, bool seeThrough);

    BlurredShapeCache tooltipShadow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel)
};

} // namespace Tavro
