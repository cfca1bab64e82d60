#pragma once

#include <juce_core/juce_core.h>

#include <TestHooks.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/types.h>

// The vocabulary of the safe file operations (results, policies, owners) and the primitives they are
// built from: folders opened by handle and walked one component at a time, never through a link.
namespace Tavro
{
// Why an operation failed. A full disk (ENOSPC, EFBIG, EDQUOT) is told apart from a refusal, since the
// user must be told something different.
enum class FileError
{
    none,
    notFound,     // the source or a folder on the way is missing
    permission,   // EACCES, EPERM, EROFS, or a read-only file that would be replaced
    noSpace,      // the disk or the quota is full, or a file-size limit was met
    exists,       // the target exists and the policy refuses it
    isLink,       // a symbolic link stands where none may be followed
    notRegular,   // a folder, device or other non-file where a file is needed (or the reverse)
    insideSource, // a destination inside its own source
    changed,      // the source changed while it was copied; nothing was deleted
    invalid,      // a path that cannot name a file here (empty, "..", not absolute where it must be)
    other
};

struct FileResult
{
    FileError error = FileError::none;
    int errorNumber = 0; // the errno behind it, where there was one

    bool ok() const noexcept { return error == FileError::none; }
    explicit operator bool() const noexcept { return ok(); }
    bool isDiskFull() const noexcept { return error == FileError::noSpace; }

    // A short text for the log, such as "no space left (No space left on device)".
    juce::String describe() const;

    static FileResult success() { return {}; }
    static FileResult failure (FileError e, int errnum = 0) { return { e, errnum }; }
    static FileResult fromErrno (int errnum);
};

// What happens to a target that already exists. Each caller names its policy.
enum class ExistingTarget
{
    replace,  // the new file takes its place (a folder is merged into by copies, never replaced)
    keepBoth, // the new one goes to a free sibling name: "name (2).ext", "name (3).ext", ...
    refuse    // the operation fails with FileError::exists
};

// Who gets what is created, copied or moved; -1 leaves the id as the system gives it.
struct Ownership
{
    uid_t uid = (uid_t) -1;
    gid_t gid = (gid_t) -1;

    bool isSet() const noexcept { return uid != (uid_t) -1 || gid != (gid_t) -1; }
};

namespace testing
{
// Test seams: moves always take the copy path (as across file systems); a function runs just before a
// commit's rename with the temporary file's path; the clock by which a sweep of temporaries judges their
// age (seconds since 1970, as time(2); none: the real one). Defaults restore the real behaviour.
struct SafeFileHooks
{
    bool moveAlwaysCopies = false;
    std::function<void (const juce::File& temporary)> beforeCommitRename;
    std::function<time_t()> sweepClock;

#if TAVRO_TEST_HOOKS
    // Runs in openRegularFile between its look at the file and its open (a name swapped meanwhile).
    std::function<void (const std::string& path)> betweenLookAndOpen;
#endif
};

void setSafeFileHooksForTesting (SafeFileHooks hooks);
} // namespace testing

// Building blocks of the writer, the tree operations and the root-confined operations, and of other
// rules that walk folders by handle. Paths here are UTF-8 std::strings; names are single components.
namespace descriptors
{
// An owned file descriptor, closed when it goes.
class Fd
{
public:
    Fd() = default;
    explicit Fd (int f) : fd (f) {}
    ~Fd() { reset(); }
    Fd (Fd&& other) noexcept : fd (other.release()) {}
    Fd& operator= (Fd&& other) noexcept { reset (other.release()); return *this; }
    Fd (const Fd&) = delete;
    Fd& operator= (const Fd&) = delete;

