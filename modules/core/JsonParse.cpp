#include "JsonParse.h"

namespace Tavro
{
bool jsonNestingWithin (const juce::String& text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;

    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const char c = *p;

        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }

    return true;
}

juce::Result parseJson (const juce::String& text, juce::var& result)
{
    if (! jsonNestingWithin (text))
    {
        result = juce::var();
        return juce::Result::fail ("JSON nested too deeply");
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
