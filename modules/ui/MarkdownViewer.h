#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace Tavro
{
/** Colours, font, sizes and margins of a Markdown view; copied whole by the viewer's setStyle. */
struct MarkdownStyle
{
    juce::Colour bodyColour { 0xffffffff };
    juce::Colour h1Colour { 0xffffffff };
    juce::Colour h2Colour { 0xffffffff };
    juce::Colour h3Colour { 0xffffffff };
    juce::Colour ruleColour { 0xffffffff };
    // The program's own escapes of characters it does not show raw ("\u200B"), apart from typed text.
    juce::Colour escapeColour { 0x8cffffff };
    juce::Font font;
    float bodyHeight = 14.0f;
    float h1Height = 30.0f;
    float h2Height = 18.0f;
    float h3Height = 16.0f;
    int h1TopMargin = 15;
    int h2TopMargin = 10;
    int h3TopMargin = 5;
    int h1BottomMargin = 15;
    int h2BottomMargin = 10;
    int h3BottomMargin = 5;
    float lineSpacing = 0.0f;
    float cornerRadius = 0.0f;

    /** The style of the Markdown dialogs (licence agreement, licensing information, version
        histories): white text, blue first-level headings, the look-and-feel's kit font of height 16
        (the framework's font on another look-and-feel). `quietColour` tints the second-level
        headings (at alpha 0.7) and the rules (at alpha 0.5); the dialogs differ only there. */
    static MarkdownStyle document (juce::LookAndFeel& lookAndFeel, juce::Colour quietColour);
};

/** One laid-out block of a Markdown document. The base is the empty start item of every document. */
class MarkdownItem
{
public:
    virtual ~MarkdownItem() = default;
    virtual void draw (juce::Graphics&, juce::Rectangle<float> area);
    virtual int getHeight();
    virtual int getWidth();
    virtual juce::String getText();
};

/** A horizontal rule. */
class MarkdownLine : public MarkdownItem
{
public:
    MarkdownLine (const MarkdownStyle& styleToUse, int layoutWidth) : style (&styleToUse), width (layoutWidth) {}

    void draw (juce::Graphics&, juce::Rectangle<float> area) override;
    int getHeight() override { return 15; }
    int getWidth() override { return width; }
    juce::String getText() override { return "\n\n"; }

    const MarkdownStyle* style;
    int width;
};

/** A blank line. */
class MarkdownVSpace : public MarkdownItem
{
public:
    int getHeight() override { return 15; }
    juce::String getText() override { return "\n\n"; }
};

/** A run of a line as it is shown: text as it was typed, or an escape the program wrote for a character
    it does not show raw. */
struct MarkdownPiece
{
    juce::String text;
    bool escape = false;

    bool operator== (const MarkdownPiece& other) const { return text == other.text && escape == other.escape; }
};

/** A heading, list item or plain line, wrapped at the layout width. */
class MarkdownText : public MarkdownItem
{
public:
    /** A preformatted line keeps its indentation and is never read as a list item or heading. */
    MarkdownText (const juce::String& line, const MarkdownStyle& style, int layoutWidth, MarkdownItem* predecessor,
                  bool preformatted = false);

    void draw (juce::Graphics&, juce::Rectangle<float> area) override;
    int getHeight() override;
    int getWidth() override { return width; }
    juce::String getText() override { return plainText + "\n"; }

    /** Whether a line is a list item: "*", "-" or "+" and a blank, or a leading digit. */
    static bool isListItem (const juce::String& line);

    /** The text of a line as names::shown gives texts for Markdown, read back: a doubled backslash is one
        typed backslash and "\xHH", "\uHHHH" or "\UHHHHHHHH" behind a single one is the program's escape.
        With `markdownEscapes` (outside preformatted blocks), Markdown's own escapes of what was typed (a
        backslash before ASCII punctuation) then give their character. Neighbouring pieces of one kind
        are joined. */
    static std::vector<MarkdownPiece> readInline (const juce::String& text, bool markdownEscapes);

    /** Appends the text in the font height and colour of its kind (heading level or body), read as
        readInline reads it; with a `breakWidth`, its words wider than that are broken over lines. */
    static void appendMarkdownLine (const MarkdownStyle& style, juce::AttributedString& target, const juce::String& text,
                                    float breakWidth = 0.0f);

    /** The font of a line of this kind (heading level or body). */
    static juce::Font fontFor (const MarkdownStyle& style, const juce::String& text);

    juce::TextLayout bulletLayout;
    juce::TextLayout textLayout;
    juce::String plainText;
    int width = 0;
    int topMargin = 0;
    int bottomMargin = 0;
    int bulletWidth = 0;
    int indent = 0;
};

/** The whole document: its items stacked in source order. */
class MarkdownGroup : public MarkdownItem
{
public:
    MarkdownGroup (const juce::StringArray& lines, const MarkdownStyle& style, int layoutWidth);

    void draw (juce::Graphics&, juce::Rectangle<float> area) override;
    int getHeight() override;
    int getWidth() override { return width; }
    juce::String getText() override;

    juce::OwnedArray<MarkdownItem> items;
    int width = 0;
};

/** A vertically scrolling view of a line-based Markdown subset: headings "# " to "### ", list items,
    rules, blank lines and preformatted blocks between "```" lines; no inline markup but Markdown's
    escapes. Its text is read as names::shown gives a text for Markdown (see MarkdownText::readInline). */
class MarkdownViewerComponent : public juce::Viewport
{
public:
    using Style = MarkdownStyle;

    enum ColourIds
    {
        backgroundColourId = 0x51000102
    };

    /** Texts longer than this many UTF-8 bytes are cut and end in a "…" line: the service's texts are
        unbounded and every layout parses the whole text on the message thread. */
    static constexpr int maxTextBytes = 256 * 1024;

    class Content : public juce::Component
    {
    public:
        Content();

        /** Rebuilds the document for a view of this width and sizes the content to it. */
        void layout (int width);
        /** The width the document was last laid out for, after the minimum and the padding. */
        int getLayoutWidth() const noexcept { return layoutWidth; }
        static int getLayoutWidthFor (int requestedWidth, int padding);

        void paint (juce::Graphics&) override;

        int padding = 20;
        Style style;
        juce::String markdown;
        std::unique_ptr<MarkdownGroup> group;

    private:
        int layoutWidth = -1;
    };

    explicit MarkdownViewerComponent (const juce::String& markdown = {});
    ~MarkdownViewerComponent() override;

    void setText (const juce::String& markdown);
    void setStyle (const Style& newStyle);

    /** The text as shown: cut at maxTextBytes (on a character boundary) with a last "…" line. */
    static juce::String capText (const juce::String& markdown);

    /** The scroll proportion for a scroll bar at `start` of a total `total` showing `visible`: 0 when
        everything fits. */
    static double getScrollProportion (double start, double total, double visible);

    void resized() override;
    void paint (juce::Graphics&) override;
    void visibleAreaChanged (const juce::Rectangle<int>&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    std::function<void (double)> onScroll;
    Content content;

private:
    void layoutContent();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownViewerComponent)
};

} // namespace Tavro
