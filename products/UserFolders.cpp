#include "UserFolders.h"
#include "FolderJobContext.h"
#include "PluginLocations.h"
#include "CrashPoints.h"
#include "ProductManagerSupport.h"
#include "TreeSnapshot.h"

#include <core/DiskNames.h>
#include <core/DiskWalker.h>
#include <core/ElevatedFileCopy.h>
#include <core/SafeFiles.h>
#include <core/platform/PathUtils.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace product::support;

namespace
{
namespace names = Tavro::names;

bool isPresent (const std::string& path)
{
    struct stat st {};
    return ::lstat (path.c_str(), &st) == 0;
}

bool isRegularFile (const std::string& path)
{
    struct stat st {};
    return ::lstat (path.c_str(), &st) == 0 && S_ISREG (st.st_mode);
}

bool isPresent (const juce::File& f) { return isPresent (names::bytesOf (f)); }
bool isRegularFile (const juce::File& f) { return isRegularFile (names::bytesOf (f)); }

bool readAll (int fd, char* buffer, size_t size, size_t& got)
{
    got = 0;

    while (got < size)
    {
        const auto n = ::read (fd, buffer + got, size - got);

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
            return false;

        if (n == 0)
            break;

        got += (size_t) n;
    }

    return true;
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
std::string freeNumberedSibling (const std::string& path)
{
    // The name's bytes are kept as they are: only "(n)" is added or counted on, before the extension.
    const auto slash = path.rfind ('/');
    const auto folder = path.substr (0, slash == std::string::npos ? 0 : slash + 1);
    const auto name = path.substr (folder.size());
    const auto dot = name.rfind ('.');
    auto stem = dot == std::string::npos ? name : name.substr (0, dot);
    const auto extension = dot == std::string::npos ? std::string() : name.substr (dot);
    long long number = 1;

    const auto open = stem.rfind ('(');

    if (! stem.empty() && stem.back() == ')' && open != std::string::npos && open > 0 && stem.size() - open > 2
        && stem.size() - open < 12
        && stem.find_first_not_of ("0123456789", open + 1) == stem.size() - 1)
    {
        number = std::stoll (stem.substr (open + 1, stem.size() - open - 2));
        stem = stem.substr (0, open);
    }

    for (;;)
    {
        const auto candidate = folder + stem + "(" + std::to_string (++number) + ")" + extension;

        if (! isPresent (candidate))
            return candidate;
    }
}

juce::File freeNumberedSibling (const juce::File& file)
{
    return names::fileOf (freeNumberedSibling (names::bytesOf (file))).value_or (juce::File());
}

bool holdSameBytes (const std::string& a, const std::string& b)
{
    using Tavro::descriptors::FinalLink;
    Tavro::descriptors::Fd in1, in2;
    struct stat st1 {}, st2 {};

    if (! Tavro::descriptors::openRegularFile (a, FinalLink::refuse, in1, &st1)
        || ! Tavro::descriptors::openRegularFile (b, FinalLink::refuse, in2, &st2) || st1.st_size != st2.st_size)
        return false;

    std::vector<char> one (1 << 16), two (1 << 16);

    for (;;)
    {
        size_t got1 = 0, got2 = 0;

        if (! readAll (in1.get(), one.data(), one.size(), got1) || ! readAll (in2.get(), two.data(), two.size(), got2)
            || got1 != got2)
            return false;

        if (got1 == 0)
            return true;

        if (std::memcmp (one.data(), two.data(), got1) != 0)
            return false;
    }
}

bool holdSameBytes (const juce::File& a, const juce::File& b)
{
    return holdSameBytes (names::bytesOf (a), names::bytesOf (b));
}

void removeEmptyFolders (const juce::File& folder)
{
    if (! isRealFolder (folder))
        return;

    const auto root = names::bytesOf (folder);
    std::vector<std::string> folders { std::string() };   // the folder itself, handled last

    if (const auto tree = snapshotTree (root))
        for (const auto& [relative, entry] : *tree)
            if (entry.kind == 'd')
                folders.push_back (relative);

    // Deepest first: in the snapshot's order a folder comes before everything below it.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    {
        const auto f = names::join (root, *it);

        for (const auto* name : { ".DS_Store", "thumbs.db", "Thumbs.db" })
            if (isRegularFile (names::join (f, name)))
                ::unlink (names::join (f, name).c_str());

        ::rmdir (f.c_str()); // only when empty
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

        std::vector<LeftFile> left;
        int moved = 0;
        std::vector<std::pair<juce::File, juce::File>> pairs;

        for (const auto& move : moves)
            pairs.emplace_back (move.from, move.to);

        const bool journalled = context.services.recordUserFolderMove (pairs);

        for (const auto& move : moves)
            moveUserFiles (move.from, move.to, [this] { return shouldExit(); }, &left, &moved);

        // Stopped half-way: what moved goes back, and the old folder stays in force, so that the
        // folder the settings name always holds the files.
        if (shouldExit())
        {
            for (const auto& move : moves)
                if (moveUserFiles (move.to, move.from, {}) > 0)
                    logError ("Some user files of " + move.family + " stay in " + names::shown (move.to));

            if (journalled)
                context.services.forgetUserFolderMove();

            return jobHasFinished;
        }

        // The old user folder goes too when the move emptied it; anything else in it keeps it.
        if (! moves.empty())
            ::rmdir (names::bytesOf (moves.front().from.getParentDirectory()).c_str());

        // The setting names where the files are: the new folder once anything is there, the old one
        // while everything stayed in it.
        const auto newFolder = folder;
        const bool switchFolder = moved > 0 || left.empty();
        const auto message = left.empty() ? juce::String() : describeLeftFiles (newFolder.getFullPathName(), left);

        context.post ([newFolder, switchFolder, message, journalled] (FolderJobServices& services)
        {
            if (switchFolder)
                services.storeUserFolder (newFolder);

            // The setting now names where the files are; until here a new start undoes the move.
            if (journalled)
                services.forgetUserFolderMove();

            services.sendFoldersChanged();

            if (message.isNotEmpty())
                services.sendError (message);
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
                        logError ("Failed to move " + names::shown (move.to) + " back (" + r.describe() + ")");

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

    logInfo ("VST2 path: " + names::shown (folder));
    callListeners ([] (Listener& l) { l.foldersChanged(); });
}

void ProductManager::setUserFolder (juce::File folder, bool moveExisting)
{
    logInfo ("User folder: " + names::shown (folder));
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
            const auto error = "The user folder of " + family + " cannot move into itself: \n" + names::shown (to);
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
        Tavro::JsonFile familySettings (product::FamilyFolders::getFamilySettingsFile (family), product::FamilyFolders::ownFamilySettings());
        const auto stored = fromUtf8 (familySettings.getStdString ("/user_folder", ""));
        const auto newFolder = folder.getChildFile (family.toLowerCase());

        // Exact: on Linux "/x/Torvane" and "/x/torvane" are two folders.
        if (stored == newFolder.getFullPathName())
            continue;

        makeUserFolder (newFolder);
        familySettings.setStdString ("/user_folder", newFolder.getFullPathName().toStdString());

        if (! familySettings.save())
            logError ("Failed to save: " + names::shown (familySettings.getFile()));
    }
}

int product::moveUserFiles (const juce::File& oldFolder, const juce::File& newFolder, const std::function<bool()>& shouldStop,
                            std::vector<LeftFile>* left, int* moved)
{
    if (! isRealFolder (oldFolder))
        return 0;

    // Paths stay bytes from the walk to the rename, so that every name arrives as it was.
    const auto oldPath = names::bytesOf (oldFolder), newPath = names::bytesOf (newFolder);
    const auto fd = Tavro::walk::openFolder (oldPath, true);
    int leftBehind = 0;

    const auto leave = [&] (const std::string& path, const juce::String& why)
    {
        ++leftBehind;

        if (left != nullptr)
            left->push_back ({ path, why });
    };

    // What can be read is listed first; a folder that cannot be read keeps its files and is named,
    // and the rest moves.
    std::vector<std::pair<std::string, Tavro::walk::Kind>> entries;
    const auto listed = fd.valid() && Tavro::walk::walkTree (fd.get(), [&entries] (const std::string& relative, const Tavro::walk::Entry& e)
    {
        if (e.kind != Tavro::walk::Kind::folder)
            entries.emplace_back (relative, e.kind);

        return true;
    }, {}, 512, true, [&] (const std::string& relative)
    {
        logError ("Could not read the folder " + names::shown (names::join (oldPath, relative)));
        leave (names::join (oldPath, relative), "its folder could not be read");
    });

    if (! listed && entries.empty())
    {
        logError ("Could not read the user folder " + names::shown (oldPath));
        leave (oldPath, "the folder could not be read");
        return leftBehind;
    }

    for (const auto& [relativePath, kind] : entries)
    {
        const auto source = names::join (oldPath, relativePath);

        if (kind != Tavro::walk::Kind::file && kind != Tavro::walk::Kind::link)
        {
            // A pipe, socket or device is not a file to carry; it stays and is named.
            logWarning ("Not moved, not a regular file: " + names::shown (source));
            leave (source, "not a regular file");
            continue;
        }

        if (shouldStop && shouldStop())
        {
            ++leftBehind;
            continue;
        }

        const auto target = names::join (newPath, relativePath);

        if (kind == Tavro::walk::Kind::file && product::holdSameBytes (source, target))
        {
            if (auto r = Tavro::deleteWithoutFollowingLinks (source); ! r)
                logError ("Failed to delete " + names::shown (source) + " (" + r.describe() + ")");

            continue;
        }

        const auto destination = isPresent (target) ? product::freeNumberedSibling (target) : target;
        Tavro::FileResult r = Tavro::createFolderPath (destination.substr (0, destination.rfind ('/')));

        if (r)
            r = Tavro::moveSafely (source, destination, Tavro::ExistingTarget::refuse);

        if (! r)
        {
            logError ("Failed to move " + names::shown (source) + " to " + names::shown (destination) + " (" + r.describe() + ")");
            leave (source, r.errorNumber == ENAMETOOLONG ? juce::String ("its new path would be too long") : r.describe());
        }
        else
        {
            if (moved != nullptr)
                ++*moved;

            product::crashPoint ("userfolder.moved");
        }
    }

    product::removeEmptyFolders (oldFolder);
    return leftBehind;
}

juce::String product::describeLeftFiles (const juce::String& newFolder, const std::vector<LeftFile>& left)
{
    return listLeftFiles ("Some user files could not be moved to " + names::shown (newFolder.toStdString())
                          + " and are still in the old user folder:", left);
}

juce::String product::listLeftFiles (const juce::String& heading, const std::vector<LeftFile>& left)
{
    // A message stays readable: the first files are named, the log holds them all.
    constexpr size_t shownAtMost = 20;
    auto text = heading;

    for (size_t i = 0; i < left.size() && i < shownAtMost; ++i)
        text << "\n" << names::shown (left[i].path) << " (" << left[i].why << ")";

    if (left.size() > shownAtMost)
        text << "\n" << juce::String ((int) (left.size() - shownAtMost)) << " more, named in the log.";

    return text;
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

    // Only the five known names move; they are text, so a name that is not can never be one of them.
    const auto folderFd = Tavro::walk::openFolder (names::bytesOf (oldFolder), true);
    std::vector<std::string> children;

    if (folderFd.valid())
        Tavro::walk::listNames (folderFd.get(), children);

    for (const auto& childName : children)
    {
        const auto text = names::decode (childName);
        bool known = false;

        for (const auto* name : oldUserFileNames)
            known = known || (text && text->equalsIgnoreCase (name));

        if (! known)
            continue;

        const auto child = oldFolder.getChildFile (*text);
        const auto target = newFolder.getChildFile (child.getFileName());

        if (auto r = Tavro::moveSafely (child, target, Tavro::ExistingTarget::refuse); ! r)
        {
            // A source that cannot go (no right to its folder) is copied and stays.
            if (auto c = Tavro::copyTreeSafely (child, target, Tavro::ExistingTarget::refuse); ! c)
                logError ("Failed to move " + names::shown (child) + " to " + names::shown (target) + " (" + c.describe() + ")");
        }
    }
}
