#include <ui/MarkdownViewer.h>

#include <ui/LookAndFeel.h>
#include <ui/ModalDialog.h>

#include <cstring>

namespace Tavro
{
namespace
{
// Room between a list number and its text.
constexpr int listMarkerGap = 6;

bool isHeading (const juce::String& text)
{
    return text.startsWith ("# ") || text.startsWith ("## ") || text.startsWith ("### ");
}

int countLeadingWhiteSpace (const juce::String& line)
{
    int count = 0;
    for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p == '\t')
            count += 4;
        else if (*p == ' ')
            count += 1;
        else
            break;
    }
    return count;
}

// Split at every line feed: empty lines are kept, an empty text has none, a trailing line feed
// gives a last empty line.
juce::StringArray splitLines (const juce::String& text)
{
    juce::StringArray lines;
    if (text.isEmpty())
        return lines;

    auto start = text.getCharPointer();
    for (auto p = start;; ++p)
    {
        if (p.isEmpty() || *p == '\n')
        {
            lines.add (juce::String (start, p));
            if (p.isEmpty())
                break;
            start = p + 1;
        }
    }
    return lines;
}

bool isAsciiPunctuation (juce::juce_wchar c)
{
    return c < 0x80 && c != 0 && std::strchr ("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", (int) c) != nullptr;
}

// The length of the program's escape at p ("\x1B", "\u200B", "\U000E0041": names::shown's forms, upper-case
// digits), or 0.
int escapeLength (juce::String::CharPointerType p)
{
    if (*p != '\\')
        return 0;

    const auto kind = p[1];
    const int digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;

    for (int i = 0; i < digits; ++i)
    {
        const auto d = p[2 + i];

        if (! ((d >= '0' && d <= '9') || (d >= 'A' && d <= 'F')))
            return 0;
    }

    return digits > 0 ? 2 + digits : 0;
}

juce::String joined (const std::vector<MarkdownPiece>& pieces)
{
    juce::MemoryOutputStream text;

    for (const auto& piece : pieces)
        text << piece.text;

    return text.toUTF8();
}

// The pieces appended, each escape in its own colour; with a break width, long words are broken over
// lines as a dialog breaks them, across the pieces.
void appendPieces (juce::AttributedString& target, const std::vector<MarkdownPiece>& pieces, const juce::Font& font,
                   juce::Colour colour, juce::Colour escapeColour, float breakWidth)
{
    if (pieces.empty())
        target.append ({}, font, colour);

    if (breakWidth <= 0.0f)
    {
        for (const auto& piece : pieces)
            target.append (piece.text, font, piece.escape ? escapeColour : colour);

        return;
    }

    // Breaking only adds line feeds, and a line holds none of its own: every other character is the
    // next of the pieces'.
    const auto broken = ModalDialog::breakLongWords (joined (pieces), font, breakWidth);
    auto p = broken.getCharPointer();

    for (const auto& piece : pieces)
    {
        const auto start = p;

        for (auto q = piece.text.getCharPointer(); ! q.isEmpty(); ++q)
        {
            while (*p == '\n')
                ++p;

            ++p;
        }

        target.append (juce::String (start, p), font, piece.escape ? escapeColour : colour);
    }
}

class MarkdownValueInterface : public juce::AccessibilityTextValueInterface
{
public:
    explicit MarkdownValueInterface (MarkdownViewerComponent& v) : viewer (v) {}

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override
    {
        return viewer.content.group != nullptr ? viewer.content.group->getText() : juce::String();
    }
    void setValueAsString (const juce::String&) override {}

private:
    MarkdownViewerComponent& viewer;
};
} // namespace

