/*
 * Runs a batch of deletions, folder creations and moves with the user's own rights first, then
 * hands whatever failed to an elevated copy of this same program. The failed operations travel in
 * a JSON operations file inside a private folder. execute tries each list directly, writeBatchFile
 * records what failed, and runElevated starts the helper with the option and the file's path,
 * after which the file and its folder are removed. On the elevated side, processCommandLine takes
 * the path from the command line, and runBatchFile checks that the file and its folder belong
 * privately to the requesting user, parses the strict format and performs each operation by handle
 * from "/". A test hook, guarded by a mutex, runs before every elevated operation.
 */
#include "ElevatedFileCopy.h"
#include <core/JsonParse.h>

#include <core/platform/Elevation.h>
#include <core/platform/PathUtils.h>

#include <juce_events/juce_events.h>

#include <core/SafeFiles.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The same string starts the helper in runElevated and is what processCommandLine looks for, so
// both sides must agree on it.
constexpr const char* option = "--elevatedfilecopy";
// This key marks the file's format and also carries its version number; parseOperations rejects
// any other top-level key.
constexpr const char* formatKey = "tavro-elevated-operations";
constexpr int formatVersion = 1;
// 16 MiB, checked against the file's size when it is opened and again while reading, since the
// file can grow between the two.
constexpr off_t maxFileSize = 16 * 1024 * 1024;

// The direct attempt, with the user's own rights: links are removed as links and never deleted through.
bool deletePath (const juce::File& path) { return Tavro::deleteWithoutFollowingLinks (path).ok(); }

// A dangling link fails exists() but is still an entry to delete, so isSymbolicLink is checked as
// well.
bool pathIsPresent (const juce::File& path) { return path.exists() || path.isSymbolicLink(); }

// Success is judged by whether the folder exists afterwards, not by createDirectory's result, so a
// folder that another process made at the same moment still counts.
bool createFolderWithParents (const juce::File& folder)
{
    if (! folder.isDirectory())
        folder.createDirectory();

    return folder.isDirectory();
}

// The same move for the direct attempt: an existing file target is replaced; across file systems the
// source is copied and checked before it is deleted, and a failed copy leaves the old target.
bool movePath (const juce::File& source, const juce::File& target)
{
    return createFolderWithParents (target.getParentDirectory())
           && Tavro::moveSafely (source, target, Tavro::ExistingTarget::replace).ok();
}

// The helper walks every path from "/" by handle: a link anywhere on the way fails that operation.
juce::String belowRoot (const juce::File& path) { return path.getFullPathName().substring (1); }

// These are shared by every instance and thread; hookLock guards both setting and reading
// betweenOperations.
std::mutex hookLock;
std::function<void (int)> betweenOperations;

void runHook (int index)
{
    // The hook is copied under the lock and called after releasing it, so a hook that calls
    // setBetweenOperationsHookForTesting does not deadlock.
    std::function<void (int)> hook;

    {
        std::lock_guard<std::mutex> lock (hookLock);
        hook = betweenOperations;
    }

    if (hook)
        hook (index);
}

