#pragma once

#include <juce_core/juce_core.h>

namespace Tavro
{
// JUCE's JSON parser recurses once per nesting level, so a short hostile text can overflow the stack.
// Every JSON text the program parses goes through these, which refuse deeper nesting as malformed.
constexpr int maxJsonDepth = 256;

// True when no array or object in the text is nested deeper than maxDepth as JUCE's parser reads it
// (brackets inside double- or single-quoted strings do not count); false also for a text the count
// cannot judge (a minus not followed by a digit, which the parser would read a bracket or quote into).
bool jsonNestingWithin (const juce::String& text, int maxDepth = maxJsonDepth);

// As juce::JSON::parse; a text jsonNestingWithin refuses fails with "JSON nested too deeply or
// malformed" and leaves result void.
juce::Result parseJson (const juce::String& text, juce::var& result);

// The parsed value, or a void var for malformed or too deeply nested text.
juce::var parseJson (const juce::String& text);
} // namespace Tavro
