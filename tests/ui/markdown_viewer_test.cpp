/*
 * Tests the Markdown viewer through its public and inspected members: how each line becomes a
 * rule, a vertical space or a text item with margins, indent and a list marker, how indents carry
 * to the next line, and how preformatted fences switch that reading off. Most tests build a viewer
 * from a string, sometimes after setSize so layout runs at a known width, then read the items
 * after the group's first one through itemsOf. Other tests cover wrapping of long words, relayout
 * only on width changes, scroll proportions, the byte cap, drawing, escape reading and colouring,
 * and the style taken from a look-and-feel. Each test owns its viewer; nothing is shared between
 * tests.
 */
#include "laf_support.h"

#include <core/DiskNames.h>
#include <ui/MarkdownViewer.h>

#include <cmath>
#include <iterator>
#include <tuple>

using namespace laftest;

namespace
{
// Reads the bytes as UTF-8; a juce::String built straight from a char pointer does not take
// multibyte sequences as UTF-8, so every non-ASCII literal here goes through this.
juce::String utf8 (const char* s)
{
    return juce::String (juce::CharPointer_UTF8 (s));
}

// The line capText appends after cut text: a line feed and one three-byte character, four bytes,
// which is why the capped sizes below allow maxTextBytes + 4.
const juce::String ellipsisLine = "\n" + utf8 ("\xe2\x80\xa6");

int countGlyphs (const juce::TextLayout& layout)
{
    int n = 0;
    for (const auto& line : layout)
        for (auto* run : line.runs)
            n += run->glyphs.size();
    return n;
}

// The pieces as one text, the program's escapes between "«" and "»".
std::string markedPieces (const std::vector<Tavro::MarkdownPiece>& pieces)
{
    std::string text;

    for (const auto& piece : pieces)
        text += (piece.escape ? "\u00ab" : "") + piece.text.toStdString() + (piece.escape ? "\u00bb" : "");

    return text;
}

// A service's text as it reaches a viewer: escaped where it entered the program.
juce::String enteredMarkdown (const std::string& typed)
{
    // The explicit byte count keeps the conversion to exactly the typed bytes; shownText with
    // Keep::markdown then escapes what the program escapes on entry, giving the text a viewer is
    // handed.
    return Tavro::names::shownText (juce::String::fromUTF8 (typed.data(), (int) typed.size()), Tavro::names::Keep::markdown);
}

// The items after the start item.
juce::Array<Tavro::MarkdownItem*> itemsOf (Tavro::MarkdownViewerComponent& viewer)
{
    juce::Array<Tavro::MarkdownItem*> items;
    // Starts at 1 to skip the group's start item, so a one-line text yields exactly one item.
    for (int i = 1; i < viewer.content.group->items.size(); ++i)
        items.add (viewer.content.group->items[i]);
    return items;
}
} // namespace

