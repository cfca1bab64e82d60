/*
 * Binds a JSON object to a file. load reads through readStoredJson, falls back to an empty object,
 * and records whether the file was unreadable and where it was kept aside. save refuses to
 * overwrite a file held unreadable, skips writing when the file already holds the same bytes, and
 * otherwise writes through writeStoredFile. The getters and setStdString address data by JSON
 * Pointer. The free functions pass bytes or encoded text to writeStoredFile, and strip comments
 * from JSON text with a small state machine.
 */
#include "JsonFile.h"
#include <core/JsonParse.h>
#include "JsonPointer.h"

#include <core/Logging.h>
#include <core/StoredFile.h>

#include <cstring>
#include <core/DiskNames.h>

namespace Tavro
{
namespace
{
// True only when the file reads without a problem and matches the text byte for byte. For a
// 10-byte text, at most 11 bytes are read, so a 12-byte file yields 11 bytes, a size mismatch and
// false.
bool holdsExactly (const juce::File& file, const juce::String& text)
{
    const auto size = text.getNumBytesAsUTF8();

    // One byte more than the text: a longer file is read no further.
    const auto held = readStoredBytes (file, StoredLinks::follow, (juce::int64) size + 1);
    return held.problem.isEmpty() && held.bytes.getSize() == size && std::memcmp (held.bytes.getData(), text.toRawUTF8(), size) == 0;
}
} // namespace

JsonFile::JsonFile (const juce::String& path) : JsonFile (juce::File (path)) {}

JsonFile::JsonFile (const juce::File& f, StoredCheck check) { setFile (f, std::move (check)); }

void JsonFile::setFile (const juce::File& newFile, StoredCheck check)
{
    file = newFile;
    ownLink = std::move (check);
    load();
}

void JsonFile::load()
{
    // Reset first, so a missing, empty or unreadable file leaves an empty object rather than the
    // previous file's data.
    data = juce::var (new juce::DynamicObject());

    // A file that cannot be read goes aside with its bytes; one that could not be moved is not
    // written over by the next save.
    const auto stored = readStoredJson (file, notAnObject, true, StoredLinks::follow, ownLink);
    // Set only when the unreadable file could not be moved aside and is still in place; save then
    // refuses to write over it.
    heldUnreadable = stored.unreadable && ! stored.keptAside && file.exists();
    loadedUnreadable = stored.unreadable;
    keptAside = stored.kept;

    if (! stored.value.isVoid())
        data = stored.value;
}

bool JsonFile::save()
{
    // A default-constructed file means none was bound; data may have been replaced by a caller
    // with a non-object.
    if (file == juce::File() || data.getDynamicObject() == nullptr)
        return false;

    if (heldUnreadable)
    {
        Logging::logMessage ("Not saved over the unreadable file " + names::shown (file), LogLevel::error);
        return false;
    }

    // Multi-line output (not all on one line), with numbers written to at most 15 decimal places.
    const auto text = juce::JSON::toString (data, false, 15);

    // Settings are stored on every page change, mostly with the value they hold: a file that holds these
    // bytes already is not replaced and synced again.
    if (holdsExactly (file, text))
        return true;

    // writeStoredFile fails when the folder is missing, so the folder is created first.
    file.getParentDirectory().createDirectory();
    return writeStoredFile (file, text, { ownLink });
}

void JsonFile::clear()
{
    data = juce::var (new juce::DynamicObject());
}

juce::String JsonFile::getString (const juce::String& path, const juce::String& defaultValue) const
{
    return jsonPointerGet (data, path, defaultValue).toString();
}

bool JsonFile::getBool (const char* path, bool defaultValue) const
{
    return (bool) jsonPointerGet (data, path, defaultValue);
}

juce::int64 JsonFile::getInt64 (const char* path, juce::int64 defaultValue) const
{
    return (juce::int64) jsonPointerGet (data, path, defaultValue);
}

int JsonFile::getInt (const char* path, int defaultValue) const
{
    return (int) jsonPointerGet (data, path, defaultValue);
}

std::string JsonFile::getStdString (const char* path, const char* defaultValue) const
{
    return jsonPointerGet (data, path, juce::String::fromUTF8 (defaultValue)).toString().toStdString();
}

void JsonFile::setStdString (const char* path, const std::string& value)
{
    jsonPointerSet (data, path, juce::String::fromUTF8 (value.data(), (int) value.size()));
}
} // namespace Tavro

// ---------------------------------------------------------------------------------------------------
// Writing a file safely

bool writeFileInPlace (const juce::File& file, const void* bytes, size_t size)
{
    return Tavro::writeStoredFile (file, bytes, size);
}

bool writeFileInPlace (const juce::File& file, const juce::MemoryBlock& block)
{
    return writeFileInPlace (file, block.getData(), block.getSize());
}

bool writeFileInPlace (const juce::File& file, const juce::String& text,
                       bool asUTF16, bool writeUTF16ByteOrderMark, const char* lineEndings)
{
    // Encodes the text into memory first, so an encoding failure returns false before the file is
    // touched.
    juce::MemoryOutputStream out;

    if (! out.writeText (text, asUTF16, writeUTF16ByteOrderMark, lineEndings))
        return false;

    return writeFileInPlace (file, out.getData(), out.getDataSize());
}

// ---------------------------------------------------------------------------------------------------
// Comments in JSON

juce::String stripJsonComments (const juce::String& text)
{
    // Fast path: text with neither opener cannot hold a comment and is returned unchanged.
    if (! text.contains ("//") && ! text.contains ("/*"))
        return text;

    const std::string in = text.toStdString();
    std::string out;
    out.reserve (in.size());

    enum class State { normal, string, lineComment, blockComment };
    auto state = State::normal;

    // Walks UTF-8 bytes one at a time; bytes of multi-byte characters never equal the ASCII
    // markers tested here, so they are copied intact.
    for (size_t i = 0; i < in.size(); ++i)
    {
        const char c = in[i];
        const char next = i + 1 < in.size() ? in[i + 1] : '\0';

        switch (state)
        {
            case State::normal:
                if (c == '"')
                {
                    out += c;
                    state = State::string;
                }
                else if (c == '/' && next == '/')
                {
                    // Skips the second character of the opener as well.
                    ++i;
                    state = State::lineComment;
                }
                else if (c == '/' && next == '*')
                {
                    ++i;
                    state = State::blockComment;
                }
                else
                {
                    out += c;
                }
                break;

            case State::string:
                out += c;

                // For "a\"b", the backslash and the quote after it are both copied, and the string
                // continues to the final quote.
                if (c == '\\' && i + 1 < in.size())
                    out += in[++i]; // escaped: never ends the string
                else if (c == '"')
                    state = State::normal;
                break;

            case State::lineComment:
                if (c == '\n')
                {
                    // The newline is kept so line structure survives; "1 // x\n2" becomes "1 \n2".
                    out += c;
                    state = State::normal;
                }
                break;

            case State::blockComment:
                // A block comment that never closes drops everything after its opener.
                if (c == '*' && next == '/')
                {
                    ++i;
                    state = State::normal;
                }
                break;
        }
    }

    return juce::String::fromUTF8 (out.data(), (int) out.size());
}
