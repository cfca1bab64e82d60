#include "ContentFolderJobs.h"
#include "CrashPoints.h"
#include "MoveJournal.h"
#include "ProductManagerSupport.h"

#include <core/SafeFiles.h>
#include <core/platform/PathUtils.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace product::support;

namespace
{
std::string join (const std::string& folder, const std::string& name)
{
    if (name.empty())
        return folder;

    return folder == "/" ? "/" + name : folder + "/" + name;
}

juce::String toJuce (const std::string& text) { return juce::String::fromUTF8 (text.c_str(), (int) text.size()); }

juce::String errnoText (int e) { return juce::String (std::strerror (e)); }

// The names in a folder, sorted so that a move goes through them in one known order.
bool listNames (const std::string& folder, std::vector<std::string>& names)
{
    DIR* dir = ::opendir (folder.c_str());

    if (dir == nullptr)
        return false;

    while (auto* entry = ::readdir (dir))
    {
        const std::string name (entry->d_name);

        if (name != "." && name != "..")
            names.push_back (name);
    }

    ::closedir (dir);
    std::sort (names.begin(), names.end());
    return true;
}

bool describe (const std::string& path, product::TreeEntry& entry, struct stat& st)
{
    if (::lstat (path.c_str(), &st) != 0)
        return false;

    entry = {};

    if (S_ISREG (st.st_mode))
    {
        entry.kind = 'f';
        entry.size = (juce::int64) st.st_size;
    }
    else if (S_ISDIR (st.st_mode))
    {
        entry.kind = 'd';
    }
    else if (S_ISLNK (st.st_mode))
    {
        entry.kind = 'l';
        entry.linkText = Tavro::platform::readLink (path);
    }
    else
    {
        entry.kind = 'o';
    }

    return true;
}

// Adds the entry at root/relative and, for a folder, everything below it.
bool addToSnapshot (const std::string& root, const std::string& relative, product::TreeSnapshot& snapshot,
                    const std::function<bool()>& shouldStop, int depth = 0)
{
    if (shouldStop && shouldStop())
        return false;

    product::TreeEntry entry;
    struct stat st {};

    if (! describe (join (root, relative), entry, st) || depth > 512)
        return false;

    snapshot[relative] = entry;

    if (entry.kind != 'd')
        return true;

    std::vector<std::string> names;

    if (! listNames (join (root, relative), names))
        return false;

    for (const auto& name : names)
        if (! addToSnapshot (root, relative + "/" + name, snapshot, shouldStop, depth + 1))
            return false;

    return true;
}

juce::int64 bytesBelow (const product::TreeSnapshot& snapshot, const std::string& child)
{
    juce::int64 total = 0;

    for (auto it = snapshot.lower_bound (child); it != snapshot.end(); ++it)
    {
        if (it->first != child && it->first.compare (0, child.size() + 1, child + "/") != 0)
            break;

        total += it->second.size;
    }

    return total;
}
} // namespace

