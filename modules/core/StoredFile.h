#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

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
    bool link = false;          // read through a link that this run may write through (readStoredOwnFile)
};

// What a reader does with a symbolic link in place of the file. Files the program may write through a
// link (settings, state) are read through it too, and so are account files, though they are never
// written through one; every other file in its own folders (journals, the registry, caches, pictures)
// is the program's alone, and a link there is refused.
enum class StoredLinks { follow, refuse };

// The file's bytes and text. The open never blocks (a pipe in its place is refused, as is anything
// but a regular file), and more than maxBytes is not read: each is a problem, as is a link that the
// reader refuses.
StoredText readStoredFile (const juce::File& file, StoredLinks links = StoredLinks::follow,
                           juce::int64 maxBytes = maxStoredFileBytes);

// As readStoredFile, for files that are not text (pictures): the bytes only, never decoded.
StoredText readStoredBytes (const juce::File& file, StoredLinks links, juce::int64 maxBytes);

// Keeps a stored file that cannot be read and logs why, and where it went. The entry itself is moved
// to a dated ".bad" sibling, so that nothing reads it again: a plain file, anything else that is no
// file (a pipe, a folder), and a link as a link, never what it points at, which keeps its bytes. A
// file whose readable part is still used (keepInPlace) stays where it is, a link with its target: a
// copy of the bytes read goes beside the path instead, unless an earlier copy holds the same bytes.
// The oldest kept file of a path and the newest three stay. A file that stays where it is is logged
// once a run, however often it is read. The kept file, or none when it could not be kept (also logged;
// the file then stays).
juce::File keepStoredFileAside (const juce::File& file, const juce::MemoryBlock& bytes, const juce::String& problem,
                                bool keepInPlace = false);

// Before the program writes a fresh file in the place of one of its own: whatever is there that is
// no regular file (a link, a pipe, a folder) is kept aside as keepStoredFileAside keeps it, so that the
// write never goes through a link. False when such an entry is there and could not be kept.
bool keepAsideUnlessFile (const juce::File& file);

// Why a stored file's text is not what the program keeps in that file, or empty when it is.
using StoredCheck = std::function<juce::String (const juce::String& text)>;

// As readStoredFile, for a file that a user may keep elsewhere through a link (StoredWrite::ownTarget).
// A link in its place whose target does not read as the program's own file (ownTarget accepts its
// text, which is UTF-8, with or without a byte-order mark) is a problem as any other: the reader keeps it
// aside, as a link, and takes nothing from it. One that does is remembered: this run's writes follow
// no link that a read did not judge so.
StoredText readStoredOwnFile (const juce::File& file, const StoredCheck& ownTarget);

// How a stored file is written over what stands in its place.
struct StoredWrite
{
    // A link in the file's place is written through only when a read of this run judged it the
    // program's own file (readStoredOwnFile) and its target still reads as this accepts: a user who
    // keeps the file in a folder of their own. Without it the file is the program's alone.
    StoredCheck ownTarget;

    // Account files: never written through a link, and mode 0600 whatever stood there.
    bool account = false;
};

// Replaces a stored file atomically and synced. A link that is not written through (no read of this run
// judged it, or its target is missing, unreadable, a pipe, not this file) is kept aside as a link, as
// keepStoredFileAside keeps it, and a fresh file is written in its place. A fresh file in the data
// folder is mode 0600, as is every account file; a replaced one keeps its mode. False when the file could not be written (its folder
// missing, a pipe or a folder in its place, which a reader keeps aside) or a link could not be kept aside.
bool writeStoredFile (const juce::File& file, const void* bytes, size_t size, const StoredWrite& how = {});
bool writeStoredFile (const juce::File& file, const juce::String& text, const StoredWrite& how = {});

struct StoredJson
{
    juce::var value;            // void when the file is missing, empty or unreadable
    bool unreadable = false;
    bool keptAside = false;     // unreadable and kept (see keepStoredFileAside)
    juce::File kept;            // where it was kept, when it was
};

// Why a parsed value is not what the file should hold, or empty when it is.
using StoredShape = std::function<juce::String (const juce::var&)>;

// The JSON value a stored file holds. Text that is not valid UTF-8, holds a NUL byte or is no JSON
// (also a "\u0000" escape, which the parser takes for the end of the text, and text after the value),
// and a value that `shape` refuses, make the file unreadable: it is kept aside and logged.
// With ownTarget, the file is read as readStoredOwnFile reads it.
StoredJson readStoredJson (const juce::File& file, const StoredShape& shape, bool allowComments = false,
                           StoredLinks links = StoredLinks::follow, const StoredCheck& ownTarget = {});

// A stored file's JSON text parsed as parseJson does, refused also when anything but white space
// follows the value: the parser stops at its end, and a save would drop the rest unseen.
juce::Result parseStoredJson (const juce::String& text, juce::var& result);

// A shape: a JSON object (JUCE's arrays do not count).
juce::String notAnObject (const juce::var& value);

// What the program writes in a JSON file that a user may keep elsewhere through a link: one
// declaration per file kind, beside the code that writes that file.
enum class OwnType
{
    text,
    boolean,
    integer,    // 32 or 64 bits
    number,     // an integer or a fraction
    texts,      // an array of texts
    flags,      // an object of true or false values under any names
    object      // an object of its own keys (OwnKey::members)
};

struct OwnKey
{
    const char* name;
    OwnType type;
    std::vector<OwnKey> members = {};
};

struct OwnJson
{
    std::vector<OwnKey> keys;
    bool list = false;          // an array of objects of these keys, rather than one object

    // The keys the program writes in every such file (or entry): one that holds none of them is another
    // program's. None named: any of the keys.
    std::vector<std::string> always = {};
};

// The check of a file of this kind, for StoredWrite::ownTarget and readStoredOwnFile: JSON in any form the
// standard allows (white space, escapes, a whole number written "3.0"), whose known keys have values of
// their types and which holds one of the keys always written there. Keys it does not know are another
// version's or a person's and are kept (not in a list, which the program writes from its own records).
// A comment, a number the parser cannot hold as written (past 64 bits), a key written twice or anything
// that is no such JSON is not its file.
StoredCheck ownJsonCheck (OwnJson kind);
} // namespace Tavro