MarkdownStyle MarkdownStyle::document (juce::LookAndFeel& lookAndFeel, juce::Colour quietColour)
{
    MarkdownStyle s;
    s.bodyColour = juce::Colours::white;
    s.h1Colour = juce::Colour (0xff57c6f6);
    s.h2Colour = quietColour.withAlpha (0.7f);
    s.h3Colour = juce::Colours::white;
    s.ruleColour = quietColour.withAlpha (0.5f);

    if (auto* kit = dynamic_cast<LookAndFeel*> (&lookAndFeel))
        s.font = kit->getFontForHeight (16.0f);
    else
        s.font = juce::Font (16.0f);

    s.bodyHeight = 18.0f;
    s.h1Height = 30.0f;
    s.h2Height = 16.0f;
    s.h3Height = 16.0f;
    s.h1TopMargin = 0;
    s.h2TopMargin = 0;
    s.h3TopMargin = 5;
    s.h1BottomMargin = 0;
    s.h2BottomMargin = 10;
    s.h3BottomMargin = 5;
    s.lineSpacing = 0.0f;
    s.cornerRadius = 8.0f;
    return s;
}

//==============================================================================
void MarkdownItem::draw (juce::Graphics&, juce::Rectangle<float>) {}
int MarkdownItem::getHeight() { return 0; }
int MarkdownItem::getWidth() { return 0; }
juce::String MarkdownItem::getText() { return {}; }

void MarkdownLine::draw (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (style->ruleColour);
    const auto y = (int) (area.getY() + area.getHeight() / 2.0f);
    g.fillRect (juce::Rectangle<float> (area.getX(), (float) y, area.getWidth(), 1.0f));
}

//==============================================================================
bool MarkdownText::isListItem (const juce::String& line)
{
    const auto t = line.trimCharactersAtStart (" \t").trimCharactersAtEnd (" \t");
    if (t.isEmpty())
        return false;

    const auto first = t[0];
    if ((first == '*' || first == '-' || first == '+') && t.length() > 1 && t[1] == ' ')
        return true;

    return juce::CharacterFunctions::isDigit (first);
}

std::vector<MarkdownPiece> MarkdownText::readInline (const juce::String& text, bool markdownEscapes)
{
    // What was typed, apart from the program's escapes: each character, or a typed backslash.
    struct Typed
    {
        juce::juce_wchar c;
        bool backslash;
        int escapeLength;
        juce::String::CharPointerType at;
    };

    std::vector<Typed> typed;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        if (const int length = escapeLength (p); length > 0)
        {
            typed.push_back ({ 0, false, length, p });
            p += length;
        }
        else if (*p == '\\')
        {
            typed.push_back ({ '\\', true, 0, p });
            // A doubled backslash is one typed backslash; one before punctuation stands for itself.
            p += p[1] == '\\' ? 2 : 1;
        }
        else
        {
            typed.push_back ({ *p, false, 0, p });
            ++p;
        }
    }

    // Gathered as code points and made text once a piece: appending to a text a character at a time
    // takes time that grows with the square of a long line.
    std::vector<MarkdownPiece> pieces;
    std::vector<juce::juce_wchar> piece;
    bool pieceIsEscape = false;

    const auto flush = [&]
    {
        if (! piece.empty())
            pieces.push_back ({ juce::String (juce::CharPointer_UTF32 (piece.data()), juce::CharPointer_UTF32 (piece.data() + piece.size())),
                                pieceIsEscape });
        piece.clear();
    };

    const auto put = [&] (juce::juce_wchar c, bool escape)
    {
        if (escape != pieceIsEscape)
            flush();

        pieceIsEscape = escape;
        piece.push_back (c);
    };

    for (size_t i = 0; i < typed.size(); ++i)
    {
        const auto& t = typed[i];

        if (t.escapeLength > 0)
        {
            for (int k = 0; k < t.escapeLength; ++k)
                put (t.at[k], true);
        }
        else if (t.backslash && markdownEscapes && i + 1 < typed.size() && typed[i + 1].escapeLength == 0
                 && isAsciiPunctuation (typed[i + 1].c))
        {
            // Markdown's escape: a typed backslash before typed ASCII punctuation (a backslash among it)
            // gives that character.
            put (typed[++i].c, false);
        }
        else
        {
            put (t.c, false);
        }
    }

    flush();
    return pieces;
}

