/*
 * Resolves where each product family's content lives and keeps the per-family settings files.
 * Stored paths expand through a placeholder table holding fixed entries for the temporary and
 * application data folders plus one per family's content folder, and each expansion works on a
 * snapshot of that table. Family settings are JSON files under the maker's folder in the documents
 * folder, read against a fixed schema; the writers here take familySettingsLock around load,
 * change and save. A library folder counts as ready when it and its four standard subfolders pass
 * a write probe, and default library locations come from other families' libraries or the fixed
 * drive with the most free space.
 */
#include "FamilyFolders.h"

#include <core/JsonFile.h>
#include <core/JsonPointer.h>
#include <core/Logging.h>
#include <core/SystemInfo.h>
#include <core/Utilities.h>
#include <core/platform/Drives.h>
#include <core/platform/Folders.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace product
{
namespace
{
// The subfolders a library folder must let the user write to; the access check and
// findRefusingSubfolder walk them in this order.
const char* const librarySubfolderNames[] = { "NKS", "Presets", "Samples", "Skins" };

void logFolderError (const juce::String& text)   { Tavro::Logging::logMessage (text, Tavro::LogLevel::error); }

juce::String textOfUtf8 (const std::string& text) { return juce::String::fromUTF8 (text.c_str(), (int) text.size()); }

// Compared ignoring case; only this family also has its library folder written to the registry by
// storeLibraryFolder.
bool isFlagshipFamily (const juce::String& family)
{
    return family.equalsIgnoreCase ("Vintrel");
}

// The maker's folder under the public documents, which holds the family settings.
juce::File familySettingsRoot()
{
    return Tavro::platform::documentsFolder().getChildFile ("Tavro");
}
} // namespace

// A function-local static, made on first use from any thread; storeLibraryFolder and
// setDeepVerified hold it around loading, changing and saving a settings file.
std::mutex& familySettingsLock()
{
    static std::mutex lock;
    return lock;
}

FamilyFolders::FamilyFolders()
{
    registerFixedPlaceholders();
}

// Also run by clearContentFolders once the table has been cleared.
void FamilyFolders::registerFixedPlaceholders()
{
    placeholders.setFixed ("$tmp$", Tavro::platform::temporaryFolder().getFullPathName());
    placeholders.setFixed ("$app$", Tavro::platform::commonApplicationDataFolder().getChildFile ("Tavro").getFullPathName());
}

//==============================================================================
juce::String FamilyFolders::expandPath (const juce::String& storedPath) const
{
    // Expands against one snapshot of the placeholder table taken for this call.
    return expandPlaceholders (storedPath, *placeholders.snapshot());
}

// Unlike expandPath, the stored path goes through confinement; a refused one is logged with the
// refusal's reason and its printable form, and the confinement's path is returned.
juce::String FamilyFolders::expandConfinedPath (const juce::String& storedPath) const
{
    const auto confined = confineStoredPath (storedPath, *placeholders.snapshot());

    if (confined.refused)
        logFolderError ("Refused path (" + confined.reason + "): " + printableForLog (storedPath));

    return confined.path;
}

juce::String FamilyFolders::getContentFolder (const juce::String& family) const
{
    return placeholders.lookup (placeholderOf (family));
}

void FamilyFolders::setContentFolder (const juce::String& family, const juce::File& folder)
{
    placeholders.set (placeholderOf (family), folder.getFullPathName());
}

void FamilyFolders::clearContentFolders()
{
    ++generation;
    placeholders.clear();
    registerFixedPlaceholders();    // only those that could not be registered before
}

bool FamilyFolders::isLibraryFolderReady (const juce::String& family) const
{
    return isReadyLibraryFolder (folderFromText (getContentFolder (family)));
}

// Ready means a set folder that exists as a directory and passes the access probe, which may
// briefly make and remove subfolders.
bool FamilyFolders::isReadyLibraryFolder (const juce::File& folder)
{
    return folder != juce::File() && folder.isDirectory() && checkLibraryFolderAccess (folder);
}

//==============================================================================
juce::File FamilyFolders::getFamilySettingsFile (const juce::String& family)
{
    // A family name that is not a bare name gets the default File, so the getters below return
    // nothing; the name is lower-cased, so "Vintrel" and "vintrel" share one file.
    if (! isSafeBareName (family))
        return {};

    return familySettingsRoot().getChildFile (family.toLowerCase()).getChildFile ("settings.json");
}

// Built once on first call and shared by every read and write of a family settings file.
const Tavro::StoredCheck& FamilyFolders::ownFamilySettings()
{
    // The install writes "/vst2path" and "/version" for the family's plug-in.
    static const auto check = Tavro::ownJsonCheck ({ { { "user_folder", Tavro::OwnType::text },
                                                       { "library_folder", Tavro::OwnType::text },
                                                       { "deep_verified", Tavro::OwnType::boolean },
                                                       { "vst2path", Tavro::OwnType::text },
                                                       { "version", Tavro::OwnType::text } } });
    return check;
}

juce::File FamilyFolders::getUserFolder (const juce::String& family)
{
    const auto settingsFile = getFamilySettingsFile (family);

    if (settingsFile == juce::File())
        return {};

    Tavro::JsonFile familySettings (settingsFile, ownFamilySettings());
    return folderFromText (textOfUtf8 (familySettings.getStdString ("/user_folder", "")));
}

juce::File FamilyFolders::getLibraryFolder (const juce::String& family)
{
    const auto settingsFile = getFamilySettingsFile (family);

    if (settingsFile == juce::File())
        return {};

    Tavro::JsonFile familySettings (settingsFile, ownFamilySettings());
    // Unlike the user folder, the library folder read from the file goes through resolveFolder.
    return resolveFolder (folderFromText (textOfUtf8 (familySettings.getStdString ("/library_folder", ""))));
}

void FamilyFolders::storeLibraryFolder (const juce::String& family, const juce::File& folder)
{
    {
        // The settings lock is held only around the file's load, change and save; the registry
        // write follows after it is released.
        const std::lock_guard<std::mutex> settingsGuard (familySettingsLock());
        Tavro::JsonFile familySettings (getFamilySettingsFile (family), ownFamilySettings());
        familySettings.setStdString ("/library_folder", folder.getFullPathName().toStdString());
        familySettings.save();
    }

    if (isFlagshipFamily (family))
        writeRegistryString ("Tavro", "Vintrel", "ContentPath", folder.getFullPathName().toStdString());
}

// True when the file says so or when this process set the flag in memory, so a save that failed
// still reads as verified for the session; a family never set is inserted into the map as false.
bool FamilyFolders::getDeepVerified (const juce::String& family)
{
    Tavro::JsonFile familySettings (getFamilySettingsFile (family), ownFamilySettings());

    if (familySettings.getBool ("/deep_verified", false))
        return true;

    const std::lock_guard<std::mutex> guard (deepVerifiedLock);
    return deepVerifiedFlags[family];
}

void FamilyFolders::setDeepVerified (const juce::String& family)
{
    // Called by the first-run job; the file's own lock, not the message thread, keeps other writers out.
    const std::lock_guard<std::mutex> settingsGuard (familySettingsLock());
    Tavro::JsonFile familySettings (getFamilySettingsFile (family), ownFamilySettings());
    // The in-memory flag is recorded before the save, so a failed save is only logged and the flag
    // stays.
    jsonPointerSet (familySettings.data, "/deep_verified", true);

    {
        const std::lock_guard<std::mutex> guard (deepVerifiedLock);
        deepVerifiedFlags[family] = true;
    }

    if (! familySettings.save())
        logFolderError ("Failed to save: " + familySettings.getFile().getFullPathName());
}

//==============================================================================
std::vector<FamilyFolders::DriveCandidate> FamilyFolders::getLibraryDriveCandidates()
{
    // Only non-removable drives with a root become candidates, each naming the maker's folder on
    // that drive; the stable sort puts most free bytes first, ties keeping listDrives' order.
    std::vector<DriveCandidate> candidates;

    for (const auto& drive : Tavro::platform::listDrives())
        if (! drive.removable && drive.root != juce::File())
            candidates.push_back ({ drive.root.getChildFile ("Tavro").getFullPathName(), drive.freeBytes });

    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const DriveCandidate& a, const DriveCandidate& b) { return a.freeBytes > b.freeBytes; });
    return candidates;
}

