#include "ReadAheadSummer.h"

#include <core/Utilities.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace product
{
namespace
{
constexpr size_t noBuffer = ~size_t (0);

// How much of the next file the kernel is asked to fetch while this one is read.
constexpr off_t announcedBytes = off_t (8) << 20;
} // namespace

ReadAheadSummer::ReadAheadSummer (std::vector<Entry> list)
    : files (std::move (list))
{
    buffers.resize ((size_t) chunkCount);

    for (size_t i = 0; i < buffers.size(); ++i)
    {
        buffers[i].resize (chunkSize);
        freeBuffers.push_back (i);
    }

    reader = std::thread ([this]
    {
        readAll();

        {
            const std::lock_guard<std::mutex> guard (lock);
            readerDone = true;
        }

        changed.notify_all();
    });
}

ReadAheadSummer::~ReadAheadSummer()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }

    changed.notify_all();
    reader.join();
}

ReadAheadSummer::Outcome ReadAheadSummer::sum (size_t index, const std::function<bool()>& shouldStop)
{
    Outcome outcome;

    for (;;)
    {
        Chunk chunk;

        {
            std::unique_lock<std::mutex> guard (lock);
            changed.wait (guard, [this] { return ! ready.empty() || readerDone; });

            // Asked twice or out of order: the reader is past this file.
            if (ready.empty() || ready.front().index > index)
                return outcome;

            chunk = ready.front();
            ready.pop_front();
        }

        // Files the caller left out, or the rest of one it stopped reading.
        if (chunk.index < index)
        {
            release (chunk.buffer);
            continue;
        }

        if (chunk.failed)
        {
            release (chunk.buffer);
            return outcome;
        }

        if (chunk.size > 0)
        {
            outcome.crc = crc32cExtend (outcome.crc, buffers[chunk.buffer].data(), (size_t) chunk.size);
            outcome.bytesRead += chunk.size;
        }

        release (chunk.buffer);

        if (chunk.last)
        {
            outcome.read = true;
            return outcome;
        }

        if (shouldStop && shouldStop())
        {
            outcome.stopped = true;
            return outcome;
        }
    }
}

void ReadAheadSummer::readAll()
{
    for (size_t i = 0; i < files.size(); ++i)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);

            if (stopping)
                return;
        }

        const int fd = ::open (files[i].path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};

        if (fd < 0 || ::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || (int64_t) info.st_size != files[i].size)
        {
            if (fd >= 0)
                ::close (fd);

            publish ({ i, noBuffer, 0, true, true });
            continue;
        }

        ::posix_fadvise (fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        announce (i + 1);

        for (;;)
        {
            size_t buffer = noBuffer;

            if (! waitForFreeBuffer (buffer))
            {
                ::close (fd);
                return;
            }

            auto n = ::read (fd, buffers[buffer].data(), chunkSize);

            while (n < 0 && errno == EINTR)
                n = ::read (fd, buffers[buffer].data(), chunkSize);

            if (n < 0)
            {
                release (buffer);
                publish ({ i, noBuffer, 0, true, true });
                break;
            }

            publish ({ i, buffer, (int64_t) n, n == 0, false });

            if (n == 0)
                break;
        }

        ::close (fd);
    }
}

bool ReadAheadSummer::waitForFreeBuffer (size_t& buffer)
{
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [this] { return stopping || ! freeBuffers.empty(); });

    if (stopping)
        return false;

    buffer = freeBuffers.back();
    freeBuffers.pop_back();
    return true;
}

void ReadAheadSummer::publish (const Chunk& chunk)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        ready.push_back (chunk);
    }

    changed.notify_all();
}

void ReadAheadSummer::release (size_t buffer)
{
    if (buffer == noBuffer)
        return;

    {
        const std::lock_guard<std::mutex> guard (lock);
        freeBuffers.push_back (buffer);
    }

    changed.notify_all();
}

void ReadAheadSummer::announce (size_t index)
{
    // A cold drive then fetches the next file while this one is read and summed.
    if (index >= files.size() || files[index].size <= 0)
        return;

    const int fd = ::open (files[index].path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return;

    ::posix_fadvise (fd, 0, std::min<off_t> ((off_t) files[index].size, announcedBytes), POSIX_FADV_WILLNEED);
    ::close (fd);
}
} // namespace product