// Each case is a whole document of one line, so no earlier line can lend it an indent or a marker.
TEST (MarkdownViewer, ClassifiesEachLineOnItsOwn)
{
    enum Kind { rule, space, text };
    struct Case
    {
        const char* line;
        Kind kind;
        const char* plain;
        // top and bottom are the heading margins; bulletWidth -1 means only "wider than 14";
        // indent is in pixels; markerGlyphs counts the marker layout's glyphs.
        int top, bottom, bulletWidth, indent, markerGlyphs;
    };

    // From the table: one leading space gives indent 7, two give 14, and a tab before a bullet
    // gives 42; "#Title" without a space and the four-hash "#### Deep" stay plain text, and "*"
    // alone is no bullet.
    const Case cases[] = {
        { "---", rule, "", 0, 0, 0, 0, 0 },
        { "----", rule, "", 0, 0, 0, 0, 0 },
        { "***", rule, "", 0, 0, 0, 0, 0 },
        { "___ end", rule, "", 0, 0, 0, 0, 0 },
        { " ---", text, "---", 0, 0, 0, 7, 0 },
        { "--", text, "--", 0, 0, 0, 0, 0 },
        { "   ", space, "", 0, 0, 0, 0, 0 },
        { "# Head", text, "Head", 15, 15, 0, 0, 0 },
        { "## Notes ##", text, "Notes", 10, 10, 0, 0, 0 },
        { "### Fix", text, "Fix", 5, 5, 0, 0, 0 },
        { "#Title", text, "#Title", 0, 0, 0, 0, 0 },
        { "  # Title", text, "# Title", 0, 0, 0, 14, 0 },
        { "#### Deep", text, "#### Deep", 0, 0, 0, 0, 0 },
        { "* one", text, "one", 0, 0, 14, 14, 1 },
        { "- one", text, "one", 0, 0, 14, 14, 1 },
        { "+ one", text, "one", 0, 0, 14, 14, 1 },
        { "3. three", text, "three", 0, 0, -1, 14, 2 },   // -1: the number's width and a gap
        { "12) Step", text, "Step", 0, 0, -1, 14, 3 },
        { "10x faster", text, "faster", 0, 0, -1, 14, 3 },
        { "*", text, "*", 0, 0, 0, 0, 0 },
        { "* ", text, "*", 0, 0, 0, 0, 0 },
        { "\t* item", text, "item", 0, 0, 14, 42, 1 },
        { "**bold** _it_ [text](link)", text, "**bold** _it_ [text](link)", 0, 0, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        Tavro::MarkdownViewerComponent viewer (c.line);
        const auto items = itemsOf (viewer);
        // ASSERT rather than EXPECT, because items[0] is read on the next line.
        ASSERT_EQ (items.size(), 1) << c.line;
        auto* item = items[0];

        if (c.kind == rule)
        {
            EXPECT_NE (dynamic_cast<Tavro::MarkdownLine*> (item), nullptr) << c.line;
            // A rule takes a fixed 15-px slice, whatever its characters.
            EXPECT_EQ (item->getHeight(), 15);
            continue;
        }
        if (c.kind == space)
        {
            EXPECT_NE (dynamic_cast<Tavro::MarkdownVSpace*> (item), nullptr) << c.line;
            continue;
        }

        auto* t = dynamic_cast<Tavro::MarkdownText*> (item);
        ASSERT_NE (t, nullptr) << c.line;
        EXPECT_EQ (t->plainText, c.plain) << c.line;
        EXPECT_EQ (t->topMargin, c.top) << c.line;
        EXPECT_EQ (t->bottomMargin, c.bottom) << c.line;
        // A number's marker width depends on the font, so those cases only require more than the
        // 14 of a bullet.
        if (c.bulletWidth >= 0)
        {
            EXPECT_EQ (t->bulletWidth, c.bulletWidth) << c.line;
        }
        else
        {
            EXPECT_GT (t->bulletWidth, 14) << c.line;
        }
        EXPECT_EQ (t->indent, c.indent) << c.line;
        // "3." gives 2 glyphs and "12)" or "10x" give 3; a bullet draws 1.
        EXPECT_EQ (countGlyphs (t->bulletLayout), c.markerGlyphs) << c.line;
        // At least one 15-px row plus both margins, e.g. "# Head" needs 15 + 15 + 15 = 45.
        EXPECT_GE (t->getHeight(), 15 + c.top + c.bottom) << c.line;
    }
}

TEST (MarkdownViewer, HeadingsTakeTheirFontHeightAndColour)
{
    Tavro::MarkdownStyle style;
    style.h2Colour = juce::Colours::red;
    style.h3Colour = juce::Colours::green;

    juce::AttributedString s;
    // Markers, closing hashes and outer spaces are dropped, and each line is appended with its own
    // attribute, so three lines give three attributes and the text runs together with no
    // separator.
    Tavro::MarkdownText::appendMarkdownLine (style, s, "## Release 3.1 ##");
    Tavro::MarkdownText::appendMarkdownLine (style, s, "### Fix");
    Tavro::MarkdownText::appendMarkdownLine (style, s, "  body  ");

    EXPECT_EQ (s.getText(), "Release 3.1Fixbody");
    ASSERT_EQ (s.getNumAttributes(), 3);
    EXPECT_EQ (s.getAttribute (0).colour, juce::Colours::red);
    // With a default style, the second, third and body levels draw at 18, 16 and 14.
    EXPECT_FLOAT_EQ (s.getAttribute (0).font.getHeight(), 18.0f);
    EXPECT_EQ (s.getAttribute (1).colour, juce::Colours::green);
    EXPECT_FLOAT_EQ (s.getAttribute (1).font.getHeight(), 16.0f);
    EXPECT_FLOAT_EQ (s.getAttribute (2).font.getHeight(), 14.0f);
}

TEST (MarkdownViewer, ListNumbersKeepAGapBeforeTheirText)
{
    // The right edge of the marker's ink against where the item's text starts, both from the item's
    // left edge; the line after an item continues at the item's text column.
    for (const auto* text : { "1. one", "2. install", "12) Step", "2024 was", "* bullet", "- dash" })
    {
        // A plain line after the item checks that it continues at the item's text column.
        Tavro::MarkdownViewerComponent viewer (juce::String (text) + "\ncontinued");
        const auto items = itemsOf (viewer);
        ASSERT_EQ (items.size(), 2) << text;
        auto* item = dynamic_cast<Tavro::MarkdownText*> (items[0]);
        auto* next = dynamic_cast<Tavro::MarkdownText*> (items[1]);
        ASSERT_NE (item, nullptr) << text;
        ASSERT_NE (next, nullptr) << text;

        ASSERT_EQ (item->bulletLayout.getNumLines(), 1) << text << ": the marker stays on one line";
        const auto markerRight = item->bulletLayout.getLine (0).getLineBoundsX().getEnd();
        // At least 4 px between the marker's right edge and the text column, e.g. bulletWidth 18
        // with ink ending at 13.5 passes.
        EXPECT_GE ((float) item->bulletWidth - markerRight, 4.0f) << text;
        EXPECT_GE (item->bulletWidth, 14) << text;
        // Compares sums, since the continuation may split its column between indent and
        // bulletWidth differently from the item.
        EXPECT_EQ (next->indent + next->bulletWidth, item->indent + item->bulletWidth) << text;
    }
}

TEST (MarkdownViewer, IndentsCarryOverToTheNextLineOnly)
{
    struct Case
    {
        const char* text;
        int lastIndent, lastBulletWidth;
    };

    // Per the table, "  a" then "      b": the second line takes 14 from the first, not 42 from
    // its own six spaces; after a rule, "  plain" keeps its own 14.
    const Case cases[] = {
        { "* item\nplain", 14, 14 },       // continues at the item's text column
        { "* item\n\nplain", 0, 0 },       // a blank line ends the item
        { "  a\n      b", 14, 0 },         // an indented line directly after a text line takes its indent
        { "* item\n# Head", 14, 14 },      // a heading after an item is indented like its text
        { "---\n  plain", 14, 0 },
    };

    for (const auto& c : cases)
    {
        Tavro::MarkdownViewerComponent viewer (c.text);
        // Only the last item matters here, so the group is read directly; items.getLast also
        // covers the one-line rule case.
        auto* last = dynamic_cast<Tavro::MarkdownText*> (viewer.content.group->items.getLast());
        ASSERT_NE (last, nullptr) << c.text;
        EXPECT_EQ (last->indent, c.lastIndent) << c.text;
        EXPECT_EQ (last->bulletWidth, c.lastBulletWidth) << c.text;
    }
}

TEST (MarkdownViewer, EmptyTextIsPaddingOnlyWithAnEmptyValue)
{
    Tavro::MarkdownViewerComponent viewer;
    // With no text the content is only its padding: 200 wide and 40 tall.
    EXPECT_EQ (viewer.content.getWidth(), 200);
    EXPECT_EQ (viewer.content.getHeight(), 40);

    // The handler exposes the whole text as a read-only value with the static-text role; empty
    // text gives an empty value, not no interface.
    auto handler = viewer.createAccessibilityHandler();
    ASSERT_NE (handler->getValueInterface(), nullptr);
    EXPECT_TRUE (handler->getValueInterface()->isReadOnly());
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "");
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::staticText);
}

