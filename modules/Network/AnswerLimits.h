#pragma once

#include <juce_core/juce_core.h>

namespace Tavro
{
class CurlInputStream;

// The most bytes an answer read whole into memory may have, by what it carries. Each lies far above
// what the service sends (a catalogue of thousands of products is a few MB, a file list of ten
// thousand files with their addresses a few MB) and far below what would strain the program's
// memory. An answer past its cap is a failed request: it is read no further and none of it is kept.
// The cap counts the bytes an answer decodes to, as they arrive, so a compressed answer that swells
// ends at the same place as a plain one.
namespace answerLimits
{
constexpr juce::int64 mebibyte = 1024 * 1024;

constexpr juce::int64 signIn = 16 * mebibyte;             // the account's names and its avatar picture
constexpr juce::int64 signOut = 1 * mebibyte;             // a status and a user name
constexpr juce::int64 catalogue = 64 * mebibyte;          // the products owned, with their texts
constexpr juce::int64 fileList = 64 * mebibyte;           // a product's files with their addresses
constexpr juce::int64 details = 64 * mebibyte;            // a product's files, for its page
constexpr juce::int64 icon = 32 * mebibyte;               // one picture of a product page
constexpr juce::int64 automaticDownload = 64 * mebibyte;  // one small file of the catalogue's list
constexpr juce::int64 versionHistory = 16 * mebibyte;     // a family's history as text
constexpr juce::int64 crashReportAnswer = 1 * mebibyte;   // the upload's status
constexpr juce::int64 updateCheck = 1 * mebibyte;         // the self-update offer, at start and when asked
constexpr juce::int64 unnamed = 64 * mebibyte;            // a request that names no cap of its own

// All header lines of one answer together (a cookie jar's worth of Set-Cookie lines fits easily).
constexpr juce::int64 headers = 256 * 1024;

// RFC 6265's sizes, which a client need not exceed: a cookie's name, value and attributes together,
// and the cookies of one site (the program talks to one service).
constexpr int cookieBytes = 4096;
constexpr int cookies = 50;

// What a failed request of an answer past its cap says.
juce::String tooLongText (juce::int64 cap);

// What a failed request of an answer whose header lines pass answerLimits::headers says.
juce::String headersTooLongText();

// What a failed request says whose answer's header block the HTTP/2 layer refused (past its own limits,
// lower than answerLimits::headers, or malformed) before any of it reached the program.
juce::String headersRefusedText();

// What a failed request says whose answer's header block the program refused, and why.
juce::String headersRefusedText (const juce::String& why);
} // namespace answerLimits

// Reads what is left of a connected stream's body into dest, at most the stream's cap
// (CurlInputStream::withAnswerCap). False when the answer names a longer length (nothing is read) or
// brings more: the transfer is then ended at once and dest is left as it was. Otherwise true, whether
// or not the transfer ended cleanly (the caller checks that).
bool readBodyWithin (CurlInputStream& stream, juce::MemoryBlock& dest);
} // namespace Tavro
