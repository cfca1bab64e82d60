#include "StoredFile.h"

#include "AtomicFileWriter.h"
#include "Constants.h"
#include "DiskNames.h"
#include "FileDescriptors.h"
#include "JsonFile.h"
#include "JsonParse.h"
#include "Logging.h"
#include "StrictJson.h"
#include "platform/PathUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tavro
{
namespace
{
const char* const linkRefused = "a symbolic link, which is not followed";

// Reads the whole of an open file; false on a read error or past the cap.
bool readAll (int fd, juce::MemoryBlock& bytes, juce::int64 maxBytes = maxStoredFileBytes)
{
    juce::MemoryOutputStream out (bytes, false);
    char buffer[65536];

    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 || (juce::int64) out.getDataSize() + n > maxBytes)
            return false;

        if (n == 0)
            return true;

        out.write (buffer, (size_t) n);
    }
}

// An earlier copy beside the path that holds exactly these bytes: a file read again and again before
// anything replaces it (a start without the network, say) is kept once.
std::string sameCopyBeside (const std::string& path, const juce::MemoryBlock& bytes)
{
    const auto slash = path.find_last_of ('/');

    if (slash == std::string::npos)
        return {};

    const auto folder = slash == 0 ? std::string ("/") : path.substr (0, slash);
    const auto prefix = path.substr (slash + 1) + ".";
    const std::string suffix (".bad");
    std::string found;

    if (DIR* dir = ::opendir (folder.c_str()))
    {
        while (const auto* entry = ::readdir (dir))
        {
            const std::string name (entry->d_name);

            // A copy whose name is not text could not be named to the user.
            if (name.size() <= prefix.size() + suffix.size() || name.compare (0, prefix.size(), prefix) != 0
                || name.compare (name.size() - suffix.size(), suffix.size(), suffix) != 0 || ! names::isDecodable (name))
                continue;

            const auto candidate = path.substr (0, slash + 1) + name;
            struct stat st {};

            if (::lstat (candidate.c_str(), &st) != 0 || ! S_ISREG (st.st_mode) || (size_t) st.st_size != bytes.getSize())
                continue;

            descriptors::Fd fd;

            if (! descriptors::openRegularFile (candidate, descriptors::FinalLink::refuse, fd))
                continue;

            juce::MemoryBlock held;
            const bool same = readAll (fd.get(), held) && held == bytes;
            fd.reset();

            if (same)
            {
                found = candidate;
                break;
            }
        }

        ::closedir (dir);
    }

    return found;
}
} // namespace

namespace
{
// Files are written as UTF-8 without a byte-order mark; one edited by hand may carry a mark, UTF-16's
// included, as the framework's text loading accepts. Every form is validated, never guessed at.
juce::String decodeStoredText (const juce::MemoryBlock& bytes, juce::String& text)
{
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    const auto size = bytes.getSize();

    if (size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF)))
    {
        const bool little = data[0] == 0xFF;

        if (size % 2 != 0)
            return "not valid UTF-16";

        std::u32string points;

        for (size_t i = 2; i < size; i += 2)
        {
            const auto unit = [&] (size_t at) { return little ? (char32_t) (data[at] | (data[at + 1] << 8)) : (char32_t) ((data[at] << 8) | data[at + 1]); };
            char32_t c = unit (i);

            if (c >= 0xD800 && c <= 0xDBFF)
            {
                const char32_t low = i + 3 < size ? unit (i + 2) : 0;

                if (low < 0xDC00 || low > 0xDFFF)
                    return "not valid UTF-16";

                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
            else if (c >= 0xDC00 && c <= 0xDFFF)
            {
                return "not valid UTF-16";
            }

            if (c == 0)
                return "holds a NUL character";

            points.push_back (c);
        }

        points.push_back (0);
        text = juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (points.data())));
        return {};
    }

    const size_t skip = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;

    if (std::memchr (data, 0, size) != nullptr)
        return "holds a NUL byte";

    if (! isValidUtf8 (data + skip, size - skip))
        return "not valid UTF-8";

    text = textFromUtf8 (data + skip, size - skip);
    return {};
}
} // namespace

