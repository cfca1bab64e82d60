#include "Folders.h"
#include "../DiskNames.h"
#include "../DiskWalker.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Tavro::platform
{
namespace
{
juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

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

juce::File userApplicationDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File documentsFolder()
{
    // JUCE 7 reads ~/.config/user-dirs.dirs and falls back to ~/Documents.
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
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
    auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    if (! desktop.isDirectory())
        desktop.createDirectory();
    return desktop;
}

juce::File vst2Folder() { return home().getChildFile (".vst"); }
juce::File vst3Folder() { return home().getChildFile (".vst3"); }
juce::File aaxFolder() { return home().getChildFile (".aax"); }
} // namespace Tavro::platform