TEST (MarkdownViewer, CarriageReturnsAndTrailingLineFeeds)
{
    Tavro::MarkdownViewerComponent lf ("# Title\n* one\ntext");
    Tavro::MarkdownViewerComponent crlf ("# Title\r\n* one\r\ntext");
    Tavro::MarkdownViewerComponent trailing ("# Title\n* one\ntext\n");

    // Carriage returns are dropped before lines are split, so CRLF gives the same text and height
    // as LF.
    EXPECT_EQ (lf.content.group->getText(), crlf.content.group->getText());
    EXPECT_EQ (lf.content.getHeight(), crlf.content.getHeight());
    // A trailing line feed adds one empty line, drawn as a 15-px vertical space.
    EXPECT_EQ (trailing.content.getHeight(), lf.content.getHeight() + 15);
    EXPECT_NE (dynamic_cast<Tavro::MarkdownVSpace*> (trailing.content.group->items.getLast()), nullptr);

    auto handler = lf.createAccessibilityHandler();
    // The accessible value is each item's text with a line feed, markers and heading hashes
    // removed.
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "Title\none\ntext\n");
}

TEST (MarkdownViewer, LongLinesWrapAndPlainLinesStack)
{
    Tavro::MarkdownViewerComponent viewer;
    viewer.setSize (400, 300);
    // setSize comes first, so the text lays out at the 400-px width; the last line is 660
    // characters of words.
    viewer.setText ("short\nshort\n" + juce::String::repeatedString ("many words ", 60));

    const auto items = itemsOf (viewer);
    ASSERT_EQ (items.size(), 3);
    EXPECT_GE (items[0]->getHeight(), 15);
    EXPECT_GE (items[1]->getHeight(), 15);
    // That line wraps over more than three 14-px rows.
    EXPECT_GT (items[2]->getHeight(), 3 * 14);
    // The group is the viewer's width less 12 and 40: 348 for 400.
    EXPECT_EQ (viewer.content.group->getWidth(), 400 - 12 - 40);
    // Content height is the items' heights stacked plus the 40 of padding.
    EXPECT_EQ (viewer.content.getHeight(), items[0]->getHeight() + items[1]->getHeight() + items[2]->getHeight() + 40);
}