// The caller's primary group, for what the helper gives to the caller.
gid_t groupOf (uid_t uid)
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A fixed 16 KiB buffer for the passwd entry; if the entry does not fit, getpwuid_r fails and
    // the fallback below is returned.
    std::vector<char> buffer (16384);

    if (::getpwuid_r (uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_gid;

    // Returned when the call fails or no passwd entry exists for the uid.
    return (gid_t) -1;
}

// Absolute, no ".." anywhere, no control characters, not the root itself.
bool isAcceptablePath (const juce::String& path)
{
    if (! path.startsWithChar ('/') || path == "/")
        return false;

    // Newlines, tabs and DEL are rejected too, so every accepted path is a single printable line.
    for (auto p = path.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return false;

    // Only whole components are compared, so "/a/..b" is accepted and "/a/../b" is not.
    for (auto& part : juce::StringArray::fromTokens (path, "/", ""))
        if (part == "..")
            return false;

    return true;
}

void refuse (const juce::String& why)
{
    std::fprintf (stderr, "elevated file operations refused: %s\n", why.toRawUTF8());
}

void reportFailure (const juce::String& what)
{
    std::fprintf (stderr, "elevated file operation failed: %s\n", what.toRawUTF8());
}

bool readOwnedPrivateFile (const juce::File& file, juce::String& text)
{
    const auto requester = Tavro::platform::getRequestingUid();
    const auto folderPath = file.getParentDirectory().getFullPathName();

    // O_NOFOLLOW refuses a folder that is itself a symbolic link; the handle is then checked with
    // fstat, so the checks apply to the folder actually opened.
    const int folderFd = ::open (folderPath.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (folderFd < 0)
    {
        refuse ("cannot open its folder");
        return false;
    }

    struct stat st {};

    // The folder must be owned by the requesting user and carry no group or other permission bits;
    // 0700 passes and 0750 fails.
    if (::fstat (folderFd, &st) != 0 || st.st_uid != requester || (st.st_mode & 077) != 0)
    {
        ::close (folderFd);
        refuse ("its folder is not private to the caller");
        return false;
    }

    Tavro::descriptors::Fd opened;
    const auto result = Tavro::descriptors::openRegularFile (folderFd, file.getFileName().toStdString(),
                                                             Tavro::descriptors::FinalLink::refuse, opened, &st);
    ::close (folderFd);

    // A name that is not a regular file gets past this check and is refused by the next one, with
    // the message about a private file.
    if (! result && result.error != Tavro::FileError::notRegular)
    {
        refuse ("cannot open it");
        return false;
    }

    // The stat filled in by openRegularFile describes the opened handle, so the owner, mode and
    // size checks apply to the bytes about to be read.
    if (! result || st.st_uid != requester || (st.st_mode & 077) != 0 || st.st_size > maxFileSize)
    {
        refuse ("it is not a private file of the caller");
        return false;
    }

    // From here on the descriptor is closed by hand on every path.
    const int fd = opened.release();

    juce::MemoryBlock data;
    char buffer[65536];

    for (;;)
    {
        const auto got = ::read (fd, buffer, sizeof (buffer));

        // A read interrupted by a signal is retried rather than treated as failure.
        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
        {
            ::close (fd);
            return false;
        }

        if (got == 0)
            break;

        data.append (buffer, (size_t) got);

        if ((off_t) data.getSize() > maxFileSize)
        {
            ::close (fd);
            return false;
        }
    }

    ::close (fd);
    text = Tavro::textFromUtf8 (data);
    return true;
}

// The three lists as runBatchFile performs them: deletions, then folders, then moves.
struct Operations
{
    juce::Array<juce::File> deletions, folders;
    juce::Array<ElevatedFileCopy::Move> moves;
};

bool readPathList (const juce::var& list, juce::Array<juce::File>& out)
{
    // A missing key means an empty list; a key that is present but not an array rejects the whole
    // file.
    if (list.isVoid())
        return true;

    auto* array = list.getArray();

    if (array == nullptr)
        return false;

    for (auto& item : *array)
    {
        // One bad entry rejects the whole file, even if entries before it were already added.
        if (! item.isString() || ! isAcceptablePath (item.toString()))
            return false;

        out.add (juce::File (item.toString()));
    }

    return true;
}

bool parseOperations (const juce::String& text, Operations& ops)
{
    // An escaped NUL would cut a path short where it is read.
    if (text.containsIgnoreCase ("\\u0000"))
        return false;

    const auto root = Tavro::parseJson (text);
    auto* object = root.getDynamicObject();

    // A missing or non-numeric version reads as 0 and is refused, as is any value other than 1.
    if (object == nullptr || (int) root.getProperty (formatKey, 0) != formatVersion)
        return false;

    for (auto& property : object->getProperties())
    {
        const auto key = property.name.toString();

        if (key != formatKey && key != "delete" && key != "create" && key != "move")
            return false;
    }

    if (! readPathList (root["delete"], ops.deletions) || ! readPathList (root["create"], ops.folders))
        return false;

    const auto moves = root["move"];

    if (moves.isVoid())
        return true;

    if (moves.getArray() == nullptr)
        return false;

    for (auto& pair : *moves.getArray())
    {
        auto* two = pair.getArray();

        // Each move must be a [source, target] pair of strings; for example ["/a/x", "/b/x"].
        if (two == nullptr || two->size() != 2)
            return false;

        const auto source = two->getReference (0), target = two->getReference (1);

        if (! source.isString() || ! target.isString() || ! isAcceptablePath (source.toString())
            || ! isAcceptablePath (target.toString()))
            return false;

        ops.moves.add ({ juce::File (source.toString()), juce::File (target.toString()) });
    }

    return true;
}

juce::var pathList (const juce::Array<juce::File>& files)
{
    juce::Array<juce::var> list;

    for (auto& f : files)
        list.add (f.getFullPathName());

    return list;
}

bool writePrivateFile (const juce::File& file, const juce::String& text)
{
    // O_EXCL and O_NOFOLLOW mean only a new file is written, never an existing file or a link;
    // 0600 keeps it private.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd < 0)
        return false;

    const char* bytes = text.toRawUTF8();
    bool ok = Tavro::platform::writeAll (fd, bytes, std::strlen (bytes));
    // The file is synced before closing; the result is false if the write, the sync or the close
    // failed.
    ok = ::fsync (fd) == 0 && ok;
    return ::close (fd) == 0 && ok;
}

// The path that follows the option: quoted up to the next quote, else up to the next blank.
juce::String pathAfterOption (const juce::String& commandLine)
{
    auto rest = commandLine.fromFirstOccurrenceOf (option, false, false).trimStart();

    // For --elevatedfilecopy "/tmp/a b/copy.json" this yields "/tmp/a b/copy.json"; without a
    // closing quote, everything after the opening quote is taken.
    if (rest.startsWithChar ('"'))
        return rest.substring (1).upToFirstOccurrenceOf ("\"", false, false);

    // For --elevatedfilecopy /tmp/d/copy.json --x this yields "/tmp/d/copy.json".
    return rest.upToFirstOccurrenceOf (" ", false, false).trim();
}
} // namespace

void ElevatedFileCopy::moveFile (const juce::File& source, const juce::File& target) { moves.add ({ source, target }); }

void ElevatedFileCopy::createFolder (const juce::File& folder) { foldersToCreate.add (folder); }

void ElevatedFileCopy::deleteFile (const juce::File& fileOrFolder) { pathsToDelete.add (fileOrFolder); }

int ElevatedFileCopy::execute (bool elevateSelf)
{
    juce::Array<juce::File> failedDeletions, failedFolders;
    juce::Array<Move> failedMoves;

    // A path that is already gone counts as deleted, so it is not sent to the helper.
    for (auto& path : pathsToDelete)
        if (pathIsPresent (path) && ! deletePath (path))
            failedDeletions.add (path);

    for (auto& folder : foldersToCreate)
        if (! createFolderWithParents (folder))
            failedFolders.add (folder);

    for (auto& move : moves)
        if (! movePath (move.first, move.second))
            failedMoves.add (move);

    // Only when nothing failed does execute return without asking for elevation.
    if (failedDeletions.isEmpty() && failedFolders.isEmpty() && failedMoves.isEmpty())
        return done;

    const auto operationsFile = writeBatchFile (failedDeletions, failedFolders, failedMoves);

    // Nothing was written, so there is nothing to clean up.
    if (operationsFile == juce::File())
        return couldNotStart;

    const int result = runElevated (operationsFile, elevateSelf);

    // The file and its private folder go as soon as the helper has ended, whatever the result.
    operationsFile.deleteFile();
    operationsFile.getParentDirectory().deleteRecursively (false);
    return result;
}

juce::File ElevatedFileCopy::writeBatchFile (const juce::Array<juce::File>& failedDeletions,
                                             const juce::Array<juce::File>& failedFolders,
                                             const juce::Array<Move>& failedMoves)
{
    juce::Array<juce::File> deletions, folders;

    // Deletions are filtered again here, because paths can vanish between the direct attempt and
    // writing the file.
    for (auto& path : failedDeletions)
        if (path.isDirectory() || path.existsAsFile() || path.isSymbolicLink())
            deletions.add (path);

    folders.addArray (failedFolders);

    for (auto& move : failedMoves)
    {
        const auto parent = move.second.getParentDirectory();

        // The helper moves into existing folders only through its folder list, so each missing
        // target parent is added once; two moves into /opt/new give one entry.
        if (! parent.isDirectory())
            folders.addIfNotAlreadyThere (parent);
    }

    juce::Array<juce::var> moveList;

    for (auto& move : failedMoves)
        moveList.add (juce::Array<juce::var> { move.first.getFullPathName(), move.second.getFullPathName() });

    auto* object = new juce::DynamicObject();
    object->setProperty (formatKey, formatVersion);
    object->setProperty ("delete", pathList (deletions));
    object->setProperty ("create", pathList (folders));
    object->setProperty ("move", moveList);
    const juce::var root (object);

    const auto folder = Tavro::platform::createPrivateFolder ("tavro-elevate-");

    if (folder == juce::File())
        return {};

    // The name is checked against the new private folder so it is unused; writePrivateFile still
    // refuses to write to any existing file.
    const auto file = folder.getNonexistentChildFile ("copy", ".json", false);

    if (! writePrivateFile (file, juce::JSON::toString (root, false, 15)))
    {
        folder.deleteRecursively (false);
        return {};
    }

    return file;
}

int ElevatedFileCopy::runElevated (const juce::File& batchFile, bool /*elevateSelf*/)
{
    return Tavro::platform::runElevated (Tavro::platform::getOwnExecutable(),
                                         { option, batchFile.getFullPathName() });
}

bool ElevatedFileCopy::processCommandLine (const juce::String& commandLine, int& exitCode)
{
    // The option can appear anywhere in the command line; only the path after its first occurrence
    // is used.
    if (! commandLine.contains (option))
        return false;

    const auto path = pathAfterOption (commandLine);
    // A path that is relative or contains ".." sets the exit code to failed without touching the
    // file.
    exitCode = isAcceptablePath (path) ? runBatchFile (juce::File (path)) : (int) failed;
    return true;
}

bool ElevatedFileCopy::processCommandLine (const juce::String& commandLine)
{
    int exitCode = 0;

    if (! processCommandLine (commandLine, exitCode))
        return false;

    // With no application object, the exit code is still consumed and true is returned, but
    // nothing quits.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
    {
        app->setApplicationReturnValue (exitCode);
        app->quit();
    }

    return true;
}

int ElevatedFileCopy::runBatchFile (const juce::File& operationsFile)
{
    if (! isAcceptablePath (operationsFile.getFullPathName()))
    {
        refuse ("not an absolute path");
        return failed;
    }

    juce::String text;
    Operations ops;

    // readOwnedPrivateFile reports its own refusals, so only the result is checked here.
    if (! readOwnedPrivateFile (operationsFile, text))
        return failed;

    if (! parseOperations (text, ops))
    {
        refuse ("not an operations file");
        return failed;
    }

    // What the helper makes, copies or moves belongs to the caller (the owner of the operations file).
    Tavro::Ownership caller;
    caller.uid = Tavro::platform::getRequestingUid();
    // If no passwd entry is found, this is (gid_t) -1.
    caller.gid = groupOf (caller.uid);
    const juce::File root ("/");
    // The index runs on across all three lists; with 2 deletions, 1 folder and 1 move, the hook
    // sees 0, 1, 2 and 3.
    int index = 0;

    // Failed deletions and folders do not change the outcome; a failed move ends the run.
    for (auto& path : ops.deletions)
    {
        runHook (index++);

        if (auto r = Tavro::deleteInside (root, belowRoot (path)); ! r)
            reportFailure ("cannot delete " + path.getFullPathName() + ": " + r.describe());
    }

    for (auto& folder : ops.folders)
    {
        runHook (index++);

        if (auto r = Tavro::createFoldersInside (root, belowRoot (folder), 0755, caller); ! r)
            reportFailure ("cannot create " + folder.getFullPathName() + ": " + r.describe());
    }

    for (auto& move : ops.moves)
    {
        runHook (index++);

        // belowRoot makes each path relative to root, so "/opt/x" is walked as "opt/x" from the
        // "/" handle.
        if (auto r = Tavro::moveInside (root, belowRoot (move.first), belowRoot (move.second),
                                        Tavro::ExistingTarget::replace, caller);
            ! r)
        {
            reportFailure ("cannot move " + move.first.getFullPathName() + ": " + r.describe());
            // Moves after a failed one are not attempted, and the deletions and folders already
            // done stay done.
            return failed;
        }
    }

    return done;
}

void ElevatedFileCopy::setBetweenOperationsHookForTesting (std::function<void (int index)> hook)
{
    std::lock_guard<std::mutex> lock (hookLock);
    // An empty function clears the hook, because runHook skips an empty hook.
    betweenOperations = std::move (hook);
}
