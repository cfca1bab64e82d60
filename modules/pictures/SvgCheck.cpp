#include <pictures/SvgCheck.h>

#include <pictures/PictureFitting.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace Tavro
{
namespace
{
// References. The framework reads local ones ("#id", "url(#id)") and would follow others to files.
bool isHrefName (const juce::String& name)
{
    return name == "href" || name.endsWith (":href");
}

// Each "url(" ... in the text, told by whether it names a local target; false when one names any other.
bool urlsAreLocal (const juce::String& text, int& localCount)
{
    // Only forward through the bytes: a search from the text's start for each "url" took minutes on a
    // long one, and a case-blind compare per character cost more than the drawing on a picture's data.
    const auto* bytes = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    const auto lower = [] (char c) { return (char) (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); };

    for (size_t i = 0; i + 3 <= size; ++i)
    {
        if (lower (bytes[i]) != 'u' || lower (bytes[i + 1]) != 'r' || lower (bytes[i + 2]) != 'l')
            continue;

        juce::CharPointer_UTF8 p (bytes + i + 3);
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

    return true;
}

bool isPicture (const juce::XmlElement& e)
{
    return e.getTagNameWithoutNamespace() == "image";
}

// The elements the framework's reader walks down into when it draws (a clip path by reference, and
// definitions for the clip paths inside them). A picture below anything else (a mask, a filter, a
// pattern, a marker) is never drawn by it, unless a <use> names the picture itself by its id.
bool isWalkedInto (const juce::XmlElement& e)
{
    const auto tag = e.getTagNameWithoutNamespace();
    return tag == "svg" || tag == "g" || tag == "a" || tag == "switch" || tag == "clipPath" || tag == "defs";
}

//==============================================================================
// Entities, on the UTF-8 bytes. The internal subset of a DOCTYPE is read for general entities with
// literal values; parameter entities, element and attribute declarations and comments are skipped.
struct Entity
{
    std::string value;
    bool external = false;
};

using Entities = std::map<std::string, Entity>;
constexpr auto npos = std::string::npos;

// Past a quoted string starting at p (its quote), or npos when it never ends.
size_t pastQuoted (const std::string& text, size_t p)
{
    const auto end = text.find (text[p], p + 1);
    return end == npos ? npos : end + 1;
}

// Past the declaration starting at p ("<!"), quotes respected; npos when it never ends.
size_t pastDeclaration (const std::string& text, size_t p)
{
    if (text.compare (p, 4, "<!--") == 0)
    {
        const auto end = text.find ("-->", p + 4);
        return end == npos ? npos : end + 3;
    }

    for (auto i = p + 2; i < text.size(); ++i)
    {
        if (text[i] == '"' || text[i] == '\'')
        {
            i = pastQuoted (text, i);

            if (i == npos)
                return npos;

            --i;
        }
        else if (text[i] == '>')
        {
            return i + 1;
        }
    }

    return npos;
}

bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool readEntityDeclaration (const std::string& declaration, Entities& entities)
{
    // <!ENTITY name "value"> or <!ENTITY name SYSTEM|PUBLIC ...>; <!ENTITY % name ...> is a parameter entity.
    size_t p = 8;
    while (p < declaration.size() && isSpace (declaration[p])) ++p;

    if (p < declaration.size() && declaration[p] == '%')
        return true;

    const auto nameStart = p;
    while (p < declaration.size() && ! isSpace (declaration[p]) && declaration[p] != '"' && declaration[p] != '\'' && declaration[p] != '>') ++p;
    const auto name = declaration.substr (nameStart, p - nameStart);
    while (p < declaration.size() && isSpace (declaration[p])) ++p;

    if (name.empty() || p >= declaration.size())
        return false;

    Entity entity;

    if (declaration[p] == '"' || declaration[p] == '\'')
    {
        const auto end = pastQuoted (declaration, p);

        if (end == npos)
            return false;

        entity.value = declaration.substr (p + 1, end - p - 2);
    }
    else
    {
        entity.external = true;
    }

    // The first declaration of a name holds.
    entities.emplace (name, entity);
    return true;
}

struct Expansion
{
    const Entities& entities;
    const SvgLimits& limits;
    juce::String refusal;

    // Comments and character data of the document are copied as they are: no entity is read there.
    bool expand (const std::string& text, int depth, std::string& out)
    {
        if (depth > limits.maxEntityDepth)
            return refuse ("entities nested more than " + juce::String (limits.maxEntityDepth) + " deep");

        size_t from = 0;

        for (;;)
        {
            auto at = text.find_first_of (depth == 0 ? "&<" : "&", from);

            if (at != npos && text[at] == '<')
            {
                const bool comment = text.compare (at, 4, "<!--") == 0;
                const bool cdata = text.compare (at, 9, "<![CDATA[") == 0;

                if (! comment && ! cdata)
                {
                    if (! add (text, from, at + 1 - from, out))
                        return false;

                    from = at + 1;
                    continue;
                }

                const auto end = text.find (comment ? "-->" : "]]>", at);
                const auto stop = end == npos ? text.size() : end + 3;

                if (! add (text, from, stop - from, out))
                    return false;

                from = stop;
                continue;
            }

            if (! add (text, from, (at == npos ? text.size() : at) - from, out))
                return false;

            if (at == npos)
                return true;

            const auto semicolon = text.find (';', at);

            if (semicolon == npos)
                return refuse ("an unfinished entity reference");

            const auto name = text.substr (at + 1, semicolon - at - 1);

            // Character references and the predefined entities are the framework's reader's own.
            if ((! name.empty() && name[0] == '#') || name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos")
            {
                if (! add (text, at, semicolon + 1 - at, out))
                    return false;
            }
            else
            {
                const auto it = entities.find (name);

                if (it == entities.end())
                    return refuse ("an unknown entity");

                if (it->second.external)
                    return refuse ("an entity outside the document");

                if (! expand (it->second.value, depth + 1, out))
                    return false;
            }

            from = semicolon + 1;
        }
    }

    bool add (const std::string& text, size_t from, size_t count, std::string& out)
    {
        if (out.size() + count > limits.maxExpandedBytes)
            return refuse ("entities that expand beyond " + juce::String ((juce::int64) limits.maxExpandedBytes) + " bytes");

        out.append (text, from, count);
        return true;
    }

    bool refuse (const juce::String& why)
    {
        refusal = why;
        return false;
    }
};

// Base64 as the framework's reader takes it (whitespace dropped first; groups of four, "=" from the
// third place of a group on), straight into bytes.
bool decodeBase64 (const char* text, size_t size, juce::MemoryBlock& out)
{
    out.ensureSize (size / 4 * 3 + 3);
    auto* dest = static_cast<juce::uint8*> (out.getData());
    size_t written = 0, at = 0;

    const auto next = [&]() -> int
    {
        while (at < size && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
            ++at;

        return at < size ? (juce::uint8) text[at++] : 0;
    };

    for (;;)
    {
        while (at < size && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
            ++at;

        if (at >= size)
            break;

        juce::uint8 group[4];

        for (int i = 0; i < 4; ++i)
        {
            auto c = next();

            if (c >= 'A' && c <= 'Z')         c -= 'A';
            else if (c >= 'a' && c <= 'z')    c -= 'a' - 26;
            else if (c >= '0' && c <= '9')    c += 52 - '0';
            else if (c == '+')                c = 62;
            else if (c == '/')                c = 63;
            else if (c == '=' && i > 1)       c = 64;
            else                              return false;

            group[i] = (juce::uint8) c;
        }

        dest[written++] = (juce::uint8) ((group[0] << 2) | (group[1] >> 4));

        if (group[2] < 64)
        {
            dest[written++] = (juce::uint8) ((group[1] << 4) | (group[2] >> 2));

            if (group[3] < 64)
                dest[written++] = (juce::uint8) ((group[2] << 6) | group[3]);
        }
    }

    out.setSize (written);
    return true;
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

    const auto* text = uri.toRawUTF8();
    const auto* payload = std::strchr (text, ',') + 1;
    juce::MemoryBlock bytes;

    if (! decodeBase64 (payload, uri.getNumBytesAsUTF8() - (size_t) (payload - text), bytes))
        return {};

    return bytes;
}

// The reader takes a picture's "xlink:href" for a data URI or else for a file name: only data URIs of the
// accepted kinds pass, decoded here and handed on as this program's own PNG at the declared size.
juce::String checkPicture (juce::XmlElement& e, const ImageLimits& pictureLimits, bool drawn)
{
    // A plain href on a picture is not read by the framework, but must still be a picture of ours.
    if (e.hasAttribute ("href") && embeddedPictureBytes (e.getStringAttribute ("href").trim()).isEmpty())
        return "a picture that is not a base64 data URI of PNG, JPEG or WebP";

    if (! e.hasAttribute ("xlink:href"))
        return {};

    const auto bytes = embeddedPictureBytes (e.getStringAttribute ("xlink:href").trim());
    const auto header = bytes.isEmpty() ? ImageHeader() : readImageHeader (bytes.getData(), bytes.getSize());

    if (header.format == ImageFormat::unknown)
        return "a picture that is not a base64 data URI of PNG, JPEG or WebP";

    // Decoding and re-encoding a picture the framework never draws cost more than all of its drawing
    // (a theme icon's masks hold nine of 1024 x 800); without its source it stays undrawn.
    if (! drawn)
    {
        e.removeAttribute ("xlink:href");
        return {};
    }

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

    if (boxWidth > maxImagePixels || boxHeight > maxImagePixels || boxWidth * boxHeight > maxImagePixels)
        return "an embedded picture declared larger than " + juce::String (maxImagePixels) + " pixels";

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

// The framework's path reader steps past the end of a path's text when it ends with a horizontal or
// vertical line command that has no coordinate (a bare "h"), and draws from whatever bytes follow. A
// character that is no command, number, space or comma after it ends the path there, as it ends when
// the byte after the text happens to be zero.
void endDanglingLineCommand (juce::XmlElement& e)
{
    if (e.getTagNameWithoutNamespace() != "path" || ! e.hasAttribute ("d"))
        return;

    const auto& d = e.getStringAttribute ("d");
    auto end = d.getCharPointer().findTerminatingNull();
    const auto start = d.getCharPointer();

    while (end != start)
    {
        auto previous = end;
        --previous;

        if (! (previous.isWhitespace() || *previous == ','))
            break;

        end = previous;
    }

    if (end == start)
        return;

    --end;

    if (*end == 'h' || *end == 'H' || *end == 'v' || *end == 'V')
        e.setAttribute ("d", d + ";");
}

// Empty when the element refers to nothing outside the document; its picture, if any, is replaced
// (or, when the framework cannot reach it, dropped).
juce::String checkElement (juce::XmlElement& e, const ImageLimits& pictureLimits, bool reachable)
{
    const bool picture = isPicture (e);

    for (int i = 0; i < e.getNumAttributes(); ++i)
    {
        const auto name = e.getAttributeName (i);
        const auto value = e.getAttributeValue (i);
        int urls = 0;

        if (! urlsAreLocal (value, urls))
            return "a url() outside the document";

        // Every href, whatever its prefix: "#id" only; a picture's data URI is checked with the picture.
        if (isHrefName (name) && ! value.trim().startsWithChar ('#')
            && ! (picture && value.trim().startsWithIgnoreCase ("data:")))
            return "a reference outside the document";
    }

    endDanglingLineCommand (e);

    if (e.getTagNameWithoutNamespace() == "style")
    {
        const auto css = e.getAllSubText();
        int urls = 0;

        if (css.containsIgnoreCase ("@import") || ! urlsAreLocal (css, urls))
            return "a style sheet that refers outside the document";
    }

    return picture ? checkPicture (e, pictureLimits, reachable || e.hasAttribute ("id")) : juce::String();
}
} // namespace

//==============================================================================
ExpandedSvgText expandSvgEntities (const juce::String& original, const SvgLimits& limits)
{
    ExpandedSvgText result;
    auto text = original.toStdString();

    if (text.compare (0, 3, "\xef\xbb\xbf") == 0)
        text.erase (0, 3);

    Entities entities;
    const auto doctype = text.find ("<!DOCTYPE");

    if (doctype != npos)
    {
        // The DOCTYPE's name and identifiers, then perhaps "[" internal subset "]", then ">".
        auto p = doctype + 9;
        auto end = npos;

        while (p < text.size() && end == npos)
        {
            const auto c = text[p];

            if (c == '"' || c == '\'')
            {
                p = pastQuoted (text, p);
            }
            else if (c == '[')
            {
                ++p;

                while (p < text.size() && text[p] != ']')
                {
                    if (text.compare (p, 2, "<!") == 0)
                    {
                        const auto next = pastDeclaration (text, p);

                        if (next == npos)
                        {
                            p = npos;
                            break;
                        }

                        const auto declaration = text.substr (p, next - p);

                        if (declaration.compare (0, 8, "<!ENTITY") == 0 && ! readEntityDeclaration (declaration, entities))
                        {
                            result.refusal = "an entity declaration that cannot be read";
                            return result;
                        }

                        p = next;
                    }
                    else if (text.compare (p, 2, "<?") == 0)
                    {
                        const auto next = text.find ("?>", p);
                        p = next == npos ? npos : next + 2;

                        if (p == npos)
                            break;
                    }
                    else
                    {
                        ++p;
                    }
                }

                if (p != npos)
                    ++p;
            }
            else if (c == '>')
            {
                end = p + 1;
            }
            else
            {
                ++p;
            }
        }

        if (end == npos)
        {
            result.refusal = "a DOCTYPE that never ends";
            return result;
        }

        text.erase (doctype, end - doctype);
    }

    Expansion expansion { entities, limits, {} };
    std::string out;

    if (! expansion.expand (text, 0, out))
        result.refusal = expansion.refusal;
    else
        result.text = juce::String::fromUTF8 (out.data(), (int) out.size());

    return result;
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

    const auto expanded = expandSvgEntities (juce::String::fromUTF8 (static_cast<const char*> (utf8), (int) size), limits);

    if (expanded.refusal.isNotEmpty())
        return refuse (expanded.refusal);

    result.document = juce::XmlDocument::parse (expanded.text);

    if (result.document == nullptr || ! result.document->hasTagName ("svg"))
        return refuse ("not an SVG document");

    // Every element, depth first without recursion, with whether the framework's walk reaches it.
    std::vector<std::pair<juce::XmlElement*, bool>> stack { { result.document.get(), true } };

    while (! stack.empty())
    {
        const auto [e, reachable] = stack.back();
        stack.pop_back();

        if (const auto why = checkElement (*e, pictureLimits, reachable); why.isNotEmpty())
            return refuse (why);

        if (pictureLimits.shouldStop && pictureLimits.shouldStop())
            return refuse ("stopped");

        // A clip path is drawn wherever it sits once something names it.
        const bool childrenReachable = (reachable && isWalkedInto (*e))
                                    || (e->getTagNameWithoutNamespace() == "clipPath" && e->hasAttribute ("id"));

        for (auto* child : e->getChildIterator())
            if (! child->isTextElement())
                stack.emplace_back (child, childrenReachable);
    }

    return result;
}
} // namespace Tavro