// A word without spaces wider than the column (an address, a hash, a path) is broken over lines as a
// dialog's message is, after a "/" where one fits, never cut at the column's edge; its text reads whole.
TEST (MarkdownViewer, AWordWiderThanTheColumnIsBrokenNotCut)
{
    // 26 + 120 + 1 + 150 characters with no space anywhere to break at.
    const auto path = "https://downloads.example/" + juce::String::repeatedString ("abcdefghij", 12) + "/" + juce::String::repeatedString ("k", 150);
    // The two fence lines draw nothing, so the six lines give four items.
    const juce::String lines[] = { "# " + juce::String::repeatedString ("H", 80), "- " + path, "plain " + path, "```", "  " + path, "```" };

    Tavro::MarkdownViewerComponent viewer;
    viewer.setSize (400, 300);
    viewer.setText (juce::StringArray (lines, (int) std::size (lines)).joinIntoString ("\n"));

    const auto items = itemsOf (viewer);
    ASSERT_EQ (items.size(), 4);
    // The preformatted path's two leading spaces go into its indent, not its text.
    const juce::String plain[] = { juce::String::repeatedString ("H", 80), path, "plain " + path, path };

    for (int i = 0; i < items.size(); ++i)
    {
        SCOPED_TRACE (i);
        auto* line = dynamic_cast<Tavro::MarkdownText*> (items[i]);
        ASSERT_NE (line, nullptr);
        EXPECT_EQ (line->plainText, plain[i]) << "the text as written, for a screen reader";
        EXPECT_GT (line->textLayout.getNumLines(), 1);

        // The room left for text once indent and marker are taken; each row must end within it.
        const auto column = (float) (line->getWidth() - line->indent - line->bulletWidth);

        for (int k = 0; k < line->textLayout.getNumLines(); ++k)
            EXPECT_LE (line->textLayout.getLine (k).getLineBoundsX().getEnd(), column) << k;
    }

    // A word of the viewer's whole cap lays out at once (each line measured on its own, never the rest).
    viewer.setText (juce::String::repeatedString ("x", Tavro::MarkdownViewerComponent::maxTextBytes));
    ASSERT_EQ (itemsOf (viewer).size(), 1);
    EXPECT_GT (dynamic_cast<Tavro::MarkdownText*> (itemsOf (viewer)[0])->textLayout.getNumLines(), 1000);
}

TEST (MarkdownViewer, LaysOutAgainOnlyWhenTheWidthChanges)
{
    Tavro::MarkdownViewerComponent viewer ("# Title\ntext");
    viewer.setSize (400, 300);
    // The group's address tells whether the layout was rebuilt.
    auto* first = viewer.content.group.get();

    // A height change alone keeps the same group.
    viewer.setSize (400, 200);
    EXPECT_EQ (viewer.content.group.get(), first);

    viewer.setSize (500, 200);
    // A width change builds a new group at the new width: 500 - 12 - 40 = 448.
    EXPECT_NE (viewer.content.group.get(), first);
    EXPECT_EQ (viewer.content.group->getWidth(), 500 - 12 - 40);
}

