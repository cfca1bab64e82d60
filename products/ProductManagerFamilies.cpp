#include "ContentFolderJobs.h"
#include "ProductManagerSupport.h"

#include <core/ElevatedFileCopy.h>
#include <core/JsonPointer.h>
#include <core/Utilities.h>

#include <algorithm>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

using namespace product::support;

namespace
{
const char* const librarySubfolders[] = { "NKS", "Presets", "Samples", "Skins" };

bool isFlagship (const juce::String& family)
{
    return family.equalsIgnoreCase ("Vintrel");
}

} // namespace

namespace product::support
{
std::mutex& familySettingsLock()
{
    static std::mutex lock;
    return lock;
}

bool runOnMessageThread (std::function<void()> function, const std::function<bool()>& shouldStop)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        function();
        return true;
    }

    auto done = std::make_shared<juce::WaitableEvent>();

    if (! juce::MessageManager::callAsync ([done, function = std::move (function)]
                                           {
                                               function();
                                               done->signal();
                                           }))
        return false;

    while (! done->wait (50))
    {
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

        if ((shouldStop && shouldStop()) || messageManager == nullptr || messageManager->hasStopMessageBeenSent())
            return false;
    }

    return true;
}

bool callerShouldStop()
{
    if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
        return job->shouldExit();

    if (auto* thread = juce::Thread::getCurrentThread())
        return thread->threadShouldExit();

    return false;
}
} // namespace product::support

namespace
{
juce::String accessText (int access)
{
    static const char* const texts[] = { "no access at all",
                                         "list only (no read or write access)",
                                         "write only (no list or read)",
                                         "list / write (no read access)",
                                         "read only (no list or write)",
                                         "list / read (no write access)",
                                         "read / write (no list access)",
                                         "normal" };
    return texts[access & 7];
}
} // namespace

//==============================================================================
juce::String ProductManager::expandPath (juce::String storedPath) const
{
    return product::expandPlaceholders (storedPath, *placeholders.snapshot());
}

juce::String ProductManager::expandConfinedPath (juce::String storedPath) const
{
    const auto confined = product::confineStoredPath (storedPath, *placeholders.snapshot());

    if (confined.refused)
        logError ("Refused path (" + confined.reason + "): " + product::printableForLog (storedPath));

    return confined.path;
}

juce::String ProductManager::getContentFolder (juce::String family) const
{
    return placeholders.lookup (familyPlaceholder (family));
}

juce::File ProductManager::getFamilySettingsFile (juce::String family)
{
    if (! product::isSafeBareName (family))
        return {};

    return makerDocumentsFolder().getChildFile (family.toLowerCase()).getChildFile ("settings.json");
}

juce::File ProductManager::getUserFolder (juce::String family)
{
    const auto settingsFile = getFamilySettingsFile (family);

    if (settingsFile == juce::File())
        return {};

    Tavro::JsonFile familySettings (settingsFile);
    return product::folderFromText (fromUtf8 (familySettings.getStdString ("/user_folder", "")));
}

juce::File ProductManager::getLibraryFolder (juce::String family)
{
    const auto settingsFile = getFamilySettingsFile (family);

    if (settingsFile == juce::File())
        return {};

    Tavro::JsonFile familySettings (settingsFile);
    return resolveFolder (product::folderFromText (fromUtf8 (familySettings.getStdString ("/library_folder", ""))));
}

//==============================================================================
bool ProductManager::getDeepVerified (juce::String family)
{
    Tavro::JsonFile familySettings (getFamilySettingsFile (family));

    if (familySettings.getBool ("/deep_verified", false))
        return true;

    const std::lock_guard<std::mutex> guard (deepVerifiedLock);
    return deepVerifiedFlags[family];
}

void ProductManager::setDeepVerified (juce::String family)
{
    // Called by the first-run job; the file's own lock, not the message thread, keeps other writers out.
    const std::lock_guard<std::mutex> settingsGuard (familySettingsLock());
    Tavro::JsonFile familySettings (getFamilySettingsFile (family));
    jsonPointerSet (familySettings.data, "/deep_verified", true);

    {
        const std::lock_guard<std::mutex> guard (deepVerifiedLock);
        deepVerifiedFlags[family] = true;
    }

    if (! familySettings.save())
        logError ("Failed to save: " + familySettings.getFile().getFullPathName());
}

