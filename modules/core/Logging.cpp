#include "Logging.h"
#include "DiskNames.h"
#include "DiskWalker.h"
#include "JsonParse.h"
#include "platform/FileAccess.h"
#include "platform/Folders.h"
#include "platform/FileTimes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Tavro
{
namespace
{
// ---------------------------------------------------------------------------------------------------
// Clock and zone, replaceable by tests

std::mutex clockMutex;
std::function<juce::int64()> testNow;
std::function<int (juce::int64)> testOffset;
std::function<void()> constructionHook;
std::function<void()> useHook, deletionHook;
std::atomic<bool> lifetimeHooksSet { false };
std::function<void()> syncHook;
std::mutex syncHookCall;   // held while the sync hook runs, so that replacing it waits for a call under way

std::function<void()> getHook (const std::function<void()>& hook)
{
    if (! lifetimeHooksSet.load())
        return {};

    const std::lock_guard<std::mutex> l (clockMutex);
    return hook;
}

juce::int64 nowMillis()
{
    {
        const std::lock_guard<std::mutex> l (clockMutex);

        if (testNow)
            return testNow();
    }

    return juce::Time::currentTimeMillis();
}

int utcOffsetSeconds (juce::int64 utcMillis)
{
    {
        const std::lock_guard<std::mutex> l (clockMutex);

        if (testOffset)
            return testOffset (utcMillis);
    }

    const auto seconds = (time_t) (utcMillis / 1000);
    struct tm local {};

    if (localtime_r (&seconds, &local) == nullptr)
        return 0;

    return (int) local.tm_gmtoff;
}

// The broken-down local time of a moment, given its zone offset.
struct tm localTimeOf (juce::int64 utcSeconds, int offsetSeconds)
{
    const auto local = (time_t) (utcSeconds + offsetSeconds);
    struct tm t {};
    gmtime_r (&local, &t);
    return t;
}

// ---------------------------------------------------------------------------------------------------
// The instance

std::atomic<Logging*> instance { nullptr };
std::atomic<juce::Thread::ThreadID> busyThread { nullptr }; // the thread building or deleting the instance

// Set by the first deletion: from then on a log call never builds a logger (one built after JUCE's
// shutdown would never be freed); only getInstance does.
std::atomic<bool> endedOnce { false };

juce::CriticalSection& creationLock()
{
    static juce::CriticalSection cs;
    return cs;
}

// Held by every log call while it uses the instance; a deletion takes it once after taking the
// instance out of reach, so that no call under way is left holding freed memory.
juce::CriticalSection& useLock()
{
    static juce::CriticalSection cs;
    return cs;
}

// Makes the instance unreachable for new calls, then waits for the calls under way. Creation lock held.
void detach (Logging* self)
{
    if (instance.load() != self)
        return;

    endedOnce = true;
    instance = nullptr;

    if (auto hook = getHook (deletionHook))
        hook();

    const juce::ScopedLock waitForCalls (useLock());
}

// ---------------------------------------------------------------------------------------------------
// The log folder

struct LogFileInfo
{
    std::string name;
    juce::int64 created = 0;
};

// Our own log files directly in the folder: regular files (never links) with our names, oldest first.
// dirFd receives the open folder, so that deletion happens in exactly the folder that was listed.
std::vector<LogFileInfo> listLogFiles (const juce::File& folder, int& dirFd)
{
    std::vector<LogFileInfo> files;
    auto opened = walk::openFolder (names::bytesOf (folder));
    std::vector<walk::Entry> entries;

    if (! opened.valid() || ! walk::list (opened.get(), entries))
        return files;

    for (const auto& e : entries)
        if (e.kind == walk::Kind::file && isLogFileName (e.name))
            files.push_back ({ e.name, platform::getCreationTimeAt (opened.get(), e.name).toMilliseconds() });

    dirFd = opened.release();

    // Names carry the start time, so they settle equal creation times.
    std::sort (files.begin(), files.end(), [] (const LogFileInfo& a, const LogFileInfo& b)
    {
        return a.created != b.created ? a.created < b.created : a.name < b.name;
    });

    return files;
}

// A listed log file's text, read in the listed folder; a link or other non-file put there since the
// listing reads as empty, so a support report never carries what a link points at.
juce::String readListedLogFile (int dirFd, const std::string& name)
{
    descriptors::Fd fd;

    if (dirFd < 0 || ! descriptors::openRegularFile (dirFd, name, descriptors::FinalLink::refuse, fd))
        return {};

    juce::MemoryBlock data;
    char buffer[16384];

    for (;;)
    {
        const auto got = ::read (fd.get(), buffer, sizeof (buffer));

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            break;

        data.append (buffer, (size_t) got);
    }

    fd.reset();
    // Our logs are written as UTF-8; other bytes are not read as text at all (the framework's reading of
    // malformed UTF-8 overruns its buffer).
    if (data.getSize() > 0 && ! isValidUtf8 (data.getData(), data.getSize()))
        return "(" + names::shown (name) + " is not UTF-8 text)\r\n";

    return textFromUtf8 (data);
}

// Deletes our oldest log files until fewer than keepBelow remain.
void pruneLogFolder (const juce::File& folder, size_t keepBelow)
{
    int dirFd = -1;
    auto files = listLogFiles (folder, dirFd);

    for (size_t i = 0; files.size() - i >= keepBelow && i < files.size(); ++i)
        ::unlinkat (dirFd, files[i].name.c_str(), 0); // removes the entry itself, never a link's target

    if (dirFd >= 0)
        ::close (dirFd);
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// The log file

// Each line is written straight to the kernel (no buffer of ours), so a crash of the process keeps it;
// the sync to the disk, which on a busy disk takes tens of milliseconds, runs on a thread of the file's
// own right after, so that a log call on the message thread never waits for it.
class Logging::LogFile
{
public:
    static std::unique_ptr<LogFile> open (const juce::File& file)
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        return fd >= 0 ? std::unique_ptr<LogFile> (new LogFile (fd)) : nullptr;
    }

    // The lines written reach the disk before the file closes.
    ~LogFile()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;
        }

        changed.notify_all();
        syncer.join();

        if (unsynced)
            syncToDisk();

        ::close (fd);
    }

    // Under the logger's lock, so lines never interleave.
    void write (const juce::String& line)
    {
        const char* data = line.toRawUTF8();
        auto left = line.getNumBytesAsUTF8();

        while (left > 0)
        {
            const auto written = ::write (fd, data, left);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                break;

            data += written;
            left -= (size_t) written;
        }

        {
            const std::lock_guard<std::mutex> guard (lock);
            unsynced = true;
        }

        changed.notify_all();
    }

private:
    explicit LogFile (int descriptor) : fd (descriptor), syncer ([this] { run(); }) {}

    void run()
    {
        std::unique_lock<std::mutex> guard (lock);

        for (;;)
        {
            changed.wait (guard, [this] { return unsynced || stopping; });

            if (stopping)
                return;

            // Lines written while this sync runs get the next one.
            unsynced = false;
            guard.unlock();
            syncToDisk();
            guard.lock();
        }
    }

    void syncToDisk()
    {
        {
            const std::lock_guard<std::mutex> call (syncHookCall);
            std::function<void()> hook;

            {
                const std::lock_guard<std::mutex> l (clockMutex);
                hook = syncHook;
            }

            if (hook)
                hook();
        }

        ::fsync (fd);
    }

    const int fd;
    std::mutex lock;
    std::condition_variable changed;
    bool unsynced = false, stopping = false;
    std::thread syncer;   // last: it starts once the rest is there

    JUCE_DECLARE_NON_COPYABLE (LogFile)
};

