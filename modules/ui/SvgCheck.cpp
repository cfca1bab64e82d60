#include <ui/SvgCheck.h>

#include <ui/ImageEffects.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace Tavro
{
namespace
{
using Chars = juce::String::CharPointerType;

//==============================================================================
// The structure of the raw text as the framework's XML reader will see it, counted without recursion
// before that reader runs: it recurses once per level too. Anything the count does not follow
// exactly (DOCTYPE and entity declarations first among them) is refused.
bool isNameChar (juce::juce_wchar c)
{
    // The XML reader's own set: ASCII letters, digits, "_", "-", ":", "." and other letters or digits.
    if (c < 128)
        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';

    return c >= 160 && juce::CharacterFunctions::isLetterOrDigit (c);
}

bool startsWith (Chars p, const char* text)
{
    for (; *text != 0; ++text, ++p)
        if (*p != (juce::juce_wchar) (unsigned char) *text)
            return false;

    return true;
}

// Past the end of `end` from p, or false when the text has none.
bool skipPast (Chars& p, const char* end)
{
    for (; ! p.isEmpty(); ++p)
    {
        if (startsWith (p, end))
        {
            p += (int) std::strlen (end);
            return true;
        }
    }

    return false;
}

// The predefined entities and character references; other entities need a DOCTYPE to mean anything.
bool skipEntity (Chars& p)
{
    for (const char* known : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
    {
        if (startsWith (p, known))
        {
            p += (int) std::strlen (known);
            return true;
        }
    }

    if (! startsWith (p, "&#"))
        return false;

    p += 2;
    const bool hex = *p == 'x';

    if (hex)
        ++p;

    int digits = 0;

    for (; hex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0 : juce::CharacterFunctions::isDigit (*p); ++p)
        ++digits;

    if (digits == 0 || digits > 8 || *p != ';')
        return false;

    ++p;
    return true;
}

juce::String scanStructure (const juce::String& text, const SvgLimits& limits)
{
    auto p = text.getCharPointer();
    int depth = 0, elements = 0;

    while (! p.isEmpty())
    {
        const auto c = *p;

        if (c == '&')
        {
            if (! skipEntity (p))
                return "an entity other than the predefined ones";
            continue;
        }

        if (c != '<')
        {
            ++p;
            continue;
        }

        if (startsWith (p, "<!--"))
        {
            if (! skipPast (p, "-->"))
                return "an unterminated comment";
            continue;
        }

        if (startsWith (p, "<?"))
        {
            if (! skipPast (p, "?>"))
                return "an unterminated processing instruction";
            continue;
        }

        if (startsWith (p, "<![CDATA["))
        {
            if (! skipPast (p, "]]>"))
                return "an unterminated CDATA section";
            continue;
        }

        if (startsWith (p, "<!"))
            return "a DOCTYPE or other declaration";

        if (startsWith (p, "</"))
        {
            if (--depth < 0 || ! skipPast (p, ">"))
                return "unmatched tags";
            continue;
        }

        // A start tag: its name, then attributes with quoted values, up to ">" or "/>".
        ++p;
        p.incrementToEndOfWhitespace();

        if (! isNameChar (*p))
            return "a tag without a name";

        while (isNameChar (*p))
            ++p;

        for (;;)
        {
            p.incrementToEndOfWhitespace();

            // An element's level counts whether it has children or not.
            const bool empty = startsWith (p, "/>");

            if (empty || *p == '>')
            {
                p += empty ? 2 : 1;

                if (depth + 1 > limits.maxDepth)
                    return "nested more than " + juce::String (limits.maxDepth) + " levels deep";

                if (! empty)
                    ++depth;

                break;
            }

            if (! isNameChar (*p))
                return "a malformed tag";

            while (isNameChar (*p))
                ++p;

            p.incrementToEndOfWhitespace();

            if (*p != '=')
                return "a malformed attribute";

            ++p;
            p.incrementToEndOfWhitespace();
            const auto quote = *p;

            if (quote != '"' && quote != '\'')
                return "an unquoted attribute";

            for (++p; *p != quote; )
            {
                if (p.isEmpty())
                    return "an unterminated attribute";

                if (*p == '&')
                {
                    if (! skipEntity (p))
                        return "an entity other than the predefined ones";
                }
                else
                {
                    ++p;
                }
            }

            ++p;
        }

        if (++elements > limits.maxElements)
            return "more than " + juce::String (limits.maxElements) + " elements";
    }

    return depth == 0 ? juce::String() : juce::String ("unmatched tags");
}

//==============================================================================
// References. The framework reads local ones ("#id", "url(#id)") and would follow others to files.
bool isHrefName (const juce::String& name)
{
    return name == "href" || name.endsWith (":href");
}

// Each "url(" ... in the text, told by whether it names a local target; false when one names any other.
bool urlsAreLocal (const juce::String& text, int& localCount)
{
    // Only forward through the text: a search from its start for each "url" took minutes on a long one.
    for (auto from = text.getCharPointer();;)
    {
        const int at = juce::CharacterFunctions::indexOfIgnoreCase (from, juce::CharPointer_ASCII ("url"));

        if (at < 0)
            return true;

        from += at + 3;
        auto p = from;
        p.incrementToEndOfWhitespace();

        if (*p != '(')
            continue;

        ++p;
        p.incrementToEndOfWhitespace();

        if (*p == '"' || *p == '\'')
            ++p;

        if (*p != '#')
            return false;

        ++localCount;
    }
}

// The element an "#id" names as the framework finds it: the first in document order below the root,
// skipping elements named "defs" themselves.
struct Ids
{
    std::map<juce::String, const juce::XmlElement*> first;

    const juce::XmlElement* find (const juce::String& reference) const
    {
        if (! reference.startsWithChar ('#'))
            return nullptr;

        const auto it = first.find (reference.substring (1));
        return it != first.end() ? it->second : nullptr;
    }
};

juce::String hrefOf (const juce::XmlElement& e)
{
    for (int i = 0; i < e.getNumAttributes(); ++i)
        if (isHrefName (e.getAttributeName (i)))
            return e.getAttributeValue (i).trim();

    return {};
}

bool isPicture (const juce::XmlElement& e)
{
    return e.getTagNameWithoutNamespace() == "image";
}

//==============================================================================
// A model of what the framework's SVG reader does, in units of about a nanosecond of its time (the
// pictures benchmark measures the two against each other): it makes a component for each element; each
// element looks about 16 styles up, each through itself and every ancestor (their style attributes
// and, for a class, the whole style sheet); each local reference in reach walks the whole tree; a
// group's bounds are recomputed over all its children as each is added; path data and text are read
// once; a clip path is built again for every element it reaches; a dashed stroke becomes one shape per
// dash, which also costs its drawing (a stroke of millions of dashes crashes the framework's filler).
namespace cost
{
constexpr juce::int64 element = 1500;
constexpr juce::int64 styleCharacter = 16 * 4;
constexpr juce::int64 treeWalkStep = 4;
constexpr juce::int64 childBoundsStep = 2;
constexpr juce::int64 pathCharacter = 30;
constexpr juce::int64 textCharacter = 100;
constexpr juce::int64 clipRebuild = 3;     // times the clip path's own cost
constexpr juce::int64 dash = 2000;         // each dash of a dashed stroke, made and then filled
} // namespace cost

// The dashes a stroke-dasharray makes per unit of length, as the reader reads it: numbers apart by
// commas or spaces, zero or negative ones made 0.001 long (a single one means no dashes).
double dashesPerUnit (const juce::String& pattern)
{
    juce::StringArray numbers;
    numbers.addTokens (pattern, ", \t\r\n", "");
    numbers.removeEmptyStrings();

    if (numbers.isEmpty() || pattern.trim().equalsIgnoreCase ("none") || pattern.trim().equalsIgnoreCase ("null"))
        return 0;

    double total = 0;

    for (const auto& n : numbers)
    {
        const auto value = n.getDoubleValue();
        total += std::isfinite (value) && value > 0.001 ? value : 0.001;
    }

    if (numbers.size() == 1 && ! (numbers[0].getDoubleValue() > 0))
        return 0;

    return numbers.size() / total;
}

// The densest pattern named anywhere in the text: attribute values, style attributes, style sheets. Each
// "stroke-dasharray:" names the numbers up to the next ";" or "}", as dashesPerUnit reads them. Many names
// in one long run share its numbers: the run is split once, and each name's pattern is a tail of it (with
// perhaps the end of a number the name stands in), summed from the run's running totals, so that the cost
// stays linear in the text.
double densestDashes (const juce::String& text)
{
    const std::string_view bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    const std::string_view name ("stroke-dasharray"), separators (", \t\r\n");
    const auto isSeparator = [&] (char c) { return separators.find (c) != std::string_view::npos; };
    const auto lengthOf = [&] (size_t from, size_t to)
    {
        const auto value = juce::String::fromUTF8 (bytes.data() + from, (int) (to - from)).getDoubleValue();
        return std::isfinite (value) && value > 0.001 ? value : 0.001;
    };

    // The run being read: where its numbers start and end, and the lengths summed before each.
    size_t runEnd = 0;
    bool inRun = false;
    std::vector<size_t> starts, ends;
    std::vector<double> before;
    double densest = 0;

    for (auto at = bytes.find (name); at != std::string_view::npos; at = bytes.find (name, at + 1))
    {
        auto p = juce::CharPointer_UTF8 (bytes.data() + at + name.size());
        p.incrementToEndOfWhitespace();

        if (*p != ':')
            continue;

        const auto from = (size_t) (p.getAddress() - bytes.data()) + 1;

        if (! inRun || from > runEnd)
        {
            runEnd = juce::jmin (bytes.find_first_of (";}", from), bytes.size());
            inRun = true;
            starts.clear();
            ends.clear();
            before.assign (1, 0.0);

            for (size_t i = from; i < runEnd;)
            {
                while (i < runEnd && isSeparator (bytes[i]))
                    ++i;

                if (i == runEnd)
                    break;

                const auto start = i;

                while (i < runEnd && ! isSeparator (bytes[i]))
                    ++i;

                starts.push_back (start);
                ends.push_back (i);
                before.push_back (before.back() + lengthOf (start, i));
            }
        }

        // The numbers of this name: the run's from the first that starts at or after it, and the end of
        // one it stands in.
        const auto first = (size_t) (std::lower_bound (starts.begin(), starts.end(), from) - starts.begin());
        auto count = starts.size() - first;
        auto total = before.back() - before[first];
        auto single = count == 1 ? juce::String::fromUTF8 (bytes.data() + starts[first], (int) (ends[first] - starts[first])) : juce::String();

        if (first > 0 && ends[first - 1] > from)
        {
            ++count;
            total += lengthOf (from, ends[first - 1]);
            single = count == 1 ? juce::String::fromUTF8 (bytes.data() + from, (int) (ends[first - 1] - from)) : juce::String();
        }

        // As dashesPerUnit: none, or a single number that is not above zero, makes no dashes.
        if (count == 0 || (count == 1 && ! (single.getDoubleValue() > 0)))
            continue;

        densest = juce::jmax (densest, (double) count / total);
    }

    return densest;
}

// An upper bound of the length of an element's outline in its own units: every number of its geometry
// starts a segment no longer than 8 times the largest number (arcs included).
double outlineLengthBound (const juce::XmlElement& e)
{
    double largest = 0;
    int count = 0;

    for (const char* name : { "d", "points", "x", "y", "width", "height", "r", "rx", "ry", "cx", "cy", "x1", "y1", "x2", "y2" })
    {
        const auto value = e.getStringAttribute (name);

        for (auto p = value.getCharPointer(); ! p.isEmpty();)
        {
            if (juce::CharacterFunctions::isDigit (*p) || *p == '.')
            {
                const auto start = p;
                const auto number = std::abs (juce::CharacterFunctions::readDoubleValue (p));
                largest = std::isfinite (number) ? juce::jmax (largest, number) : 1.0e30;
                ++count;

                if (p == start)
                    ++p;
            }
            else
            {
                ++p;
            }
        }
    }

    return 8.0 * largest * juce::jmax (1, count);
}

struct CostWalk
{
    explicit CostWalk (const juce::XmlElement& document) : root (document) {}

    const juce::XmlElement& root;
    juce::int64 css = 0, cssUrls = 0, elements = 0;
    bool cssClips = false;
    double dashDensity = 0, cssDashDensity = 0;     // the densest dash patterns: anywhere, in style sheets
    std::map<const juce::XmlElement*, juce::int64> subtreeCost;

    static juce::int64 ownLookupCost (const juce::XmlElement& e, juce::int64 cssLength)
    {
        return 1 + e.getStringAttribute ("style").length() + (e.hasAttribute ("class") ? cssLength : 0);
    }

    static int ownUrls (const juce::XmlElement& e)
    {
        int urls = 0;

        for (int i = 0; i < e.getNumAttributes(); ++i)
            urlsAreLocal (e.getAttributeValue (i), urls);

        return urls + (hrefOf (e).startsWithChar ('#') ? 1 : 0);
    }

    juce::int64 run()
    {
        // The style sheet and the element count first: both enter every element's cost.
        std::vector<const juce::XmlElement*> order;
        std::vector<const juce::XmlElement*> stack { &root };

        while (! stack.empty())
        {
            const auto* e = stack.back();
            stack.pop_back();
            order.push_back (e);
            ++elements;

            if (auto pattern = e->getStringAttribute ("stroke-dasharray"); pattern.isNotEmpty())
                dashDensity = juce::jmax (dashDensity, dashesPerUnit (pattern));

            dashDensity = juce::jmax (dashDensity, densestDashes (e->getStringAttribute ("style")));

            if (e->getTagNameWithoutNamespace() == "style")
            {
                const auto text = e->getAllSubText();
                css += text.length();
                cssClips = cssClips || text.contains ("clip-path");
                cssDashDensity = juce::jmax (cssDashDensity, densestDashes (text));
                dashDensity = juce::jmax (dashDensity, cssDashDensity);
                int urls = 0;
                urlsAreLocal (text, urls);
                cssUrls += urls;
            }

            for (auto* child : e->getChildIterator())
                if (! child->isTextElement())
                    stack.push_back (child);
        }

        // Then each element with its chain of ancestors, depth first.
        struct Chain { const juce::XmlElement* e; juce::int64 lookup, urls; bool clipped; double dashes; };
        std::vector<Chain> walk { { &root, 0, 0, false, 0.0 } };
        juce::int64 total = 0;
        juce::int64 largestClip = 0;

        for (auto it = order.rbegin(); it != order.rend(); ++it)
        {
            // Subtree costs bottom-up (the order above is depth first, so children come later).
            const auto* e = *it;
            // Clip paths and "use" targets are costed with the densest dashes of the document.
            juce::int64 cost = elementCost (*e, dashDensity);

            for (auto* child : e->getChildIterator())
                if (! child->isTextElement())
                    cost += subtreeCost[child];

            subtreeCost[e] = cost;

            if (e->getTagNameWithoutNamespace() == "clipPath")
                largestClip = juce::jmax (largestClip, cost);
        }

        Ids ids = collectIds();

        while (! walk.empty())
        {
            const auto item = walk.back();
            walk.pop_back();
            const auto& e = *item.e;
            const auto lookup = item.lookup + ownLookupCost (e, css);
            const auto urls = item.urls + ownUrls (e) + (e.hasAttribute ("class") ? cssUrls : 0);
            const bool clipped = item.clipped || e.hasAttribute ("clip-path") || e.getStringAttribute ("style").contains ("clip-path")
                              || (e.hasAttribute ("class") && cssClips);
            const auto dashes = ownDashes (e, item.dashes);

            total += cost::styleCharacter * lookup + cost::treeWalkStep * urls * elements + elementCost (e, dashes);

            // What a reference makes the reader parse again: the clip path (once per element it reaches,
            // through inheritance too) and the target of a "use".
            if (clipped)
                total += cost::clipRebuild * largestClip;

            if (e.getTagNameWithoutNamespace() == "use")
                if (const auto* target = ids.find (hrefOf (e)))
                    total += subtreeCost[target];

            for (auto* child : e.getChildIterator())
                if (! child->isTextElement())
                    walk.push_back ({ child, lookup, urls, clipped, dashes });
        }

        return total;
    }

    // The element's component, its path data or text, its dashes, and the quadratic bounds update of a
    // group.
    static juce::int64 elementCost (const juce::XmlElement& e, double dashDensityInReach)
    {
        juce::int64 children = 0;

        for (auto* child : e.getChildIterator())
            if (! child->isTextElement())
                ++children;

        return cost::element
             + cost::pathCharacter * (e.getStringAttribute ("d").length() + e.getStringAttribute ("points").length())
             + (e.getTagNameWithoutNamespace() == "text" ? cost::textCharacter * e.getAllSubText().length() : 0)
             + cost::childBoundsStep * children * children
             + (dashDensityInReach > 0 ? (juce::int64) juce::jmin (1.0e15, (double) cost::dash * dashDensityInReach * outlineLengthBound (e)) : 0);
    }

    // The dash pattern the reader finds for an element, as it looks styles up: its attribute, its style
    // attribute, its class in the style sheets, else its parent's.
    double ownDashes (const juce::XmlElement& e, double inherited) const
    {
        if (e.hasAttribute ("stroke-dasharray"))
            return dashesPerUnit (e.getStringAttribute ("stroke-dasharray"));

        if (const auto style = e.getStringAttribute ("style"); style.contains ("stroke-dasharray"))
            return densestDashes (style);

        return e.hasAttribute ("class") && cssDashDensity > 0 ? cssDashDensity : inherited;
    }

    Ids collectIds() const
    {
        Ids ids;
        std::vector<const juce::XmlElement*> stack;

        for (auto* child : root.getChildIterator())
            stack.push_back (child);

        std::reverse (stack.begin(), stack.end());

        while (! stack.empty())
        {
            const auto* e = stack.back();
            stack.pop_back();

            if (e->isTextElement())
                continue;

            const auto id = e->getStringAttribute ("id");

            if (id.isNotEmpty() && ! e->hasTagName ("defs"))
                ids.first.emplace (id, e);

            std::vector<const juce::XmlElement*> children;

            for (auto* child : e->getChildIterator())
                children.push_back (child);

            stack.insert (stack.end(), children.rbegin(), children.rend());
        }

        return ids;
    }
};

// The declared size as the framework reads it: a number with whatever follows it ignored.
bool declaredSizeAllowed (const juce::XmlElement& e, const char* name, const SvgLimits& limits)
{
    if (! e.hasAttribute (name))
        return true;

    const auto value = e.getStringAttribute (name).getDoubleValue();
    return std::isfinite (value) && value >= 0.0 && value <= limits.maxDeclaredSize;
}

// The payload of "data:image/png;base64,...", for the accepted kinds; empty for anything else.
juce::MemoryBlock embeddedPictureBytes (const juce::String& uri)
{
    if (! uri.startsWithIgnoreCase ("data:") || ! uri.containsChar (','))
        return {};

    const auto meta = juce::StringArray::fromTokens (uri.substring (5).upToFirstOccurrenceOf (",", false, false), ";", "");
    const auto mime = meta[0].trim().toLowerCase();

    if (meta.size() < 2 || ! meta[meta.size() - 1].trim().equalsIgnoreCase ("base64")
        || (mime != "image/png" && mime != "image/jpeg" && mime != "image/jpg" && mime != "image/webp"))
        return {};

    juce::MemoryOutputStream bytes;

    if (! juce::Base64::convertFromBase64 (bytes, uri.fromFirstOccurrenceOf (",", false, false).removeCharacters (" \t\r\n")))
        return {};

    return bytes.getMemoryBlock();
}

struct TreeCheck
{
    TreeCheck (const juce::XmlElement& document, const SvgLimits& l, const ImageLimits& p)
        : limits (l), pictureLimits (p), ids (CostWalk (document).collectIds()), uses (countUses (document, ids))
    {
    }

    const SvgLimits& limits;
    const ImageLimits& pictureLimits;
    Ids ids;
    juce::int64 picturePixels = 0, boxPixels = 0;
    int pictureCount = 0;

    // Empty when the element passes; its picture, if any, is decoded and replaced.
    juce::String check (juce::XmlElement& e, int depth)
    {
        if (depth > limits.maxDepth)
            return "nested more than " + juce::String (limits.maxDepth) + " levels deep";

        const auto tag = e.getTagNameWithoutNamespace();

        if ((tag == "svg" || isPicture (e)) && ! (declaredSizeAllowed (e, "width", limits) && declaredSizeAllowed (e, "height", limits)))
            return "a declared size beyond " + juce::String (limits.maxDeclaredSize);

        for (int i = 0; i < e.getNumAttributes(); ++i)
        {
            const auto name = e.getAttributeName (i);
            const auto value = e.getAttributeValue (i);
            int urls = 0;

            if (! urlsAreLocal (value, urls))
                return "a url() outside the document";

            // A picture's source is checked below; elsewhere only "#id" is allowed.
            if (isHrefName (name) && ! (isPicture (e) ? name == "xlink:href" : value.trim().startsWithChar ('#')))
                return "a reference outside the document";
        }

        if (tag == "style")
        {
            const auto css = e.getAllSubText();
            int urls = 0;

            if (css.containsIgnoreCase ("@import") || ! urlsAreLocal (css, urls))
                return "a style sheet that refers outside the document";
        }

        if (const auto loop = referenceChainProblem (e); loop.isNotEmpty())
            return loop;

        return isPicture (e) ? checkPicture (e) : juce::String();
    }

    // The reader follows "#id" from a "use" to its target and, from there, on: a loop never ends.
    juce::String referenceChainProblem (const juce::XmlElement& e) const
    {
        std::set<const juce::XmlElement*> seen { &e };
        const auto* at = &e;

        for (int steps = 0; steps < 8; ++steps)
        {
            at = ids.find (hrefOf (*at));

            if (at == nullptr)
                return {};

            if (! seen.insert (at).second)
                return "references that go round in a loop";
        }

        return "a chain of more than 8 references";
    }

    // The reader takes a picture's "xlink:href" for a data URI or else for a file name, so "#id" there
    // would name a file too: only data URIs of the accepted kinds pass.
    juce::String checkPicture (juce::XmlElement& e)
    {
        if (! e.hasAttribute ("xlink:href"))
            return {};

        if (++pictureCount > limits.maxPictures)
            return "more than " + juce::String (limits.maxPictures) + " embedded pictures";

        const auto bytes = embeddedPictureBytes (e.getStringAttribute ("xlink:href").trim());

        if (bytes.isEmpty())
            return "a picture that is not a base64 data URI of PNG, JPEG or WebP";

        const auto header = readImageHeader (bytes.getData(), bytes.getSize());
        picturePixels += juce::jmax ((juce::int64) 0, header.width) * juce::jmax ((juce::int64) 0, header.height);

        if (picturePixels > limits.maxPicturePixels)
            return "embedded pictures of more than " + juce::String (limits.maxPicturePixels) + " pixels in all";

        // The framework stretches a picture to its declared size in whole units (its own size without
        // one) before anything else: that is what it is given, made here.
        const auto declared = [&e] (const char* name, juce::int64 own)
        {
            return e.hasAttribute (name) ? (juce::int64) e.getStringAttribute (name).getFloatValue() : own;
        };
        const auto boxWidth = declared ("width", header.width), boxHeight = declared ("height", header.height);

        if (boxWidth < 1 || boxHeight < 1)
        {
            e.removeAttribute ("xlink:href");      // an empty box shows nothing
            return {};
        }

        // Each use of the picture has the framework decode it once more.
        const auto it = uses.find (&e);
        boxPixels += boxWidth * boxHeight * (1 + (it != uses.end() ? it->second : 0));

        if (boxPixels > limits.maxPictureBoxPixels)
            return "embedded pictures declared larger than " + juce::String (limits.maxPictureBoxPixels) + " pixels in all";

        auto keep = pictureLimits;
        keep.keepWidth = (int) boxWidth;
        keep.keepHeight = (int) boxHeight;
        const auto picture = loadImage (bytes.getData(), bytes.getSize(), keep);

        if (! picture.isValid())
            return "an embedded picture that could not be decoded";

        const auto atBoxSize = picture.getWidth() >= boxWidth && picture.getHeight() >= boxHeight
                                 ? reducedByAveraging (picture, (int) boxWidth, (int) boxHeight)
                                 : picture.rescaled ((int) boxWidth, (int) boxHeight);
        juce::MemoryOutputStream png;

        if (! juce::PNGImageFormat().writeImageToStream (atBoxSize, png))
            return "an embedded picture that could not be decoded";

        e.setAttribute ("xlink:href", "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize()));
        return {};
    }

    // How many "use" elements end, through any chain of references, at each element.
    static std::map<const juce::XmlElement*, int> countUses (const juce::XmlElement& root, const Ids& ids)
    {
        std::map<const juce::XmlElement*, int> counts;
        std::vector<const juce::XmlElement*> stack { &root };

        while (! stack.empty())
        {
            const auto* e = stack.back();
            stack.pop_back();

            if (e->getTagNameWithoutNamespace() == "use")
            {
                const auto* target = e;

                for (int steps = 0; steps < 8 && target != nullptr && target->getTagNameWithoutNamespace() == "use"; ++steps)
                    target = ids.find (hrefOf (*target));

                if (target != nullptr)
                    ++counts[target];
            }

            for (auto* child : e->getChildIterator())
                if (! child->isTextElement())
                    stack.push_back (child);
        }

        return counts;
    }

    std::map<const juce::XmlElement*, int> uses;
};
} // namespace

//==============================================================================
juce::int64 svgBuildCostEstimate (const juce::XmlElement& document)
{
    return CostWalk (document).run();
}

CheckedSvg checkSvg (const void* utf8, size_t size, const ImageLimits& pictureLimits, const SvgLimits& limits)
{
    CheckedSvg result;
    const auto refuse = [&result] (const juce::String& why)
    {
        result.document.reset();
        result.refusal = why;
        return std::move (result);
    };

    if (utf8 == nullptr || size == 0)
        return refuse ("empty");

    if (size > limits.maxBytes)
        return refuse ("larger than " + juce::String ((juce::int64) limits.maxBytes) + " bytes");

    if (std::memchr (utf8, 0, size) != nullptr || ! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (utf8), (int) size))
        return refuse ("not UTF-8 text");

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (utf8), (int) size);

    if (const auto why = scanStructure (text, limits); why.isNotEmpty())
        return refuse (why);

    result.document = juce::XmlDocument::parse (text);

    if (result.document == nullptr || ! result.document->hasTagName ("svg"))
        return refuse ("not an SVG document");

    // Depth first without recursion; the tree's own depth is checked again on the way.
    TreeCheck check (*result.document, limits, pictureLimits);
    std::vector<std::pair<juce::XmlElement*, int>> stack { { result.document.get(), 1 } };
    int elements = 0;

    while (! stack.empty())
    {
        auto [e, depth] = stack.back();
        stack.pop_back();

        if (++elements > limits.maxElements)
            return refuse ("more than " + juce::String (limits.maxElements) + " elements");

        if (const auto why = check.check (*e, depth); why.isNotEmpty())
            return refuse (why);

        if (pictureLimits.shouldStop && pictureLimits.shouldStop())
            return refuse ("stopped");

        for (auto* child : e->getChildIterator())
            if (! child->isTextElement())
                stack.emplace_back (child, depth + 1);
    }

    const auto cost = svgBuildCostEstimate (*result.document);

    if (cost > limits.maxBuildCost)
        return refuse ("too costly to build (" + juce::String (cost) + " by the estimate)");

    return result;
}

} // namespace Tavro
