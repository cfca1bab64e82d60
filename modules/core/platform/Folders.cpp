#include "Folders.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

// The folder "tavro-pellar" inside a private runtime folder; an existing entry of that name is used only
// when it is our own directory (a link or someone else's folder is never followed).
std::string runtimeChild()
{
    const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/' || ! isPrivateFolder (runtime))
        return {};

    const std::string child = std::string (runtime) + "/tavro-pellar";
    if (mkdir (child.c_str(), 0700) != 0 && errno != EEXIST)
        return {};

    struct stat st {};
    if (lstat (child.c_str(), &st) != 0 || ! S_ISDIR (st.st_mode) || st.st_uid != geteuid())
        return {};

    if ((st.st_mode & 07777) != 0700 && chmod (child.c_str(), 0700) != 0)
        return {};

    return child;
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
    auto path = runtimeChild();
    if (path.empty())
        path = mkdtempFolder();
    return path.empty() ? juce::File() : juce::File (juce::String::fromUTF8 (path.c_str()));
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
