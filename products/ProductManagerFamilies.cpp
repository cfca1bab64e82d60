#include "LibraryMove.h"
#include "ProductManagerSupport.h"

#include <core/ElevatedFileCopy.h>
#include <core/JsonPointer.h>
#include <core/Utilities.h>

#include <algorithm>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>
#include <core/DiskNames.h>

using namespace product::support;

namespace
{
bool isFlagship (const juce::String& family)
{
    return family.equalsIgnoreCase ("Vintrel");
}

} // namespace

namespace product::support
{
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
void ProductManager::setupFamily (juce::String family)
{
    catalogue.addFamily (family);

    std::unique_lock<std::mutex> settingsGuard (familySettingsLock());
    Tavro::JsonFile familySettings (product::FamilyFolders::getFamilySettingsFile (family), product::FamilyFolders::ownFamilySettings());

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

    logInfo ("Family: " + family + " @ \"" + Tavro::names::shown (library) + "\" : " + accessText (getFolderAccess (library)));

    if (! chosenByDefault)
    {
        folders.setContentFolder (family, library);

        if (isFlagship (family))
            queueVintrelCleanup (folders.expandPath ("$vintrel$") + "/Presets/");
    }

    callListeners ([&family] (Listener& l) { l.familyUpdated (family); });
}

void ProductManager::setLibraryFolder (juce::String family, juce::File folder, bool create)
{
    product::FamilyFolders::storeLibraryFolder (family, folder);
    folders.setContentFolder (family, folder);

    if (create)
        createLibraryFolder();

    for (const auto id : catalogue.idsOfFamily (family))
        verifyProduct (id, true, true);

    queueFirstRunJob (family);

    const auto downloads = autoDownloads;

    for (const auto& [name, address] : downloads)
        runAutoDownload (name, address);

    callListeners ([] (Listener& l) { l.foldersChanged(); });
}

bool ProductManager::createContentFolders()
{
    auto batch = std::make_unique<ElevatedFileCopy>();
    bool added = false;

    const auto table = folders.snapshot();  // held: the table may be replaced meanwhile

    for (const auto& [placeholder, path] : *table)
    {
        const auto folder = product::folderFromText (path);
        folder.createDirectory();

        // While a catalogue answer is finished, its disk worker has taken the probes already.
        if (! folder.isDirectory() || ! diskWork.isWritable (folder))
        {
            batch->createFolder (folder);
            logError ("Content folder " + Tavro::names::shown (folder) + " missing");
            added = true;
        }
    }

    if (! added)
        return true;

    queueVerifyContentFolder (std::move (batch));
    return false;
}

ProductManager::FolderCheck ProductManager::findUnavailableLibraryFolders() const
{
    FolderCheck check;

    for (const auto& family : catalogue.getFamilies())
        if (! product::FamilyFolders::isOnAvailableDrive (getLibraryFolder (family)))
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
