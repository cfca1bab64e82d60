/*
 * Moves and converts one product family's user content once a version that reads it is installed.
 * Each migration first asks findMigratableProduct whether the catalogue holds the id, whether the
 * family matches, and whether the installed version passes the rule. It then asks
 * isMigratableFolder to refuse empty, root or home folders. The merge and the two preset renames
 * run once per family: a marker in the application settings is read and written on the message
 * thread, and written after the passes even when files stayed behind. Files whose names are not
 * text cannot be moved by name, so they are collected and reported to the user through sendError.
 */
#include "Migrations.h"

#include "MergeSubfolders.h"
#include "PluginLocations.h"
#include "ProductManagerSupport.h"
#include "TreeSnapshot.h"

#include <core/DiskNames.h>
#include <core/DiskWalker.h>
#include <core/JsonPointer.h>
#include <core/SafeFiles.h>
#include <core/Utilities.h>
#include <core/platform/Folders.h>
#include <core/platform/PathUtils.h>

#include <algorithm>
#include <map>

#include <sys/stat.h>

using namespace product::support;

namespace
{
// Preset name prefixes of the old single-effect presets and the effect folders they go to.
const std::map<juce::String, juce::String>& fxPrefixFolders()
{
    // Keys end with the blank that follows the prefix, so a lookup must include it: "CH Warm.vfx"
    // gives the key "CH " and the folder "chorus".
    static const std::map<juce::String, juce::String> table {
        { "CH ", "chorus" },          { "FL ", "flanger" },          { "PH ", "phaser" },
        { "EN ", "ensemble" },        { "DG ", "degrader" },         { "DS ", "distortion" },
        { "AP ", "analog_phaser_a" }, { "ST ", "stereo_widener" },   { "RM ", "ringmod" },
        { "OD ", "overdrive" },       { "NS ", "noise" },            { "MA ", "magnetic" },
        { "WM ", "wide_mono" },       { "FZ ", "fuzzer" },           { "TU ", "tube" },
        { "WW ", "wah_wah" },         { "RT ", "rotary" },           { "GA ", "gate" },
        { "CO ", "compressor" },      { "TB ", "talkbox" },          { "LM ", "limiter" },
        { "RZ ", "razor" },           { "ACH ", "analog_chorus" },   { "AE1 ", "analog_ensemble_a" },
        { "AE2 ", "analog_ensemble_b" }, { "AFL ", "analog_flanger" }, { "AP2 ", "analog_phaser_b" },
        { "ACO ", "analog_compressor" }, { "TOL ", "gain" },         { "PUN ", "puncher" },
        { "ANA ", "analyzer" }
    };
    return table;
}

// Tried in this order; the effect folder is the extension without its dot.
const char* const fxExtensions[] = {
    ".chorus", ".flanger", ".phaser", ".ensemble", ".degrader", ".distortion", ".analog_phaser a",
    ".stereo_widener", ".ring_mod", ".gate", ".compressor", ".talkbox", ".limiter", ".overdrive", ".noise",
    ".razor", ".magnetic", ".wide_mono", ".fuzzer", ".tube", ".wah_wah", ".rotary", ".analog_chorus",
    ".analog_ensemble_a", ".analog_ensemble_b", ".analog_flanger", ".analog_phaser_b", ".analog_compressor",
    ".gain", ".puncher", ".analyzer", ".eq", ".trancegate", ".filter", ".delay", ".reverb", ".impulse",
    ".glitch", ".otter", ".boost", ".follower", ".ducker", ".vinylizer", ".bucket_delay", ".vowel_filter",
    ".particle", ".hex_eq", ".shape"
};

// Compared without regard to case against the last segment of a path.
const char* const userFileNames[] = { "bookmarks.csv", "favorites.csv", "likes.csv", "preferences.json", "user_tags.csv" };

// A user file by its path below the old folder (bytes): one of the known names, or any file directly in
// a user presets or samples folder, whatever its own name.
bool isUserFile (const std::string& relative)
{
    // With no slash the whole path is the name, and the path has no parent folder to test.
    const auto slash = relative.rfind ('/');
    const auto name = Tavro::names::decode (slash == std::string::npos ? relative : relative.substr (slash + 1));

    // A name that does not decode as text never matches a known name, but it can still count
    // through its folder below.
    for (const auto* known : userFileNames)
        if (name && name->equalsIgnoreCase (known))
            return true;

    if (slash == std::string::npos)
        return false;

    const auto above = relative.substr (0, slash);
    // The folder directly above the file is the last segment of `above`, or all of `above` when it
    // has no slash: for "a/User presets/x.wav" it is "User presets".
    const auto folderName = Tavro::names::decode (above.substr (above.rfind ('/') == std::string::npos ? 0 : above.rfind ('/') + 1));
    return folderName && (folderName->equalsIgnoreCase ("User presets") || folderName->equalsIgnoreCase ("User samples"));
}

// The lower-case extension of a name's bytes, from its last dot (ASCII letters only are folded).
std::string byteExtension (const std::string& name)
{
    // "Pad.FXP" gives ".fxp", "a.tar.GZ" gives ".gz", and a name without a dot gives the empty
    // string, which matches no listed extension.
    const auto dot = name.rfind ('.');
    auto extension = dot == std::string::npos ? std::string() : name.substr (dot);

    for (auto& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');

    return extension;
}

// The files directly in the folder (links to files too), hidden ones included, by name. A file whose
// name is not text cannot be renamed by these passes: when its extension is one they convert, it is left
// where it is and added to `left`.
juce::Array<juce::File> filesIn (const juce::File& folder, const std::vector<std::string>& extensions,
                                 Tavro::names::LeftFiles* left)
{
    juce::Array<juce::File> files;
    const auto path = Tavro::names::bytesOf (folder);
    const auto fd = Tavro::walk::openFolder (path, true);
    std::vector<Tavro::walk::Entry> entries;

    // A folder that cannot be opened or listed yields no files and adds nothing to `left`.
    if (! fd.valid() || ! Tavro::walk::list (fd.get(), entries))
        return files;

    for (const auto& entry : entries)
    {
        // Entries are kept when they are files or links resolving to files; folders and other
        // kinds are skipped.
        if (Tavro::walk::kindThroughLink (fd.get(), entry) != Tavro::walk::Kind::file)
            continue;

        // Entries whose name decodes become Files. The others are recorded only when a list was
        // passed and their byte extension is one the pass converts; all else is dropped silently.
        if (const auto name = Tavro::names::decode (entry.name))
            files.add (Tavro::names::childOf (folder, *name));
        else if (left != nullptr && std::find (extensions.begin(), extensions.end(), byteExtension (entry.name)) != extensions.end())
            left->add (Tavro::names::join (path, entry.name));
    }

    return files;
}


juce::String withoutExtension (const juce::File& file)
{
    return file.getFileNameWithoutExtension();
}

// Moves one preset to its new name: folders made below the pass's folder without following links, and
// an existing preset kept (the converted one takes a free sibling name).
void movePreset (const juce::File& folder, const juce::String& relativeFolder, const juce::File& source,
                 const juce::String& newName)
{
    const auto targetFolder = folder.getChildFile (relativeFolder);
    const auto target = Tavro::names::childOf (targetFolder, newName);
    logInfo (Tavro::names::shown (source) + " >> " + Tavro::names::shown (target));

    // The folders are made below `folder` with `relativeFolder` as the path inside it. On failure
    // the preset stays where it is and only the error is logged.
    if (const auto made = Tavro::createFoldersInside (folder, relativeFolder); ! made)
    {
        logError ("Could not create folder: " + Tavro::names::shown (targetFolder) + " (" + made.describe() + ")");
        return;
    }

    product::moveKeepingBoth (source, target);
}

// Families compare without regard to case, so "abc" matches "ABC".
bool isFamily (const std::string& family, const char* name)
{
    return fromUtf8 (family).equalsIgnoreCase (name);
}

} // namespace

//==============================================================================
namespace product
{
void moveKeepingBoth (const juce::File& source, const juce::File& target)
{
    juce::File movedTo;
    // movedTo receives the path actually used, which differs from target when the target name was
    // taken.
    const auto moved = Tavro::moveSafely (source, target, Tavro::ExistingTarget::keepBoth, &movedTo);

    if (! moved)
        logError ("Could not move file: " + Tavro::names::shown (source) + " to " + Tavro::names::shown (target) + " ("
                  + moved.describe() + ")");
    else if (movedTo != target)
        logWarning ("Destination already exists, keeping both: " + Tavro::names::shown (movedTo));
}

bool isMigratableFolder (const juce::String& path)
{
    // Relative paths are refused before any resolving. An unset setting gives an empty path and is
    // refused here too.
    if (path.isEmpty() || ! path.startsWithChar ('/'))
        return false;

    const auto canonical = Tavro::platform::canonicalPath (path.toStdString());
    const auto home = Tavro::platform::canonicalPath (
        Tavro::platform::homePathBytes());

    // Both sides are canonical, so a link to the home folder or to "/" is refused as well; an
    // empty canonical result is refused too.
    return ! canonical.empty() && canonical != "/" && canonical != home;
}

bool isMigratableFolder (const juce::File& folder)
{
    return isMigratableFolder (folder.getFullPathName());
}

void renameFxPresetsInFolder (const juce::File& folder, const juce::String& subPath, Tavro::names::LeftFiles* left)
{
    // These extensions only decide which undecodable names go to `left`; the conversion itself
    // matches below.
    std::vector<std::string> extensions { ".vfx", ".insert" };

    for (const auto* extension : fxExtensions)
        extensions.push_back (extension);

    for (const auto& file : filesIn (folder, extensions, left))
    {
        const auto extension = file.getFileExtension().toLowerCase();

        if (extension == ".vfx" || extension == ".insert")
        {
            const auto fileName = file.getFileName();
            // The prefix runs up to and including the first blank. A name with no blank uses the
            // whole file name, which matches no key.
            const auto blank = fileName.indexOfChar (' ');
            const auto prefix = blank < 0 ? fileName : fileName.substring (0, blank + 1);
            const auto found = fxPrefixFolders().find (prefix);

            if (found == fxPrefixFolders().end())
                continue;

            // For "CH Warm Pad.vfx" the stem is "CH Warm Pad", and dropping the three-character
            // prefix leaves "Warm Pad".
            auto name = withoutExtension (file).substring (prefix.length());

            // Anything from the first remaining dot is cut: "CH Warm.v2.vfx" leaves "Warm.v2",
            // which becomes "Warm".
            if (const auto dot = name.indexOfChar ('.'); dot >= 0)
                name = name.substring (0, dot);

            movePreset (folder, subPath + found->second, file, name + ".vxfxp");
            continue;
        }

        // Files with an extension found neither here nor above fall through untouched. filesIn
        // returns every file in the folder, not only convertible ones.
        for (const auto* fxExtension : fxExtensions)
        {
            if (extension != fxExtension)
                continue;

            auto name = withoutExtension (file);

            // The match is exact and case-sensitive, so "default" keeps its name.
            if (name == "Default")
                name = "0Default";

            // The effect folder is the extension without its dot: ".chorus" goes to subPath +
            // "chorus".
            movePreset (folder, subPath + juce::String (fxExtension).substring (1), file, name + ".vxfxp");
            break;
        }
    }
}

void renameTrancegatePresetsInFolder (const juce::File& folder, const juce::String& subPath, Tavro::names::LeftFiles* left)
{
    for (const auto& file : filesIn (folder, { ".vtp" }, left))
    {
        // filesIn hands back every file, so this filter is what limits the pass to ".vtp".
        if (file.getFileExtension().toLowerCase() != ".vtp")
            continue;

        auto name = withoutExtension (file);

        if (name == "Default")
            name = "0Default";

        movePreset (folder, subPath + "trancegate", file, name + ".vxfxp");
    }
}
} // namespace product

//==============================================================================
juce::String ProductManager::getInstalledFamilyVersion (const product::Instance& record) const
{
    const auto family = fromUtf8 (record.info.family);
    auto version = PluginLocations (family, record.info.displayName, getVst2Folder()).getInstalledVersion();

    // No plug-in file found: what the last successful install recorded.
    if (version.isEmpty())
        if (const auto settingsFile = product::FamilyFolders::getFamilySettingsFile (family); settingsFile != juce::File())
            version = Tavro::JsonFile (settingsFile, product::FamilyFolders::ownFamilySettings()).getString ("/version", {});

    return version;
}

std::shared_ptr<product::Instance> ProductManager::findMigratableProduct (int id, const char* family, const char* minVersion) const
{
    // The catalogue is asked first, so an id it does not hold logs nothing.
    const auto record = findProduct (id);

    if (record == nullptr || ! isFamily (record->info.family, family))
        return nullptr;

    // The installed version decides: content moves only once the plug-in that reads it is in place.
    const auto installed = getInstalledFamilyVersion (*record);

    // An empty version, meaning neither a plug-in file nor a recorded install was found, always
    // refuses the migration.
    if (installed.isEmpty() || compareVersions (minVersion, installed.toStdString()) < 0)
        return nullptr;

    return record;
}

// The application settings belong to the message thread: a pool thread reads and writes the markers
// there, waiting without holding that thread up, and gives up when it is asked to stop.
bool ProductManager::readMigrationMarker (const juce::String& path, bool& isSet)
{
    // -1 means the lambda never stored an answer, because the manager was gone or the run was
    // stopped. In that case false is returned and callers skip the migration.
    auto answer = std::make_shared<std::atomic<int>> (-1);
    juce::WeakReference<ProductManager> weakThis (this);

    const auto ran = runOnMessageThread ([weakThis, answer, path]
    {
        if (auto* m = weakThis.get())
            answer->store (m->settings.getBool (path.toRawUTF8(), false) ? 1 : 0);
    }, callerShouldStop);

    if (! ran || answer->load() < 0)
        return false;

    isSet = answer->load() == 1;
    return true;
}

void ProductManager::writeMigrationMarker (const juce::String& path)
{
    juce::WeakReference<ProductManager> weakThis (this);

    // A failed save means the migration runs again next time, which finds nothing left to do.
    runOnMessageThread ([weakThis, path]
    {
        if (auto* m = weakThis.get())
        {
            // Sets true at the JSON pointer path, for example "/merge/abc", in the settings data
            // before saving.
            jsonPointerSet (m->settings.data, path, true);

            if (! m->settings.save())
                logError ("Failed to save: " + Tavro::names::shown (m->settings.getFile()));
        }
    }, callerShouldStop);
}

//==============================================================================
void ProductManager::moveVintrelUserContent (int id)
{
    if (findMigratableProduct (id, "VINTREL", "4.5.0") == nullptr)
        return;

    // Content goes only into an explicit user folder setting; an unset one fails the folder check
    // below.
    const auto applicationUserFolder = getUserFolderSetting();

    if (! product::isMigratableFolder (applicationUserFolder))
    {
        logWarning ("Not moving user content: no user folder set");
        return;
    }

    logInfo ("Installing Vintrel 4.5.0 or later, moving user content to new folder");

    const auto oldFolder = makerDocumentsFolder().getChildFile ("vintrel");
    const auto newFolder = applicationUserFolder.getChildFile ("vintrel");

    if (! oldFolder.isDirectory())
        return;

    // Paths stay bytes from the walk to the move, so that every user file arrives under its own name.
    const auto oldPath = Tavro::names::bytesOf (oldFolder), newPath = Tavro::names::bytesOf (newFolder);
    // The tree is walked once before any move, so the moves below do not disturb the listing. A
    // failed snapshot moves nothing.
    const auto tree = product::snapshotTree (oldPath);

    if (! tree)
        return;

    for (const auto& [relative, entry] : *tree)
    {
        // Only regular-file entries that isUserFile accepts are moved; everything else in the old
        // folder stays.
        if (entry.kind != 'f' || ! isUserFile (relative))
            continue;

        const auto source = Tavro::names::join (oldPath, relative);
        const auto target = Tavro::names::join (newPath, relative);
        const auto what = Tavro::names::shown (source) + " to " + Tavro::names::shown (target);
        logInfo ("Attempting to move user file: " + what);

        const auto slash = relative.rfind ('/');
        const auto relativeFolder = slash == std::string::npos ? std::string() : relative.substr (0, slash);

        // A folder that cannot be made is only logged; the move below is still tried and logs its
        // own failure.
        if (! newFolder.createDirectory()
            || (! relativeFolder.empty() && ! Tavro::createFoldersInside (newPath, relativeFolder)))
            logError ("Could not create folder: " + Tavro::names::shown (target.substr (0, target.rfind ('/'))));

        struct stat there {};

        // lstat does not follow a link at the target, so only a real regular file there counts as
        // an existing destination.
        if (::lstat (target.c_str(), &there) == 0 && S_ISREG (there.st_mode))
        {
            // A non-empty file already at the target wins: the source is left in the old folder
            // and the file is skipped.
            if (there.st_size > 0)
            {
                // The size replaces "%d", and the date comes from the modification time in seconds
                // scaled to milliseconds for juce::Time.
                logError (juce::String ("Destination already exists with size %d and date ")
                              .replace ("%d", juce::String ((juce::int64) there.st_size))
                          + juce::Time ((juce::int64) there.st_mtim.tv_sec * 1000).toString (true, true, true, false));
                continue;
            }

            logInfo ("Destination already exists but is 0 bytes, replacing");
            // A zero-byte target is deleted first because the move below refuses any existing
            // target.
            Tavro::deleteWithoutFollowingLinks (target);
        }

        if (const auto moved = Tavro::moveSafely (source, target, Tavro::ExistingTarget::refuse); ! moved)
            logError ("Could not move file: " + what + " (" + moved.describe() + ")");
    }
}

void ProductManager::mergeContentFolders (int id)
{
    static const std::pair<const char*, const char*> rules[] = { { "VINTREL", "4.5.5" }, { "TORVANE", "2.0.5" } };

    // The first rule whose family and version fit decides: after it, the function returns even
    // when a marker or folder check stops it, so no later rule is tried.
    for (const auto& [family, minVersion] : rules)
    {
        const auto record = findMigratableProduct (id, family, minVersion);

        if (record == nullptr)
            continue;

        const auto familyName = fromUtf8 (record->info.family);
        // The marker lives per family, for example "/merge/abc" for family "ABC".
        const auto marker = "/merge/" + familyName.toLowerCase();
        const auto oldFolder = makerDocumentsFolder().getChildFile (familyName.toLowerCase());
        const auto userFolder = getUserFolder (familyName);
        bool done = false;

        if (! product::isMigratableFolder (userFolder) || ! product::isMigratableFolder (oldFolder)
            || ! readMigrationMarker (marker, done) || done)
            return;

        std::vector<product::LeftFile> leftOld, leftUser;
        product::mergeSubfolders (oldFolder, 32, &leftOld);
        product::mergeSubfolders (userFolder, 32, &leftUser);
        // Written even when files stayed behind, so leftovers are reported once rather than
        // retried at every start.
        writeMigrationMarker (marker);

        // One message for the whole merge: what stayed behind in either folder (each entry is logged).
        juce::StringArray told;

        if (! leftOld.empty())
            told.add (product::describeMergeLeft (oldFolder, leftOld));

        if (! leftUser.empty())
            told.add (product::describeMergeLeft (userFolder, leftUser));

        if (! told.isEmpty())
            sendError (told.joinIntoString ("\n\n"));

        return;
    }
}

void ProductManager::renamePresetsOnce (int id, const char* minVersion, const char* markerGroup,
                                        void (*pass) (const juce::File&, const juce::String&, Tavro::names::LeftFiles*))
{
    const auto record = findMigratableProduct (id, "VINTREL", minVersion);

    if (record == nullptr)
        return;

    const auto familyName = fromUtf8 (record->info.family);
    // The group is joined directly to the lower-case family: "/rename/" with "ABC" gives
    // "/rename/abc".
    const auto marker = juce::String (markerGroup) + familyName.toLowerCase();
    const auto library = getLibraryFolder (familyName);
    const auto user = getUserFolder (familyName);
    bool done = false;

    if (! product::isMigratableFolder (library) || ! product::isMigratableFolder (user)
        || ! readMigrationMarker (marker, done) || done)
        return;

    Tavro::names::LeftFiles left;
    // Library presets are converted into effect folders inside "FX Presets" itself. User presets
    // go to "User presets/FX Presets/<effect>", because subPath is added below the user presets
    // folder.
    pass (library.getChildFile ("FX Presets"), {}, &left);
    pass (user.getChildFile ("User presets"), "FX Presets/", &left);
    // Like the merge marker, it is written even when `left` is not empty, so the pass does not run
    // again.
    writeMigrationMarker (marker);

    if (! left.empty())
    {
        const auto message = left.describe ("The conversion of the " + familyName + " presets");
        logWarning (message);
        sendError (message);
    }
}

void ProductManager::renameFxPresets (int id)
{
    // Single-effect presets are converted once the installed version passes "5.3.0", with their
    // marker under "/rename/".
    renamePresetsOnce (id, "5.3.0", "/rename/", product::renameFxPresetsInFolder);
}

void ProductManager::renameTrancegatePresets (int id)
{
    // Trance-gate presets use their own marker group, so they are converted separately from the
    // effect presets.
    renamePresetsOnce (id, "5.3.7", "/rename_tg/", product::renameTrancegatePresetsInFolder);
}
