#pragma once

#include "ProductRecords.h"

#include <optional>

// The file-list format: "urls" (CRC-32C in decimal -> address), "files" ("NAME", "MTIME", "SIZE",
// "CRC32C") and "total_length". Parsing is pure, so a job thread can do it and hand the message thread
// finished snapshots to install.
namespace product
{
struct ParsedFileList
{
    std::shared_ptr<const FileList> files;
    std::shared_ptr<const UrlMap> urls;
    std::optional<juce::int64> totalLength;     // absent: the product keeps its previous total
    juce::StringArray problems;                 // refused entries and address clashes, to be logged
    int refusedEntries = 0;                     // entries left out for their path (countRefusedEntries)
};

// A member name of "urls" read as C strtoul with base 10 where unsigned long has 32 bits: leading
// white space, an optional sign (a minus negates modulo 2^32), digits up to the first other character;
// no number gives 0, a value beyond 32 bits gives all bits set.
uint32_t parseUnsigned32 (const juce::String& text);

// The key of the address map for a checksum: its 32 bits as a signed int.
int addressKey (uint32_t crc) noexcept;

// Entries the service lists for its own tools and that are no files of the product.
bool isSkippedFileListName (const juce::String& name);

// Whether a parsed answer is a file list at all: an object with a "files" array. Anything else (an
// error object, an empty object) must leave the product as it is.
bool isFileList (const juce::var& root);

// An installer is a listed file whose path ends with ".exe", in any case.
bool isInstallerPath (const juce::String& storedPath);

// Reads a parsed JSON object. Entries whose "NAME" is not a well-formed stored path are left out and
// reported in problems, as are two different files that the "urls" map would give one address.
ParsedFileList parseFileList (const juce::var& root);

// How many entries parseFileList leaves out as refused: files of the product that can never be
// written, so a download of the list cannot succeed.
int countRefusedEntries (const juce::var& root);
} // namespace product
