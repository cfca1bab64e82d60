#include "Folders.h"
#include "../DiskNames.h"
#include "../DiskWalker.h"
#include "../FileDescriptors.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Tavro::platform
{
namespace
{
juce::File home() { return homeFolder(); }

// The value of one entry of ~/.config/user-dirs.dirs (XDG_DOCUMENTS_DIR="$HOME/Documents"), as bytes with
// "$HOME" put in, read as the framework reads it: the first line that starts with the key. Empty when the
// file or the entry is missing.
std::string userDirsEntry (const std::string& key)
{
    const auto homeBytes = homePathBytes();
    const auto path = homeBytes + "/.config/user-dirs.dirs";
    descriptors::Fd file;
    struct stat st {};

    // A small regular file; anything else is not a list of folders.
    if (! descriptors::openRegularFile (path, descriptors::FinalLink::follow, file, &st))
        return {};

    std::string content;

    if (st.st_size < 1 << 20)
    {
        content.resize ((size_t) st.st_size);
        size_t got = 0;

        while (got < content.size())
        {
            const auto n = ::read (file.get(), content.data() + got, content.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += (size_t) n;
        }

        content.resize (got);
    }

    for (size_t start = 0; start < content.size();)
    {
        auto end = content.find ('\n', start);
        if (end == std::string::npos)
            end = content.size();

        auto line = content.substr (start, end - start);
        start = end + 1;

        const auto first = line.find_first_not_of (" \t\r");
        if (first == std::string::npos || line.compare (first, key.size(), key) != 0)
            continue;

        const auto equals = line.find ('=', first);
        if (equals == std::string::npos)
            return {};

        auto value = line.substr (equals + 1);
        const auto from = value.find_first_not_of (" \t\r");
        const auto to = value.find_last_not_of (" \t\r");
        value = from == std::string::npos ? std::string() : value.substr (from, to - from + 1);

        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr (1, value.size() - 2);

        for (auto at = value.find ("$HOME"); at != std::string::npos; at = value.find ("$HOME", at + homeBytes.size()))
            value.replace (at, 5, homeBytes);

        return value;
    }

    return {};
}

// True when an entry's value names an existing folder by an absolute path; any other value counts as no entry.
bool namesFolder (const std::string& value)
{
    struct stat st {};
    return ! value.empty() && value[0] == '/' && ::stat (value.c_str(), &st) == 0 && S_ISDIR (st.st_mode);
}

// The folder an entry of the user's folder settings names when it is an existing folder of text, else the
// fallback below the home folder: the framework's rule, on bytes.
juce::File userDirsFolder (const char* key, const char* fallbackBelowHome)
{
    if (const auto value = userDirsEntry (key); namesFolder (value))
        if (const auto text = names::decode (value))
            return juce::File (*text);

    return home().getChildFile (fallbackBelowHome);
}

// The entries whose folders hold the program's files (the data, the family settings, the support export).
// Others (music, pictures) only name places a library may not go, which a path that is not text cannot be.
const char* const userDirsKeys[][2] = { { "XDG_CONFIG_HOME", ".config" }, { "XDG_DOCUMENTS_DIR", "Documents" },
                                        { "XDG_DESKTOP_DIR", "Desktop" } };

// A folder only this user can enter: a real directory (not a link), ours, no group or other bits.
bool isPrivateFolder (const std::string& path)
{
    struct stat st {};
    return lstat (path.c_str(), &st) == 0 && S_ISDIR (st.st_mode) && st.st_uid == geteuid()
           && (st.st_mode & 077) == 0;
}

// $XDG_CACHE_HOME when it names an absolute path (the XDG rule), otherwise ~/.cache.
juce::File cacheFolder()
{
    const char* cache = std::getenv ("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/')
        if (const auto text = names::decode (cache))   // a path that is not text is not followed
            return juce::File (*text);
    return home().getChildFile (".cache");
}

// The folder "Tavro/tmp" in the cache folder, on disk (installers can be gigabytes). An existing entry
// of that name is used only when it is our own directory: a link or someone else's folder is never
// followed. A mode widened behind our back is narrowed again.
std::string cacheChild()
{
    const auto parent = cacheFolder().getChildFile ("Tavro");
    if (! parent.isDirectory() && ! parent.createDirectory().wasOk())
        return {};

    const std::string child = parent.getChildFile ("tmp").getFullPathName().toStdString();
    if (mkdir (child.c_str(), 0700) != 0 && errno != EEXIST)
        return {};

    struct stat st {};
    if (lstat (child.c_str(), &st) != 0 || ! S_ISDIR (st.st_mode) || st.st_uid != geteuid())
        return {};

    if ((st.st_mode & 07777) != 0700 && chmod (child.c_str(), 0700) != 0)
        return {};

    return child;
}

// Deletes everything inside an open folder, by handle: a link is removed as a link, and a folder that
// was swapped for a link after the listing is not entered.
void removeContents (int dirFd)
{
    std::vector<std::string> names;
    if (! walk::listNames (dirFd, names))
        return;

    for (const auto& name : names)
    {
        struct stat st {};
        if (fstatat (dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;

        if (! S_ISDIR (st.st_mode))
        {
            unlinkat (dirFd, name.c_str(), 0);
            continue;
        }

        const int sub = openat (dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            continue;

        fchmod (sub, 0700); // a read-only folder an installer left must still be emptied
        removeContents (sub);
        close (sub);
        unlinkat (dirFd, name.c_str(), AT_REMOVEDIR);
    }
}

std::mutex fallbackLock;

std::string mkdtempFolder()
{
    static std::string fallbackFolder; // made once per process, again only when it disappeared
    std::lock_guard<std::mutex> guard (fallbackLock);

    if (! fallbackFolder.empty() && isPrivateFolder (fallbackFolder))
        return fallbackFolder;

    const char* tmp = std::getenv ("TMPDIR");
    std::string templ = std::string (tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/tavro-pellar-XXXXXX";
    if (mkdtemp (templ.data()) == nullptr)
        return {};

    fallbackFolder = templ;
    return fallbackFolder;
}
} // namespace

std::string homePathBytes()
{
    if (const char* value = std::getenv ("HOME"))
        return value;

    if (const auto* entry = ::getpwuid (::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;

    return {};
}

std::string executablePathBytes()
{
    std::string path (4096, '\0');

    for (;;)
    {
        const auto n = ::readlink ("/proc/self/exe", path.data(), path.size());

        if (n < 0)
            return {};

        if ((size_t) n < path.size())
        {
            path.resize ((size_t) n);
            return path;
        }

        path.resize (path.size() * 2);
    }
}

juce::String unusableStartPaths()
{
    const auto refuse = [] (const juce::String& what, const std::string& path, const juce::String& advice)
    {
        return what + " is not a path of UTF-8 text, which this program cannot use: " + names::shown (path) + "\nPlease " + advice;
    };

    const auto homeBytes = homePathBytes();

    if (homeBytes.empty() || homeBytes[0] != '/')
        return "The home folder (HOME) is not set to an absolute path: \"" + names::shown (homeBytes) + "\"";

    if (! names::isDecodable (homeBytes))
        return refuse ("The home folder (HOME)", homeBytes, "start it with a home folder whose path is UTF-8 text.");

    // The program's files would go to the fallback unseen; an entry that names no folder falls back as a
    // missing one does.
    const auto settings = names::shown (homeBytes) + "/.config/user-dirs.dirs";

    for (const auto& [key, fallback] : userDirsKeys)
        if (const auto value = userDirsEntry (key); namesFolder (value) && ! names::isDecodable (value))
            return refuse (juce::String ("The folder ") + key + " in " + settings, value,
                           juce::String ("set ") + key + " in " + settings + " to a folder whose path is UTF-8 text.");

    const auto exe = executablePathBytes();

    if (! exe.empty() && ! names::isDecodable (exe))
        return refuse ("This program's own path", exe, "install it in a folder whose path is UTF-8 text.");

    return {};
}

juce::File homeFolder()
{
    const auto bytes = homePathBytes();
    const auto text = bytes.empty() || bytes[0] != '/' ? std::nullopt : names::decode (bytes);
    return text ? juce::File (*text) : juce::File();
}

juce::File executableFile()
{
    const auto bytes = executablePathBytes();
    const auto text = bytes.empty() ? std::nullopt : names::decode (bytes);
    return text ? juce::File (*text) : juce::File();
}

juce::File xdgUserFolder (const char* key, const char* fallbackBelowHome)
{
    return userDirsFolder (key, fallbackBelowHome);
}

juce::File userApplicationDataFolder()
{
    return userDirsFolder (userDirsKeys[0][0], userDirsKeys[0][1]);
}

juce::File documentsFolder()
{
    // The user's folder settings (~/.config/user-dirs.dirs), ~/Documents without them.
    return userDirsFolder (userDirsKeys[1][0], userDirsKeys[1][1]);
}

juce::File commonApplicationDataFolder() { return home().getChildFile (".local/share"); }

juce::File temporaryFolder()
{
    auto path = cacheChild();
    if (path.empty())
        path = mkdtempFolder();
    return path.empty() ? juce::File() : names::fileOf (path).value_or (juce::File());
}

void clearTemporaryFolder()
{
    const auto path = cacheChild();
    if (path.empty())
        return;

    const int fd = open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;

    struct stat st {};
    if (fstat (fd, &st) == 0 && st.st_uid == geteuid())
        removeContents (fd);
    close (fd);
}

juce::File desktopFolder()
{
    auto desktop = userDirsFolder (userDirsKeys[2][0], userDirsKeys[2][1]);
    if (! desktop.isDirectory())
        desktop.createDirectory();
    return desktop;
}

juce::File vst2Folder() { return home().getChildFile (".vst"); }
juce::File vst3Folder() { return home().getChildFile (".vst3"); }
juce::File aaxFolder() { return home().getChildFile (".aax"); }
} // namespace Tavro::platform
