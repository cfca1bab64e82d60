#include "ReadAheadSummer.h"
#include "PathChecks.h"

#include <core/FileDescriptors.h>
#include <core/QuitDeadline.h>
#include <core/Utilities.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace product
{
namespace
{
using Clock = std::chrono::steady_clock;

std::atomic<int> leftReaders { 0 };
std::atomic<int> boundForTesting { 0 };

// What the readers are given to leave once the summer goes.
constexpr int leaveGraceMs = 1000;

int boundMs()
{
    const auto set = boundForTesting.load();
    return set > 0 ? set : PathChecks::defaultBoundMs;
}

std::string folderOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (0, slash);
}
} // namespace

struct ReadAheadSummer::Shared
{
    Shared (std::vector<Entry> list, size_t windowSize)
        : files (std::move (list)), window (windowSize), slots (files.size())
    {
    }

    enum class SlotState : unsigned char
    {
        waiting,
        reading,
        done
    };

    struct Slot
    {
        SlotState state = SlotState::waiting;
        Outcome outcome;
    };

    const std::vector<Entry> files;
    const size_t window;            // files a reader may take ahead of the one asked for

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Slot> slots;
    size_t next = 0;                // the next file a reader takes
    size_t asked = 0;               // files before this one are given up
    bool stopping = false;
    bool notAnswering = false;      // a wait ran past the bound: every later file is not answering
    Clock::time_point lastAnswer = Clock::now();   // when a reader's call last returned
    int running = 0;                // readers that have not ended
    bool left = false;              // the owner went; the running readers count in leftReaders

    bool givenUp (size_t index) const { return stopping || index < asked; }

    void answered()
    {
        const std::lock_guard<std::mutex> guard (lock);
        lastAnswer = Clock::now();
    }

    void publish (size_t index, Outcome outcome)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            lastAnswer = Clock::now();

            if (givenUp (index))
                outcome.file.reset();

            slots[index].outcome = std::move (outcome);
            slots[index].state = SlotState::done;
        }

        changed.notify_all();
    }

    void readOne (size_t index, std::vector<unsigned char>& buffer);
    void readFiles();
};

int ReadAheadSummer::defaultReaders()
{
    // More readers than this gain nothing on one drive and take cores from the window.
    const auto cores = (int) std::thread::hardware_concurrency();
    return std::clamp (cores, 2, 4);
}

int ReadAheadSummer::getNumLeft()
{
    return leftReaders.load();
}

void ReadAheadSummer::setBoundForTesting (int ms)
{
    boundForTesting = std::max (ms, 0);
}

ReadAheadSummer::ReadAheadSummer (std::vector<Entry> list, int readerCount)
{
    const auto window = (size_t) (readerCount > 0 ? readerCount : defaultReaders()) * 2;
    shared = std::make_shared<Shared> (std::move (list), window);

    // At the cap of readers left on drives that hang, no drive is touched at all.
    if (leftReaders.load() >= maxLeft)
    {
        shared->notAnswering = true;
        return;
    }

    // No more readers than files; the window is twice the readers asked for.
    const auto count = std::min (window / 2, shared->files.size());
    shared->running = (int) count;

    for (size_t i = 0; i < count; ++i)
        readers.emplace_back ([state = shared]
        {
            state->readFiles();

            {
                const std::lock_guard<std::mutex> guard (state->lock);
                --state->running;

                if (state->left)
                    --leftReaders;
            }

            state->changed.notify_all();
        });
}

ReadAheadSummer::~ReadAheadSummer()
{
    std::unique_lock<std::mutex> guard (shared->lock);
    shared->stopping = true;
    shared->changed.notify_all();

    // A reader between calls leaves at once, one in a call that answers within moments; one held longer
    // (the drive stopped answering, or the check was stopped while it waited) is not waited for, nor
    // past the quit's end.
    const auto now = Clock::now();
    auto until = now + std::chrono::milliseconds (leaveGraceMs);

    if (const auto quit = Tavro::quitBound (-1); quit >= 0)
        until = std::min (until, now + std::chrono::milliseconds (quit));

    if (! shared->notAnswering)
        shared->changed.wait_until (guard, until, [this] { return shared->running == 0; });

    if (shared->running == 0)
    {
        guard.unlock();

        for (auto& reader : readers)
            reader.join();

        return;
    }

    shared->left = true;
    leftReaders += shared->running;
    guard.unlock();

    for (auto& reader : readers)
        reader.detach();
}

