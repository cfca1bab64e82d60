/*
 * Implements copying of file-list entries and moving of product instances, which the language
 * cannot generate because std::atomic is not copyable and std::mutex is not movable, plus the
 * accessors for an instance's shared state. Atomics are carried over by loading each value. The
 * file list and address map are swapped as whole shared snapshots through atomic_load and
 * atomic_store. The found-wrong set and the waiting folder each sit behind their own mutex.
 */
#include "ProductRecords.h"

namespace product
{
namespace Filesystem
{
// Each atomic is copied by loading its current value, so a copy made while a job marks the file
// may mix old and new values.
File::File (const File& other)
    : path (other.path),
      size (other.size),
      bytesVerified (other.bytesVerified.load()),
      crc32c (other.crc32c),
      mtime (other.mtime),
      ok (other.ok.load()),
      bytesDownloaded (other.bytesDownloaded.load()),
      batch (other.batch.load())
{
}

File& File::operator= (const File& other)
{
    if (this != &other)
    {
        path = other.path;
        size = other.size;
        bytesVerified = other.bytesVerified.load();
        crc32c = other.crc32c;
        mtime = other.mtime;
        ok = other.ok.load();
        bytesDownloaded = other.bytesDownloaded.load();
        batch = other.batch.load();
    }

    return *this;
}
} // namespace Filesystem

Instance::Instance (Instance&& other) noexcept
{
    *this = std::move (other);
}

Instance& Instance::operator= (Instance&& other) noexcept
{
    if (this == &other)
        return *this;

    status = other.status.load();
    activity = other.activity.load();
    completion = other.completion.load();
    verifyProgress = other.verifyProgress.load();
    fileProgress = other.fileProgress.load();
    visible = other.visible.load();
    lastProgressTime = other.lastProgressTime.load();
    info = std::move (other.info);
    // The source keeps pointing at the same immutable list, since the shared pointer is shared
    // rather than its list copied.
    setFiles (other.getFiles());
    totalLength = other.totalLength.load();
    busy = other.busy.load();
    setUrls (other.getUrls());
    iconRequested = other.iconRequested.load();

    // The source's set is swapped out under the source's lock and installed under this one's, so
    // the two locks are never held together.
    std::set<std::string> taken;
    {
        const std::lock_guard<std::mutex> guard (other.foundWrongLock);
        taken.swap (other.foundWrong);
    }
    setFilesFoundWrong (std::move (taken));
    setWaitingOn (other.getWaitingOn());

    return *this;
}

juce::String Instance::getWaitingOn() const
{
    const std::lock_guard<std::mutex> guard (waitingLock);
    return waitingOn;
}

void Instance::setWaitingOn (const juce::String& folder)
{
    const std::lock_guard<std::mutex> guard (waitingLock);
    waitingOn = folder;
}

std::shared_ptr<const FileList> Instance::getFiles() const
{
    return std::atomic_load (&files);
}

std::shared_ptr<const UrlMap> Instance::getUrls() const
{
    return std::atomic_load (&urls);
}

void Instance::setFiles (std::shared_ptr<const FileList> newFiles)
{
    // A null pointer becomes an empty list, so getFiles never returns null.
    if (newFiles == nullptr)
        newFiles = std::make_shared<const FileList>();

    std::atomic_store (&files, std::move (newFiles));
}

void Instance::setUrls (std::shared_ptr<const UrlMap> newUrls)
{
    if (newUrls == nullptr)
        newUrls = std::make_shared<const UrlMap>();

    std::atomic_store (&urls, std::move (newUrls));
}

std::set<std::string> Instance::getFilesFoundWrong() const
{
    const std::lock_guard<std::mutex> guard (foundWrongLock);
    return foundWrong;
}

void Instance::setFilesFoundWrong (std::set<std::string> paths)
{
    const std::lock_guard<std::mutex> guard (foundWrongLock);
    foundWrong = std::move (paths);
}

bool Instance::setFoundWrong (const std::string& path, bool wrong)
{
    const std::lock_guard<std::mutex> guard (foundWrongLock);
    // Returns false when inserting a path already present or erasing one that is absent.
    return wrong ? foundWrong.insert (path).second : foundWrong.erase (path) > 0;
}

bool Instance::keepFoundWrongListed (const FileList& files)
{
    const std::lock_guard<std::mutex> guard (foundWrongLock);

    // No list (not loaded yet) tells nothing.
    if (foundWrong.empty() || files.empty())
        return false;

    std::set<std::string> listed;

    for (const auto& file : files)
        if (foundWrong.count (file.path) != 0)
            listed.insert (file.path);

    // With found-wrong {a,b} and a list naming a, b and c, listed is {a,b}, the same size, so
    // nothing changed.
    if (listed.size() == foundWrong.size())
        return false;

    foundWrong.swap (listed);
    return true;
}
} // namespace product
