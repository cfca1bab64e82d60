/*
 * Brings an older flagship library layout into the current one and removes listed skin archives.
 * cleanupVintrelLibrary runs its passes in a fixed order: gather listed factory presets, rename
 * sound-set folders, rename preset files, then delete skin archives. Each pass asks shouldStop
 * between items and gives up there. Names that cannot be decoded as text are never renamed; those
 * a pass would have touched go into a LeftFiles list. CleanupVintrelContentJob runs the whole
 * clean-up on the general pool, and isFlagshipBusy keeps it away from the library while a flagship
 * download or an installer may be writing there.
 */
#include "VintrelCleanup.h"

#include "Migrations.h"
#include "ProductManagerSupport.h"
#include "StoredPaths.h"

#include <core/DiskNames.h>
#include <core/DiskWalker.h>
#include <core/JsonParse.h>
#include <core/SafeFiles.h>

#include <TavroProductData.h>

using namespace product::support;

namespace
{
const char* const categoryCodeRenames[][2] = {
    { "FL", "WW" }, { "DS", "DL" }, { "BS", "BA" }, { "BT", "AR" }, { "CB", "BL" },
    { "DK", "DR" }, { "KB", "SY" }, { "VC", "VO" }, { "WB", "BA" }
};

// An empty function means nobody can stop the run, so the passes go on to the end.
bool stopRequested (const std::function<bool()>& shouldStop)
{
    return shouldStop != nullptr && shouldStop();
}

// "a  b" gives "a", "", "b".
juce::StringArray splitAtBlanks (const juce::String& text)
{
    // Each blank ends a word, so leading, trailing or doubled blanks give empty words, and text
    // without a blank gives one word.
    juce::StringArray words;
    int start = 0;

    for (int blank; (blank = text.indexOfChar (start, ' ')) >= 0; start = blank + 1)
        words.add (text.substring (start, blank));

    words.add (text.substring (start));
    return words;
}

juce::String withoutLast (const juce::String& text, juce::juce_wchar character)
{
    // Only the last occurrence goes; "a(b(c" with '(' gives "a(bc", and text without the character
    // comes back unchanged.
    const auto at = text.lastIndexOfChar (character);
    return at < 0 ? text : text.substring (0, at) + text.substring (at + 1);
}

// The folder's visible folders (or files ending in the suffix), by name, never through a link. A name
// that is not text cannot be renamed by the clean-up: it stays as it is, and its bytes go to undecodable.
juce::Array<juce::File> visibleChildren (const juce::File& folder, Tavro::walk::Kind kind, std::vector<std::string>& undecodable,
                                         const std::string& suffix = {})
{
    juce::Array<juce::File> found;
    const auto fd = Tavro::walk::openFolder (Tavro::names::bytesOf (folder), true);
    std::vector<Tavro::walk::Entry> entries;

    if (! fd.valid() || ! Tavro::walk::list (fd.get(), entries))
        return found;

    for (const auto& entry : entries)
    {
        const auto& name = entry.name;

        // Hidden names are skipped. With the default empty suffix the comparison covers zero
        // characters and always matches, so every entry of the kind passes.
        if (entry.kind != kind || name[0] == '.'
            || (name.size() < suffix.size() || name.compare (name.size() - suffix.size(), suffix.size(), suffix) != 0))
            continue;

        if (const auto text = Tavro::names::decode (name))
            found.add (Tavro::names::childOf (folder, *text));
        else
            undecodable.push_back (name);
    }

    return found;
}

bool containsIgnoringAsciiCase (const std::string& bytes, const char* part)
{
    // Only A to Z are folded and other bytes are kept as they are, so this works on names that are
    // not valid text. part must already be lower case.
    const auto lower = [] (unsigned char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : (char) c; };
    std::string folded;

    for (unsigned char c : bytes)
        folded += lower (c);

    return folded.find (part) != std::string::npos;
}

// Whether the sound-set pass would rename a folder of that name (bytes): it names a volume as the
// pass reads them.
bool namesAVolume (const std::string& bytes)
{
    // These patterns are the ones the replace calls in renameSoundSetFolders use, with the same
    // leading blank before the first volume only.
    return containsIgnoringAsciiCase (bytes, " vol.1") || containsIgnoringAsciiCase (bytes, "vol.2")
           || containsIgnoringAsciiCase (bytes, "vol.3");
}

bool isEmptyFolder (const juce::File& folder)
{
    // A folder that cannot be opened or listed counts as not empty, so it is kept.
    const auto fd = Tavro::walk::openFolder (Tavro::names::bytesOf (folder));
    std::vector<std::string> names;
    return fd.valid() && Tavro::walk::listNames (fd.get(), names) && names.empty();
}

using product::moveKeepingBoth;

//==============================================================================
void gatherFactoryPresets (const juce::String& presets, const juce::StringArray& texts,
                           const std::function<bool()>& shouldStop)
{
    // presets ends in "/", so appending gives a path inside the presets folder, and appending a
    // category gives that category's folder.
    const juce::File factory (presets + "Factory Presets");
    Tavro::createFoldersInside (juce::File (presets).getParentDirectory(), "Presets/Factory Presets");

    juce::StringArray absent, present;

    for (const auto& text : texts)
    {
        if (stopRequested (shouldStop))
            return;

        const auto category = text.upToFirstOccurrenceOf ("/", false, false);

        // A category found missing once is remembered, so later entries of it skip the disk check.
        if (absent.contains (category))
            continue;

        if (! isRealFolder (juce::File (presets + category)))
        {
            absent.add (category);
            continue;
        }

        present.addIfNotAlreadyThere (category);

        // A worked case: "Bass/BA Foo*" moves presets + "Bass/BA Foo.fxp" to "Factory Presets/BA
        // Foo SL.fxp".
        const bool slim = text.endsWithChar ('*');
        const auto sourceName = slim ? text.dropLastCharacters (1) : text;
        const auto movedName = sourceName.fromFirstOccurrenceOf ("/", false, false) + (slim ? " SL" : "");
        const juce::File source (presets + sourceName + ".fxp");

        if (source.existsAsFile())
            moveKeepingBoth (source, Tavro::names::childOf (factory, movedName + ".fxp"));
    }

    // Only an emptied folder goes; anything of the user's left in it keeps it.
    for (const auto& category : present)
    {
        const juce::File folder (presets + category);

        if (isEmptyFolder (folder))
            folder.deleteFile();
    }
}

void renameSoundSetFolders (const juce::File& presets, const std::function<bool()>& shouldStop, Tavro::names::LeftFiles& left)
{
    std::vector<std::string> undecodable;

    // A folder named " Vol.1" would become empty and one already without a suffix stays equal, so
    // both are skipped. A change of letter case alone is skipped as well.
    for (const auto& folder : visibleChildren (presets, Tavro::walk::Kind::folder, undecodable))
    {
        if (stopRequested (shouldStop))
            return;

        const auto name = folder.getFileName();
        // A worked case: "Strings Vol.1" becomes "Strings" and "Keys Vol.2" becomes "Keys 2"; case
        // is ignored when matching.
        const auto newName = name.replace (" Vol.1", "", true).replace ("Vol.2", "2", true).replace ("Vol.3", "3", true);

        if (newName.isEmpty() || newName.equalsIgnoreCase (name))
            continue;

        // Over an empty folder of that name only; with one that holds anything, the folder keeps its name.
        Tavro::moveSafely (folder, Tavro::names::childOf (presets, newName), Tavro::ExistingTarget::replace);
    }

    // Only undecodable names that this pass would have renamed are reported.
    for (const auto& name : undecodable)
        if (namesAVolume (name))
            left.add (Tavro::names::join (Tavro::names::bytesOf (presets), name));
}

void renamePresetFiles (const juce::File& presets, const std::function<bool()>& shouldStop, Tavro::names::LeftFiles& left)
{
    const auto presetsPath = Tavro::names::bytesOf (presets);
    std::vector<std::string> undecodableFolders;

    for (const auto& folder : visibleChildren (presets, Tavro::walk::Kind::folder, undecodableFolders))
    {
        std::vector<std::string> undecodable;

        for (const auto& file : visibleChildren (folder, Tavro::walk::Kind::file, undecodable, ".fxp"))
        {
            if (stopRequested (shouldStop))
                return;

            const auto newName = product::renamedPresetFile (file.getFileName());

            // The comparison ignores case, so a change of letter case alone is not applied: "sy
            // Pad.fxp" becomes "SY Pad.fxp", which counts as the same name and is not moved.
            if (! newName.equalsIgnoreCase (file.getFileName()))
                moveKeepingBoth (file, Tavro::names::childOf (folder, newName));
        }

        for (const auto& name : undecodable)
            left.add (Tavro::names::join (Tavro::names::bytesOf (folder), name));
    }

    // A folder whose name is not text is not entered: its presets are left as they are.
    for (const auto& folderName : undecodableFolders)
    {
        const auto folderPath = Tavro::names::join (presetsPath, folderName);
        const auto fd = Tavro::walk::openFolder (folderPath);
        std::vector<Tavro::walk::Entry> entries;

        // Every hidden-free ".fxp" file in such a folder is reported, whether or not its name
        // would change.
        if (fd.valid() && Tavro::walk::list (fd.get(), entries))
            for (const auto& entry : entries)
                if (entry.kind == Tavro::walk::Kind::file && entry.name[0] != '.' && entry.name.size() >= 4
                    && entry.name.compare (entry.name.size() - 4, 4, ".fxp") == 0)
                    left.add (Tavro::names::join (folderPath, entry.name));
    }
}

void deleteSkinArchive (const juce::File& skinsFolder, const juce::String& skinName)
{
    // The name is kept whole: a dot inside a skin's name is not an extension.
    const auto archive = skinsFolder.getChildFile (skinName + ".zip");

    if (archive.existsAsFile())
        Tavro::deleteWithoutFollowingLinks (archive);
}

bool isListedPreset (const juce::String& text)
{
    // A worked case: "Bass/BA Foo*" gives the category "Bass" and the name "BA Foo"; an entry
    // without "/" is refused.
    const auto entry = text.endsWithChar ('*') ? text.dropLastCharacters (1) : text;
    const auto category = entry.upToFirstOccurrenceOf ("/", false, false);
    const auto name = entry.fromFirstOccurrenceOf ("/", false, false);

    // Presets already in "Factory Presets" would only be moved onto themselves.
    return entry.containsChar ('/') && product::isSafeBareName (category) && product::isSafeBareName (name)
           && ! category.equalsIgnoreCase ("Factory Presets");
}

juce::StringArray listOfTexts (const juce::var& value, const char* listName, bool (*isValid) (const juce::String&))
{
    juce::StringArray texts;

    // A value that is not an array gives an empty list without logging; inside an array,
    // duplicates are dropped.
    if (auto* array = value.getArray())
    {
        for (const auto& item : *array)
        {
            const auto text = item.toString();

            if (item.isString() && isValid (text))
                texts.addIfNotAlreadyThere (text);
            else
                logError ("Refused entry in " + juce::String (listName) + ": " + product::printableForLog (text));
        }
    }

    return texts;
}
} // namespace

