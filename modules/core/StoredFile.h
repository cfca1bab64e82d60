#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Files the program stores for itself (settings, account, state and cache files) are read whole as
// bytes and decoded by the one validating decoder. One that cannot be read is kept aside with its bytes
// and logged, and the program goes on without it: it is never taken as empty and then overwritten unseen.
namespace Tavro
{
// More than any stored file of ours holds (a file list of many thousands of entries is a few MB).
constexpr juce::int64 maxStoredFileBytes = 256 * 1024 * 1024;

struct StoredText
{
    bool present = false;       // false: no file, or an empty one; nothing was stored
    juce::MemoryBlock bytes;    // as read
    juce::String text;          // the decoded text; empty when there is a problem
    juce::String problem;       // why the file cannot be read ("not valid UTF-8" ...), or empty
};

// The file's bytes and text, through a link too.
StoredText readStoredFile (const juce::File& file);

// Keeps a stored file that cannot be read and logs why, and where it went. A plain file is moved to a
// dated ".bad" sibling, so that nothing reads it again. A link and its target stay as they are (they
// are never followed to move a file elsewhere), as does a file whose readable part is still used
// (keepInPlace): a copy of the bytes read goes beside the path instead, unless an earlier copy holds the
// same bytes. The kept file, or none when it could not be kept (also logged; the file then stays).
juce::File keepStoredFileAside (const juce::File& file, const juce::MemoryBlock& bytes, const juce::String& problem,
                                bool keepInPlace = false);

struct StoredJson
{
    juce::var value;            // void when the file is missing, empty or unreadable
    bool unreadable = false;
    bool keptAside = false;     // unreadable and kept (see keepStoredFileAside)
};

// Why a parsed value is not what the file should hold, or empty when it is.
using StoredShape = std::function<juce::String (const juce::var&)>;

// The JSON value a stored file holds. Text that is not valid UTF-8, holds a NUL byte or is no JSON
// (also a "\u0000" escape, which the parser takes for the end of the text), and a value that `shape`
// refuses, make the file unreadable: it is kept aside and logged.
StoredJson readStoredJson (const juce::File& file, const StoredShape& shape, bool allowComments = false);

// A shape: a JSON object (JUCE's arrays do not count).
juce::String notAnObject (const juce::var& value);
} // namespace Tavro