juce::File FamilyFolders::getDefaultLibraryFolder (const juce::String& family, bool besideOtherFamilies,
                                                   const std::vector<juce::String>& families)
{
    // The first other family, in the given order, whose library folder exists decides: the new
    // folder is its sibling, e.g. a library at D:/Tavro/Foo library gives D:/Tavro/Bar library for
    // family Bar.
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

    // No fixed drive gives the default File.
    if (candidates.empty())
        return {};

    return juce::File (candidates.front().folder).getChildFile (family + " library");
}

bool FamilyFolders::checkLibraryFolderAccess (const juce::File& folder)
{
    return checkLibraryFolderAccess (folder, [] (const juce::File& f) { return isFolderWritable (f); });
}

bool FamilyFolders::checkLibraryFolderAccess (const juce::File& folder, const std::function<bool (const juce::File&)>& isWritable)
{
    // One check at a time: two at once (a first run beside a move's check) would remove each other's
    // probe subfolders and both report no access.
    static std::mutex checking;
    const std::lock_guard<std::mutex> guard (checking);

    // The folder itself must pass first; then each standard subfolder that exists must be
    // writable, and a missing one is probed by making it.
    if (! isWritable (folder))
        return false;

    for (const auto* name : librarySubfolderNames)
    {
        const auto child = folder.getChildFile (name);

        if (child.isDirectory())
        {
            if (! isWritable (child))
                return false;
        }
        else
        {
            // Only a subfolder this check made is removed again, and only while still empty.
            const bool made = ::mkdir (child.getFullPathName().toRawUTF8(), 0777) == 0;
            const bool writable = isWritable (child);

            if (made)
                ::rmdir (child.getFullPathName().toRawUTF8());

            if (! writable)
                return false;
        }
    }

    return true;
}

