#pragma once

// JSON texts that JUCE's parser would read 100,000 levels deep, a stack overflow, or past their end.
// Each hides its depth from a count that reads the text differently from the parser: only double quotes
// as strings, bytes instead of decoded characters, a minus as the start of a number only, a cut-off
// UTF-8 sequence that the parser steps over by the length its first byte claims (over the quote or
// bracket behind it too) while a decoder stops in front of that byte.

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace tavrotest
{
struct HostileJson
{
    const char* name;
    std::string bytes;
    bool validUtf8; // false: only a file or a byte buffer can carry it, not a JSON text field

    // The text as String::fromUTF8 and MemoryBlock::toString make it of these bytes (without the debug
    // check of the first, which would stop the test before the code under test sees the text).
    juce::String text() const
    {
        return juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
    }

    // A fault rule of the emulator that answers the route's next `times` requests (0: all) with these bytes.
    juce::var answerRule (const char* route, int times = 1) const
    {
        auto* rule = new juce::DynamicObject();
        rule->setProperty ("route", route);
        if (times > 0)
            rule->setProperty ("times", times);
        rule->setProperty ("bodyBase64", juce::Base64::toBase64 (bytes.data(), bytes.size()));
        return juce::var (rule);
    }
};

inline std::vector<HostileJson> hostileJsonTexts()
{
    constexpr int depth = 100000;
    const std::string open (depth, '[');
    const auto repeated = [] (const std::string& part)
    {
        std::string out;
        for (int i = 0; i < depth; ++i)
            out += part;
        return out;
    };

    // Cut-off sequences, as JUCE's decoder reads them: a three-byte start with one follow-on byte is a
    // space, a "," a "]" or a "}" by its bits, and the parser steps over the byte behind it as well; a
    // four-byte start steps over two more bytes with one follow-on and one more with two.
    const std::string space = "\xe0\xa0", comma = "\xe0\xac", bracket = "\xe1\x9d", brace = "\xe1\xbd";
    const std::string fourByteSpace = "\xf0\xa0", fourByteSpaceLong = "\xf0\x80\xa0";

    return {
        { "plain", open, true },
        { "a double quote in single quotes", "['\"'," + open, true },
        { "an escaped single quote", "['\\'\"'," + open, true },
        { "in an object after a single-quoted value", "{\"a\":'\"',\"b\":" + open, true },
        { "a minus taking a quote", "[-\"," + open, true },
        { "a minus taking a closing bracket", "[" + repeated ("-],["), true },
        { "over-long UTF-8 brackets", repeated ("\xc1\x9b"), false },

        { "a cut-off character read as a space before a quote", "[" + space + "\"" + open, false },
        { "a cut-off character read as a space before a closing bracket", repeated ("[" + space + "]"), false },
        { "a cut-off character read as a space before a closing brace", repeated ("{\"a\":" + space + "}"), false },
        { "a cut-off character read as a comma before a quote", "[1" + comma + "\"" + open, false },
        { "a cut-off character read as a closing bracket before a quote", "[[" + bracket + "\"," + open, false },
        { "a cut-off character read as a closing brace before a quote", "[{\"a\":1" + brace + "\"," + open, false },
        { "a cut-off four-byte character before a quote", "[" + fourByteSpace + "\"[" + open, false },
        { "a cut-off four-byte character with two follow-ons before a quote", "[" + fourByteSpaceLong + "\"" + open, false },

        // At the very end the parser steps over the text's terminating zero.
        { "a cut-off space at the end", "[" + space, false },
        { "a cut-off comma at the end", "[1" + comma, false },
        { "a cut-off closing bracket at the end", "[[1" + bracket, false },
        { "a cut-off closing brace at the end", "{\"a\":1" + brace, false },
        { "a cut-off four-byte character at the end", "[" + fourByteSpace, false },
        { "a lone four-byte start at the end", "[\xf0", false },
    };
}
} // namespace tavrotest