void MarkdownText::appendMarkdownLine (const MarkdownStyle& style, juce::AttributedString& target,
                                       const juce::String& text, float breakWidth)
{
    auto colour = style.bodyColour;

    if (text.startsWith ("# "))         colour = style.h1Colour;
    else if (text.startsWith ("## "))   colour = style.h2Colour;
    else if (text.startsWith ("### "))  colour = style.h3Colour;

    const auto shown = isHeading (text) ? text.trimCharactersAtStart ("# ").trimCharactersAtEnd ("# ")
                                        : text.trimCharactersAtStart (" \t").trimCharactersAtEnd (" \t");

    appendPieces (target, readInline (shown, true), fontFor (style, text), colour, style.escapeColour, breakWidth);
}

juce::Font MarkdownText::fontFor (const MarkdownStyle& style, const juce::String& text)
{
    if (text.startsWith ("# "))    return style.font.withHeight (style.h1Height);
    if (text.startsWith ("## "))   return style.font.withHeight (style.h2Height);
    if (text.startsWith ("### "))  return style.font.withHeight (style.h3Height);
    return style.font.withHeight (style.bodyHeight);
}

MarkdownText::MarkdownText (const juce::String& line, const MarkdownStyle& style, int layoutWidth,
                            MarkdownItem* predecessor, bool preformatted)
    : width (layoutWidth)
{
    if (preformatted)
    {
        // Taken as it stands: its indentation kept, nothing in it read as a list item or heading.
        indent = 7 * countLeadingWhiteSpace (line);
        const auto pieces = readInline (line.trim(), false);
        plainText = joined (pieces);

        juce::AttributedString text;
        text.setLineSpacing (style.lineSpacing);
        text.setWordWrap (juce::AttributedString::byWord);
        const auto font = style.font.withHeight (style.bodyHeight);
        const auto column = (float) juce::jmax (1, width - indent);
        appendPieces (text, pieces, font, style.bodyColour, style.escapeColour, column);
        textLayout.createLayout (text, column);
        return;
    }

    const bool list = isListItem (line);

    if (auto* previous = dynamic_cast<MarkdownText*> (predecessor); previous != nullptr && ! list)
    {
        bulletWidth = previous->bulletWidth;
        indent = previous->indent;
    }
    else
    {
        bulletWidth = list ? 14 : 0;
        indent = 7 * (countLeadingWhiteSpace (line) + (list ? 2 : 0));
    }

    if (line.startsWith ("# "))         { topMargin = style.h1TopMargin; bottomMargin = style.h1BottomMargin; }
    else if (line.startsWith ("## "))   { topMargin = style.h2TopMargin; bottomMargin = style.h2BottomMargin; }
    else if (line.startsWith ("### "))  { topMargin = style.h3TopMargin; bottomMargin = style.h3BottomMargin; }

    if (list)
    {
        const auto marker = line.trim().upToFirstOccurrenceOf (" ", false, false);
        juce::AttributedString bullet;
        bullet.setLineSpacing (style.lineSpacing);
        bullet.setJustification (juce::Justification::left);
        appendMarkdownLine (style, bullet, marker == "*" || marker == "-" ? juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa2"))
                                                                         : marker);

        // A number such as "2." or "12)" is wider than a bullet: its column grows so that a gap stays
        // between the number and the text ("2.install" otherwise).
        if (juce::CharacterFunctions::isDigit (marker[0]))
        {
            bulletLayout.createLayout (bullet, 1.0e6f);
            bulletWidth = juce::jmax (bulletWidth, (int) std::ceil (bulletLayout.getWidth()) + listMarkerGap);
        }

        bulletLayout.createLayout (bullet, (float) bulletWidth);
    }

    auto shown = isHeading (line) ? line.trimCharactersAtStart ("# ").trimCharactersAtEnd ("# ")
                                  : line.trimCharactersAtStart (" \t").trimCharactersAtEnd (" \t");
    if (isListItem (shown))
        shown = shown.fromFirstOccurrenceOf (" ", false, false);

    plainText = joined (readInline (shown, true));

    const auto display = list ? line.trim().fromFirstOccurrenceOf (" ", false, false) : line;

    juce::AttributedString text;
    text.setLineSpacing (style.lineSpacing);
    // The framework lays out ragged-right even with this flag; kept so that a text layout that
    // justifies gets it.
    text.setJustification (juce::Justification::horizontallyJustified);
    text.setWordWrap (juce::AttributedString::byWord);
    // Deep indents leave no room; a width of at least one pixel still wraps instead of failing. A word
    // wider than the column is broken as a dialog's is, where the layout would cut it at the edge.
    const auto column = (float) juce::jmax (1, width - indent - bulletWidth);
    appendMarkdownLine (style, text, display, column);
    textLayout.createLayout (text, column);
}

