#include "UserFolders.h"
#include "FolderJobContext.h"
#include "PluginLocations.h"
#include "CrashPoints.h"
#include "ProductManagerSupport.h"
#include "TreeSnapshot.h"

#include <core/ElevatedFileCopy.h>
#include <core/SafeFiles.h>
#include <core/platform/PathUtils.h>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

using namespace product::support;

namespace
{
bool isPresent (const juce::File& f)
{
    struct stat st {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0;
}

bool isRegularFile (const juce::File& f)
{
    struct stat st {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode);
}

// One path lies in the other (or they are one folder), links resolved.
bool overlap (const juce::File& a, const juce::File& b)
{
    const auto pa = Tavro::platform::canonicalPath (a.getFullPathName().toStdString());
    const auto pb = Tavro::platform::canonicalPath (b.getFullPathName().toStdString());
    return Tavro::platform::pathContains (pa, pb) || Tavro::platform::pathContains (pb, pa);
}

// The user files that older versions kept directly in the family's documents folder.
const char* const oldUserFileNames[] = { "bookmarks.csv", "favorites.csv", "likes.csv", "preferences.json", "user_tags.csv" };
} // namespace

//==============================================================================
namespace product
{
juce::File freeNumberedSibling (const juce::File& file)
{
    auto stem = file.getFileNameWithoutExtension();
    const auto extension = file.getFileExtension();
    int number = 1;

    const auto open = stem.lastIndexOfChar ('(');

    if (stem.endsWithChar (')') && open > 0 && stem.substring (open + 1, stem.length() - 1).containsOnly ("0123456789")
        && stem.length() - open > 2)
    {
        number = stem.substring (open + 1, stem.length() - 1).getIntValue();
        stem = stem.substring (0, open);
    }

    for (;;)
    {
        const auto candidate = file.getSiblingFile (stem + "(" + juce::String (++number) + ")" + extension);

        if (! isPresent (candidate))
            return candidate;
    }
}

bool holdSameBytes (const juce::File& a, const juce::File& b)
{
    if (! isRegularFile (a) || ! isRegularFile (b) || a.getSize() != b.getSize())
        return false;

    juce::FileInputStream in1 (a), in2 (b);

    if (! in1.openedOk() || ! in2.openedOk())
        return false;

    juce::HeapBlock<char> one (1 << 16), two (1 << 16);

    for (;;)
    {
        const auto got1 = in1.read (one.get(), 1 << 16);
        const auto got2 = in2.read (two.get(), 1 << 16);

        if (got1 != got2 || got1 < 0)
            return false;

        if (got1 == 0)
            return in1.isExhausted() && in2.isExhausted();

        if (std::memcmp (one.get(), two.get(), (size_t) got1) != 0)
            return false;
    }
}

void removeEmptyFolders (const juce::File& folder)
{
    if (! isRealFolder (folder))
        return;

    juce::StringArray folders { juce::String() };   // the folder itself, handled last

    if (const auto tree = snapshotTree (folder))
        for (const auto& [relative, entry] : *tree)
            if (entry.kind == 'd')
                folders.add (juce::String::fromUTF8 (relative.c_str()));

    // Deepest first: in the snapshot's order a folder comes before everything below it.
    for (int i = folders.size() - 1; i >= 0; --i)
    {
        const auto f = folders[i].isEmpty() ? folder : folder.getChildFile (folders[i]);

        for (const auto* name : { ".DS_Store", "thumbs.db", "Thumbs.db" })
            if (isRegularFile (f.getChildFile (name)))
                f.getChildFile (name).deleteFile();

        ::rmdir (f.getFullPathName().toRawUTF8()); // only when empty
    }
}
} // namespace product

//==============================================================================
namespace product
{
// What the user-folder and VST2-folder moves share: one move per family, refused while a plug-in of one
// of the families runs, and an outcome reported on the message thread.
class FolderMoveJob : public juce::ThreadPoolJob
{
public:
    struct Move
    {
        juce::String family;
        juce::File from, to;
    };

protected:
    FolderMoveJob (const juce::String& name, FolderJobContext contextToUse, juce::File newFolder, std::vector<Move> movesToMake)
        : juce::ThreadPoolJob (name), context (std::move (contextToUse)), folder (newFolder), moves (std::move (movesToMake))
    {
    }

    // The first of the families whose plug-in runs; empty when none does.
    juce::String findRunningFamily() const
    {
        for (const auto& move : moves)
            if (context.services.isPluginRunning (move.family))
                return move.family;

        return {};
    }

    // The error, and the folders as they were, to the listeners (on the message thread, later).
    JobStatus report (const juce::String& error)
    {
        context.post ([error] (FolderJobServices& services)
        {
            services.sendError (error);
            services.sendFoldersChanged();
        });
        return jobHasFinished;
    }

    FolderJobContext context;
    const juce::File folder;
    const std::vector<Move> moves;
};

// Moves user files of one or more families to the new user folder, then sets it.
class UserFolderMoveJob : public FolderMoveJob
{
public:
    UserFolderMoveJob (FolderJobContext c, juce::File newFolder, std::vector<Move> movesToMake)
        : FolderMoveJob ("UserFolderMoveJob", std::move (c), newFolder, std::move (movesToMake))
    {
    }

