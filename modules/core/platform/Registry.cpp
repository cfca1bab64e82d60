#include "Registry.h"
#include "../DiskNames.h"
#include "Folders.h"
#include <core/JsonParse.h>
#include <core/Logging.h>
#include <core/StoredFile.h>

#include "PathUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Tavro::platform
{
namespace
{
std::mutex storeLock; // one read-modify-write at a time within the process

juce::File& fileOverride() // built on first use, so that static initialisers may call in too
{
    static juce::File file;
    return file;
}

const char* hiveName (RegistryHive hive) { return hive == RegistryHive::currentUser ? "currentUser" : "localMachine"; }

// "Software\\Maker\\Product\\" and "software\\maker\\product" name the same key.
juce::String normaliseKey (const juce::String& key)
{
    auto parts = juce::StringArray::fromTokens (key, "\\", "");
    parts.removeEmptyStrings();
    return parts.joinIntoString ("\\");
}

// The property of an object whose name equals the given one ignoring case; the name itself when none.
juce::Identifier findName (const juce::var& object, const juce::String& name)
{
    if (auto* o = object.getDynamicObject())
        for (auto& p : o->getProperties())
            if (p.name.toString().equalsIgnoreCase (name))
                return p.name;
    return juce::Identifier (name.isEmpty() ? juce::String ("@") : name); // "@": the unnamed default value
}

// var::isObject is also true for a var holding no object at all.
bool holdsObject (const juce::var& v) { return v.getDynamicObject() != nullptr; }

// The store, or a void var. The store is the program's own: a link in its place is not followed, and a
// pipe never blocks the read. A file that is there but cannot be read or is no store (an empty one
// included) is kept aside with its bytes and logged, whoever reads it first; kept is false when it
// could not be, and it then stays as it is.
juce::var loadStore (const juce::File& file, bool* kept = nullptr)
{
    if (kept != nullptr)
        *kept = true;

    const auto path = file.getFullPathName().toStdString();
    auto text = Tavro::readStoredFile (file, Tavro::StoredLinks::refuse, 16 * 1024 * 1024);
    juce::var parsed;

    if (text.problem.isEmpty() && text.present)
    {
        if (const auto parse = Tavro::parseStoredJson (text.text, parsed); parse.failed())
            text.problem = "not JSON: " + parse.getErrorMessage();
        else if (! holdsObject (parsed))
            text.problem = "not a JSON object";
    }

    struct stat st {};
    if (! text.present && lstat (path.c_str(), &st) == 0)
        text.problem = "empty";

    if (text.problem.isEmpty())
        return parsed;

    const bool keptAside = Tavro::keepStoredFileAside (file, text.bytes, text.problem) != juce::File();
    if (kept != nullptr)
        *kept = keptAside;
    return {};
}

bool makeFolders (const std::string& folder)
{
    struct stat st {};
    if (stat (folder.c_str(), &st) == 0)
        return S_ISDIR (st.st_mode);

    const auto slash = folder.find_last_of ('/');
    if (slash != std::string::npos && slash > 0 && ! makeFolders (folder.substr (0, slash)))
        return false;
    return mkdir (folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Replaces the file in one rename: a temporary file in the same folder, mode 0600, flushed to the disk.
// A link in its place is refused: the store is the program's own, and a link there (kept aside by the
// reader before any write) is never written through to whatever it points at.
bool replaceFile (const std::string& path, const std::string& text)
{
    const std::string& target = path;
    struct stat st {};
    if (lstat (path.c_str(), &st) == 0 && S_ISLNK (st.st_mode))
        return false;

    const auto slash = target.find_last_of ('/');
    if (slash == std::string::npos)
        return false;
    const auto folder = slash == 0 ? std::string ("/") : target.substr (0, slash);
    if (! makeFolders (folder))
        return false;

    std::string temp = target + ".XXXXXX";
    const int fd = mkostemp (temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;

    bool ok = fchmod (fd, 0600) == 0 && writeAll (fd, text.data(), text.size()) && fsync (fd) == 0;
    ok = close (fd) == 0 && ok;
    if (ok && rename (temp.c_str(), target.c_str()) == 0)
    {
        const int dir = open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0)
        {
            fsync (dir);
            close (dir);
        }
        return true;
    }
    unlink (temp.c_str());
    return false;
}
} // namespace

juce::File getRegistryFile()
{
    {
        std::lock_guard<std::mutex> guard (storeLock);
        if (fileOverride() != juce::File())
            return fileOverride();
    }
    return userApplicationDataFolder()
        .getChildFile ("Tavro")
        .getChildFile ("registry.json");
}

std::optional<juce::String> readRegistryValue (RegistryHive hive, const juce::String& key, const juce::String& name)
{
    const auto file = getRegistryFile();
    std::lock_guard<std::mutex> guard (storeLock);

    const auto store = loadStore (file);
    const auto section = store[hiveName (hive)];
    const auto values = section[findName (section, normaliseKey (key))];
    const auto value = values[findName (values, name)];
    if (! value.isString())
        return std::nullopt;
    return value.toString();
}

bool writeRegistryValue (const juce::String& key, const juce::String& name, const juce::String& value)
{
    const auto file = getRegistryFile();
    const auto path = file.getFullPathName().toStdString();
    std::lock_guard<std::mutex> guard (storeLock);

    // A store that cannot be read is kept aside for the user, and a fresh one started; when it cannot
    // be moved, it stays as it is and nothing is written over it.
    bool kept = true;
    auto store = loadStore (file, &kept);
    if (! kept)
        return false;
    if (! holdsObject (store))
        store = juce::var (new juce::DynamicObject());

    const juce::Identifier hive (hiveName (RegistryHive::currentUser));
    if (! holdsObject (store[hive]))
        store.getDynamicObject()->setProperty (hive, juce::var (new juce::DynamicObject()));
    auto section = store[hive];

    const auto keyName = findName (section, normaliseKey (key));
    if (! holdsObject (section[keyName]))
        section.getDynamicObject()->setProperty (keyName, juce::var (new juce::DynamicObject()));
    auto values = section[keyName];
    values.getDynamicObject()->setProperty (findName (values, name), value);

    return replaceFile (path, juce::JSON::toString (store, false, 15).toStdString());
}

namespace testing
{
void setRegistryFileForTesting (const juce::File& file)
{
    std::lock_guard<std::mutex> guard (storeLock);
    fileOverride() = file;
}
} // namespace testing
} // namespace Tavro::platform
