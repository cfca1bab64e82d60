#pragma once

// JSON texts that JUCE's parser would read 100,000 levels deep, a stack overflow. Each hides its depth
// from a count that reads the text differently from the parser: only double quotes as strings, bytes
// instead of decoded characters, a minus as the start of a number only.

#include <juce_core/juce_core.h>

#include <vector>

namespace tavrotest
{
struct HostileJson
{
    const char* name;
    juce::String text;
    bool validUtf8; // false: only a file or a byte buffer can carry it, not a JSON text field
};

inline std::vector<HostileJson> hostileJsonTexts()
{
    constexpr int depth = 100000;
    const auto open = juce::String::repeatedString ("[", depth);

    // "[" as a two-byte UTF-8 sequence, which JUCE's decoder reads as "[".
    juce::MemoryOutputStream overlong;
    for (int i = 0; i < depth; ++i)
        overlong.write ("\xc1\x9b", 2);

    return {
        { "plain", open, true },
        { "a double quote in single quotes", "['\"'," + open, true },
        { "an escaped single quote", "['\\'\"'," + open, true },
        { "in an object after a single-quoted value", "{\"a\":'\"',\"b\":" + open, true },
        { "a minus taking a quote", "[-\"," + open, true },
        { "a minus taking a closing bracket", "[" + juce::String::repeatedString ("-],[", depth), true },
        { "over-long UTF-8 brackets", juce::String::fromUTF8 (static_cast<const char*> (overlong.getData()), (int) overlong.getDataSize()), false },
    };
}
} // namespace tavrotest
