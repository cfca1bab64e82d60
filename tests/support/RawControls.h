#pragma once

// What a reader must never meet as it came in a log, a support file or a window: C0 controls and DEL, C1
// controls, the line and paragraph separators, the bidirectional controls, the zero-width characters and
// the tag characters. Line breaks and tabs are allowed where the text has lines of its own (a log file).
#include <juce_core/juce_core.h>

namespace tavrotest
{
inline bool isRawControl (juce::juce_wchar c, bool linesAllowed)
{
    if (linesAllowed && (c == '\n' || c == '\r' || c == '\t'))
        return false;

    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e)
           || c == 0x2060 || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff || (c >= 0xe0000 && c <= 0xe007f);
}

/** The first such character with a little of its surroundings ("U+001B in ...") for a failure message;
    empty when the text holds none. */
inline juce::String firstRawControl (const juce::String& text, bool linesAllowed)
{
    int index = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++index)
    {
        const auto c = p.getAndAdvance();

        if (isRawControl (c, linesAllowed))
            return "U+" + juce::String::toHexString ((int) c).paddedLeft ('0', 4).toUpperCase() + " in \""
                   + text.substring (juce::jmax (0, index - 40), index).replaceCharacters ("\r\n", "  ") + "\"";
    }

    return {};
}
} // namespace tavrotest
