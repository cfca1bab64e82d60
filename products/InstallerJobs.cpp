#include "InstallerJobs.h"

#include "FileListParser.h"
#include "PluginLocations.h"
#include "JobSupport.h"

#include <core/ElevatedFileCopy.h>
#include <core/JsonFile.h>
#include <core/JsonPointer.h>
#include <core/SafeFiles.h>
#include <core/Utilities.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <core/DiskNames.h>

using namespace product::support;

//==============================================================================
namespace product
{
PathBelowRoot locateBelowRoot (const juce::String& stored, const PlaceholderTable::Entries& table)
{
    const auto confined = confineStoredPath (stored, table);

    if (confined.refused)
    {
        logError ("Refused path (" + confined.reason + "): " + printableForLog (stored));
        return {};
    }

    if (confined.path.isEmpty())
        return {};

    const auto placeholder = checkStoredPath (stored).placeholder;
    juce::String root;

    for (const auto& entry : table)
        if (entry.first == placeholder)
            root = entry.second;

    while (root.length() > 1 && root.endsWithChar ('/'))
        root = root.dropLastCharacters (1);

    if (root.isEmpty() || ! confined.path.startsWith (root == "/" ? root : root + "/"))
        return {};

    PathBelowRoot result;
    result.root = root;
    result.parts.addTokens (confined.path.substring (root == "/" ? 1 : root.length() + 1), "/", {});
    result.parts.removeEmptyStrings();
    result.parts.removeString (".");
    return result;
}

namespace
{
// The folder that holds root/parts, opened without following links below the root; -1 with errno set.
int openParentBelow (const juce::String& root, const juce::StringArray& parts)
{
    int folder = ::open (root.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    for (int i = 0; folder >= 0 && i < parts.size() - 1; ++i)
    {
        const int next = ::openat (folder, parts[i].toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close (folder);
        folder = next;
        errno = error;
    }

    return folder;
}

int removeBelow (const juce::String& root, const juce::StringArray& parts, int flags)
{
    if (root.isEmpty() || parts.isEmpty())
        return EINVAL;

    const int folder = openParentBelow (root, parts);

    if (folder < 0)
        return errno == ENOENT ? 0 : errno;

    const int error = ::unlinkat (folder, parts[parts.size() - 1].toRawUTF8(), flags) == 0 ? 0 : errno;
    ::close (folder);
    return error == ENOENT ? 0 : error;
}
} // namespace

int removeFileBelow (const juce::String& root, const juce::StringArray& parts)
{
    // Without AT_REMOVEDIR a folder is refused (EISDIR), and a link is removed as a link.
    return removeBelow (root, parts, 0);
}

int removeEmptyFolderBelow (const juce::String& root, const juce::StringArray& parts)
{
    return removeBelow (root, parts, AT_REMOVEDIR);
}

ListedRemoval removeListedFileBelow (const juce::String& root, const juce::StringArray& parts, juce::int64 size,
                                     uint32_t crc, const std::function<bool()>& shouldStop)
{
    using Outcome = ListedRemoval::Outcome;
    const auto failure = [] (int error) { return error == ENOENT ? ListedRemoval {} : ListedRemoval { Outcome::failed, error }; };

    if (root.isEmpty() || parts.isEmpty())
        return { Outcome::failed, EINVAL };

    const Tavro::descriptors::Fd folder (openParentBelow (root, parts));

    if (! folder.valid())
        return failure (errno);

    const auto name = parts[parts.size() - 1].toStdString();
    struct stat listed {};

    if (::fstatat (folder.get(), name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0)
        return failure (errno);

    if (! S_ISREG (listed.st_mode))
        return { Outcome::notAFile, 0, (mode_t) (listed.st_mode & S_IFMT) };

    if ((juce::int64) listed.st_size != size)
        return { Outcome::otherFile };

    const Tavro::descriptors::Fd file (::openat (folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};

    if (! file.valid() || ::fstat (file.get(), &opened) != 0)
        return failure (errno);

    if (opened.st_ino != listed.st_ino || opened.st_dev != listed.st_dev)
        return { Outcome::otherFile };

    std::vector<char> buffer ((size_t) 1 << 20);
    uint32_t sum = 0;
    juce::int64 total = 0;

    for (;;)
    {
        if (shouldStop && shouldStop())
            return { Outcome::stopped };

        const auto n = ::read (file.get(), buffer.data(), buffer.size());

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
            return { Outcome::failed, errno };

        if (n == 0)
            break;

        sum = crc32cExtend (sum, buffer.data(), (size_t) n);
        total += n;
    }

    if (total != size || sum != crc)
        return { Outcome::otherFile };

    // Whatever took the name meanwhile stays.
    struct stat now {};

    if (::fstatat (folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != listed.st_ino || now.st_dev != listed.st_dev)
        return { Outcome::otherFile };

    if (::unlinkat (folder.get(), name.c_str(), 0) != 0)
        return failure (errno);

    return { Outcome::removed };
}
} // namespace product

namespace
{
juce::String describeErrno (int error)
{
    return juce::String (std::strerror (error));
}

// Sets the activity, runs the product's verify progress from 0 to 1 over about durationMs with progress
// reports, then restores the activity (pool thread).
void animateProgress (product::InstallerServices& services, product::Instance& product, int durationMs, int activity)
{
    const int id = product.info.id;
    const int previous = product.activity.exchange (activity);
    services.sendStateUpdate (id);

    product.verifyProgress = 0.0;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();

    for (double fraction = 0.0; fraction < 1.0;)
    {
        // A job told to stop skips the rest of the show.
        fraction = (job != nullptr && job->shouldExit()) ? 1.0 : juce::jmin (1.0, fraction + 0.05);

        if (progressReportDue (product.verifyProgress, product.lastProgressTime, fraction))
        {
            product.verifyProgress = fraction;
            services.sendProgressUpdate (id);
        }

        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

        if (elapsed < fraction * durationMs)
            juce::Thread::sleep ((int) (fraction * durationMs - elapsed));
    }

    product.activity = previous;
    services.sendStateUpdate (id);
}
} // namespace

//==============================================================================
namespace product
{
StartInstallerJob::StartInstallerJob (InstallerContext contextToUse, int productId, juce::String path, std::shared_ptr<void> dueToken)
    : juce::ThreadPoolJob ("StartInstallerJob"), context (std::move (contextToUse)), id (productId), installerPath (std::move (path)),
      due (std::move (dueToken))
{
    addListener (this);
}

StartInstallerJob::~StartInstallerJob()
{
    removeListener (this);
}

juce::String StartInstallerJob::makeInstallerName (const juce::String& displayName, const juce::String& version)
{
    // The set lacks 8 on purpose: names ending in 8 keep it.
    return displayName.trimCharactersAtEnd ("012345679") + " " + version;
}

juce::StringArray StartInstallerJob::makeArguments (bool silent, const juce::File& vst2Folder)
{
    juce::StringArray arguments;

    if (silent)
        arguments.addArray ({ "/verysilent", "/sp-" });

    // One argument each: the quotes of a Windows command line would become part of the folder here.
    arguments.add ("/DIR=" + vst2Folder.getFullPathName());
    return arguments;
}

Tavro::platform::ChildResult StartInstallerJob::runInstaller (const juce::File& installer, bool silent,
                                                                              const juce::File& vst2Folder)
{
    if (! installer.existsAsFile())
        logError ("Installer is missing: " + Tavro::names::shown (installer));

    Tavro::platform::RunOptions options;
    options.timeoutMs = context.services.getInstallerTimeoutMs();
    options.shouldStop = [this] { return shouldExit(); };
    options.interrupt = &interrupt;

    return Tavro::platform::runProgramFile (installer, makeArguments (silent, vst2Folder), options);
}

bool StartInstallerJob::writeFamilySettings (const juce::String& family, const juce::String& version,
                                                             const juce::File& vst2Folder)
{
    // The family's plug-in reads this file too; it is replaced whole. The file's own lock keeps the
    // message thread's writers out without holding that thread up.
    const std::lock_guard<std::mutex> settingsGuard (familySettingsLock());
    const auto file = product::FamilyFolders::getFamilySettingsFile (family);

    if (file == juce::File())
        return false;

    Tavro::JsonFile familySettings (file, product::FamilyFolders::ownFamilySettings());
    jsonPointerSet (familySettings.data, "/vst2path", vst2Folder.getFullPathName());
    jsonPointerSet (familySettings.data, "/version", version);

    if (! familySettings.save())
    {
        logError ("Failed to save: " + Tavro::names::shown (file));
        return false;
    }

    return true;
}

void StartInstallerJob::removeInstaller() const
{
    // Only what the download put into the private temporary folder is ours to remove.
    const juce::File installer (installerPath);
    const auto folder = temporaryFolder();

    if (folder == juce::File() || installer.getParentDirectory() != folder)
        return;

    if (const auto removed = Tavro::deleteWithoutFollowingLinks (installer); ! removed)
        logError ("Delete failed: " + Tavro::names::shown (installer) + " (" + removed.describe() + ")");
}

void StartInstallerJob::waitForDownloadEnd (const product::Instance& product)
{
    // The installer is handed on while its download still runs. Until the download's end has been
    // handled the product is not idle, and a verification asked for now would be refused and lost.
    while (product.activity.load() == product::downloading && ! shouldExit())
        juce::Thread::sleep (20);
}

void StartInstallerJob::postShallowVerification()
{
    if (shouldExit())
        return;

    context.post ([productId = id, due = std::move (due)] (InstallerServices& services) { services.verifyProduct (productId, false, false); });
}

juce::ThreadPoolJob::JobStatus StartInstallerJob::runJob()
{
    const auto product = context.catalogue.findProduct (id);

    if (product == nullptr)
    {
        logError ("Invalid product id: " + juce::String (id));
        removeInstaller();
        return jobHasFinished;
    }

    // Copied now: the record may change while the installer runs.
    const auto family = fromUtf8 (product->info.family);
    const auto version = fromUtf8 (product->info.version);
    const auto name = makeInstallerName (product->info.displayName, product->info.shownVersion());
    const auto vst2Folder = context.folders.getVst2Folder();

    if (context.services.isPluginRunning (family))
    {
        logWarning (name + ": not installed, the plug-in is running");
        waitForDownloadEnd (*product);
        context.services.sendError (name + " is currently running. Please exit your DAW before installing.");
        context.services.verifyProduct (id, true, false);
        removeInstaller();
        return jobHasFinished;
    }

    if (vst2Folder == juce::File())
    {
        logError (name + ": not installed, no VST2 folder is set");
        waitForDownloadEnd (*product);
        context.services.verifyProduct (id, true, false);
        context.services.sendError (name + " failed to install.");
        removeInstaller();
        postShallowVerification();
        return jobHasFinished;
    }

    context.services.announce ("install:start:" + name);
    logInfo (name + ": running the installer");

    const auto result = runInstaller (juce::File (installerPath), context.silentInstall, vst2Folder);

    if (result.outcome == Tavro::platform::ChildResult::Outcome::abandoned)
    {
        // Ending an installer half-way would leave a broken install; it finishes on its own.
        logWarning (name + ": stopped waiting for the installer, which is left running (process " + juce::String ((int) result.pid) + ")");
        context.services.announce ("install:finished");
        return jobHasFinished;
    }

    context.services.announce ("install:finished");
    waitForDownloadEnd (*product);

    if (result.succeeded())
    {
        logInfo (name + ": installed");
        writeFamilySettings (family, version, vst2Folder);

        context.services.migrateAfterInstall (id);
    }
    else
    {
        logError (name + ": the installer failed (" + result.describe() + ")");
        context.services.verifyProduct (id, true, false);
        context.services.sendError (name + " failed to install.");
    }

    removeInstaller();
    postShallowVerification();
    return jobHasFinished;
}

//==============================================================================
juce::ThreadPoolJob::JobStatus DeleteProductJob::runJob()
{
    const auto product = context.catalogue.findProduct (id);

    if (product == nullptr)
        return jobHasFinished;

    animateProgress (context.services, *product, 333, product::uninstalling);

    const auto table = context.folders.snapshot();
    const auto& family = product->info.family;

    // What other installed products still need stays: files they list, and the family's plug-in while
    // another installed product of the family installs it too.
    std::set<juce::String> listedElsewhere;
    bool pluginNeeded = false;

    for (const auto otherId : context.catalogue.getProductIdsCopy())
    {
        const auto other = otherId == id ? nullptr : context.catalogue.findProduct (otherId);

        if (other == nullptr)
            continue;

        if (const int status = other->status; status != product::installed && status != product::outdated)
            continue;

        const auto otherFiles = other->getFiles();

        for (const auto& file : *otherFiles)
        {
            const auto stored = fromUtf8 (file.path);

            if (isInstallerPath (stored))
            {
                pluginNeeded = pluginNeeded || other->info.family == family;
                continue;
            }

            if (const auto confined = product::confineStoredPath (stored, *table); ! confined.refused && confined.path.isNotEmpty())
                listedElsewhere.insert (confined.path);
        }
    }

    bool failed = false;
    bool stopped = false;
    bool touched = false;   // a file was (or may have been) removed
    std::map<juce::String, std::set<juce::String>> folders; // root -> folders below it, as relative paths
    std::set<SweptFolder> emptied;                           // the folders files were removed from

    // A file that is gone is no longer good, however it was found before: a later download fetches
    // it and needs room for it again. (What a download of this batch received for it still counts.)
    const auto forget = [] (const product::Filesystem::File& file)
    {
        file.ok = false;
        file.bytesVerified = 0;
    };

    const auto files = product->getFiles();

    for (const auto& file : *files)
    {
        if (shouldExit())
        {
            stopped = true;
            break;
        }

        const auto stored = fromUtf8 (file.path);

        if (isInstallerPath (stored))
        {
            const PluginLocations locations (fromUtf8 (family), product->info.displayName, context.folders.getVst2Folder());
            touched = true;

            // A refused elevation or a failed deletion leaves the plug-in in place: not uninstalled.
            if (locations.uninstallPluginFiles (pluginNeeded, context.services.getPluginBatchRunner()))
                forget (file);
            else
                failed = true;

            continue;
        }

        const auto below = product::locateBelowRoot (stored, *table);

        if (! below.isValid())
            continue;

        if (listedElsewhere.count (below.fullPath()) > 0)
        {
            logInfo (product->info.displayName + ": kept, another installed product lists it: " + Tavro::names::shownText (below.fullPath()));
            continue;
        }

        touched = true;

        if (const int error = product::removeFileBelow (below.root, below.parts); error != 0)
        {
            logError (product->info.displayName + ": delete failed: " + Tavro::names::shownText (below.fullPath()) + " (" + describeErrno (error) + ")");
            failed = true;
        }
        else
        {
            forget (file);

            // Its folder is swept as it was reached: from the root, without following links.
            emptied.insert (folderHolding (below.root, below.parts));
        }

        auto parents = below.parts;

        for (parents.remove (parents.size() - 1); ! parents.isEmpty(); parents.remove (parents.size() - 1))
            folders[below.root].insert (parents.joinIntoString ("/"));
    }

    // What a killed download of the product left beside its files would otherwise keep their folders.
    sweepDownloadFolders (product->info.displayName, emptied);

    // Deepest first, so a folder emptied by removing its sub-folders goes too; the root itself stays.
    for (const auto& [root, relatives] : folders)
    {
        std::vector<juce::StringArray> ordered;

        for (const auto& relative : relatives)
            ordered.push_back (juce::StringArray::fromTokens (relative, "/", {}));

        std::stable_sort (ordered.begin(), ordered.end(),
                          [] (const juce::StringArray& a, const juce::StringArray& b) { return a.size() > b.size(); });

        for (const auto& parts : ordered)
            product::removeEmptyFolderBelow (root, parts);
    }

    const auto postVerification = [this]
    {
        context.post ([productId = id] (InstallerServices& services) { services.verifyProduct (productId, false, false); });
    };

    if (failed)
    {
        context.services.sendError ("Unable to delete all files in " + product->info.displayName.quoted());
        product->status = product::outdated;
        postVerification();
    }
    else if (stopped)
    {
        // Files remain: what is left decides (installed when nothing went, outdated otherwise).
        logWarning (product->info.displayName + ": uninstall stopped before its end");

        if (touched)
            product->status = product::outdated;

        postVerification();
    }
    else
    {
        product->status = product::notInstalled;
        product->completion = 0.0;
    }

    context.services.sendStateUpdate (id);
    context.services.announce ("flash:delete:" + juce::String (id));
    return jobHasFinished;
}

//==============================================================================
juce::ThreadPoolJob::JobStatus DeleteFilesJob::runJob()
{
    const auto table = folders.snapshot();

    for (const auto& stored : paths)
    {
        if (shouldExit())
            break;

        const auto below = product::locateBelowRoot (stored, *table);

        if (! below.isValid())
            continue;

        // A folder or a link on the way is refused, a link itself is removed as a link.
        const int error = product::removeFileBelow (below.root, below.parts);

        if (error == EISDIR)
            logInfo ("Not deleted, a folder: " + Tavro::names::shownText (below.fullPath()));
        else if (error != 0)
            logError ("Delete failed: " + Tavro::names::shownText (below.fullPath()) + " (" + describeErrno (error) + ")");
    }

    return jobHasFinished;
}

//==============================================================================
UpdatePellarJob::UpdatePellarJob (InstallerServices& servicesToUse)
    : juce::ThreadPoolJob ("UpdatePellarJob"), services (servicesToUse)
{
    addListener (this);
}

UpdatePellarJob::~UpdatePellarJob()
{
    removeListener (this);
}

juce::ThreadPoolJob::JobStatus UpdatePellarJob::runJob()
{
    AutoUpdater::JobHooks hooks;
    hooks.sendError = [this] (const juce::String& message) { services.sendError (message); };
    hooks.cancelAllDownloads = [this] { services.cancelAll (false); };
    hooks.shouldExit = [this] { return shouldExit(); };

    updater.runUpdateJob (hooks);
    return jobHasFinished;
}
} // namespace product