ReadAheadSummer::Outcome ReadAheadSummer::sum (size_t index, const std::function<bool()>& shouldStop,
                                               const std::function<void (const std::string&)>& waiting)
{
    auto& state = *shared;
    std::unique_lock<std::mutex> guard (state.lock);

    // Asked twice or out of order: that file was given up.
    if (index >= state.files.size() || index < state.asked)
        return {};

    if (state.asked != index)
    {
        for (auto i = state.asked; i < index; ++i)
            state.slots[i].outcome.file.reset();

        state.asked = index;
        state.changed.notify_all();   // the window moved: readers may take further files
    }

    bool told = false;

    const auto finish = [&] (Outcome outcome)
    {
        state.asked = index + 1;
        state.changed.notify_all();
        guard.unlock();

        if (told && waiting)
            waiting ({});

        return outcome;
    };

    const auto askedAt = Clock::now();

    for (;;)
    {
        if (state.slots[index].state == Shared::SlotState::done)
            return finish (std::move (state.slots[index].outcome));

        if (state.notAnswering)
        {
            Outcome outcome;
            outcome.notAnswering = true;
            outcome.error = ETIMEDOUT;
            return finish (outcome);
        }

        // Quiet since the file was asked for, or since the readers' last answer, whichever came later.
        const auto quietMs = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - std::max (askedAt, state.lastAnswer)).count();

        // Told before the wait gives up, however late this thread came to look.
        if (waiting && told != (quietMs >= PathChecks::noticeAfterMs))
        {
            told = ! told;
            guard.unlock();
            waiting (told ? folderOf (state.files[index].path) : std::string());
            guard.lock();
            continue;
        }

        if (quietMs >= boundMs())
        {
            state.notAnswering = true;
            continue;
        }

        if (shouldStop)
        {
            guard.unlock();
            const bool stop = shouldStop();
            guard.lock();

            if (stop && state.slots[index].state != Shared::SlotState::done)
            {
                auto outcome = state.slots[index].outcome;
                outcome.stopped = true;
                outcome.read = false;
                outcome.file.reset();
                return finish (outcome);
            }
        }

        state.changed.wait_for (guard, std::chrono::milliseconds (10), [&state, index]
        {
            return state.slots[index].state == Shared::SlotState::done;
        });
    }
}

void ReadAheadSummer::Shared::readFiles()
{
    std::vector<unsigned char> buffer;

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

        if (files[index].readContent && buffer.empty())
            buffer.resize (chunkSize);

        readOne (index, buffer);
    }
}

void ReadAheadSummer::Shared::readOne (size_t index, std::vector<unsigned char>& buffer)
{
    const auto& entry = files[index];
    Outcome outcome;

    if (::stat (entry.path.c_str(), &outcome.info) != 0)
    {
        outcome.statError = outcome.error = errno;
        answered();

        if (outcome.statError == ENOENT || outcome.statError == ENOTDIR)
        {
            struct stat folder {};
            outcome.folderMissing = ::stat (folderOf (entry.path).c_str(), &folder) != 0 || ! S_ISDIR (folder.st_mode);
        }

        publish (index, std::move (outcome));
        return;
    }

    outcome.statted = true;
    answered();

    if (! entry.readContent || ! S_ISREG (outcome.info.st_mode) || (int64_t) outcome.info.st_size != entry.size)
    {
        publish (index, std::move (outcome));
        return;
    }

    // Whatever a listed path now holds: a pipe there is never waited on, so neither is the check.
    Tavro::descriptors::Fd file;
    struct stat info {};

    if (! Tavro::descriptors::openRegularFile (entry.path, Tavro::descriptors::FinalLink::follow, file, &info)
        || (int64_t) info.st_size != entry.size)
    {
        outcome.error = file.get() < 0 ? errno : 0;
        publish (index, std::move (outcome));
        return;
    }

    answered();
    outcome.info = info;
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
            lastAnswer = Clock::now();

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

    publish (index, std::move (outcome));
}
} // namespace product
