#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace Tavro
{
// JUCE's JSON parser recurses once per nesting level, so a short hostile text can overflow the stack.
// Every JSON text the program parses goes through these, which refuse deeper nesting as malformed.
constexpr int maxJsonDepth = 256;

// True when the bytes are well-formed UTF-8 (no cut-off or stray sequence, no over-long form, no
// surrogate, nothing past U+10FFFF). JUCE reads a cut-off sequence one way when it steps over it and
// another when it decodes it, and steps past the end of a text that ends in one.
bool isValidUtf8 (const void* data, size_t numBytes);

// The length of the well-formed UTF-8 sequence that starts at p (1 to 4), or 0 when none starts there.
size_t utf8SequenceLength (const unsigned char* p, size_t available);

// The text of bytes from outside (a network answer, a file read as bytes), or an empty text when they
// are not valid UTF-8: every reader then refuses it as it refuses an empty answer.
juce::String textFromUtf8 (const void* data, size_t numBytes);
juce::String textFromUtf8 (const juce::MemoryBlock& bytes);

// True when no array or object in the text is nested deeper than maxDepth as JUCE's parser reads it
// (brackets inside double- or single-quoted strings do not count); false also for a text the count
// cannot judge: one that is not valid UTF-8, or a minus not followed by a digit, which the parser would
// read a bracket or quote into.
bool jsonNestingWithin (const juce::String& text, int maxDepth = maxJsonDepth);

// As juce::JSON::parse; a text jsonNestingWithin refuses (checked over all its bytes before the parser
// sees any) fails with "JSON not valid UTF-8, nested too deeply or malformed" and leaves result void.
juce::Result parseJson (const juce::String& text, juce::var& result);

// The parsed value, or a void var for malformed or too deeply nested text.
juce::var parseJson (const juce::String& text);

// The texts of the elements of a JSON array that is the whole text, each to be parsed on its own (so
// that one bad element costs only itself), or none when the text is no such array: anything but
// whitespace around it, a bracket or quote left open, a closer with nothing to close, an empty element.
// Strings are read as the parser reads them (double or single quotes, a backslash taking the next
// character along); what lies inside an element is left to the parser.
std::optional<juce::StringArray> splitJsonArray (const juce::String& text);
} // namespace Tavro
