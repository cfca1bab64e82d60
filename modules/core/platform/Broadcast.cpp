/*
 * Sends named signals ("pulses") between processes through small state files in a shared folder,
 * by default under /dev/shm. A sender's raise sets the raised flag, bumps the generation and
 * stamps the time; lower clears only the flag, so a pulse that has come and gone is still seen as
 * a new generation. A listener watches the folder with inotify, re-reads its file when an event
 * names it, and reports a generation that it has not reported before. An eventfd lets another
 * thread end a wait or pause at once. Each record carries a checksum, and a record that fails it
 * is read again.
 */
#include "Broadcast.h"

#include <core/Logging.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tavro::platform
{
namespace
{
constexpr const char* defaultFolder = "/dev/shm/tavro-signals";
constexpr uint32_t recordMagic = 0x47535654; // "TVSG"
// Record layout, in the machine's byte order: magic at 0, raised flag at 4, generation at 8, raise
// time at 16, the low 32 bits of the FNV-1a hash of bytes 0 to 23 at 24, and zero at 28 to 31.
constexpr size_t recordSize = 32;
constexpr int64_t stalePulseMs = 5000; // a pulse raised longer ago than this was left by a crashed sender

// Guards folderOverride, which tests may set while other threads open the folder.
std::mutex folderLock;
juce::File folderOverride;

// Standard 64-bit FNV-1a; used both for the record check and for the suffix of shortened names.
uint64_t fnv1a (const void* data, size_t size)
{
    uint64_t hash = 1469598103934665603ull;
    auto* bytes = static_cast<const unsigned char*> (data);

    for (size_t i = 0; i < size; ++i)
    {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }

    return hash;
}

// CLOCK_BOOTTIME counts from boot, suspended time included, and is the same clock for every
// process, so one process's raise time can be aged by another and clock changes do not move it.
int64_t nowMs()
{
    timespec ts {};
    clock_gettime (CLOCK_BOOTTIME, &ts);
    return (int64_t) ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void logOnce (std::atomic<bool>& done, const juce::String& text)
{
    // The first caller to set its flag logs; later failures sharing that flag stay silent.
    if (! done.exchange (true))
        Tavro::Logging::logMessage ("System-wide notifications are off: " + text, Tavro::LogLevel::error);
}

// Opens the shared folder, creating it when missing; refuses a link or a folder of another mode, so that
// nobody can redirect the state files or hold the folder closed to others.
int openSharedFolder()
{
    static std::atomic<bool> loggedFailure { false };
    const auto path = getBroadcastFolder().getFullPathName().toStdString();

    // Mode 1777 makes the folder writable by everyone, with the sticky bit, so only a file's owner
    // may delete or rename it.
    const bool created = ::mkdir (path.c_str(), 01777) == 0;

    // EEXIST means the folder was already there; it is still opened and checked below like a new
    // one.
    if (! created && errno != EEXIST)
    {
        logOnce (loggedFailure, "cannot create " + juce::String (path) + ": " + juce::String (std::strerror (errno)));
        return -1;
    }

    // O_NOFOLLOW makes the open fail on a symbolic link, and O_DIRECTORY makes it fail on anything
    // that is not a folder.
    const int fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
    {
        logOnce (loggedFailure, "cannot open " + juce::String (path) + ": " + juce::String (std::strerror (errno)));
        return -1;
    }

    // Only a folder made here is changed; an existing one with another mode is refused by the
    // check below.
    if (created)
        ::fchmod (fd, 01777); // mkdir's mode passed through the umask

    struct stat st {};

    // The mask keeps the permission, set-id and sticky bits, and exactly 1777 is required.
    if (::fstat (fd, &st) != 0 || ! S_ISDIR (st.st_mode) || (st.st_mode & 07777) != 01777)
    {
        logOnce (loggedFailure, juce::String (path) + " is not a shared folder of mode 1777");
        ::close (fd);
        return -1;
    }

    return fd;
}

// Opens (or creates, readable and writable by every user) the state file of a name. A link, a FIFO or any
// other kind of file is refused.
int openStateFile (int folderFd, const juce::String& fileName, bool forWriting)
{
    const auto name = fileName.toStdString();
    // O_NONBLOCK keeps an open of a FIFO from waiting for a writer; the fstat test below then
    // refuses the FIFO.
    const int access = (forWriting ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

    int fd = ::openat (folderFd, name.c_str(), access);

    // Up to three rounds for races with other processes: if the file appears meanwhile, O_EXCL
    // fails with EEXIST and it is opened again; if it vanishes again, the loop retries.
    for (int attempt = 0; fd < 0 && errno == ENOENT && attempt < 3; ++attempt)
    {
        // Opened without O_CREAT first: fs.protected_regular refuses O_CREAT on another user's file here.
        fd = ::openat (folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);

        if (fd >= 0)
        {
            ::fchmod (fd, 0666); // every user may pulse the name

            // Creating needs write access; a reader then reopens the file with its own read-only
            // flags.
            if (! forWriting)
            {
                ::close (fd);
                fd = ::openat (folderFd, name.c_str(), access);
            }
        }
        else if (errno == EEXIST)
        {
            fd = ::openat (folderFd, name.c_str(), access);
        }
    }

    if (fd < 0)
        return -1;

    struct stat st {};

    // Only a regular file passes, so a FIFO, device or socket left under the name is refused.
    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

void encode (const BroadcastState& state, unsigned char* out)
{
    // Zeroing first makes the four unused trailing bytes always zero.
    std::memset (out, 0, recordSize);
    const uint32_t raised = state.raised ? 1 : 0;
    std::memcpy (out, &recordMagic, 4);
    std::memcpy (out + 4, &raised, 4);
    std::memcpy (out + 8, &state.generation, 8);
    std::memcpy (out + 16, &state.raisedAtMs, 8);
    const auto check = (uint32_t) fnv1a (out, 24);
    std::memcpy (out + 24, &check, 4);
}

bool decode (const unsigned char* in, BroadcastState& state)
{
    uint32_t magic = 0, raised = 0, check = 0;
    std::memcpy (&magic, in, 4);
    std::memcpy (&check, in + 24, 4);

    // A record caught during a write, or holding foreign bytes, fails the magic or the check.
    if (magic != recordMagic || check != (uint32_t) fnv1a (in, 24))
        return false;

    std::memcpy (&raised, in + 4, 4);
    std::memcpy (&state.generation, in + 8, 8);
    std::memcpy (&state.raisedAtMs, in + 16, 8);
    state.raised = raised != 0;
    return true;
}

// A fresh (empty) file reads as the quiet state. A record caught half-written is read again; one that
// never makes sense (someone wrote rubbish) reads as quiet too.
BroadcastState readState (int fd)
{
    unsigned char buffer[recordSize];

    // Twenty reads at most, yielding between them so a writer in progress can finish; after that
    // the record counts as quiet.
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        const auto got = ::pread (fd, buffer, recordSize, 0);

        // A file shorter than one record, such as one just created, gives the default-constructed
        // state.
        if (got < (ssize_t) recordSize)
            return {};

        BroadcastState state;

        if (decode (buffer, state))
            return state;

        sched_yield();
    }

    return {};
}

bool writeState (int fd, const BroadcastState& state)
{
    unsigned char buffer[recordSize];
    encode (state, buffer);
    // Always the whole record at offset 0: the file is never truncated, so a reader never sees it empty.
    return ::pwrite (fd, buffer, recordSize, 0) == (ssize_t) recordSize;
}

BroadcastState readStateOf (int folderFd, const juce::String& fileName)
{
    // Opening for reading can create the file, so a name that nobody has used before reads as the
    // default state.
    const int fd = openStateFile (folderFd, fileName, false);

    if (fd < 0)
        return {};

    const auto state = readState (fd);
    ::close (fd);
    return state;
}

// Reads the state of a name, lets `change` alter it and writes it back when `change` says it changed.
template <typename Change>
bool changeStateOf (int folderFd, const juce::String& fileName, Change change)
{
    const int fd = openStateFile (folderFd, fileName, true);

    if (fd < 0)
        return false;

    auto state = readState (fd);
    // True when `change` asked for no write, or when the write succeeded.
    const bool ok = ! change (state) || writeState (fd, state);
    ::close (fd);
    return ok;
}
} // namespace

juce::File getBroadcastFolder()
{
    std::lock_guard<std::mutex> lock (folderLock);
    // An empty File means no override has been set.
    return folderOverride != juce::File() ? folderOverride : juce::File (defaultFolder);
}

// Percent-escapes every byte except ASCII letters, digits, "_", "-" and a "." that is not first,
// so "a/b" becomes "a%2Fb" and ".x" becomes "%2Ex", and no name can climb out of the folder or be
// hidden.
juce::String escapeBroadcastName (const juce::String& name)
{
    const std::string utf8 = name.toStdString();
    std::string out;
    static const char* hex = "0123456789ABCDEF";

    for (size_t i = 0; i < utf8.size(); ++i)
    {
        const auto c = (unsigned char) utf8[i];
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                          || c == '_' || c == '-' || (c == '.' && i > 0);

        if (keep)
        {
            out += (char) c;
        }
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }

    // A long name keeps its first 180 characters plus "~" and 16 hex digits of its hash, 197 in
    // all, so the result stays within the usual 255-byte limit for file names.
    if (out.size() > 200)
    {
        const auto hash = fnv1a (utf8.data(), utf8.size());
        char suffix[24];
        std::snprintf (suffix, sizeof (suffix), "~%016llx", (unsigned long long) hash);
        out = out.substr (0, 180) + suffix;
    }

    return juce::String::fromUTF8 (out.c_str());
}

//==============================================================================
BroadcastSender::BroadcastSender (const juce::String& name)
    : fileName (escapeBroadcastName (name))
{
    // An empty name returns before the folder is opened or valid is set.
    if (fileName.isEmpty())
        return;

    folderFd = openSharedFolder();

    if (folderFd < 0)
        return;

    // The file is opened for writing once to create it and to prove it can be written; only the
    // folder descriptor is kept, and each raise or lower reopens the file.
    const int fd = openStateFile (folderFd, fileName, true);
    valid = fd >= 0;

    if (fd >= 0)
        ::close (fd);
}

BroadcastSender::~BroadcastSender()
{
    if (folderFd >= 0)
        ::close (folderFd);
}

bool BroadcastSender::raise()
{
    // False when the sender is not valid or the file cannot be opened or written.
    return valid && changeStateOf (folderFd, fileName, [] (BroadcastState& state)
    {
        state.raised = true;
        state.generation += 1;
        state.raisedAtMs = nowMs();
        return true;
    });
}

bool BroadcastSender::lower()
{
    return valid && changeStateOf (folderFd, fileName, [] (BroadcastState& state)
    {
        // Nothing is written when the pulse is already down, and that still counts as success; the
        // generation is left as it is, so listeners still see the last raise.
        if (! state.raised)
            return false;

        state.raised = false;
        return true;
    });
}

//==============================================================================
BroadcastListener::BroadcastListener (const juce::String& name, bool onlyLaterPulses)
    : fileName (escapeBroadcastName (name))
{
    // Made first, so interrupt and pause work even when the rest of the setup fails.
    stopFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

    if (fileName.isEmpty() || stopFd < 0)
        return;

    folderFd = openSharedFolder();

    if (folderFd < 0)
        return;

    // Whichever side comes first creates the state file.
    const int fd = openStateFile (folderFd, fileName, false);

    if (fd < 0)
        return;

    ::close (fd);

    // Non-blocking, so drainEvents can read until nothing is left.
    inotifyFd = ::inotify_init1 (IN_CLOEXEC | IN_NONBLOCK);

    if (inotifyFd < 0)
        return;

    // Watch the folder we checked, through its descriptor, not a path someone could swap meanwhile.
    const auto folderPath = "/proc/self/fd/" + std::to_string (folderFd);
    // The whole folder is watched, because the file may be created or replaced; events are then
    // filtered by name in drainEvents. IN_ATTRIB catches the fchmod that follows a creation.
    valid = ::inotify_add_watch (inotifyFd, folderPath.c_str(),
                                 IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_ATTRIB)
            >= 0;

    // A pulse raised from now on counts, even one that ends before the first wait begins.
    firstBaseline = readStateOf (folderFd, fileName).generation;

    // The pulse under way now (if any) counts as reported already.
    if (onlyLaterPulses)
    {
        haveDelivered = true;
        lastDelivered = firstBaseline;
    }
}

BroadcastListener::~BroadcastListener()
{
    // Any descriptor that was never opened holds -1 and is skipped.
    for (int fd : { inotifyFd, folderFd, stopFd })
        if (fd >= 0)
            ::close (fd);
}

namespace
{
enum class DrainResult
{
    nothing,
    ours,
    failed
};

// Reads every queued event; the result is ours when an event names the file or the queue
// overflowed, since events were then lost and the file must be read again.
DrainResult drainEvents (int inotifyFd, const std::string& fileName)
{
    alignas (inotify_event) char buffer[8192];
    auto result = DrainResult::nothing;

    for (;;)
    {
        const auto got = ::read (inotifyFd, buffer, sizeof (buffer));

        if (got < 0)
        {
            if (errno == EINTR)
                continue;

            return (errno == EAGAIN || errno == EWOULDBLOCK) ? result : DrainResult::failed;
        }

        if (got == 0)
            return result;

        for (ssize_t offset = 0; offset < got;)
        {
            auto* event = reinterpret_cast<const inotify_event*> (buffer + offset);

            if ((event->mask & IN_IGNORED) != 0)
                return DrainResult::failed; // the folder went away

            if ((event->mask & IN_Q_OVERFLOW) != 0 || (event->len > 0 && fileName == event->name))
                result = DrainResult::ours;

            // Each event is its header followed by len bytes of padded name.
            offset += (ssize_t) sizeof (inotify_event) + event->len;
        }
    }
}
} // namespace

BroadcastListener::WaitResult BroadcastListener::waitForSignal()
{
    if (! valid)
        return WaitResult::failed;

    const auto name = fileName.toStdString();

    // Events queued before now are dropped before the state is read; a write that lands between
    // the two shows in the read and also leaves a new event, so at worst it causes a needless
    // wake-up, never a missed pulse.
    if (drainEvents (inotifyFd, name) == DrainResult::failed)
        return WaitResult::failed;

    // A generation reported once is never reported again.
    auto isNew = [this] (const BroadcastState& s) { return ! (haveDelivered && s.generation == lastDelivered); };
    auto deliver = [this] (const BroadcastState& s)
    {
        haveDelivered = true;
        lastDelivered = s.generation;
        return WaitResult::signalled;
    };

    auto state = readStateOf (folderFd, fileName);
    const auto age = nowMs() - state.raisedAtMs;

    // A pulse up now counts when raised less than 5000 ms ago: one raised 1200 ms ago is
    // delivered, while one raised 6000 ms ago, or stamped in the future, falls through to the
    // generation test.
    if (state.raised && age >= 0 && age < stalePulseMs && isNew (state))
        return deliver (state);

    // A listener made at generation 4, whose sender raised and lowered to generation 5 before the
    // first wait, gets 5 here; later waits count only raises that come after this read.
    const auto baseline = firstWait ? firstBaseline : state.generation;
    firstWait = false;

    if (state.generation != baseline && isNew (state))
        return deliver (state);

    if (onLookedForTesting)
        onLookedForTesting (state.raised);

    for (;;)
    {
        // No time-out: only a stop or a folder event ends the poll.
        pollfd fds[2] = { { stopFd, POLLIN, 0 }, { inotifyFd, POLLIN, 0 } };

        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;

            return WaitResult::failed;
        }

        // The eventfd counter is never read back, so after an interrupt every later wait and pause
        // returns at once too.
        if ((fds[0].revents & POLLIN) != 0)
            return WaitResult::interrupted;

        // An error on the inotify descriptor ends the wait rather than letting it spin.
        if ((fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return WaitResult::failed;

        const auto drained = drainEvents (inotifyFd, name);

        if (drained == DrainResult::failed)
            return WaitResult::failed;

        if (drained == DrainResult::ours)
        {
            // Any raise since the wait began counts, even when the pulse has already ended.
            state = readStateOf (folderFd, fileName);

            if (state.generation != baseline && isNew (state))
                return deliver (state);

            if (onLookedForTesting)
                onLookedForTesting (state.raised);
        }
    }
}

bool BroadcastListener::pause (int milliseconds)
{
    if (stopFd < 0)
        return false;

    // The end is taken on the boot clock, so time spent suspended counts toward the pause.
    const auto end = nowMs() + milliseconds;

    for (;;)
    {
        const auto left = end - nowMs();

        if (left <= 0)
            return true;

        pollfd fd { stopFd, POLLIN, 0 };
        // Polls for the time left; an EINTR or an early return of 0 goes round again with the
        // shorter remainder.
        const int r = ::poll (&fd, 1, (int) left);

        // A readable eventfd means interrupt was called: false, the pause was cut short.
        if (r > 0)
            return false;

        if (r < 0 && errno != EINTR)
            return false;
    }
}

void BroadcastListener::interrupt()
{
    if (stopFd >= 0)
    {
        const uint64_t one = 1;
        // Adds 1 to the eventfd counter, which wakes every poll on stopFd, both present and later.
        [[maybe_unused]] auto written = ::write (stopFd, &one, sizeof (one));
    }
}

namespace testing
{
void setBroadcastFolderForTesting (const juce::File& folder)
{
    std::lock_guard<std::mutex> lock (folderLock);
    // Affects only folders opened afterwards; senders and listeners already built keep their
    // descriptors.
    folderOverride = folder;
}

BroadcastState readBroadcastStateForTesting (const juce::String& name)
{
    const auto fileName = escapeBroadcastName (name);
    // Opens a folder descriptor of its own and closes it afterwards; the state file is created
    // when missing.
    const int folderFd = fileName.isEmpty() ? -1 : openSharedFolder();

    if (folderFd < 0)
        return {};

    const auto state = readStateOf (folderFd, fileName);
    ::close (folderFd);
    return state;
}
} // namespace testing
} // namespace Tavro::platform
