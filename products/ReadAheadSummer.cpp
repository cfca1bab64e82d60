#include "ReadAheadSummer.h"

#include <core/FileDescriptors.h>
#include <core/Utilities.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace product
{
int ReadAheadSummer::defaultReaders()
{
    // More readers than this gain nothing on one drive and take cores from the window.
    const auto cores = (int) std::thread::hardware_concurrency();
    return std::clamp (cores, 2, 4);
}

ReadAheadSummer::ReadAheadSummer (std::vector<Entry> list, int readerCount)
    : files (std::move (list)),
      window ((size_t) (readerCount > 0 ? readerCount : defaultReaders()) * 2),
      slots (files.size())
{
    // No more readers than files; the window is twice the readers asked for.
    const auto count = std::min (window / 2, std::max<size_t> (files.size(), 1));

    for (size_t i = 0; i < count; ++i)
        readers.emplace_back ([this] { readFiles(); });
}

ReadAheadSummer::~ReadAheadSummer()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }

    changed.notify_all();

    for (auto& reader : readers)
        reader.join();
}

ReadAheadSummer::Outcome ReadAheadSummer::sum (size_t index, const std::function<bool()>& shouldStop)
{
    std::unique_lock<std::mutex> guard (lock);

    // Asked twice or out of order: that file was given up.
    if (index >= files.size() || index < asked)
        return {};

    if (asked != index)
    {
        for (auto i = asked; i < index; ++i)
            slots[i].outcome.file.reset();

        asked = index;
        changed.notify_all();   // the window moved: readers may take further files
    }

    const auto finish = [this, index] (Outcome outcome)
    {
        asked = index + 1;
        changed.notify_all();
        return outcome;
    };

    for (;;)
    {
        if (slots[index].state == SlotState::done)
            return finish (std::move (slots[index].outcome));

        if (shouldStop)
        {
            guard.unlock();
            const bool stop = shouldStop();
            guard.lock();

            if (stop && slots[index].state != SlotState::done)
            {
                auto outcome = slots[index].outcome;
                outcome.stopped = true;
                outcome.read = false;
                outcome.file.reset();
                return finish (outcome);
            }
        }

        changed.wait_for (guard, std::chrono::milliseconds (10), [this, index] { return slots[index].state == SlotState::done; });
    }
}

void ReadAheadSummer::readFiles()
{
    std::vector<unsigned char> buffer (chunkSize);

    for (;;)
    {
        size_t index = 0;

        {
            std::unique_lock<std::mutex> guard (lock);
            changed.wait (guard, [this] { return stopping || next >= files.size() || next < asked + window; });

            if (stopping || next >= files.size())
                return;

            // Files the caller has gone past are not read at all.
            next = std::max (next, asked);

            if (next >= files.size())
                return;

            index = next++;
            slots[index].state = SlotState::reading;
        }

        readOne (index, buffer);
    }
}

bool ReadAheadSummer::givenUp (size_t index)
{
    return stopping || index < asked;
}

void ReadAheadSummer::readOne (size_t index, std::vector<unsigned char>& buffer)
{
    const auto& entry = files[index];
    Outcome outcome;

    const auto publish = [this, index, &outcome]
    {
        {
            const std::lock_guard<std::mutex> guard (lock);

            if (givenUp (index))
                outcome.file.reset();

            slots[index].outcome = outcome;
            slots[index].state = SlotState::done;
        }

        changed.notify_all();
    };

    // Whatever a listed path now holds: a pipe there is never waited on, so neither is the check.
    Tavro::descriptors::Fd file;
    struct stat info {};

    if (! Tavro::descriptors::openRegularFile (entry.path, Tavro::descriptors::FinalLink::follow, file, &info)
        || (int64_t) info.st_size != entry.size)
    {
        outcome.error = file.get() < 0 ? errno : 0;
        publish();
        return;
    }

    const int fd = file.get();
    ::posix_fadvise (fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    for (;;)
    {
        auto n = ::read (fd, buffer.data(), buffer.size());

        while (n < 0 && errno == EINTR)
            n = ::read (fd, buffer.data(), buffer.size());

        if (n < 0)
        {
            outcome.read = false;
            outcome.error = errno;
            break;
        }

        if (n == 0)
        {
            outcome.read = true;
            break;
        }

        outcome.crc = crc32cExtend (outcome.crc, buffer.data(), (size_t) n);
        outcome.bytesRead += n;

        // A file that outgrew its listed size is not right; no need to read the rest of it.
        if (outcome.bytesRead > entry.size)
        {
            outcome.read = true;
            break;
        }

        // Small files end at the next read; a large one reports its progress and hears a stop.
        if (outcome.bytesRead < entry.size)
        {
            const std::lock_guard<std::mutex> guard (lock);

            if (givenUp (index))
            {
                slots[index].state = SlotState::done;
                return;
            }

            slots[index].outcome.bytesRead = outcome.bytesRead;
        }
    }

    if (outcome.read)
        outcome.file = std::make_shared<const Tavro::descriptors::Fd> (std::move (file));

    publish();
}
} // namespace product