TEST (MarkdownViewer, ScrollProportionIsZeroWhenTheTextFits)
{
    // When the content is no taller than the view there is nothing to scroll, and the proportion
    // is 0 rather than a division by zero or less.
    EXPECT_EQ (Tavro::MarkdownViewerComponent::getScrollProportion (0.0, 100.0, 100.0), 0.0);
    EXPECT_EQ (Tavro::MarkdownViewerComponent::getScrollProportion (0.0, 50.0, 100.0), 0.0);
    // 50 over the 100 px that can scroll gives 0.5.
    EXPECT_DOUBLE_EQ (Tavro::MarkdownViewerComponent::getScrollProportion (50.0, 200.0, 100.0), 0.5);

    juce::Array<double> seen;
    Tavro::MarkdownViewerComponent viewer ("one line");
    viewer.onScroll = [&] (double p) { seen.add (p); };
    // Sizing the viewer reports at least one proportion; one line fits, so each is 0.
    viewer.setSize (400, 300);
    ASSERT_FALSE (seen.isEmpty());
    for (auto p : seen)
        EXPECT_EQ (p, 0.0);

    seen.clear();
    juce::StringArray lines;
    for (int i = 0; i < 200; ++i)
        lines.add ("line " + juce::String (i));
    viewer.setText (lines.joinIntoString ("\n"));
    // Asking for a position past the end stops at the bottom, and the last report is 1.0.
    viewer.setViewPosition (0, viewer.content.getHeight());
    ASSERT_FALSE (seen.isEmpty());
    EXPECT_DOUBLE_EQ (seen.getLast(), 1.0);
    // None of the reports may be NaN, as a zero scroll range could give.
    for (auto p : seen)
        EXPECT_FALSE (std::isnan (p));
}

TEST (MarkdownViewer, ServerTextsAreCappedOnACharacterBoundary)
{
    const auto small = juce::String::repeatedString ("- item\n", 100);
    // Text under the cap comes back unchanged.
    EXPECT_EQ (Tavro::MarkdownViewerComponent::capText (small), small);

    // Two-byte characters: an odd limit would split one.
    const auto big = juce::String::repeatedString (utf8 ("\xc3\xa9"), 200000);
    const auto capped = Tavro::MarkdownViewerComponent::capText (big);
    EXPECT_TRUE (capped.endsWith (ellipsisLine));
    EXPECT_LE ((int) capped.getNumBytesAsUTF8(), Tavro::MarkdownViewerComponent::maxTextBytes + 4);
    // Dropping the appended line leaves a prefix of the original, so text is only cut, never
    // altered.
    EXPECT_TRUE (big.startsWith (capped.dropLastCharacters (ellipsisLine.length())));
    // Valid UTF-8 means the cut fell between characters, not inside one.
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (capped.toRawUTF8(), (int) capped.getNumBytesAsUTF8()));

    Tavro::MarkdownViewerComponent viewer;
    // 40000 lines of 15 bytes are 600000 bytes; setText stores the capped text in
    // content.markdown.
    viewer.setText (juce::String::repeatedString ("a line of text\n", 40000));
    EXPECT_LE ((int) viewer.content.markdown.getNumBytesAsUTF8(), Tavro::MarkdownViewerComponent::maxTextBytes + 4);
    // The last item is the appended marker line, its text followed by a line feed.
    EXPECT_EQ (viewer.content.group->items.getLast()->getText(), utf8 ("\xe2\x80\xa6\n"));
}

TEST (MarkdownViewer, DrawsRulesAndBackground)
{
    Tavro::MarkdownStyle style;
    style.ruleColour = juce::Colours::red;

    Tavro::MarkdownViewerComponent viewer ("---");
    viewer.setStyle (style);
    viewer.setColour (Tavro::MarkdownViewerComponent::backgroundColourId, juce::Colours::black);
    viewer.setSize (400, 100);

    // The snapshot is taken after setSize, so the rule has been laid out at 400 px.
    const auto image = viewer.createComponentSnapshot (viewer.getLocalBounds(), true, 1.0f);
    // Padding 20, the 15-px rule slice: its line lies at y = 20 + 7, from x 20 to 20 + 328.
    EXPECT_GT (countPixels (image, { 20, 27, 328, 1 }, juce::Colours::red, 2), 320);
    // The four rows just above the line stay free of the rule colour.
    EXPECT_EQ (countPixels (image, { 20, 22, 328, 4 }, juce::Colours::red, 2), 0);
    // Below the content the background fills, with at most 10 pixels allowed off.
    EXPECT_GT (countPixels (image, { 0, 60, 380, 40 }, juce::Colours::black, 2), 380 * 40 - 10);
}