int MarkdownText::getHeight()
{
    return juce::jmax ((int) textLayout.getHeight(), 15) + topMargin + bottomMargin;
}

void MarkdownText::draw (juce::Graphics& g, juce::Rectangle<float> area)
{
    area.removeFromTop ((float) topMargin);
    area.removeFromBottom ((float) bottomMargin);
    area.removeFromLeft ((float) indent);

    if (bulletWidth > 0)
        bulletLayout.draw (g, area.removeFromLeft ((float) bulletWidth));

    textLayout.draw (g, area);
}

//==============================================================================
MarkdownGroup::MarkdownGroup (const juce::StringArray& lines, const MarkdownStyle& style, int layoutWidth)
    : width (layoutWidth)
{
    items.add (new MarkdownItem());

    bool preformatted = false;

    for (const auto& line : lines)
    {
        if (line.startsWith ("```"))
            preformatted = ! preformatted;
        else if (preformatted)
            items.add (line.trim().isEmpty() ? static_cast<MarkdownItem*> (new MarkdownVSpace())
                                             : new MarkdownText (line, style, width, nullptr, true));
        else if (line.startsWith ("***") || line.startsWith ("---") || line.startsWith ("___"))
            items.add (new MarkdownLine (style, width));
        else if (line.trim().isEmpty())
            items.add (new MarkdownVSpace());
        else
            items.add (new MarkdownText (line, style, width, items.getLast()));
    }
}

void MarkdownGroup::draw (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto clip = g.getClipBounds().toFloat();

    for (auto* item : items)
    {
        const auto slice = area.removeFromTop ((float) item->getHeight());

        // Long texts: only the items in view are drawn.
        if (slice.getBottom() < clip.getY())
            continue;
        if (slice.getY() > clip.getBottom())
            break;

        item->draw (g, slice);
    }
}

int MarkdownGroup::getHeight()
{
    int height = 0;
    for (auto* item : items)
        height += item->getHeight();
    return height;
}

juce::String MarkdownGroup::getText()
{
    // Joined in one go: appending item by item copies the whole text again for every item, which for
    // a long document (the licences) kept an accessibility client waiting for seconds.
    juce::StringArray texts;
    texts.ensureStorageAllocated (items.size());
    for (auto* item : items)
        texts.add (item->getText());
    return texts.joinIntoString ({});
}

//==============================================================================
MarkdownViewerComponent::Content::Content()
{
    setWantsKeyboardFocus (false);
}

int MarkdownViewerComponent::Content::getLayoutWidthFor (int requestedWidth, int contentPadding)
{
    return juce::jmax (requestedWidth, 200) - 2 * contentPadding;
}