StoredText readStoredBytes (const juce::File& file, StoredLinks links, juce::int64 maxBytes)
{
    StoredText stored;
    const auto path = file.getFullPathName().toStdString();

    // Not blocking on a pipe someone put in its place.
    descriptors::Fd fd;
    struct stat st {};

    if (const auto opened = descriptors::openRegularFile (path, links == StoredLinks::refuse ? descriptors::FinalLink::refuse
                                                                                              : descriptors::FinalLink::follow,
                                                          fd, &st);
        ! opened)
    {
        if (opened.error != FileError::notFound)
        {
            stored.present = true;
            stored.problem = opened.error == FileError::notRegular ? juce::String ("not a file")
                           : opened.error == FileError::isLink && links == StoredLinks::refuse ? juce::String (linkRefused)
                           : "could not be opened: " + juce::String (std::strerror (opened.errorNumber));
        }

        return stored;
    }

    // Far more than the program ever stores there is not read at all.
    const bool read = st.st_size <= maxBytes && readAll (fd.get(), stored.bytes, maxBytes);
    fd.reset();
    stored.present = stored.bytes.getSize() > 0;

    if (! read)
    {
        stored.bytes.reset();
        stored.present = true;
        stored.problem = st.st_size > maxBytes ? "larger than " + juce::String (maxBytes) + " bytes" : juce::String ("could not be read");
    }

    return stored;
}

StoredText readStoredFile (const juce::File& file, StoredLinks links, juce::int64 maxBytes)
{
    auto stored = readStoredBytes (file, links, maxBytes);

    if (stored.present && stored.problem.isEmpty())
        stored.problem = decodeStoredText (stored.bytes, stored.text);

    return stored;
}

namespace
{
const char* const notOwnTarget = "a symbolic link to what is not this program's file: ";

// The links that a read of this run judged the program's own file, by path: a write follows no other.
std::mutex ownLinksLock;
std::set<std::string> ownLinks;

void rememberOwnLink (const std::string& path, bool own)
{
    const std::lock_guard<std::mutex> guard (ownLinksLock);

    if (own)
        ownLinks.insert (path);
    else
        ownLinks.erase (path);
}

bool wasJudgedOwn (const std::string& path)
{
    const std::lock_guard<std::mutex> guard (ownLinksLock);
    return ownLinks.count (path) != 0;
}

bool isLink (const std::string& path)
{
    struct stat st {};
    return ::lstat (path.c_str(), &st) == 0 && S_ISLNK (st.st_mode);
}

// Why a link's target, as read, is not the program's own file, or empty when it is. UTF-8 text, with
// or without the byte-order mark an editor may add; UTF-16 is someone else's writing.
juce::String ownTargetProblem (const StoredText& target, const StoredCheck& ownTarget)
{
    if (! target.present)
        return "empty or missing";

    if (target.problem.isNotEmpty())
        return target.problem;

    const auto* bytes = static_cast<const unsigned char*> (target.bytes.getData());
    const size_t mark = target.bytes.getSize() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    const auto size = target.text.getNumBytesAsUTF8();

    if (size != target.bytes.getSize() - mark || std::memcmp (bytes + mark, target.text.toRawUTF8(), size) != 0)
        return "not UTF-8 text";

    return ownTarget (target.text);
}
} // namespace

StoredText readStoredOwnFile (const juce::File& file, const StoredCheck& ownTarget)
{
    const auto path = names::bytesOf (file);
    const bool link = isLink (path);
    auto stored = readStoredFile (file, StoredLinks::follow);

    if (link && stored.present && stored.problem.isEmpty())
    {
        if (const auto problem = ownTargetProblem (stored, ownTarget); problem.isNotEmpty())
        {
            stored.problem = notOwnTarget + problem;
            stored.text = {};
        }
    }

    stored.link = link && stored.present && stored.problem.isEmpty();
    rememberOwnLink (path, stored.link);
    return stored;
}

namespace
{
// True the first time a run reports this problem of this path: a file left where it is would
// otherwise be logged at every read.
bool firstReport (const std::string& path, const juce::String& problem)
{
    static std::mutex lock;
    static std::set<std::string> reported;
    const std::lock_guard<std::mutex> guard (lock);
    return reported.insert (path + '\0' + problem.toStdString()).second;
}
} // namespace

juce::File keepStoredFileAside (const juce::File& file, const juce::MemoryBlock& bytes, const juce::String& problem, bool keepInPlace)
{
    const auto path = file.getFullPathName().toStdString();
    const auto what = "The stored file " + names::shown (file) + " could not be read (" + problem + ")";
    struct stat st {};

    // Another reader of the same file may have kept it already.
    if (::lstat (path.c_str(), &st) != 0)
    {
        Logging::logMessage (what + "; it is gone", LogLevel::error);
        return {};
    }

    // The entry itself moves, a link as a link, never its target; what is no file or link cannot stay.
    const bool moveEntry = ! keepInPlace || (! S_ISREG (st.st_mode) && ! S_ISLNK (st.st_mode));
    std::string kept;

    if (moveEntry)
        kept = platform::keepAside (path);
    else if ((kept = sameCopyBeside (path, bytes)).empty())
        kept = platform::keepCopyAside (path, bytes.getData(), bytes.getSize());

    if (kept.empty())
    {
        if (firstReport (path, problem))
            Logging::logMessage (what + " and could not be kept aside; it is left as it is", LogLevel::error);

        return {};
    }

    // What stands in the path's place now was not judged.
    if (moveEntry)
        rememberOwnLink (path, false);

    const auto keptFile = names::fileOf (kept).value_or (juce::File());

    if (keptFile == juce::File())
    {
        Logging::logMessage (what + "; it was kept as " + names::shown (kept), LogLevel::error);
        return {};
    }

    if (moveEntry)
        Logging::logMessage (what + "; it was kept as " + names::shown (kept) + " and is not used", LogLevel::error);
    else if (firstReport (path, problem))
        Logging::logMessage (what + "; a copy of it was kept as " + names::shown (kept), LogLevel::error);

    return keptFile;
}

