#include "FileAccess.h"
#include "PathUtils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Tavro::platform
{
namespace
{
// Probes share it while they call the hook; replacing the hook waits for the calls under way, which may
// refer to their test's locals.
std::shared_mutex probeHookLock;
std::function<void (const juce::File&)> probeHook;

bool granted (const char* path, int mode) { return faccessat (AT_FDCWD, path, mode, AT_EACCESS) == 0; }

// The probe file is new (never an existing file or a planted link) and reaches the disk before it counts.
// created says whether there is a file of ours to remove.
bool writeProbeFile (const std::string& path, const std::string& text, bool& created)
{
    const int fd = open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    created = fd >= 0;
    if (fd < 0)
        return false;
    bool ok = writeAll (fd, text.data(), text.size()) && fsync (fd) == 0;
    ok = close (fd) == 0 && ok;
    return ok;
}
} // namespace

int getAccessFlags (const juce::File& path)
{
    const auto p = path.getFullPathName();
    if (p.isEmpty() || ! granted (p.toRawUTF8(), F_OK))
        return 0;

    return accessExists | (granted (p.toRawUTF8(), R_OK) ? accessRead : 0)
           | (granted (p.toRawUTF8(), W_OK) ? accessWrite : 0) | (granted (p.toRawUTF8(), X_OK) ? accessList : 0);
}

bool probeFolderWrite (const juce::File& folder)
{
    {
        const std::shared_lock<std::shared_mutex> guard (probeHookLock);

        if (probeHook)
            probeHook (folder);
    }

    const auto n = juce::String ((int) randomBits());
    const auto file = folder.getChildFile ("fileTest" + n).getFullPathName().toStdString();
    const auto sub = folder.getChildFile ("folderTest" + n).getFullPathName().toStdString();

    // Only what the probe itself created is removed again.
    bool created = false;
    const bool wrote = writeProbeFile (file, ("test" + n).toStdString(), created);
    const bool removedFile = created && unlink (file.c_str()) == 0;
    const bool madeFolder = mkdir (sub.c_str(), 0700) == 0;
    const bool removedFolder = madeFolder && rmdir (sub.c_str()) == 0;
    return wrote && removedFile && madeFolder && removedFolder;
}

bool isWriteProbeName (const juce::String& name)
{
    for (const auto* prefix : { "fileTest", "folderTest" })
    {
        if (! name.startsWith (prefix))
            continue;

        auto number = name.substring ((int) std::strlen (prefix));

        if (number.startsWithChar ('-'))
            number = number.substring (1);

        return number.isNotEmpty() && number.containsOnly ("0123456789");
    }

    return false;
}

bool isAdministrator() { return geteuid() == 0; }

namespace testing
{
void setWriteProbeHookForTesting (std::function<void (const juce::File& folder)> hook)
{
    const std::unique_lock<std::shared_mutex> guard (probeHookLock);
    probeHook = std::move (hook);
}
} // namespace testing
} // namespace Tavro::platform