    JobStatus runJob() override
    {
        if (const auto running = findRunningFamily(); running.isNotEmpty())
            return report ("Please close " + running + " before moving the user folder.");

        // Dropped before anything moved (the manager is stopping): the old folder stays in force.
        if (shouldExit())
            return jobHasFinished;

        int leftBehind = 0;
        std::vector<std::pair<juce::File, juce::File>> pairs;

        for (const auto& move : moves)
            pairs.emplace_back (move.from, move.to);

        const bool journalled = context.services.recordUserFolderMove (pairs);

        for (const auto& move : moves)
            leftBehind += moveUserFiles (move.from, move.to, [this] { return shouldExit(); });

        // Stopped half-way: what moved goes back, and the old folder stays in force, so that the
        // folder the settings name always holds the files.
        if (shouldExit())
        {
            for (const auto& move : moves)
                if (moveUserFiles (move.to, move.from, {}) > 0)
                    logError ("Some user files of " + move.family + " stay in " + move.to.getFullPathName());

            if (journalled)
                context.services.forgetUserFolderMove();

            return jobHasFinished;
        }

        const auto newFolder = folder;
        context.post ([newFolder, leftBehind, journalled] (FolderJobServices& services)
        {
            services.storeUserFolder (newFolder);

            // The setting now names where the files are; until here a new start undoes the move.
            if (journalled)
                services.forgetUserFolderMove();

            services.sendFoldersChanged();

            if (leftBehind > 0)
                services.sendError ("Some user files could not be moved to " + newFolder.getFullPathName()
                                    + " and are still in the old user folder.");
        });

        return jobHasFinished;
    }
};

// Moves the families' VST2 plug-ins to the new folder (elevated when needed), then sets it.
class Vst2MoveJob : public FolderMoveJob
{
public:
    Vst2MoveJob (FolderJobContext c, juce::File newFolder, std::vector<Move> movesToMake)
        : FolderMoveJob ("Vst2MoveJob", std::move (c), newFolder, std::move (movesToMake))
    {
    }