//==============================================================================
void ProductManager::setupFamily (juce::String family)
{
    families.push_back (family);
    std::stable_sort (families.begin(), families.end(),
                      [] (const juce::String& a, const juce::String& b) { return a.compareIgnoreCase (b) < 0; });

    std::unique_lock<std::mutex> settingsGuard (familySettingsLock());
    Tavro::JsonFile familySettings (getFamilySettingsFile (family));

    // The family's user folder follows the application-wide one; until the settings push that, there is
    // nothing to derive it from.
    if (const auto applicationUserFolder = getUserFolderSetting(); applicationUserFolder != juce::File())
    {
        const auto expected = applicationUserFolder.getChildFile (family.toLowerCase());
        const auto stored = product::folderFromText (fromUtf8 (familySettings.getStdString ("/user_folder", "")));

        // Exact: on Linux "/x/Torvane" and "/x/torvane" are two folders.
        if (stored.getFullPathName() != expected.getFullPathName())
        {
            expected.createDirectory();
            familySettings.setStdString ("/user_folder", expected.getFullPathName().toStdString());
            familySettings.save();
        }
    }

    auto library = resolveFolder (product::folderFromText (fromUtf8 (familySettings.getStdString ("/library_folder", ""))));
    bool chosenByDefault = false;

    if (library == juce::File() && isFlagship (family))
    {
        const auto legacy = readRegistryString ("Tavro", "Vintrel", "ContentPath", "");

        if (! legacy.empty())
        {
            familySettings.setStdString ("/library_folder", legacy);
            familySettings.save();
            library = product::folderFromText (fromUtf8 (legacy));
        }
    }

    settingsGuard.unlock();

    if (library == juce::File())
    {
        library = getDefaultLibraryFolder (family, true);
        chosenByDefault = true;

        if (library != juce::File())
            setLibraryFolder (family, library, false);
        else
            logError ("No drive for the library of " + family);
    }

    logInfo ("Family: " + family + " @ \"" + library.getFullPathName() + "\" : " + accessText (getFolderAccess (library)));

    if (! chosenByDefault)
    {
        placeholders.set (familyPlaceholder (family), library.getFullPathName());

        if (isFlagship (family))
            queueVintrelCleanup (expandPath ("$vintrel$") + "/Presets/");
    }

    callListeners ([&family] (Listener& l) { l.familyUpdated (family); });
}

juce::File ProductManager::getDefaultLibraryFolder (juce::String family, bool besideOtherFamilies)
{
    if (besideOtherFamilies)
    {
        for (const auto& other : families)
        {
            if (other == family)
                continue;

            const auto otherLibrary = getLibraryFolder (other);

            if (otherLibrary != juce::File() && otherLibrary.isDirectory())
                return otherLibrary.getParentDirectory().getChildFile (family + " library");
        }
    }

    const auto candidates = getLibraryDriveCandidates();

    if (candidates.empty())
        return {};

    return juce::File (candidates.front().folder).getChildFile (family + " library");
}

std::vector<ProductManager::DriveCandidate> ProductManager::getLibraryDriveCandidates() const
{
    std::vector<DriveCandidate> candidates;

    for (const auto& drive : Tavro::platform::listDrives())
        if (! drive.removable && drive.root != juce::File())
            candidates.push_back ({ drive.root.getChildFile ("Tavro").getFullPathName(), drive.freeBytes });

    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const DriveCandidate& a, const DriveCandidate& b) { return a.freeBytes > b.freeBytes; });
    return candidates;
}

void ProductManager::storeLibraryFolder (juce::String family, juce::File folder)
{
    {
        const std::lock_guard<std::mutex> settingsGuard (familySettingsLock());
        Tavro::JsonFile familySettings (getFamilySettingsFile (family));
        familySettings.setStdString ("/library_folder", folder.getFullPathName().toStdString());
        familySettings.save();
    }

    if (isFlagship (family))
        writeRegistryString ("Tavro", "Vintrel", "ContentPath", folder.getFullPathName().toStdString());
}

void ProductManager::setLibraryFolder (juce::String family, juce::File folder, bool create)
{
    storeLibraryFolder (family, folder);

    placeholders.set (familyPlaceholder (family), folder.getFullPathName());

    if (create)
        createLibraryFolder();

    std::vector<int> ofFamily;

    {
        const std::shared_lock<std::shared_mutex> guard (catalogueLock);

        for (const auto id : productIds)
            if (const auto it = products.find (id); it != products.end() && fromUtf8 (it->second->info.family) == family
                && std::find (ofFamily.begin(), ofFamily.end(), id) == ofFamily.end())
                ofFamily.push_back (id);
    }

    for (const auto id : ofFamily)
        verifyProduct (id, true, true);

    queueFirstRunJob (family);

    const auto downloads = autoDownloads;

    for (const auto& [name, address] : downloads)
        runAutoDownload (name, address);

    callListeners ([] (Listener& l) { l.foldersChanged(); });
}

