#include "JsonParse.h"

namespace Tavro
{
bool jsonNestingWithin (const juce::String& text, int maxDepth)
{
    // Reads the text as JUCE's parser reads it: by decoded character (an over-long UTF-8 form of "["
    // is a "[" to it), strings in double or single quotes, a backslash taking the next character along.
    // Counting every bracket outside a string can only count more than the parser nests.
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
        return juce::Result::fail ("JSON nested too deeply or malformed");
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
} // namespace Tavro
