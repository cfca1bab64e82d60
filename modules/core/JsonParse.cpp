#include "JsonParse.h"

#include <cstring>

namespace Tavro
{
namespace
{
bool isContinuation (unsigned char c) { return (c & 0xc0) == 0x80; }
} // namespace

size_t utf8SequenceLength (const unsigned char* p, size_t available)
{
    if (available == 0)
        return 0;

    const auto c = p[0];

    if (c < 0x80)
        return 1;

    // The lead byte gives the length and the range of the second byte (RFC 3629).
    size_t extra = 0;
    unsigned char low = 0x80, high = 0xbf;

    if (c >= 0xc2 && c <= 0xdf)       extra = 1;
    else if (c == 0xe0)               { extra = 2; low = 0xa0; }
    else if (c == 0xed)               { extra = 2; high = 0x9f; }
    else if (c >= 0xe1 && c <= 0xef)  extra = 2;
    else if (c == 0xf0)               { extra = 3; low = 0x90; }
    else if (c == 0xf4)               { extra = 3; high = 0x8f; }
    else if (c >= 0xf1 && c <= 0xf3)  extra = 3;
    else                              return 0;

    if (available - 1 < extra || p[1] < low || p[1] > high)
        return 0;

    for (size_t i = 2; i <= extra; ++i)
        if (! isContinuation (p[i]))
            return 0;

    return extra + 1;
}

bool isValidUtf8 (const void* data, size_t numBytes)
{
    const auto* p = static_cast<const unsigned char*> (data);
    const auto* const end = p + numBytes;

    while (p < end)
    {
        const auto length = utf8SequenceLength (p, (size_t) (end - p));

        if (length == 0)
            return false;

        p += length;
    }

    return true;
}

juce::String textFromUtf8 (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || ! isValidUtf8 (data, numBytes))
        return {};

    const auto* start = static_cast<const char*> (data);
    return juce::String (juce::CharPointer_UTF8 (start), juce::CharPointer_UTF8 (start + numBytes));
}

juce::String textFromUtf8 (const juce::MemoryBlock& bytes)
{
    return textFromUtf8 (bytes.getData(), bytes.getSize());
}

bool jsonNestingWithin (const juce::String& text, int maxDepth)
{
    // JUCE's parser steps over a cut-off UTF-8 sequence by the length its lead byte claims, over a
    // following quote or bracket too, where a decoder stops: only well-formed text reads alike.
    const auto* raw = text.toRawUTF8();

    if (! isValidUtf8 (raw, std::strlen (raw)))
        return false;

    // Reads the text as JUCE's parser reads it: by decoded character, strings in double or single
    // quotes, a backslash taking the next character along. Counting every bracket outside a string can
    // only count more than the parser nests.
    int depth = 0;
    juce::juce_wchar quote = 0;

    for (auto p = text.getCharPointer();;)
    {
        const auto c = p.getAndAdvance();

        if (c == 0)
            return true;

        if (quote != 0)
        {
            if (c == '\\')
            {
                if (p.getAndAdvance() == 0)
                    return true; // the parser stops at an escaped end
            }
            else if (c == quote)
            {
                quote = 0;
            }

            continue;
        }

        switch (c)
        {
            case '"':
            case '\'':
                quote = c;
                break;

            case '[':
            case '{':
                if (++depth > maxDepth)
                    return false;
                break;

            case ']':
            case '}':
                if (depth > 0)
                    --depth;
                break;

            case '-':
                // The parser takes whatever follows a minus as the number's first digit, a quote or a
                // bracket too (and reads past the end after a final minus): that cannot be judged here.
                if (! p.findEndOfWhitespace().isDigit())
                    return false;
                break;

            default:
                break;
        }
    }
}

juce::Result parseJson (const juce::String& text, juce::var& result)
{
    if (! jsonNestingWithin (text))
    {
        result = juce::var();
        return juce::Result::fail ("JSON not valid UTF-8, nested too deeply or malformed");
    }

    return juce::JSON::parse (text, result);
}

juce::var parseJson (const juce::String& text)
{
    juce::var result;

    if (parseJson (text, result).failed())
        return {};

    return result;
}

std::optional<juce::StringArray> splitJsonArray (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();

    if (p.getAndAdvance() != '[')
        return std::nullopt;

    juce::StringArray elements;
    p = p.findEndOfWhitespace();

    if (*p == ']')
        return (++p).findEndOfWhitespace().isEmpty() ? std::optional<juce::StringArray> (elements) : std::nullopt;

    for (;;)
    {
        p = p.findEndOfWhitespace();

        // The parser takes a comma before the closing bracket.
        if (*p == ']' && ! elements.isEmpty())
        {
            ++p;
            break;
        }

        const auto start = p;
        int depth = 0;
        juce::juce_wchar quote = 0;

        for (;;)
        {
            const auto c = *p;

            if (c == 0)
                return std::nullopt;

            if (quote != 0)
            {
                ++p;

                if (c == '\\')
                {
                    if (p.isEmpty())
                        return std::nullopt;

                    ++p;
                }
                else if (c == quote)
                {
                    quote = 0;
                }

                continue;
            }

            if (depth == 0 && (c == ',' || c == ']'))
                break;

            if (c == '"' || c == '\'')
                quote = c;
            else if (c == '[' || c == '{')
                ++depth;
            else if ((c == ']' || c == '}') && --depth < 0)
                return std::nullopt;

            ++p;
        }

        const auto element = juce::String (start, p).trim();

        if (element.isEmpty())
            return std::nullopt;

        elements.add (element);

        if (p.getAndAdvance() == ']')
            break;
    }

    if (! p.findEndOfWhitespace().isEmpty())
        return std::nullopt;

    return elements;
}
} // namespace Tavro