bool keepAsideUnlessFile (const juce::File& file)
{
    struct stat st {};

    if (::lstat (file.getFullPathName().toRawUTF8(), &st) != 0 || S_ISREG (st.st_mode))
        return true;

    return keepStoredFileAside (file, {}, S_ISLNK (st.st_mode) ? juce::String (linkRefused) : juce::String ("not a file")) != juce::File();
}

namespace
{
// Why a link in a stored file's place is not written through, or empty when a read judged it the
// program's own file and its target still reads as that.
juce::String unfollowedLink (const std::string& path, const juce::File& link, const StoredWrite& how)
{
    if (how.account || how.ownTarget == nullptr)
        return linkRefused;

    if (! wasJudgedOwn (path))
        return "a symbolic link that was not read as this program's file";

    const auto problem = ownTargetProblem (readStoredFile (link, StoredLinks::follow), how.ownTarget);
    return problem.isEmpty() ? juce::String() : notOwnTarget + problem;
}

bool isInDataFolder (const std::string& path)
{
    return platform::pathContains (names::bytesOf (dataFolder.get()), path);
}
} // namespace

bool writeStoredFile (const juce::File& file, const void* bytes, size_t size, const StoredWrite& how)
{
    if (file == juce::File() || (bytes == nullptr && size > 0))
        return false;

    const auto path = names::bytesOf (file);
    struct stat st {};
    bool throughLink = false;

    // One decision for every stored file: through a link only to the program's own file, else the
    // link goes aside and a fresh file takes its place.
    if (::lstat (path.c_str(), &st) == 0 && S_ISLNK (st.st_mode))
    {
        const auto problem = unfollowedLink (path, file, how);
        throughLink = problem.isEmpty();

        if (! throughLink && keepStoredFileAside (file, {}, problem) == juce::File())
            return false;
    }

    AtomicFileWriter::Options options;
    options.existing = ExistingTarget::replace;
    options.sync = true;
    options.followLinks = throughLink;

    if (how.account || isInDataFolder (path))
        options.newFileMode = 0600;

    options.replaceMode = how.account;

    AtomicFileWriter writer;
    return writer.open (path, options) && writer.write (bytes, size) && writer.commit();
}

bool writeStoredFile (const juce::File& file, const juce::String& text, const StoredWrite& how)
{
    return writeStoredFile (file, text.toRawUTF8(), text.getNumBytesAsUTF8(), how);
}

namespace
{
// Why the text is no JSON value of the shape, or empty with the value parsed.
juce::String jsonProblem (const juce::String& text, const StoredShape& shape, bool allowComments, juce::var& parsed)
{
    const auto parse = parseStoredJson (allowComments ? stripJsonComments (text) : text, parsed);

    if (parse.failed())
        return "not JSON: " + parse.getErrorMessage();

    return shape != nullptr ? shape (parsed) : juce::String();
}
} // namespace

StoredJson readStoredJson (const juce::File& file, const StoredShape& shape, bool allowComments, StoredLinks links,
                           const StoredCheck& ownTarget)
{
    StoredJson result;
    auto stored = ownTarget != nullptr ? readStoredOwnFile (file, ownTarget) : readStoredFile (file, links);

    if (! stored.present)
        return result;

    if (stored.problem.isEmpty())
    {
        juce::var parsed;
        stored.problem = jsonProblem (stored.text, shape, allowComments, parsed);

        if (stored.problem.isEmpty())
            result.value = parsed;
    }

    if (stored.problem.isNotEmpty())
    {
        result.unreadable = true;
        result.kept = keepStoredFileAside (file, stored.bytes, stored.problem);
        result.keptAside = result.kept != juce::File();
    }

    return result;
}