TEST (MarkdownViewer, PreformattedBlocksKeepTheirLinesAsWritten)
{
    // As the copyright files have them: continuation lines indented under a field, numbered paragraphs,
    // a line of dashes and a hash at the start of a line.
    const juce::String text = "# libpng\n\n```\nCopyright: 2018-2019 Cosmin Truta\n           2017-2018 Arm Holdings.\n"
                              "  1. Definitions\n# not a heading\n---\n\n- not a list\n```\n- a list again";
    // Sized before the text so the preformatted lines lay out at 500 px.
    Tavro::MarkdownViewerComponent viewer;
    viewer.setSize (500, 300);
    viewer.setText (text);

    struct Case { const char* plain; int indent; };
    // Inside the fence, leading spaces become the indent at 7 px each: eleven give 77 and two give
    // 14; nullptr marks the blank line, a vertical space.
    const Case pre[] = { { "Copyright: 2018-2019 Cosmin Truta", 0 }, { "2017-2018 Arm Holdings.", 77 }, { "1. Definitions", 14 },
                         { "# not a heading", 0 }, { "---", 0 }, { nullptr, 0 }, { "- not a list", 0 } };

    const auto items = itemsOf (viewer);
    // A heading, the blank line after it, the seven block lines and the list after it; the fences
    // add no item.
    ASSERT_EQ (items.size(), 2 + (int) std::size (pre) + 1) << "the fence lines themselves show nothing";
    EXPECT_EQ (items[0]->getText(), "libpng\n");

    for (int i = 0; i < (int) std::size (pre); ++i)
    {
        SCOPED_TRACE (i);
        auto* item = items[2 + i];
        if (pre[i].plain == nullptr)
        {
            EXPECT_NE (dynamic_cast<Tavro::MarkdownVSpace*> (item), nullptr);
            continue;
        }

        auto* line = dynamic_cast<Tavro::MarkdownText*> (item);
        ASSERT_NE (line, nullptr) << "nothing in the block is a rule";
        EXPECT_EQ (line->plainText, pre[i].plain);
        EXPECT_EQ (line->indent, pre[i].indent);
        EXPECT_EQ (line->bulletWidth, 0);
        // No heading margins and no marker inside the block, whatever the line starts with.
        EXPECT_EQ (line->topMargin + line->bottomMargin, 0);
        EXPECT_EQ (line->textLayout.getNumLines(), 1) << "the line keeps its text on one row";
        // Every drawn layout fits inside the item's own height: nothing runs into the next line.
        EXPECT_LE ((int) std::ceil (line->textLayout.getHeight()), line->getHeight());
        EXPECT_LE ((int) std::ceil (line->bulletLayout.getHeight()), line->getHeight());
    }

    auto* after = dynamic_cast<Tavro::MarkdownText*> (items.getLast());
    ASSERT_NE (after, nullptr);
    // After the closing fence, "- " is a bullet again, 14 wide.
    EXPECT_EQ (after->bulletWidth, 14) << "after the block, Markdown again";
}

TEST (MarkdownViewer, EveryNewDocumentStartsAtItsTop)
{
    juce::StringArray lines;
    for (int i = 0; i < 300; ++i)
        lines.add ("line " + juce::String (i));

    Tavro::MarkdownViewerComponent viewer;
    viewer.setSize (400, 300);
    viewer.setText ("# First\n" + lines.joinIntoString ("\n"));
    // Scrolls far down first so the reset below can be seen; the ASSERT confirms the position
    // took.
    viewer.setViewPosition (0, 2000);
    ASSERT_GT (viewer.getViewPositionY(), 1000);

    // The next document, and the same one shown again, open at the top.
    for (const auto& next : { "# Second\n" + lines.joinIntoString ("\n"), "# Second\n" + lines.joinIntoString ("\n") })
    {
        viewer.setText (next);
        EXPECT_EQ (viewer.getViewPositionY(), 0);
        EXPECT_EQ (viewer.getVerticalScrollBar().getCurrentRangeStart(), 0.0);
        // Scrolls again so the next pass starts away from the top.
        viewer.setViewPosition (0, 1500);
    }
}

