#pragma once

#include <juce_core/juce_core.h>

namespace Tavro
{
// Why the text is not JSON as the standard has it (RFC 8259) or holds what the parser cannot keep as
// written, or empty when it is fine: a comment, a quote or escape of another language, a key twice in
// one object, a whole number past 64 bits, a fraction that the parser's double does not hold as written
// (more digits than it keeps), an infinite number, text after the value. Any white space and escape the
// standard allows is fine, so is a whole number written with a fraction ("3.0").
juce::String strictJsonProblem (const juce::String& text);

// True when the number is whole and a double holds it exactly: "3.0" for an integer.
bool isWholeNumber (const juce::var& value);
} // namespace Tavro