namespace
{
// Where the JSON value that starts the text ends, read as the parser reads it (double- or
// single-quoted strings, a backslash taking the next character along); the end of the text when the
// value is no object or array, which the parser refuses anyway.
juce::String::CharPointerType endOfValue (juce::String::CharPointerType p)
{
    p = p.findEndOfWhitespace();

    if (*p != '{' && *p != '[')
        return p.findTerminatingNull();

    int depth = 0;
    juce::juce_wchar quote = 0;

    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();

        if (quote != 0)
        {
            if (c == '\\' && ! p.isEmpty())
                ++p;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '{' || c == '[')
        {
            ++depth;
        }
        else if ((c == '}' || c == ']') && --depth == 0)
        {
            break;
        }
    }

    return p;
}
} // namespace

juce::Result parseStoredJson (const juce::String& text, juce::var& result)
{
    const auto parse = parseJson (text, result);

    if (parse.failed())
        return parse;

    if (! endOfValue (text.getCharPointer()).findEndOfWhitespace().isEmpty())
    {
        result = juce::var();
        return juce::Result::fail ("text after the JSON value");
    }

    return parse;
}

juce::String notAnObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr ? juce::String() : juce::String ("not a JSON object");
}

namespace
{
bool hasType (const juce::var& value, const OwnKey& key);

// Why the value is not an object of these keys with values of their types, or empty when it is. Keys it
// does not know are another version's or a person's, kept as they are, where the program writes the
// object back from what it read (otherKeys).
juce::String ownObjectProblem (const juce::var& value, const std::vector<OwnKey>& keys, bool otherKeys)
{
    auto* object = value.getDynamicObject();

    if (object == nullptr)
        return "not a JSON object";

    for (const auto& property : object->getProperties())
    {
        const auto name = property.name.toString();
        const auto key = std::find_if (keys.begin(), keys.end(), [&name] (const OwnKey& k) { return name == k.name; });

        if (key == keys.end())
        {
            if (otherKeys)
                continue;

            return "a key \"" + names::shownText (name) + "\" the program does not write there";
        }

        if (! hasType (property.value, *key))
            return "a value of \"" + names::shownText (name) + "\" of another type";
    }

    return {};
}

bool hasType (const juce::var& value, const OwnKey& key)
{
    const auto all = [] (const auto* items, auto&& test)
    {
        return items != nullptr && std::all_of (items->begin(), items->end(), test);
    };

    switch (key.type)
    {
        case OwnType::text:     return value.isString();
        case OwnType::boolean:  return value.isBool();
        case OwnType::integer:  return isWholeNumber (value);
        case OwnType::number:   return value.isInt() || value.isInt64() || value.isDouble();
        case OwnType::texts:    return all (value.getArray(), [] (const juce::var& v) { return v.isString(); });
        case OwnType::flags:
            return value.getDynamicObject() != nullptr
                && all (&value.getDynamicObject()->getProperties(), [] (const juce::NamedValueSet::NamedValue& v) { return v.value.isBool(); });
        case OwnType::object:   return ownObjectProblem (value, key.members, true).isEmpty();
    }

    return false;
}

// An object that holds none of the keys the program always writes there is another program's, whatever
// it shares with ours.
juce::String ownKindProblem (const juce::var& value, const OwnJson& kind)
{
    if (auto problem = ownObjectProblem (value, kind.keys, ! kind.list); problem.isNotEmpty())
        return problem;

    const auto holds = [&value] (const char* name) { return value.getDynamicObject()->hasProperty (name); };
    bool any = false;

    for (const auto& key : kind.keys)
        any = any || ((kind.always.empty() || std::find (kind.always.begin(), kind.always.end(), std::string (key.name)) != kind.always.end()) && holds (key.name));

    return any ? juce::String() : juce::String ("none of the keys the program always writes there");
}
} // namespace

StoredCheck ownJsonCheck (OwnJson kind)
{
    return [kind = std::move (kind)] (const juce::String& text) -> juce::String
    {
        // Any form the standard allows; not what the parser would hold otherwise than written.
        if (auto problem = strictJsonProblem (text); problem.isNotEmpty())
            return problem;

        juce::var parsed;

        if (const auto parse = parseStoredJson (text, parsed); parse.failed())
            return "not JSON: " + parse.getErrorMessage();

        if (kind.list)
        {
            const auto* items = parsed.getArray();

            if (items == nullptr)
                return "not a JSON array";

            for (int i = 0; i < items->size(); ++i)
                if (const auto problem = ownKindProblem (items->getReference (i), kind); problem.isNotEmpty())
                    return "entry " + juce::String (i + 1) + ": " + problem;

            return {};
        }

        return ownKindProblem (parsed, kind);
    };
}
} // namespace Tavro