juce::File FamilyFolders::findRefusingSubfolder (const juce::File& folder, const std::function<bool (const juce::File&)>& isWritable)
{
    // Nothing is named when the folder itself is not a writable directory; a subfolder that is
    // simply missing does not refuse.
    if (! folder.isDirectory() || ! isWritable (folder))
        return {};

    for (const auto* name : librarySubfolderNames)
    {
        const auto child = folder.getChildFile (name);

        // The link test also catches a dangling link, which exists() does not see.
        if ((child.exists() || child.isSymbolicLink()) && (! child.isDirectory() || ! isWritable (child)))
            return child;
    }

    return {};
}

bool FamilyFolders::isOnAvailableDrive (const juce::File& file)
{
    return file != juce::File() && Tavro::platform::isOnPresentDrive (file);
}

FamilyFolders::LibraryPresence FamilyFolders::findLibraryPresence (const juce::File& folder,
                                                                   const std::optional<Tavro::platform::MountOf>& known)
{
    LibraryPresence presence;

    // An unset folder gives the default presence.
    if (folder == juce::File())
        return presence;

    // An existing folder is present when its mount is found and gone when not.
    if (folder.isDirectory())
    {
        presence.mount = Tavro::platform::findMountOf (folder);
        presence.found = presence.mount ? LibraryPresence::Found::present : LibraryPresence::Found::gone;
        return presence;
    }

    // An empty mount point of a drive that went is not a place to make a library in.
    const bool driveThere = known ? Tavro::platform::isMountStillPresent (*known) : isOnAvailableDrive (folder);

    if (driveThere)
    {
        presence.found = LibraryPresence::Found::makeable;
        // A known mount is kept as given; otherwise it is looked up for the folder.
        presence.mount = known ? known : Tavro::platform::findMountOf (folder);
    }

    return presence;
}

//==============================================================================
juce::File FamilyFolders::getVst2Folder() const
{
    // The spin lock guards both folder settings only for the copy in or out.
    const juce::SpinLock::ScopedLockType guard (folderSettingsLock);
    return vst2Folder;
}

void FamilyFolders::setVst2Folder (const juce::File& folder)
{
    const juce::SpinLock::ScopedLockType guard (folderSettingsLock);
    vst2Folder = folder;
}

juce::File FamilyFolders::getUserFolderSetting() const
{
    const juce::SpinLock::ScopedLockType guard (folderSettingsLock);
    return userFolder;
}

void FamilyFolders::setUserFolderSetting (const juce::File& folder)
{
    const juce::SpinLock::ScopedLockType guard (folderSettingsLock);
    userFolder = folder;
}
} // namespace product