TEST (MarkdownViewer, TheDocumentStyleTakesTheLookAndFeelsFontAndDiffersOnlyInItsQuietColour)
{
    // The application's look-and-feel scales every kit font: the style must come through it.
    struct Scaled : Tavro::LookAndFeel
    {
        // Scales every kit font by 1.5, so a style that goes through the look-and-feel gets 16 *
        // 1.5 = 24.
        juce::Font getFontForWeight (int weight, float height) override { return Tavro::LookAndFeel::getFontForWeight (weight, height * 1.5f); }
    } scaled;
    juce::LookAndFeel_V4 framework;

    const auto grey = juce::Colour (0xff94aac2);
    // The two styles differ only in the quiet colour passed in.
    const auto documents = Tavro::MarkdownStyle::document (scaled, grey);
    const auto history = Tavro::MarkdownStyle::document (scaled, juce::Colours::white);

    EXPECT_FLOAT_EQ (documents.font.getHeight(), 24.0f);
    EXPECT_EQ (documents.font.getTypefaceName(), scaled.getFontForWeight (500, 16.0f).getTypefaceName());
    // A framework look-and-feel without the override gives the unscaled 16.
    EXPECT_FLOAT_EQ (Tavro::MarkdownStyle::document (framework, grey).font.getHeight(), 16.0f);

    struct Case
    {
        // References to documents and history, which outlive the loop.
        const Tavro::MarkdownStyle& style;
        juce::Colour quiet;
    };

    for (const auto& c : { Case { documents, grey }, Case { history, juce::Colours::white } })
    {
        // Only these two colours come from the quiet colour, at alpha 0.7 and 0.5; every other
        // field is the same for both styles.
        EXPECT_EQ (c.style.h2Colour, c.quiet.withAlpha (0.7f));
        EXPECT_EQ (c.style.ruleColour, c.quiet.withAlpha (0.5f));
        EXPECT_EQ (c.style.bodyColour, juce::Colours::white);
        EXPECT_EQ (c.style.h3Colour, juce::Colours::white);
        EXPECT_EQ (c.style.h1Colour, juce::Colour (0xff57c6f6));
        EXPECT_EQ (c.style.font, documents.font);
        // These sizes are fixed numbers, apart from the font's own height.
        EXPECT_EQ (std::make_tuple (c.style.bodyHeight, c.style.h1Height, c.style.h2Height, c.style.h3Height), std::make_tuple (18.0f, 30.0f, 16.0f, 16.0f));
        EXPECT_EQ (std::make_tuple (c.style.h1TopMargin, c.style.h2TopMargin, c.style.h3TopMargin), std::make_tuple (0, 0, 5));
        EXPECT_EQ (std::make_tuple (c.style.h1BottomMargin, c.style.h2BottomMargin, c.style.h3BottomMargin), std::make_tuple (0, 10, 5));
        EXPECT_EQ (std::make_tuple (c.style.lineSpacing, c.style.cornerRadius), std::make_tuple (0.0f, 8.0f));
    }
}

