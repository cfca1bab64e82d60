#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

// What a product card shows and does, as pure functions of the product's facts, tested without a window.
namespace cardmodel
{
// The card's sizes.
constexpr int gridWidth = 137, gridHeight = 197, listHeight = 40;
constexpr float nameFontHeight = 15.0f, nameLineFactor = 1.1f;

// What the card reads of a product record: a copy, so nothing is held across message-loop turns.
struct ProductFacts
{
    bool known = false;                 // false: the catalogue does not hold the id
    int id = 0;
    int status = 0;
    int activity = 0;
    std::string category;
    juce::String displayName;
    bool free = false;
    bool inDevelopment = false;
    std::string paymentDate;
    double completion = 0.0;
    double verifyProgress = 0.0;
    juce::String waitingOn;             // the folder whose drive a check waits for, while it does not answer
};

struct StateStyle
{
    juce::String label;
    juce::Colour ringColour, labelColour;
    bool canDownload = false, canUninstall = false, canVerify = false;
    juce::Colour pillTextColour; // the pill's text where it differs from labelColour, else transparent
};

// The row for a status (idle products) and for an activity (busy ones); an empty style for other keys.
StateStyle statusStyle (int status);
StateStyle activityStyle (int activity);
// statusStyle while idle, else activityStyle; an unknown product has the style of status 0.
StateStyle styleFor (const ProductFacts& facts);

// 0..1, with NaN and the infinities counted as 0 (workers divide by totals that may be 0).
double clampProgress (double value) noexcept;

// Bought fewer than 31 days (with fractions) before now, from local midnight of the "YYYY-MM-DD" date;
// a future date counts as new. A text that is not a date is not new.
bool isNew (const std::string& paymentDate, juce::Time now);

enum class Badge
{
    none,
    free,
    fresh
};

Badge badgeFor (const ProductFacts& facts, juce::Time now);

// The value the progress ring shows: verifyProgress while verifying or uninstalling, completion
// otherwise (bytes, also while downloading), clamped.
double ringValue (const ProductFacts& facts);
// The ring shows while the busy fade is visible and the value is not complete.
bool showsRing (double value, float busyFade) noexcept;
// "42%" from the value, truncated.
juce::String percentText (double value);
// While a check waits for a drive that does not answer, what it waits for, in words; else empty.
juce::String waitingText (const ProductFacts& facts);
// What the card says of its progress (screen readers, the ring): the words of a wait, or the percentage
// while busy; empty otherwise.
juce::String progressText (const ProductFacts& facts);
// Downloading, verifying and uninstalling fade the icon under the ring.
bool isBusy (int activity) noexcept;

// The text of the state pill (upper case); empty for none (installed, verifying, uninstalling).
juce::String pillText (const StateStyle& style);
// The pill's face: the card's base colour tinted with the label colour.
juce::Colour pillFace (const StateStyle& style);
// The pill's text colour: the label colour, or the lighter shade that keeps a grey label readable on
// its face.
juce::Colour pillInk (const StateStyle& style);
// The contrast ratio of two opaque colours, from their relative luminance (1 to 21).
double contrastRatio (juce::Colour a, juce::Colour b);
// The button's accessible text: the name, a blank and the style's label.
juce::String buttonText (const ProductFacts& facts);

enum class ClickAction
{
    none,
    contextMenu,
    cancel,
    download
};

ClickAction clickAction (const ProductFacts& facts, bool rightButton);

struct MenuItem
{
    int id = 0;                 // 0: a separator
    juce::String text;
    bool enabled = false;
};

enum MenuResult
{
    menuUninstall = 1,
    menuVerify = 2,
    menuDownload = 4,
    menuVersionHistory = 5
};

// The context menu for the product; canUninstall is ProductManager::canUninstall for it.
std::vector<MenuItem> contextMenu (const ProductFacts& facts, bool canUninstall);

// A name laid out into at most maxLines lines of the given width; when it needs more, the last line
// that fits ends with an ellipsis and truncated is set (the card then shows the whole name as tooltip).
struct FittedName
{
    juce::StringArray lines;
    bool truncated = false;
};

FittedName fitName (const juce::String& name, const juce::Font& font, float width, int maxLines);
// How many lines of the name font fit into a height.
int linesFitting (float height) noexcept;

// Grid-mode geometry.
juce::Rectangle<float> nameArea (int width, int height);
juce::Rectangle<float> pillArea (int width);
juce::Rectangle<float> ringArea (int width, bool hasLabel);
juce::Rectangle<int> actionsButtonBounds (int width, int height);

// Icon geometry for a hover amount hv (0..1) in an area: where the shadow and the icon are drawn.
struct IconGeometry
{
    juce::Rectangle<float> shadow, icon;
};

IconGeometry iconGeometry (juce::Rectangle<float> area, float hover);

// The scroll fade: how a card at y (in the viewport) of height h is masked under a band from fadeStart
// of fadeHeight. hidden: nothing is painted; masked: rows from bandTop to bandTop + bandHeight fade in
// from startAlpha to opaque, everything below is opaque.
struct FadeMask
{
    bool hidden = false, masked = false;
    int bandTop = 0, bandHeight = 0;
    float startAlpha = 1.0f;
};

FadeMask fadeMask (int y, int height, int fadeStart, int fadeHeight);
} // namespace cardmodel