//==============================================================================
namespace product
{
CleanupLists parseCleanupLists (const juce::String& json)
{
    // A key that is missing, or whose value is not an array, leaves that list empty.
    const auto root = Tavro::parseJson (json);
    CleanupLists lists;
    lists.factoryPresets = listOfTexts (root["factoryPresets"], "factory presets", isListedPreset);
    lists.obsoleteSkins = listOfTexts (root["obsoleteSkins"], "obsolete skins",
                                       [] (const juce::String& name) { return isSafeBareName (name); });
    return lists;
}

const CleanupLists& shippedCleanupLists()
{
    // Parsed once, on first use, by a thread-safe static initialiser; a missing resource gives
    // empty lists.
    static const CleanupLists lists = []
    {
        int size = 0;
        const auto* data = TavroProductData::getNamedResource ("vintrelcleanup_json", size);
        return data == nullptr ? CleanupLists() : parseCleanupLists (juce::String::fromUTF8 (data, size));
    }();

    return lists;
}

juce::String renamedPresetFile (const juce::String& fileName)
{
    // Only the first two characters are upper-cased ("fl Breath.fxp" gives "FL Breath.fxp"), so
    // the "SYN " and "DRM " checks below match only when the third letter is already upper case.
    auto name = fileName.substring (0, 2).toUpperCase() + fileName.substring (2);

    if (name.startsWith ("XP"))
    {
        // The character after "XP" is skipped. A worked case: "XP Foo fl Breath.fxp" gives the
        // words "Foo", "fl" and "Breath.fxp", which become "FL [Foo] Breath.fxp" and then, through
        // the table, "WW [Foo] Breath.fxp".
        const auto words = splitAtBlanks (name.substring (3));

        // Too short to hold an expansion, a code and a name: rebuilding it would lose its extension.
        if (words.size() < 3)
            return fileName;

        juce::StringArray rest (words);
        rest.removeRange (0, 2);
        name = words[1].toUpperCase() + " [" + words[0] + "] " + rest.joinIntoString (" ");
    }

    if (name.startsWith ("SYN "))
        name = "SY" + name.substring (3);

    if (name.startsWith ("DRM "))
        name = "DR" + name.substring (3);

    const auto code = name.substring (0, 2).toUpperCase();

    // The first matching pair replaces only the first two characters, and codes that are not in
    // the table stay as they are.
    for (const auto& rename : categoryCodeRenames)
    {
        if (code == rename[0])
        {
            name = rename[1] + name.substring (2);
            break;
        }
    }

    // A worked case: "WW Loop (120 BPM).fxp" becomes "WW Loop 120 BPM.fxp", with the last "(" and
    // the last ")" removed.
    if (name.matchesWildcard ("*(*BPM)*", false))
        name = withoutLast (withoutLast (name, '('), ')');

    return name;
}

void cleanupVintrelLibrary (const juce::String& presets, const CleanupLists& lists, const std::function<bool()>& shouldStop,
                            Tavro::names::LeftFiles* left)
{
    Tavro::names::LeftFiles unused;
    // With no list given, the names are gathered into a local list and dropped.
    auto& leftFiles = left != nullptr ? *left : unused;

    // Only an absolute path ending in "/" is accepted; anything else does nothing.
    if (! presets.startsWithChar ('/') || ! presets.endsWithChar ('/'))
        return;

    const juce::File presetsFolder (presets);
    const auto library = presetsFolder.getParentDirectory();

    // A link standing for the presets folder would carry the moves somewhere else.
    if (! isMigratableFolder (library) || ! isRealFolder (library) || presetsFolder.isSymbolicLink())
        return;

    // Gathering runs first and may create the presets folder, which is why the presets folder is
    // checked again below before the other passes.
    gatherFactoryPresets (presets, lists.factoryPresets, shouldStop);

    if (! isRealFolder (presetsFolder))
        return;

    if (! stopRequested (shouldStop))
        renameSoundSetFolders (presetsFolder, shouldStop, leftFiles);

    if (! stopRequested (shouldStop))
        renamePresetFiles (presetsFolder, shouldStop, leftFiles);

    // Skin archives are removed only after the renames, and only when the presets folder is a real
    // folder.
    for (const auto& skin : lists.obsoleteSkins)
        if (! stopRequested (shouldStop))
            deleteSkinArchive (library.getChildFile ("Skins"), skin);
}
} // namespace product

