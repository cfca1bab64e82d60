#pragma once

#include <juce_core/juce_core.h>

// JSON Pointer (RFC 6901) on juce::var values: "/ui/selectedFamily" names the member "selectedFamily"
// of the member "ui"; in a token "~1" stands for "/" and "~0" for "~"; array elements are found by a
// decimal index.

// The value at the path. A missing member or element, a value on the way that is neither object nor
// array, or an empty path give the default; a path without the leading "/" gives an empty var.
juce::var jsonPointerGet (const juce::var& data, const juce::String& path, const juce::var& defaultValue = {});

// Sets the value at the path, creating every missing object on the way and adding or replacing the
// last member (or an array element by index; "-" or the array's size appends). Returns false, and
// changes nothing, for an empty path, a path without the leading "/", a value on the way that is
// neither object nor array, or an array index out of range.
bool jsonPointerSet (juce::var& data, const juce::String& path, const juce::var& value);