void MarkdownViewerComponent::Content::layout (int width)
{
    layoutWidth = getLayoutWidthFor (width, padding);

    const auto lines = splitLines (markdown.removeCharacters ("\r"));
    group = std::make_unique<MarkdownGroup> (lines, style, layoutWidth);

    setSize (group->getWidth() + 2 * padding, group->getHeight() + 2 * padding);
    repaint();
}

void MarkdownViewerComponent::Content::paint (juce::Graphics& g)
{
    if (group == nullptr)
        return;

    const auto b = getLocalBounds();
    const juce::Rectangle<int> area (b.getX() + padding, b.getY() + padding, juce::jmax (0, b.getWidth() - 2 * padding),
                                     juce::jmax (0, b.getHeight() - 2 * padding));
    g.reduceClipRegion (area);
    group->draw (g, area.toFloat());
}

//==============================================================================
MarkdownViewerComponent::MarkdownViewerComponent (const juce::String& markdown)
{
    setColour (backgroundColourId, juce::Colour (0x80000000));
    setScrollBarsShown (true, false, false, false);
    setViewedComponent (&content, false);
    content.markdown = capText (markdown);
    layoutContent();
    setWantsKeyboardFocus (true);
    setScrollBarThickness (12);
}

MarkdownViewerComponent::~MarkdownViewerComponent()
{
    setViewedComponent (nullptr, false);
}

juce::String MarkdownViewerComponent::capText (const juce::String& markdown)
{
    if ((int) markdown.getNumBytesAsUTF8() <= maxTextBytes)
        return markdown;

    // Cut on a character boundary at or below the limit.
    auto p = markdown.getCharPointer();
    const auto start = p;
    size_t bytes = 0;
    while (! p.isEmpty())
    {
        const auto next = bytes + juce::CharPointer_UTF8::getBytesRequiredFor (*p);
        if (next > (size_t) maxTextBytes)
            break;
        bytes = next;
        ++p;
    }

    return juce::String (start, p) + "\n" + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
}

double MarkdownViewerComponent::getScrollProportion (double start, double total, double visible)
{
    const auto range = total - visible;
    return range > 0.0 ? start / range : 0.0;
}

void MarkdownViewerComponent::setText (const juce::String& markdown)
{
    content.markdown = capText (markdown);
    layoutContent();

    // A new document starts at its top, wherever the last one was left.
    setViewPosition (0, 0);
}

void MarkdownViewerComponent::setStyle (const Style& newStyle)
{
    content.style = newStyle;
    layoutContent();
    repaint();
}

void MarkdownViewerComponent::layoutContent()
{
    content.layout (getWidth() - getScrollBarThickness());
}

void MarkdownViewerComponent::resized()
{
    juce::Viewport::resized();

    // A height change shows more or less of the same layout; only a new width rewraps the lines.
    const auto requested = getWidth() - getScrollBarThickness();
    if (Content::getLayoutWidthFor (requested, content.padding) != content.getLayoutWidth())
        content.layout (requested);
}

void MarkdownViewerComponent::paint (juce::Graphics& g)
{
    g.setColour (findColour (backgroundColourId));

    if (content.style.cornerRadius > 0.0f)
        g.fillRoundedRectangle (getLocalBounds().toFloat(), content.style.cornerRadius);
    else
        g.fillAll();
}

void MarkdownViewerComponent::visibleAreaChanged (const juce::Rectangle<int>&)
{
    if (! onScroll)
        return;

    auto& bar = getVerticalScrollBar();
    onScroll (getScrollProportion (bar.getCurrentRangeStart(), bar.getMaximumRangeLimit(), bar.getCurrentRangeSize()));
}

std::unique_ptr<juce::AccessibilityHandler> MarkdownViewerComponent::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::staticText, juce::AccessibilityActions(),
        juce::AccessibilityHandler::Interfaces { std::make_unique<MarkdownValueInterface> (*this) });
}

} // namespace Tavro
