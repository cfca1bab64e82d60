#pragma once

#include "AutoUpdater.h"
#include "InstallerContext.h"

#include <core/platform/ChildProcess.h>

#include <cstdint>
#include <functional>
#include <sys/types.h>

// The pool jobs that change what is installed: a product installer, an uninstall, the catalogue's
// deletion list; and the self-update check that opens each download batch.

namespace product
{
// Runs a downloaded, checked installer silently on the installer pool, after asking whether the family's
// plug-in is running. The installer file is removed from the temporary folder once it has run. The
// token it is given goes with the check it posts after the install, so it lives until that check is
// queued (or the job ends without one).
class StartInstallerJob : public juce::ThreadPoolJob,
                          private juce::Thread::Listener
{
public:
    StartInstallerJob (InstallerContext context, int productId, juce::String installerPath, std::shared_ptr<void> dueToken = {});
    ~StartInstallerJob() override;

    JobStatus runJob() override;

    // The product's display name without trailing digits of "012345679", a blank and its version.
    static juce::String makeInstallerName (const juce::String& displayName, const juce::String& version);

    // The installer's arguments: the silent switches and the plug-in folder, one argument each.
    static juce::StringArray makeArguments (bool silent, const juce::File& vst2Folder);

private:
    // Runs the installer and waits (up to the services' time-out, or until this job is asked to stop).
    Tavro::platform::ChildResult runInstaller (const juce::File& installer, bool silent, const juce::File& vst2Folder);

    // Records the plug-in's folder and version for the family's plug-in, under the family settings' lock.
    bool writeFamilySettings (const juce::String& family, const juce::String& version, const juce::File& vst2Folder);

    void exitSignalSent() override { interrupt.signal(); }
    void removeInstaller() const;
    void waitForDownloadEnd (const Instance& product);
    void postShallowVerification();

    InstallerContext context;
    const int id;
    const juce::String installerPath;
    std::shared_ptr<void> due;
    Tavro::platform::WaitInterrupt interrupt;
};

// Uninstalls a product on the general pool: its plug-in files (unless another installed product of the
// family needs them) and every file of its list that no other installed product lists, then the folders
// that became empty.
class DeleteProductJob : public juce::ThreadPoolJob
{
public:
    DeleteProductJob (InstallerContext contextToUse, int productId)
        : juce::ThreadPoolJob ("DeleteProductJob"), context (std::move (contextToUse)), id (productId)
    {
    }

    JobStatus runJob() override;

private:
    InstallerContext context;
    const int id;
};

// Deletes the files that the catalogue's deletion list names (files only, never folders) on the general
// pool; the family folders say where each stored path lies.
class DeleteFilesJob : public juce::ThreadPoolJob
{
public:
    DeleteFilesJob (const FamilyFolders& foldersToUse, juce::StringArray storedPaths)
        : juce::ThreadPoolJob ("DeleteFilesJob"), folders (foldersToUse), paths (std::move (storedPaths))
    {
    }

    JobStatus runJob() override;

private:
    const FamilyFolders& folders;
    const juce::StringArray paths;
};

// The update check at the start of a download batch, on the download pool: an offered update is
// downloaded, checked and started, and only then the batch is cancelled and the application quits.
class UpdatePellarJob : public juce::ThreadPoolJob,
                        private juce::Thread::Listener
{
public:
    explicit UpdatePellarJob (InstallerServices& servicesToUse);
    ~UpdatePellarJob() override;

    JobStatus runJob() override;

private:
    void exitSignalSent() override { updater.cancel(); }

    InstallerServices& services;
    AutoUpdater updater;
};
} // namespace product

namespace product
{
// Where a stored path lies below the folder its placeholder names, for deletions that walk from that
// folder without following links. Empty when the path is hostile (logged), names no place here, or is
// the folder itself.
struct PathBelowRoot
{
    juce::String root;
    juce::StringArray parts; // components below the root, at least one

    bool isValid() const { return root.isNotEmpty() && ! parts.isEmpty(); }
    juce::String fullPath() const { return root + "/" + parts.joinIntoString ("/"); }
};

PathBelowRoot locateBelowRoot (const juce::String& stored, const PlaceholderTable::Entries& table);

// Removes root/parts when it is a file or a link (the link itself, never what it names): every folder on
// the way is opened without following links, so a link on the way refuses. A folder is never removed.
// 0 when it is gone (a missing path counts), else the errno.
int removeFileBelow (const juce::String& root, const juce::StringArray& parts);

// Removes root/parts when it is an empty folder, by the same walk; 0 when removed or missing.
int removeEmptyFolderBelow (const juce::String& root, const juce::StringArray& parts);

// What removeListedFileBelow found at a listed path.
struct ListedRemoval
{
    enum class Outcome
    {
        removed,
        absent,
        otherFile,  // a regular file of another size or content: not the product's, left as it is
        notAFile,   // a folder, link, pipe, socket or device: left as it is
        stopped,    // shouldStop said so while the file was read
        failed      // could not be looked at, read or removed (error)
    };

    Outcome outcome = Outcome::absent;
    int error = 0;
    mode_t type = 0;    // with notAFile: what stands there (S_IFDIR, S_IFLNK, ...)
};

// Removes root/parts, reached by the same walk, only when it checks as the listed file: a regular file
// of that size and CRC-32C, opened without following a link or waiting (a pipe is never opened), and
// still the same file under that name when it goes.
ListedRemoval removeListedFileBelow (const juce::String& root, const juce::StringArray& parts, juce::int64 size,
                                     uint32_t crc, const std::function<bool()>& shouldStop);
} // namespace product