//==============================================================================
bool ProductManager::checkLibraryFolderAccess (juce::File folder)
{
    // One check at a time: two at once (a first run beside a move's check) would remove each other's
    // probe subfolders and both report no access.
    static std::mutex checking;
    const std::lock_guard<std::mutex> guard (checking);

    if (! isFolderWritable (folder))
        return false;

    for (const auto* name : librarySubfolders)
    {
        const auto child = folder.getChildFile (name);

        if (child.isDirectory())
        {
            if (! isFolderWritable (child))
                return false;
        }
        else
        {
            // Only a subfolder this check made is removed again, and only while still empty.
            const bool made = ::mkdir (child.getFullPathName().toRawUTF8(), 0777) == 0;
            const bool writable = isFolderWritable (child);

            if (made)
                ::rmdir (child.getFullPathName().toRawUTF8());

            if (! writable)
                return false;
        }
    }

    return true;
}

bool ProductManager::isLibraryFolderReady (juce::String family) const
{
    const auto folder = product::folderFromText (getContentFolder (family));
    return folder != juce::File() && folder.isDirectory() && checkLibraryFolderAccess (folder);
}

bool ProductManager::isOnAvailableDrive (juce::File file)
{
    return file != juce::File() && Tavro::platform::isOnPresentDrive (file);
}

bool ProductManager::createLibraryFolder()
{
    ElevatedFileCopy batch;
    bool added = false;

    for (const auto& family : families)
    {
        const auto folder = product::folderFromText (getContentFolder (family));

        if (! isOnAvailableDrive (folder))
            continue;

        folder.createDirectory();

        if (! folder.isDirectory() || ! checkLibraryFolderAccess (folder))
        {
            logWarning ("Requesting admin access to create " + folder.getFullPathName());
            batch.createFolder (folder);
            added = true;
        }
    }

    if (! added)
        return true;

    batch.execute (true);
    callListeners ([] (Listener& l) { l.foldersChanged(); });

    for (const auto& [placeholder, path] : *placeholders.snapshot())
    {
        const auto folder = product::folderFromText (path);

        if (! folder.isDirectory())
        {
            sendError ("Library folder not found: \n" + path);
            return false;
        }

        if (! checkLibraryFolderAccess (folder))
        {
            sendError ("No write access to library folder: \n" + path);
            return false;
        }
    }

    return true;
}

bool ProductManager::createContentFolders()
{
    auto batch = std::make_unique<ElevatedFileCopy>();
    bool added = false;

    for (const auto& [placeholder, path] : *placeholders.snapshot())
    {
        const auto folder = product::folderFromText (path);
        folder.createDirectory();

        if (! folder.isDirectory() || ! isFolderWritable (folder))
        {
            batch->createFolder (folder);
            logError ("Content folder " + folder.getFullPathName() + " missing");
            added = true;
        }
    }

    if (! added)
        return true;

    queueVerifyContentFolder (std::move (batch));
    return false;
}

ProductManager::FolderCheck ProductManager::findRelocatedItems() const
{
    return {};
}

ProductManager::FolderCheck ProductManager::findUnavailableLibraryFolders() const
{
    FolderCheck check;

    for (const auto& family : families)
        if (! isOnAvailableDrive (getLibraryFolder (family)))
            check.items.add (family);

    check.ok = check.items.isEmpty();
    return check;
}

// Returns at once. A destination that would swallow the library is refused here; the plug-in question,
// any elevation and the move itself run on the job, which reports through task states and errors.
void ProductManager::moveContentFolder (juce::String family, juce::File newFolder)
{
    if (const auto refusal = product::LibraryMove::refusalFor (getLibraryFolder (family), newFolder); refusal.isNotEmpty())
    {
        logError (refusal);
        sendError (refusal);
        return;
    }

    queueContentFolderMove (family, newFolder);
}

//==============================================================================
juce::File ProductManager::getVst2Folder() const
{
    const juce::SpinLock::ScopedLockType guard (folderSettingsLock);
    return vst2Folder;
}

juce::File ProductManager::getUserFolderSetting() const
{
    const juce::SpinLock::ScopedLockType guard (folderSettingsLock);
    return userFolder;
}