// A service's text reads as it was typed: a backslash once, Markdown's escapes as their character,
// and what the program escaped (a control, an invisible character) apart from any typed text that
// looks the same. In a preformatted block Markdown's escapes stand as typed.
TEST (MarkdownViewer, TextsReadAsTypedAndTheProgramsEscapesReadApart)
{
    const struct
    {
        const char* what;
        std::string typed;
        const char* shown;
        const char* preformatted;
    } cases[] = {
        { "a path", "C:\\Users\\me\\", "C:\\Users\\me\\", "C:\\Users\\me\\" },
        { "Markdown's escapes", "\\*not emphasis\\* \\# \\[x\\] \\_ \\`", "*not emphasis* # [x] _ `", "\\*not emphasis\\* \\# \\[x\\] \\_ \\`" },
        { "an escaped backslash", "one \\\\ two", "one \\ two", "one \\\\ two" },
        { "an escaped backslash before punctuation", "a\\\\*b", "a\\*b", "a\\\\*b" },
        { "a backslash at the end", "ends \\", "ends \\", "ends \\" },
        { "typed text that looks like an escape", "\\u200B \\x1B \\U000E0041", "\\u200B \\x1B \\U000E0041",
          "\\u200B \\x1B \\U000E0041" },
        { "invisible characters", "hidden\xE2\x80\x8B\xE2\x80\x8C" "space\xE2\xA0\x80", "hidden\u00ab\\u200B\\u200C\u00bbspace\u00ab\\u2800\u00bb",
          "hidden\u00ab\\u200B\\u200C\u00bbspace\u00ab\\u2800\u00bb" },
        { "a typed backslash before an invisible character", "x\\\xE2\x80\x8B", "x\\\u00ab\\u200B\u00bb", "x\\\u00ab\\u200B\u00bb" },
        { "a control and a tag", "\x1B[31mred\xF3\xA0\x81\x81", "\u00ab\\x1B\u00bb[31mred\u00ab\\U000E0041\u00bb",
          "\u00ab\\x1B\u00bb[31mred\u00ab\\U000E0041\u00bb" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Goes through the entry escaping first, so the program's escapes are present as they
        // would be in the viewer.
        const auto entered = enteredMarkdown (c.typed);
        // true reads Markdown's escapes: typed "a\\*b" becomes "a\*b", the escaped backslash read
        // first so the star stands; false keeps the typed text as it was.
        EXPECT_EQ (markedPieces (Tavro::MarkdownText::readInline (entered, true)), utf8 (c.shown).toStdString());
        EXPECT_EQ (markedPieces (Tavro::MarkdownText::readInline (entered, false)), utf8 (c.preformatted).toStdString());
    }
}

// In the viewer the same: headings, list items and preformatted lines read as typed, and the program's
// escapes are drawn in their own colour, only they.
TEST (MarkdownViewer, TheProgramsEscapesAreDrawnInTheirOwnColour)
{
    Tavro::MarkdownStyle style;
    style.bodyColour = juce::Colours::white;
    style.h1Colour = juce::Colours::blue;
    style.escapeColour = juce::Colours::orange;

    Tavro::MarkdownViewerComponent viewer;
    viewer.setSize (2000, 300);
    viewer.setStyle (style);
    viewer.setText (enteredMarkdown ("# C:\\temp\xE2\x80\x8B\n* \\*star\\* a\\\\b\xE2\x80\x8F\n```\nC:\\a \\* \xE2\x80\x8F\n```\n\\u200B"));

    const struct
    {
        const char* plain;
        int escapeStart, escapeEnd;     // in the drawn text
        juce::Colour textColour;
    } lines[] = {
        { "C:\\temp\\u200B", 7, 13, juce::Colours::blue },
        { "*star* a\\b\\u200F", 10, 16, juce::Colours::white },
        { "C:\\a \\* \\u200F", 8, 14, juce::Colours::white },
        { "\\u200B", 0, 0, juce::Colours::white },
    };

    const auto items = itemsOf (viewer);
    ASSERT_EQ (items.size(), (int) std::size (lines));

    for (int i = 0; i < items.size(); ++i)
    {
        SCOPED_TRACE (i);
        auto* line = dynamic_cast<Tavro::MarkdownText*> (items[i]);
        ASSERT_NE (line, nullptr);
        EXPECT_EQ (line->plainText, lines[i].plain);
        ASSERT_EQ (line->textLayout.getNumLines(), 1);

        int escaped = 0;

        for (auto* run : line->textLayout.getLine (0).runs)
        {
            // A run inside the range must be the escape colour; an empty run or one outside takes
            // the line's own colour, blue for the heading.
            const bool inEscape = run->stringRange.getStart() >= lines[i].escapeStart && run->stringRange.getEnd() <= lines[i].escapeEnd;
            EXPECT_EQ (run->colour, inEscape && ! run->stringRange.isEmpty() ? juce::Colours::orange : lines[i].textColour)
                << run->stringRange.getStart() << ".." << run->stringRange.getEnd();

            if (run->colour == juce::Colours::orange)
                escaped += run->stringRange.getLength();
        }

        // The count must equal the range's length, so the escape is fully coloured and nothing
        // else is; the typed line's 0 to 0 range needs no such characters.
        EXPECT_EQ (escaped, lines[i].escapeEnd - lines[i].escapeStart);
    }
}
