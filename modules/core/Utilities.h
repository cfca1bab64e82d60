#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

// Small stateless helpers shared across the program.

// CRC-32C (Castagnoli) of the block's bytes; the empty block gives 0.
uint32_t crc32cOfBlock (const juce::MemoryBlock& block);

// Extends a CRC-32C over more bytes, so a file can be checked piece by piece:
// crc32cExtend (crc32cExtend (0, a, n), b, m) equals the CRC of a followed by b. Any size works.
uint32_t crc32cExtend (uint32_t crc, const void* data, size_t size);

// Standard Base64 (RFC 4648). White space and line breaks are skipped and "=" ends the text.
// Any other byte outside the alphabet, and a last group of a single character (a length of 4n+1
// characters, which cannot stand for whole bytes), is an error: the result is then empty and ok, when
// given, is set to false, so a damaged text is never silently cut short.
std::string base64Decode (const std::string& encoded, bool* ok = nullptr);

// A size with its unit, such as "1.5 MB". The number is rounded at one decimal more than asked and
// then cut; dropZeroDecimal turns "2.0 MB" into "2 MB"; a value below the base is a bare number.
juce::String formatSize (juce::int64 value, juce::int64 base, int decimals, bool dropZeroDecimal);

// The same with a table of unit texts (the first is the text of the bare number, normally " ").
juce::String formatSize (juce::int64 value, juce::int64 base, int decimals, bool dropZeroDecimal,
                         const char* const* unitTexts, int numUnits);

// The same for texts that people read beside other sizes: a bare number of bytes carries " B", so
// "0" never stands alone ("0 B", "512 B", "1.5 kB").
juce::String formatSizeShown (juce::int64 value, juce::int64 base, int decimals, bool dropZeroDecimal);

// Compares dotted version numbers of up to four fields, each as a whole number of any size:
// positive when the second is the higher version, 0 when equal, negative when lower.
// Missing fields are 0 (3.1 equals 3.1.0.0); a field that is not a number is 0, as is every field after it.
int compareVersions (const std::string& first, const std::string& second);

// The version packed into one byte per field, most significant first. Each field keeps only its low
// eight bits, so this form suits display and storage of small versions, not comparison.
uint32_t parseVersion (const std::string& version);

// Milliseconds since the system started, suspended time included.
uint64_t getUptimeMs();

// A text value kept per user under company and product (the program's replacement for the registry's
// software key). True when the value was stored.
bool writeRegistryString (const std::string& company, const std::string& product,
                          const std::string& valueName, const std::string& value);

// The stored text, or the default when the value or its key does not exist or cannot be read.
std::string readRegistryString (const std::string& company, const std::string& product,
                                const std::string& valueName, std::string defaultValue);

// UTF-8 to the platform's wide characters.
std::wstring toWideString (const std::string& utf8);