// ---------------------------------------------------------------------------------------------------
// Entries

const char* getLevelLabel (LogLevel level) noexcept
{
    switch (level)
    {
        case LogLevel::debug:   return "DLOG";
        case LogLevel::log:     return "LOG ";
        case LogLevel::info:    return "INFO";
        case LogLevel::warning: return "WARN";
        case LogLevel::error:   return "ERR ";
    }

    return "    ";
}

juce::String LogEntry::toString() const
{
    const auto t = localTimeOf (time, utcOffsetSeconds (time * 1000));
    return juce::String::formatted ("%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec)
           + ": " + getLevelLabel (level) + " - " + text;
}

// ---------------------------------------------------------------------------------------------------
// Pure pieces

juce::String makeLogFileName (juce::int64 utcMillis, int offsetSeconds)
{
    const auto seconds = utcMillis >= 0 ? utcMillis / 1000 : -((-utcMillis + 999) / 1000);
    const auto millis = (int) (utcMillis - seconds * 1000);
    const auto t = localTimeOf (seconds, offsetSeconds);

    auto name = juce::String::formatted ("%04d%02d%02dT%02d%02d%02d.%03d",
                                         t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                                         t.tm_hour, t.tm_min, t.tm_sec, millis);

    if (offsetSeconds == 0)
        name << "Z";
    else
        name << (offsetSeconds < 0 ? "-" : "+")
             << juce::String::formatted ("%02d%02d", std::abs (offsetSeconds) / 3600, std::abs (offsetSeconds) / 60 % 60);

    return name + ".txt";
}

bool isLogFileName (const std::string& name)
{
    // yyyymmddThhmmss.mmm, then Z or +hhmm / -hhmm, then .txt; byte for byte, so that no other bytes
    // that a decoder might read alike (an over-long "." before "txt") ever count.
    const auto digitsAt = [&name] (size_t start, size_t count)
    {
        for (size_t i = start; i < start + count; ++i)
            if (name[i] < '0' || name[i] > '9')
                return false;

        return true;
    };

    const auto endsWithTxt = name.size() > 4 && name.compare (name.size() - 4, 4, ".txt") == 0;

    if (! endsWithTxt || name.size() < 24 || ! digitsAt (0, 8) || name[8] != 'T' || ! digitsAt (9, 6)
        || name[15] != '.' || ! digitsAt (16, 3))
        return false;

    const auto zone = name.substr (19, name.size() - 23);
    return zone == "Z" || (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && digitsAt (20, 4));
}

juce::String logSeparator()
{
    return juce::String::repeatedString ("-", 78) + "\r\n\r\n";
}

juce::String formatSystemInfo (const SystemFacts& f)
{
    juce::String s;
    const auto line = [&s] (const char* label, const juce::String& value)
    {
        s << juce::String (label).paddedRight (' ', 11) << value << "\r\n";
    };

    if (f.creator.isNotEmpty())
        line ("Creator:", f.creator);

    line ("Location:", f.location);
    line ("Timestamp:", f.timestamp);
    s << "\r\n";
    line ("Computer:", f.computer);
    line ("OS:", f.os);
    line ("Device:", f.device.trim());
    line ("Admin:", f.admin ? "Yes" : "No");
    s << "\r\n";
    line ("CPU:", f.cpuVendor + " " + f.cpuModel + " " + juce::String (f.cpuMHz) + " MHz");
    line ("Cores:", juce::String (f.physicalCores) + " / " + juce::String (f.logicalCores));
    // Rounded to the nearest, halves to the even neighbour (the default rounding mode).
    line ("Memory:", juce::String ((juce::int64) std::nearbyint (f.memoryMB / 1024.0)) + " GB");

    for (const auto& d : f.displays)
    {
        const auto& a = d.totalArea;
        const int w = juce::roundToInt ((a.getX() + a.getWidth()) * d.scale) - juce::roundToInt (a.getX() * d.scale);
        const int h = juce::roundToInt ((a.getY() + a.getHeight()) * d.scale) - juce::roundToInt (a.getY() * d.scale);
        s << juce::String::formatted ("Display:   %d x %d @ %d%%\r\n", w, h, juce::roundToInt (d.scale * 100.0));
    }

    return s + logSeparator();
}

// ---------------------------------------------------------------------------------------------------
// Logging

Logging::Window::~Window() = default;

Logging::Logging()
{
    std::function<void()> hook;

    {
        const std::lock_guard<std::mutex> l (clockMutex);
        hook = constructionHook;
    }

    if (hook)
        hook();
}

Logging::~Logging()
{
    // JUCE's shutdown deletes the logger directly, without deleteInstance.
    const juce::ScopedLock cl (creationLock());
    detach (this);

    // Log calls made by the window's destructor on this thread must not build a new logger.
    const auto me = juce::Thread::getCurrentThreadId();
    const auto previous = busyThread.exchange (me);

    cancelPendingUpdate();
    window.reset();

    {
        const juce::ScopedLock sl (lock);
        logFile.reset();
    }

    busyThread = previous;
}

Logging* Logging::getInstance()
{
    return getOrBuild (false);
}

Logging* Logging::getOrBuild (bool forLogCall)
{
    if (auto* l = instance.load (std::memory_order_acquire))
        return l;

    const juce::ScopedLock cl (creationLock());

    if (auto* l = instance.load (std::memory_order_acquire))
        return l;

    // A log call that waited here for a deletion to finish must not build a second logger.
    if (forLogCall && endedOnce.load())
        return nullptr;

    const auto me = juce::Thread::getCurrentThreadId();

    if (busyThread.load() == me)
        return nullptr;

    busyThread = me;
    auto* created = new Logging();
    busyThread = nullptr;

    instance.store (created, std::memory_order_release);
    return created;
}

void Logging::deleteInstance()
{
    const juce::ScopedLock cl (creationLock());
    auto* l = instance.load();

    if (l == nullptr)
        return;

    busyThread = juce::Thread::getCurrentThreadId();
    delete l; // the destructor detaches it and waits for the log calls under way
    busyThread = nullptr;
}

void Logging::logMessage (const juce::String& text, LogLevel level)
{
    LogEntry entry { nowMillis() / 1000, text, level };

    if (! endedOnce.load())
        getOrBuild (true); // the first use builds the logger

    // Checked before taking the lock, so that a call made while a deletion waits for the calls under
    // way is not held up, and checked again under it, since the deletion may have begun in between.
    if (instance.load() != nullptr)
    {
        const juce::ScopedLock ul (useLock());

        if (auto* l = instance.load())
        {
            if (auto hook = getHook (useHook))
                hook();

            const juce::ScopedLock sl (l->lock);

            l->entries.push_back (entry);

            while (l->entries.size() > (size_t) maxEntries)
                l->entries.pop_front();

            // Without a message loop no viewer can be open, and the updater would only complain.
            if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
                l->triggerAsyncUpdate();

            l->writeLine (entry);
            juce::Logger::outputDebugString (entry.toString());
            return;
        }
    }

    // Inside the logger's own construction or deletion, or after the logger was deleted.
    const auto line = entry.toString() + "\n";
    std::fputs (line.toRawUTF8(), stderr);
}

void Logging::logMessage (const juce::String& text)
{
    logMessage (text, LogLevel::info);
}

void Logging::writeLine (const LogEntry& entry)
{
    if (logFile == nullptr)
    {
        entriesInNoFile = std::min (entriesInNoFile + 1, entries.size());
        return;
    }

    logFile->write (entry.toString() + "\r\n");
}

void Logging::setLogFolder (const juce::File& folder)
{
    const juce::ScopedLock sl (lock);

    if (folder != juce::File())
    {
        folder.createDirectory();
        pruneLogFolder (folder, 4); // three older files stay beside the new one

        const auto now = nowMillis();
        logFile.reset();
        logFile = LogFile::open (folder.getChildFile (makeLogFileName (now, utcOffsetSeconds (now))));

        // What was logged before, in order, at the top.
        if (logFile != nullptr)
        {
            for (auto i = entries.size() - std::min (entriesInNoFile, entries.size()); i < entries.size(); ++i)
                logFile->write (entries[i].toString() + "\r\n");

            entriesInNoFile = 0;
        }
    }
    else
    {
        logFile.reset();
    }

    logFolder = folder;
}

juce::File Logging::getLogFolder() const
{
    const juce::ScopedLock sl (lock);
    return logFolder;
}

juce::Array<LogEntry> Logging::getEntries() const
{
    const juce::ScopedLock sl (lock);
    juce::Array<LogEntry> copy;
    copy.ensureStorageAllocated ((int) entries.size());

    for (const auto& e : entries)
        copy.add (e);

    return copy;
}

juce::String Logging::getSystemInfo() const
{
    using juce::SystemStats;

    SystemFacts f;
    f.creator = creator;
    f.location = platform::executableFile().getFullPathName();
    f.timestamp = juce::Time (nowMillis()).toString (true, true, true, true);
    f.computer = SystemStats::getComputerName();
    f.os = SystemStats::getOperatingSystemName();
    f.device = SystemStats::getDeviceManufacturer() + " " + SystemStats::getDeviceDescription();
    f.admin = platform::isAdministrator();
    f.cpuVendor = SystemStats::getCpuVendor();
    f.cpuModel = SystemStats::getCpuModel();
    f.cpuMHz = SystemStats::getCpuSpeedInMegahertz();
    f.physicalCores = SystemStats::getNumPhysicalCpus();
    f.logicalCores = SystemStats::getNumCpus();
    f.memoryMB = SystemStats::getMemorySizeInMegabytes();

    // The display list belongs to the message thread; elsewhere the header goes without it.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
        for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
            f.displays.add ({ d.totalArea, d.scale });

    return formatSystemInfo (f);
}

juce::String Logging::readOldLogFiles() const
{
    const auto folder = getLogFolder();

    if (folder == juce::File())
        return {};

    int dirFd = -1;
    const auto files = listLogFiles (folder, dirFd);
    juce::String text;

    for (size_t i = 0; i + 1 < files.size(); ++i)
        text << readListedLogFile (dirFd, files[i].name) << logSeparator();

    if (dirFd >= 0)
        ::close (dirFd);

    return text;
}

juce::String Logging::getSupportInfo() const
{
    auto text = getSystemInfo();

    bool fileOpen;
    {
        const juce::ScopedLock sl (lock);
        fileOpen = logFile != nullptr;
    }

    if (fileOpen)
        text << readOldLogFiles();

    for (const auto& e : getEntries())
        text << e.toString() << "\r\n";

    return text;
}

void Logging::setWindow (std::unique_ptr<Window> newWindow)
{
    window.reset();
    window = std::move (newWindow);
}

void Logging::handleAsyncUpdate()
{
    if (window != nullptr)
        window->refresh();
}

// ---------------------------------------------------------------------------------------------------

namespace testing
{
void setLogClockForTesting (std::function<juce::int64()> now, std::function<int (juce::int64)> offset)
{
    const std::lock_guard<std::mutex> l (clockMutex);
    testNow = std::move (now);
    testOffset = std::move (offset);
}

void setLoggingConstructionHookForTesting (std::function<void()> hook)
{
    const std::lock_guard<std::mutex> l (clockMutex);
    constructionHook = std::move (hook);
}

void setLoggingLifetimeHooksForTesting (std::function<void()> whileLogging, std::function<void()> whileDeleting)
{
    const std::lock_guard<std::mutex> l (clockMutex);
    useHook = std::move (whileLogging);
    deletionHook = std::move (whileDeleting);
    lifetimeHooksSet = useHook != nullptr || deletionHook != nullptr;
}

void setLogSyncHookForTesting (std::function<void()> beforeSync)
{
    // Once this returns no call of the old hook is under way: it may refer to its caller's locals.
    const std::lock_guard<std::mutex> call (syncHookCall);
    const std::lock_guard<std::mutex> l (clockMutex);
    syncHook = std::move (beforeSync);
}
} // namespace testing
} // namespace Tavro