//==============================================================================
namespace product
{
std::optional<TreeSnapshot> snapshotTree (const juce::File& folder, const std::function<bool()>& shouldStop)
{
    const auto root = folder.getFullPathName().toStdString();
    std::vector<std::string> names;

    if (! listNames (root, names))
        return std::nullopt;

    TreeSnapshot snapshot;

    for (const auto& name : names)
        if (! addToSnapshot (root, name, snapshot, shouldStop))
            return std::nullopt;

    return snapshot;
}

LibraryMove::LibraryMove (juce::File sourceFolder, juce::File destinationFolder, bool destinationWasCreated)
    : source (sourceFolder),
      destination (destinationFolder),
      createdDestination (destinationWasCreated),
      sourcePath (sourceFolder.getFullPathName().toStdString()),
      destinationPath (destinationFolder.getFullPathName().toStdString())
{
}

juce::String LibraryMove::refusalFor (const juce::File& source, const juce::File& destination)
{
    if (source == juce::File() || destination == juce::File())
        return "No folder to move the content to";

    const auto from = Tavro::platform::canonicalPath (source.getFullPathName().toStdString());
    const auto to = Tavro::platform::canonicalPath (destination.getFullPathName().toStdString());

    if (from.empty() || to.empty())
        return "No folder to move the content to";

    if (Tavro::platform::pathContains (from, to))
        return "The new content folder must not be the content folder itself or lie inside it: \n" + destination.getFullPathName();

    if (Tavro::platform::pathContains (to, from))
        return "The new content folder must not hold the content folder: \n" + destination.getFullPathName();

    return {};
}

void LibraryMove::addProgress (juce::int64 bytes, const Hooks& hooks)
{
    doneBytes += bytes;

    if (! hooks.progress || totalBytes <= 0)
        return;

    const auto fraction = juce::jlimit (0.0, 0.99, (double) doneBytes / (double) totalBytes);

    if (fraction > lastFraction + 0.005)
    {
        lastFraction = fraction;
        hooks.progress (fraction);
    }
}

LibraryMove::Outcome LibraryMove::transfer (const Hooks& hooks)
{
    const auto before = snapshotTree (source, hooks.shouldStop);

    if (! before)
    {
        if (stopRequested (hooks))
            return Outcome::stopped;

        error = "Could not read the content folder " + source.getFullPathName();
        return Outcome::refused;
    }

    totalBytes = 0;

    for (const auto& [path, entry] : *before)
        totalBytes += entry.size;

    std::vector<std::string> children;
    listNames (sourcePath, children);

    // Nothing at the destination is replaced or merged into: the first name that is taken stops the move
    // before anything was touched.
    for (const auto& child : children)
    {
        struct stat st {};

        if (::lstat (join (destinationPath, child).c_str(), &st) == 0)
        {
            error = "The new content folder already holds \"" + toJuce (child) + "\": \n" + destination.getFullPathName();
            return Outcome::refused;
        }
    }

    if (hooks.beforeFirstChange && ! hooks.beforeFirstChange (children))
    {
        error = "The move could not be recorded in the data folder";
        return Outcome::refused;
    }

    for (const auto& child : children)
    {
        if (hooks.betweenEntries)
            hooks.betweenEntries();

        if (stopRequested (hooks))
        {
            stopped = true;
            break;
        }

        if (::renameat2 (AT_FDCWD, join (sourcePath, child).c_str(), AT_FDCWD, join (destinationPath, child).c_str(),
                         RENAME_NOREPLACE) == 0)
        {
            renamed.push_back (child);
            addProgress (bytesBelow (*before, child), hooks);
            product::crashPoint ("move.renamed");
            continue;
        }

        const int e = errno;

        if (e != EXDEV)
        {
            // Copying would not help: a child that cannot be renamed here (no right to its folder) could not
            // be deleted after the copy either.
            error = "Failed to move " + toJuce (join (sourcePath, child)) + " to " + toJuce (join (destinationPath, child))
                    + " (" + errnoText (e) + ")";
            break;
        }

        if (! copyEntry (child, hooks))
            break;
    }

    if (stopped || error.isNotEmpty())
    {
        if (error.isNotEmpty())
            logError (error);

        rollBack();
        return stopped ? Outcome::stopped : Outcome::failed;
    }

    // The copies must be on the disk and whole before the source may go.
    if (const int fd = ::open (destinationPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0)
    {
        ::syncfs (fd);
        ::close (fd);
    }

    TreeSnapshot after;
    bool readable = true;

    for (const auto& child : children)
        readable = readable && addToSnapshot (destinationPath, child, after, hooks.shouldStop);

    if (! readable || after != *before)
    {
        stopped = stopRequested (hooks);
        error = stopped ? juce::String() : "The copy in " + destination.getFullPathName() + " differs from the content folder";

        if (error.isNotEmpty())
            logError (error);

        rollBack();
        return stopped ? Outcome::stopped : Outcome::failed;
    }

    if (hooks.progress)
        hooks.progress (1.0);

    return Outcome::moved;
}

bool LibraryMove::copyEntry (const std::string& relative, const Hooks& hooks)
{
    if (stopRequested (hooks))
    {
        stopped = true;
        return false;
    }

    const auto from = join (sourcePath, relative);
    const auto to = join (destinationPath, relative);
    const bool topLevel = relative.find ('/') == std::string::npos;
    TreeEntry entry;
    struct stat st {};

    if (! describe (from, entry, st))
    {
        error = "Failed to copy " + toJuce (from) + " (" + errnoText (errno) + ")";
        return false;
    }

    if (entry.kind == 'd')
    {
        if (::mkdir (to.c_str(), 0700) != 0)
        {
            error = "Failed to copy " + toJuce (from) + " to " + toJuce (to) + " (" + errnoText (errno) + ")";
            return false;
        }

        // From here on the folder is this move's own, so a rollback may delete it whole.
        if (topLevel)
            copied.push_back (relative);

        std::vector<std::string> names;

        if (! listNames (from, names))
        {
            error = "Failed to copy " + toJuce (from) + " (" + errnoText (errno) + ")";
            return false;
        }

        for (const auto& name : names)
            if (! copyEntry (relative + "/" + name, hooks))
                return false;

        ::chmod (to.c_str(), st.st_mode & 07777);
        return true;
    }

    if (entry.kind == 'f')
    {
        if (! copyFile (relative, hooks))
            return false;
    }
    else if (entry.kind == 'l')
    {
        if (auto r = Tavro::copyTreeSafely (juce::File (toJuce (from)), juce::File (toJuce (to)), Tavro::ExistingTarget::refuse); ! r)
        {
            error = "Failed to copy " + toJuce (from) + " to " + toJuce (to) + " (" + r.describe() + ")";
            return false;
        }
    }
    else
    {
        error = "Cannot copy " + toJuce (from) + ": not a file, folder or link";
        return false;
    }

    if (topLevel)
        copied.push_back (relative);

    return true;
}

bool LibraryMove::copyFile (const std::string& relative, const Hooks& hooks)
{
    const auto from = join (sourcePath, relative);
    const auto to = join (destinationPath, relative);
    const int in = ::open (from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (in < 0)
    {
        error = "Failed to copy " + toJuce (from) + " to " + toJuce (to) + " (" + errnoText (errno) + ")";
        return false;
    }

    struct stat st {};
    ::fstat (in, &st);

    Tavro::AtomicFileWriter writer;
    Tavro::AtomicFileWriter::Options options;
    options.existing = Tavro::ExistingTarget::refuse;
    options.sync = false;       // the whole destination is synced once before the check
    options.followLinks = false;
    options.removeStaleTemporaries = false;

    auto result = writer.open (juce::File (toJuce (to)), options);
    std::vector<char> buffer (1 << 20);

    while (result)
    {
        if (stopRequested (hooks))
        {
            stopped = true;
            break;
        }

        const auto got = ::read (in, buffer.data(), buffer.size());

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
        {
            result = Tavro::FileResult::fromErrno (errno);
            break;
        }

        if (got == 0)
            break;

        result = writer.write (buffer.data(), (size_t) got);
        addProgress ((juce::int64) got, hooks);
        product::crashPoint ("move.copying");
    }

    ::close (in);

    if (stopped)
    {
        writer.abort();
        return false;
    }

    if (result)
    {
        const auto mtime = juce::Time ((juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000);
        result = writer.commit (mtime);
    }

    if (! result)
    {
        error = "Failed to copy " + toJuce (from) + " to " + toJuce (to) + " (" + result.describe() + ")";
        return false;
    }

    ::chmod (to.c_str(), st.st_mode & 07777);
    return true;
}

void LibraryMove::rollBack()
{
    for (auto it = copied.rbegin(); it != copied.rend(); ++it)
        if (auto r = Tavro::deleteWithoutFollowingLinks (juce::File (toJuce (join (destinationPath, *it)))); ! r)
            logError ("Failed to remove the copy " + toJuce (join (destinationPath, *it)) + " (" + r.describe() + ")");

    copied.clear();

    for (auto it = renamed.rbegin(); it != renamed.rend(); ++it)
        if (::renameat2 (AT_FDCWD, join (destinationPath, *it).c_str(), AT_FDCWD, join (sourcePath, *it).c_str(),
                         RENAME_NOREPLACE) != 0)
            logError ("Failed to move " + toJuce (join (destinationPath, *it)) + " back to " + source.getFullPathName()
                      + " (" + errnoText (errno) + ")");

    renamed.clear();

    if (createdDestination)
        ::rmdir (destinationPath.c_str());  // only when empty
}

bool LibraryMove::removeSource()
{
    bool ok = true;

    for (const auto& child : copied)
    {
        if (auto r = Tavro::deleteWithoutFollowingLinks (juce::File (toJuce (join (sourcePath, child)))); ! r)
        {
            logError ("Failed to delete " + toJuce (join (sourcePath, child)) + " (" + r.describe() + ")");
            ok = false;
        }
    }

    copied.clear();
    renamed.clear();

    if (::rmdir (sourcePath.c_str()) != 0 && errno != ENOENT)
    {
        logError ("Failed to delete the old content folder " + source.getFullPathName() + " (" + errnoText (errno) + ")");
        ok = false;
    }

    return ok;
}
} // namespace product

//==============================================================================
namespace product
{
VerifyContentFolderJob::VerifyContentFolderJob (FolderJobContext contextToUse, std::unique_ptr<ElevatedFileCopy> batchToRun)
    : juce::ThreadPoolJob ("VerifyContentFolderJob"),
      context (std::move (contextToUse)),
      batch (std::move (batchToRun))
{
}

juce::ThreadPoolJob::JobStatus VerifyContentFolderJob::runJob()
{
    logWarning ("Requesting admin access to create content folders");

    // The outcome is read from the folders themselves below.
    if (batch != nullptr)
        batch->execute (true);

    for (const auto& [placeholder, path] : *context.folders.snapshot())
    {
        const juce::File folder (juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File());

        if (folder == juce::File() || ! folder.isDirectory() || ! FamilyFolders::checkLibraryFolderAccess (folder))
            context.services.announce ("verifycontent:fail: " + path);
    }

    context.services.announce ("verifycontent:ok");
    return jobHasFinished;
}

//==============================================================================
MoveContentFolderJob::MoveContentFolderJob (FolderJobContext contextToUse, juce::String familyName, juce::File newFolderToUse)
    : juce::ThreadPoolJob ("MoveContentFolderJob"),
      context (std::move (contextToUse)),
      family (familyName),
      newFolder (newFolderToUse)
{
}

juce::int64 MoveContentFolderJob::countFiles (const juce::File& folder, const std::function<bool()>& shouldStop)
{
    const auto tree = product::snapshotTree (folder, shouldStop);

    if (! tree)
        return -1;

    juce::int64 count = 0;

    for (const auto& [path, entry] : *tree)
        count += entry.kind != 'd' ? 1 : 0;

    return count;
}

bool MoveContentFolderJob::prepareDestination (bool& created)
{
    created = ! newFolder.exists();

    if (! newFolder.isDirectory())
        newFolder.createDirectory();

    if (newFolder.isDirectory() && FamilyFolders::checkLibraryFolderAccess (newFolder))
        return true;

    logWarning ("Requesting admin access to move content");
    ElevatedFileCopy batch;
    batch.createFolder (newFolder);
    const auto result = batch.execute (true);
    context.services.sendFoldersChanged();

    if (result == ElevatedFileCopy::done && newFolder.isDirectory() && FamilyFolders::checkLibraryFolderAccess (newFolder))
        return true;

    const auto path = newFolder.getFullPathName();
    context.services.sendError (newFolder.exists() ? "No write access to library folder: \n" + path
                                                   : "Library folder not found: \n" + path);
    return false;
}

// Sets the folder on the message thread and waits for it. False when the setting did not change
// (the manager went away, or this job was stopped before the message thread got to it).
bool MoveContentFolderJob::switchSetting (const juce::File& folder)
{
    auto switched = std::make_shared<std::atomic<bool>> (false);
    const auto familyName = family;

    const auto ran = runOnMessageThread ([switched, call = context.callIfAlive, familyName, folder]
    {
        if (call ([&] (FolderJobServices& services) { services.setLibraryFolder (familyName, folder, true); }))
            switched->store (true);
    }, [this] { return shouldExit(); });

    if (! ran)
    {
        // The call may still come: both complete copies stay, whichever the setting names.
        logError ("The content of " + family + " was copied to " + folder.getFullPathName()
                  + "; the old folder was kept since the move was stopped");
        return false;
    }

    return switched->load();
}

// An earlier move of this library that a crash interrupted and the start could not put right: finished
// or undone first, so that a retry finds only what it left. False when it still cannot be.
bool MoveContentFolderJob::recoverEarlierMove()
{
    juce::StringArray unreadable;
    const auto journal = product::MoveJournal::read (family, &unreadable);

    // Kept aside, so that this move records its own; the user learns where the earlier one left things.
    for (const auto& text : unreadable)
        context.services.sendError (text);

    if (! journal)
        return true;

    const auto recovery = product::recoverMove (*journal, [this] (const juce::File& folder) { return switchSetting (folder); });

    if (recovery.outcome == product::MoveRecovery::Outcome::failed)
    {
        logError (recovery.message);
        context.services.sendError (recovery.message);
        return false;
    }

    logWarning (recovery.message);
    return true;
}

juce::ThreadPoolJob::JobStatus MoveContentFolderJob::runJob()
{
    if (! recoverEarlierMove())
        return jobHasFinished;

    const auto source = FamilyFolders::getLibraryFolder (family);

    // The interrupted move went where this one goes, and is now finished.
    if (source == newFolder)
    {
        context.services.sendTaskState (Task::moveContentFolder, State::started, 0.0f);
        context.services.sendTaskState (Task::moveContentFolder, State::finished, 0.0f);
        return jobHasFinished;
    }

    if (const auto refusal = product::LibraryMove::refusalFor (source, newFolder); refusal.isNotEmpty())
    {
        logError (refusal);
        context.services.sendError (refusal);
        return jobHasFinished;
    }

    if (context.services.isPluginRunning (family))
    {
        context.services.sendError ("Please close " + family + " before moving its content folder.");
        return jobHasFinished;
    }

    // Recorded before the first change (making and checking the destination) and removed after the last,
    // so that a crash in between is finished or undone at the next start.
    product::MoveJournal journal;
    journal.family = family;
    journal.source = source;
    journal.destination = newFolder;
    journal.createdDestination = ! newFolder.exists();

    if (! journal.save())
    {
        const auto text = "Failed to move content folder: \nthe move could not be recorded in " + getDataFolder().getFullPathName();
        logError (text);
        context.services.sendError (text);
        return jobHasFinished;
    }

    product::crashPoint ("move.journalled");
    bool created = false;

    if (! prepareDestination (created))
    {
        journal.remove();
        return jobHasFinished;
    }

    fileCount = source.isDirectory() ? countFiles (source, [this] { return shouldExit(); }) : 0;
    logInfo ("Moving content of " + family + " (" + juce::String (fileCount) + " files) from " + source.getFullPathName()
             + " to " + newFolder.getFullPathName());
    context.services.sendTaskState (Task::moveContentFolder, State::started, 0.0f);

    product::LibraryMove move (source, newFolder, created);
    product::LibraryMove::Hooks hooks;
    hooks.shouldStop = [this] { return shouldExit(); };
    hooks.progress = [this] (double fraction) { context.services.sendTaskState (Task::moveContentFolder, State::progress, (float) fraction); };
    hooks.betweenEntries = context.services.getContentMoveStep();

    bool removeJournal = true;

    hooks.beforeFirstChange = [&] (const std::vector<std::string>& children)
    {
        journal.children = children;
        return journal.save();
    };

    auto outcome = source.isDirectory() ? move.transfer (hooks) : product::LibraryMove::Outcome::moved;

    if (outcome == product::LibraryMove::Outcome::moved)
    {
        journal.transferred = true;

        if (! journal.save())
            logError ("Could not record the move's progress: " + product::MoveJournal::fileFor (family).getFullPathName());

        product::crashPoint ("move.transferred");

        if (switchSetting (newFolder))
        {
            product::crashPoint ("move.switched");

            if (! move.removeSource())
                context.services.sendError ("The content folder was moved, but parts of the old folder could not be deleted: \n"
                                   + source.getFullPathName());
        }
        else if (! shouldExit())
        {
            move.rollBack();
            outcome = product::LibraryMove::Outcome::failed;
        }
        else
        {
            // Both complete copies stay; the next start finishes the move from the journal.
            outcome = product::LibraryMove::Outcome::stopped;
            removeJournal = false;
        }
    }

    if (removeJournal)
        journal.remove();

    if (outcome != product::LibraryMove::Outcome::moved)
    {
        const auto detail = move.getError();
        context.services.sendError ("Failed to move content folder" + (detail.isNotEmpty() ? ": \n" + detail : juce::String()));
    }

    context.services.sendTaskState (Task::moveContentFolder, State::finished, 0.0f);
    return jobHasFinished;
}
} // namespace product

//==============================================================================
namespace
{
// The text a user list knows a preset by: its path after the last "/Presets/", without ".fxp", closed by
// the list's quote.
juce::String presetKey (const juce::String& path)
{
    const auto presets = path.toLowerCase().lastIndexOf ("/presets/");
    auto key = presets >= 0 ? path.substring (presets + 9) : path;

    if (const auto extension = key.toLowerCase().indexOf (".fxp"); extension >= 0)
        key = key.substring (0, extension);

    return key + "\"";
}

// Replaces the key where it starts a name: right after a quote or a "/", so that "Old/Bass" never
// rewrites "MyOld/Bass".
bool replaceKey (juce::String& line, const juce::String& oldKey, const juce::String& newKey)
{
    juce::String result;
    bool changed = false;
    int from = 0;

    for (int at = line.indexOf (oldKey); at >= 0; at = line.indexOf (at + 1, oldKey))
    {
        if (at < from || at == 0 || (line[at - 1] != '"' && line[at - 1] != '/'))
            continue;

        result << line.substring (from, at) << newKey;
        from = at + oldKey.length();
        changed = true;
    }

    if (changed)
        line = result + line.substring (from);

    return changed;
}

bool isRegular (const juce::File& f)
{
    struct stat st {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode);
}

bool isPresentPath (const juce::File& f)
{
    struct stat st {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0;
}
} // namespace

namespace
{
// One entry of the rename list, on the disk worker: from and to are confined and expanded (a folder ends
// with "/"); the user lists of the family, when it has a user folder, are rewritten for moved presets.
void moveContentAndFixLists (const juce::String& oldPath, const juce::String& newPath, const juce::String& from,
                             const juce::String& to, const juce::String& family)
{
    std::vector<std::pair<juce::String, juce::String>> moves;

    // An existing target wins and the old copy goes; the pair still counts, since the lists must then
    // name the file that is kept.
    const auto moveOne = [&moves] (const juce::File& source, const juce::File& target)
    {
        if (isRegular (target))
        {
            if (auto r = Tavro::deleteWithoutFollowingLinks (source); ! r)
                logError ("Failed to delete " + source.getFullPathName() + " (" + r.describe() + ")");
            else
                moves.emplace_back (source.getFullPathName(), target.getFullPathName());

            return;
        }

        if (isPresentPath (target))
        {
            logError ("Not renamed, something else is in the way: " + target.getFullPathName());
            return;
        }

        target.getParentDirectory().createDirectory();

        if (auto r = Tavro::moveSafely (source, target, Tavro::ExistingTarget::refuse); r)
            moves.emplace_back (source.getFullPathName(), target.getFullPathName());
        else
            logError ("Failed to move " + source.getFullPathName() + " to " + target.getFullPathName() + " (" + r.describe() + ")");
    };

    if (from.endsWithChar ('/'))
    {
        const juce::File oldFolder (from), newFolder (to);
        struct stat st {};

        if (::lstat (oldFolder.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISDIR (st.st_mode))
            return;

        if (product::LibraryMove::refusalFor (oldFolder, newFolder).isNotEmpty())
        {
            logError ("Refused rename of a folder into itself: " + oldPath + " > " + newPath);
            return;
        }

        if (const auto tree = product::snapshotTree (oldFolder))
            for (const auto& [relative, entry] : *tree)
                if (entry.kind == 'f')
                    moveOne (oldFolder.getChildFile (toJuce (relative)), newFolder.getChildFile (toJuce (relative)));

        for (const auto* name : { ".DS_Store", "Thumbs.db" })
            if (isRegular (oldFolder.getChildFile (name)))
                oldFolder.getChildFile (name).deleteFile();

        ::rmdir (oldFolder.getFullPathName().toRawUTF8()); // only when empty
    }
    else if (isRegular (juce::File (from)))
    {
        moveOne (juce::File (from), juce::File (to));
    }

    const auto userFolder = family.isNotEmpty() ? product::FamilyFolders::getUserFolder (family) : juce::File();

    if (userFolder == juce::File() || moves.empty())
        return;

    for (const auto* name : { "likes.csv", "history.csv", "bookmarks.csv" })
    {
        const auto list = userFolder.getChildFile (name);

        if (! isRegular (list))
            continue;

        juce::StringArray lines;
        lines.addTokens (list.loadFileAsString().replace ("\r\n", "\n"), "\n", {});
        bool changed = false;

        for (const auto& [oldFile, newFile] : moves)
        {
            if (! juce::File (oldFile).hasFileExtension ("fxp"))
                continue;

            const auto oldKey = presetKey (oldFile);
            const auto newKey = presetKey (newFile);

            for (auto& line : lines)
                changed = replaceKey (line, oldKey, newKey) || changed;
        }

        if (changed && ! writeFileInPlace (list, lines.joinIntoString ("\n")))
            logError ("Failed to write " + list.getFullPathName());
    }
}
} // namespace

std::function<void()> ProductManager::moveContentAndFixUserLists (juce::String oldPath, juce::String newPath)
{
    const auto from = folders.expandConfinedPath (oldPath);
    const auto to = folders.expandConfinedPath (newPath);

    if (from.isEmpty() || to.isEmpty())
        return {};

    // The lists of a known family with a user folder of its own.
    const auto first = oldPath.indexOfChar ('$');
    const auto second = first >= 0 ? oldPath.indexOfChar (first + 1, '$') : -1;
    const auto placeholderFamily = second > first ? oldPath.substring (first + 1, second) : juce::String();
    juce::String family;

    for (const auto& known : catalogue.getFamilies())
        if (placeholderFamily.isNotEmpty() && known.equalsIgnoreCase (placeholderFamily))
            family = known;

    return [oldPath, newPath, from, to, family] { moveContentAndFixLists (oldPath, newPath, from, to, family); };
}
