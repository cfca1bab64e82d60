#pragma once

#include "ProductRecords.h"

// The pure side of reading the catalogue answer: one product object into a record, and the
// conversions its fields need.
namespace product
{
// The leading decimal integer of a text by C atol rules (leading white space, optional sign, digits;
// anything else gives 0). Values beyond int are clamped.
int readLeadingInt (const juce::String& text);

// "PRIMARY_COLOR": every hexadecimal digit shifted into a 32-bit ARGB value (the last eight count);
// 0 gives the grey 80, 82, 84; anything else becomes fully opaque.
juce::Colour parsePrimaryColor (const juce::String& text);

// Fills a fresh record from one product object of "data". Nothing is validated: a missing
// "PRODUCT_ID" gives id 0. The texts for people (name, description) are escaped (names::shownText);
// the version stays as it came (Info::shownVersion gives its copy for people).
Instance parseProductObject (const juce::var& object);

// Whether a parsed answer is a catalogue: "families" is an array and "familyNames", "categories" and
// "data" are there as maps (an empty one may come as an empty array). Anything else, such as a JSON
// error object answered with status 200, is a failed load.
bool isCatalogue (const juce::var& root);

// A JSON array member, or nullptr when the value is of another type (which counts as absent).
const juce::Array<juce::var>* asArray (const juce::var& value);
} // namespace product