    int get() const noexcept { return fd; }
    bool valid() const noexcept { return fd >= 0; }
    int release() noexcept { const int f = fd; fd = -1; return f; }
    void reset (int f = -1);

private:
    int fd = -1;
};

testing::SafeFileHooks currentHooks();

FileResult lastError();

// Empty, ".", ".." or a name with a "/" in it.
bool isBadName (const std::string& name);

// A fresh temporary name beside `name`: ".~" + at most 200 bytes of it + "." + 8 lower-case hex digits.
std::string tempPrefix (const std::string& name);
std::string newTempName (const std::string& name);

// Whether an entry's name is one that newTempName gives, of any name (exactly that form, as bytes).
bool isTempName (const std::string& entry);

// The process's umask without changing it.
mode_t currentUmask();

// The names of a folder's entries, without "." and "..".
bool listFolder (int folderFd, std::vector<std::string>& names);

// rename(2) that never replaces: renameat2's flag, or link and unlink where the file system lacks it.
int renameNoReplace (int fromDir, const std::string& from, int toDir, const std::string& to);

// "name (n).ext": the extension is what follows the last dot, unless the name starts with it.
std::string siblingName (const std::string& name, int n);

// Puts `from` in place under the policy; `finalName` gets the name used.
FileResult renameWithPolicy (int fromDir, const std::string& from, int toDir, const std::string& to,
                             ExistingTarget existing, std::string& finalName);

// The file a path finally names, following symbolic links (relative ones against their folder). Empty
// for a link loop.
std::string resolveLinks (std::string path);

// An absolute path into its folder and a good last name.
bool splitPath (const std::string& path, std::string& folder, std::string& name);

// "a/b//c" into its components; false for an empty path or any "." or ".." component.
bool splitRelative (const juce::String& relative, std::vector<std::string>& parts);
bool splitRelative (const std::string& relative, std::vector<std::string>& parts);

std::string joinPath (const std::string& folder, const std::string& name);

constexpr mode_t defaultFolderMode = (mode_t) -1; // 0777 less the umask, as mkdir(2) gives

FileResult applyOwner (int fd, const Ownership& owner);

// Whether an opener follows a symbolic link at the end of the path.
enum class FinalLink { follow, refuse };

// The one opener of a file to read that the program did not make, or that anyone could have put in place
// of one of its own: it never waits and takes regular files only. A FIFO, socket, device or folder in the
// file's place is FileError::notRegular (a device is never opened at all, a FIFO never waited on), a
// refused link FileError::isLink. `path` is absolute or relative to folderFd (AT_FDCWD for none). Only
// the inode looked at is opened: the name is held first without opening anything (O_PATH), its type
// checked there, and that very inode opened through the handle, so a FIFO or device renamed into its
// place meanwhile is never opened. The handle blocks again for its reads; info, when given, gets what
// fstat said of the file.
FileResult openRegularFile (int folderFd, const std::string& path, FinalLink link, Fd& out, struct stat* info = nullptr);
FileResult openRegularFile (const std::string& path, FinalLink link, Fd& out, struct stat* info = nullptr);

// Opens the file that a handle holds (an O_PATH one, say) anew with the flags: the same inode, whatever
// its name now names. -1 with errno set when it cannot be.
int reopenHandle (int handle, int flags);

// Opens an absolute folder as it is (links on its own path are followed).
FileResult openRoot (const juce::File& root, Fd& out);

// Opens root/parts[0..count) one component at a time, never following a link; missing folders are
// made when asked, with the mode and owner.
FileResult openChain (int rootFd, const std::vector<std::string>& parts, size_t count, bool create, mode_t mode,
                      const Ownership& owner, Fd& out);

// Deletes folder/name: a link or file by unlinking it, a folder with everything in it, walked by
// handle. Goes on past failures and reports the first.
FileResult deleteEntryAt (int folderFd, const std::string& name, int depth = 0);

// Gives folder/name, and everything below it when it is a folder, to the owner; links are changed
// themselves, never what they name.
FileResult chownTreeAt (int folderFd, const std::string& name, const Ownership& owner, int depth = 0);
} // namespace descriptors
} // namespace Tavro
