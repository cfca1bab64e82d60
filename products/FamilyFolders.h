#pragma once

#include "StoredPaths.h"

#include <core/StoredFile.h>
#include <core/platform/Drives.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace product
{
// Every change of a family settings file, from its read to its save, holds this lock: first runs and
// installers write them from pool threads while the message thread changes the folders they name.
std::mutex& familySettingsLock();

// Where each family's content lives: the placeholder table that stored paths expand through, the
// family settings files ("/library_folder", "/user_folder", "/deep_verified"), and the copies of the
// application-wide VST2 and user folders that the settings push. Any thread may read; each piece of
// state has its own lock.
class FamilyFolders
{
public:
    struct DriveCandidate
    {
        juce::String folder;        // the drive's "Tavro" folder
        juce::int64 freeBytes = 0;
    };

    // Registers "$tmp$" and "$app$".
    FamilyFolders();

    static juce::String placeholderOf (const juce::String& family)   { return "$" + family.toLowerCase() + "$"; }

    //==============================================================================
    // The placeholder table.
    std::shared_ptr<const PlaceholderTable::Entries> snapshot() const  { return placeholders.snapshot(); }
    juce::String expandPath (const juce::String& storedPath) const;
    // expandPath for a path that came from the network: a hostile path, or one that leaves the folder
    // its placeholder names, is logged and gives the empty text, like a path that names no place here.
    juce::String expandConfinedPath (const juce::String& storedPath) const;
    // The library folder registered for the family's placeholder; empty when none.
    juce::String getContentFolder (const juce::String& family) const;
    void setContentFolder (const juce::String& family, const juce::File& folder);
    // Drops the families' entries; the fixed ones stay.
    void clearContentFolders();
    // Counts the clearings, so that work begun for one catalogue can tell that it has gone since.
    int getGeneration() const noexcept                   { return generation.load(); }
    // A folder is registered for the family, exists and passes checkLibraryFolderAccess.
    bool isLibraryFolderReady (const juce::String& family) const;
    // The folder exists and passes checkLibraryFolderAccess: asks the disk.
    static bool isReadyLibraryFolder (const juce::File& folder);

    //==============================================================================
    // The family settings files.
    static juce::File getFamilySettingsFile (const juce::String& family);
    // What the program writes in a family settings file, for every Tavro::JsonFile opened on one: a
    // user may keep the file elsewhere through a link, which is written through only to such a file.
    static const Tavro::StoredCheck& ownFamilySettings();
    static juce::File getUserFolder (const juce::String& family);
    static juce::File getLibraryFolder (const juce::String& family);
    // Only the stored setting (the family settings file and, for the flagship, the legacy value).
    static void storeLibraryFolder (const juce::String& family, const juce::File& folder);
    bool getDeepVerified (const juce::String& family);
    void setDeepVerified (const juce::String& family);

    //==============================================================================
    // Drives and library folders.
    static std::vector<DriveCandidate> getLibraryDriveCandidates();
    // family + " library" beside another of the families' library folders, else in the maker's folder on
    // the drive with the most free space.
    static juce::File getDefaultLibraryFolder (const juce::String& family, bool besideOtherFamilies,
                                               const std::vector<juce::String>& families);
    static bool checkLibraryFolderAccess (const juce::File& folder);
    // The same with isWritable asked in place of Tavro::isFolderWritable.
    static bool checkLibraryFolderAccess (const juce::File& folder, const std::function<bool (const juce::File&)>& isWritable);
    // The library sub-folder that fails that check while the folder itself takes writes (a file in its
    // place, a folder on a read-only mount), or the empty file: making the folder again would not mend it.
    static juce::File findRefusingSubfolder (const juce::File& folder, const std::function<bool (const juce::File&)>& isWritable);
    static bool isOnAvailableDrive (const juce::File& file);

    // A library folder is there when it exists and answers, on whatever file system holds it. A missing
    // one may be made only where its drive is known to be there: the mount an earlier answer found for it
    // is still in the mount table, or (never seen) the drive list holds it. Otherwise it is known gone.
    struct LibraryPresence
    {
        enum class Found { present, makeable, gone };
        Found found = Found::gone;
        std::optional<Tavro::platform::MountOf> mount;  // present or makeable: the mount that holds it
    };
    // Touches the folder: only inside a bounded question.
    static LibraryPresence findLibraryPresence (const juce::File& folder, const std::optional<Tavro::platform::MountOf>& known);

    //==============================================================================
    // The application-wide folders as the settings last pushed them.
    juce::File getVst2Folder() const;
    void setVst2Folder (const juce::File& folder);
    juce::File getUserFolderSetting() const;
    void setUserFolderSetting (const juce::File& folder);

private:
    void registerFixedPlaceholders();

    PlaceholderTable placeholders;
    std::atomic<int> generation { 0 };

    std::mutex deepVerifiedLock;
    std::map<juce::String, bool> deepVerifiedFlags;

    mutable juce::SpinLock folderSettingsLock;
    juce::File vst2Folder;
    juce::File userFolder;

    JUCE_DECLARE_NON_COPYABLE (FamilyFolders)
};
} // namespace product