//==============================================================================
namespace product
{
bool isFlagshipBusy (const DownloadQueue& queue, const JobRunner& jobs)
{
    if (queue.hasDownloadOfFamily ("VINTREL"))
        return true;

    // An installer's job names no family here: any one counts.
    if (jobs.installer.getNumJobs() > 0)
        return true;

    return jobs.holdsFor (jobs.installer);
}

CleanupVintrelContentJob::CleanupVintrelContentJob (const DownloadQueue& queueToUse, const JobRunner& jobsToUse,
                                                    juce::String presetsFolder, CleanupLists cleanupLists,
                                                    std::function<void (const juce::String&)> tellUser)
    : juce::ThreadPoolJob ("CleanupVintrelContentJob"),
      queue (queueToUse),
      jobs (jobsToUse),
      presets (std::move (presetsFolder)),
      lists (std::move (cleanupLists)),
      tell (std::move (tellUser))
{
}

juce::ThreadPoolJob::JobStatus CleanupVintrelContentJob::runJob()
{
    // Checked before any file is touched; the job finishes and is not retried by itself.
    if (isFlagshipBusy (queue, jobs))
    {
        logInfo ("Library clean-up left for later: downloads or installs are running");
        return jobHasFinished;
    }

    Tavro::names::LeftFiles left;
    // The stop check also asks isFlagshipBusy, so a download or an installer that starts during
    // the run stops it between items.
    cleanupVintrelLibrary (presets, lists, [this] { return shouldExit() || isFlagshipBusy (queue, jobs); }, &left);

    if (! left.empty())
    {
        // All names the run left are collected and reported in one message.
        const auto message = left.describe ("The library clean-up");
        logWarning (message);

        if (tell != nullptr)
            tell (message);
    }

    return jobHasFinished;
}
} // namespace product

void ProductManager::queueVintrelCleanup (juce::String presetsFolder)
{
#if TAVRO_TEST_HOOKS
    // With test hooks, injected lists replace the shipped ones for every later queued clean-up,
    // because the flag is never cleared.
    auto lists = cleanupListsInjected ? product::CleanupLists { injectedFactoryPresets, injectedObsoleteSkins }
                                      : product::shippedCleanupLists();
#else
    auto lists = product::shippedCleanupLists();
#endif
    // The lists are copied into the job, so the job does not depend on the shipped static or the
    // injected members after queueing. Messages for the user go through sendError.
    addJob (generalPool, new product::CleanupVintrelContentJob (downloads, jobs, std::move (presetsFolder), std::move (lists),
                                                                [this] (const juce::String& message) { sendError (message); }));
}

#if TAVRO_TEST_HOOKS
void ProductManager::setCleanupListsForTesting (juce::StringArray factoryPresets, juce::StringArray obsoleteSkins)
{
    cleanupListsInjected = true;
    injectedFactoryPresets = std::move (factoryPresets);
    injectedObsoleteSkins = std::move (obsoleteSkins);
}
#endif
