#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace product
{
// The decimal number at the start of a text as the C library's conversions read it: leading white
// space (blank, \t, \n, \v, \f, \r), an optional sign, then digits up to the first other character.
// No digits give 0. The magnitude stops growing at `cap`, so that no text overflows it.
struct DecimalPrefix
{
    bool negative = false;
    uint64_t magnitude = 0;
};

inline DecimalPrefix readDecimalPrefix (const juce::String& text, uint64_t cap)
{
    DecimalPrefix number;
    auto p = text.getCharPointer();

    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;

    if (*p == '+' || *p == '-')
    {
        number.negative = (*p == '-');
        ++p;
    }

    while (*p >= '0' && *p <= '9')
    {
        number.magnitude = juce::jmin (number.magnitude * 10 + (uint64_t) (*p - '0'), cap);
        ++p;
    }

    return number;
}
} // namespace product