    JobStatus runJob() override
    {
        if (const auto running = findRunningFamily(); running.isNotEmpty())
            return fail ("Please close " + running + " before moving its plug-in.");

        ElevatedFileCopy batch;

        for (const auto& move : moves)
            batch.moveFile (move.from, move.to);

        logWarning ("Requesting admin access to move vst2 plugin");
        const auto result = batch.execute (true);
        bool allMoved = result == ElevatedFileCopy::done;

        for (const auto& move : moves)
            allMoved = allMoved && isPresent (move.to) && ! isPresent (move.from);

        if (! allMoved)
        {
            // The old folder stays in force, so what did move goes back there (the targets were free before).
            for (const auto& move : moves)
                if (isPresent (move.to) && ! isPresent (move.from))
                    if (auto r = Tavro::moveSafely (move.to, move.from, Tavro::ExistingTarget::refuse); ! r)
                        logError ("Failed to move " + move.to.getFullPathName() + " back (" + r.describe() + ")");

            return fail ("Failed to move the VST2 plug-ins to " + folder.getFullPathName()
                         + (result == ElevatedFileCopy::refused ? " (administrator access was refused)" : juce::String()) + ".");
        }

        const auto newFolder = folder;
        context.post ([newFolder] (FolderJobServices& services) { services.storeVst2Folder (newFolder); });

        return jobHasFinished;
    }

private:
    JobStatus fail (const juce::String& error)
    {
        logError (error);
        return report (error);
    }
};
} // namespace product

//==============================================================================
void ProductManager::setVst2Folder (const juce::File& folder, bool moveExisting)
{
    const auto previous = getVst2Folder();

    if (moveExisting && previous != juce::File() && folder != juce::File()
        && previous.getFullPathName() != folder.getFullPathName())
    {
        std::vector<product::Vst2MoveJob::Move> moves;

        for (const auto& family : catalogue.getFamilies())
        {
            const auto name = PluginLocations::makePluginName (family) + ".dll";
            const auto from = previous.getChildFile (name);
            const auto to = folder.getChildFile (name);

            // A plug-in already in the new folder stays as it is, and so does the old one.
            if (isRegularFile (from) && ! isPresent (to))
                moves.push_back ({ family, from, to });
        }

        if (! moves.empty())
        {
            addJob (generalPool, new product::Vst2MoveJob (makeFolderJobContext(), folder, std::move (moves)));
            return;
        }
    }

    storeVst2Folder (folder);
}

void ProductManager::storeVst2Folder (juce::File folder)
{
    folders.setVst2Folder (folder);

    logInfo ("VST2 path: " + folder.getFullPathName());
    callListeners ([] (Listener& l) { l.foldersChanged(); });
}

void ProductManager::setUserFolder (juce::File folder, bool moveExisting)
{
    logInfo ("User folder: " + folder.getFullPathName());
    const auto previous = getUserFolderSetting();

    if (! moveExisting || previous == juce::File() || folder == juce::File())
    {
        storeUserFolder (folder);
        return;
    }

    // The source is the folder this program derived, never a "/user_folder" that a plug-in may have
    // rewritten in the family settings.
    std::vector<product::UserFolderMoveJob::Move> moves;

    for (const auto& family : catalogue.getFamilies())
    {
        const auto from = previous.getChildFile (family.toLowerCase());
        const auto to = folder.getChildFile (family.toLowerCase());

        if (from.getFullPathName() == to.getFullPathName() || ! isRealFolder (from))
            continue;

        if (overlap (from, to))
        {
            const auto error = "The user folder of " + family + " cannot move into itself: \n" + to.getFullPathName();
            logError (error);
            sendError (error);
            callListeners ([] (Listener& l) { l.foldersChanged(); });
            return;
        }

        moves.push_back ({ family, from, to });
    }

    if (moves.empty())
    {
        storeUserFolder (folder);
        return;
    }

    addJob (generalPool, new product::UserFolderMoveJob (makeFolderJobContext(), folder, std::move (moves)));
}

void ProductManager::storeUserFolder (juce::File folder)
{
    folders.setUserFolderSetting (folder);

    if (folder == juce::File())
        return;

    for (const auto& family : catalogue.getFamilies())
    {
        const std::lock_guard<std::mutex> settingsGuard (familySettingsLock());
        Tavro::JsonFile familySettings (product::FamilyFolders::getFamilySettingsFile (family));
        const auto stored = fromUtf8 (familySettings.getStdString ("/user_folder", ""));
        const auto newFolder = folder.getChildFile (family.toLowerCase());

        // Exact: on Linux "/x/Torvane" and "/x/torvane" are two folders.
        if (stored == newFolder.getFullPathName())
            continue;

        newFolder.createDirectory();
        familySettings.setStdString ("/user_folder", newFolder.getFullPathName().toStdString());

        if (! familySettings.save())
            logError ("Failed to save: " + familySettings.getFile().getFullPathName());
    }
}

int product::moveUserFiles (const juce::File& oldFolder, const juce::File& newFolder, const std::function<bool()>& shouldStop)
{
    if (! isRealFolder (oldFolder))
        return 0;

    const auto tree = product::snapshotTree (oldFolder);

    if (! tree)
    {
        logError ("Could not read the user folder " + oldFolder.getFullPathName());
        return 1;
    }

    int leftBehind = 0;

    for (const auto& [relativePath, entry] : *tree)
    {
        if (entry.kind != 'f' && entry.kind != 'l')
            continue;

        if (shouldStop && shouldStop())
        {
            ++leftBehind;
            continue;
        }

        const auto relative = juce::String::fromUTF8 (relativePath.c_str());
        const auto source = oldFolder.getChildFile (relative);
        const auto target = newFolder.getChildFile (relative);

        if (entry.kind == 'f' && product::holdSameBytes (source, target))
        {
            if (auto r = Tavro::deleteWithoutFollowingLinks (source); ! r)
                logError ("Failed to delete " + source.getFullPathName() + " (" + r.describe() + ")");

            continue;
        }

        const auto destination = isPresent (target) ? product::freeNumberedSibling (target) : target;
        destination.getParentDirectory().createDirectory();

        if (auto r = Tavro::moveSafely (source, destination, Tavro::ExistingTarget::refuse); ! r)
        {
            logError ("Failed to move " + source.getFullPathName() + " to " + destination.getFullPathName() + " (" + r.describe() + ")");
            ++leftBehind;
        }
        else
        {
            product::crashPoint ("userfolder.moved");
        }
    }

    product::removeEmptyFolders (oldFolder);
    return leftBehind;
}

// Once per start for the families whose user files older versions kept directly in the family's
// documents folder: the five known files move to the family's user folder while that does not exist.
void ProductManager::moveOldUserFiles (juce::String family)
{
    const auto oldFolder = makerDocumentsFolder().getChildFile (family.toLowerCase());
    const auto newFolder = getUserFolder (family);

    if (! isRealFolder (oldFolder) || newFolder == juce::File() || newFolder.isDirectory() || ! product::FamilyFolders::isOnAvailableDrive (newFolder))
        return;

    if (overlap (oldFolder, newFolder))
        return;

    newFolder.createDirectory();

    for (const auto& child : oldFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
    {
        bool known = false;

        for (const auto* name : oldUserFileNames)
            known = known || child.getFileName().equalsIgnoreCase (name);

        if (! known)
            continue;

        const auto target = newFolder.getChildFile (child.getFileName());

        if (auto r = Tavro::moveSafely (child, target, Tavro::ExistingTarget::refuse); ! r)
        {
            // A source that cannot go (no right to its folder) is copied and stays.
            if (auto c = Tavro::copyTreeSafely (child, target, Tavro::ExistingTarget::refuse); ! c)
                logError ("Failed to move " + child.getFullPathName() + " to " + target.getFullPathName() + " (" + c.describe() + ")");
        }
    }
}
