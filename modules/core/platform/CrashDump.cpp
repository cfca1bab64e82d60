/*
 * Writes a small minidump from a signal handler and reads such dumps back. installCrashHandler
 * does all the allocation up front. It copies the dump path into a fixed buffer and has buildImage
 * build the whole dump image, leaving only the crash time, thread, signal and fault address zero.
 * It then installs writeMinidump for the handled signals. On a crash, writeMinidump patches those
 * fields into the shared static image, writes it with plain system calls and lets the default
 * action end the process. prepareThreadForCrashes gives threads an alternate stack, and the
 * minidump readers walk the stream directory with bounds-checked offsets, which findDumpsOfVersion
 * uses to pick out dumps of one version.
 */
#include "CrashDump.h"
#include "../DiskNames.h"
#include "../DiskWalker.h"
#include "../StoredFile.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Tavro::platform
{
namespace
{
// The minidump layout, as far as we write and read it (all little-endian).
constexpr juce::uint32 streamModuleList = 4;
// Stream type numbers of the minidump format; the reader matches directory entries against them.
constexpr juce::uint32 streamException = 6;
constexpr size_t headerSize = 32;
constexpr size_t directoryEntrySize = 12;
// Sizes in bytes of one module record and of the exception stream, which the offsets below and the
// reader both assume; the version block sits 24 bytes into a module record.
constexpr size_t moduleRecordSize = 108;
constexpr size_t exceptionStreamSize = 168;
// Longer module names are cut to this many UTF-16 units; the image keeps room for this many plus a
// closing null.
constexpr size_t maxModuleNameUnits = 128;

// Where our writer puts things: header, a directory of two entries, the exception stream, the module
// list with one module, the module's name.
constexpr size_t directoryAt = headerSize;
// Worked offsets: directory at 32, exception stream at 32 + 24 = 56, module list at 56 + 168 =
// 224, name at 224 + 4 + 108 = 336, and the largest image 336 + 4 + 2 × 129 = 598 bytes.
constexpr size_t exceptionAt = directoryAt + 2 * directoryEntrySize;
constexpr size_t moduleListAt = exceptionAt + exceptionStreamSize;
constexpr size_t moduleNameAt = moduleListAt + 4 + moduleRecordSize;
constexpr size_t maxDumpSize = moduleNameAt + 4 + 2 * (maxModuleNameUnits + 1);

// Each of these also goes into the handler's mask, so a second crash signal waits while the first
// is handled.
constexpr int handledSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };

// Everything the handler touches: filled in by installCrashHandler, read by the handler only.
char dumpPath[PATH_MAX];
// One image shared by every thread: buildImage fills it before the handler is installed, and the
// handler only patches the crash fields and writes dumpSize bytes of it.
unsigned char dumpImage[maxDumpSize];
size_t dumpSize = 0;
// prepared is false while installCrashHandler rebuilds the image, so a crash in the middle writes
// no dump; writing lets only the first crashing thread through.
std::atomic<bool> prepared { false };
std::atomic<bool> writing { false };

// Little-endian stores and loads; put16 keeps only the low 16 bits of v.
void put16 (unsigned char* p, juce::uint32 v) noexcept
{
    p[0] = (unsigned char) v;
    p[1] = (unsigned char) (v >> 8);
}

void put32 (unsigned char* p, juce::uint32 v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = (unsigned char) (v >> (8 * i));
}

void put64 (unsigned char* p, juce::uint64 v) noexcept
{
    for (int i = 0; i < 8; ++i)
        p[i] = (unsigned char) (v >> (8 * i));
}

juce::uint32 get32 (const unsigned char* p) noexcept
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

juce::uint64 get64 (const unsigned char* p) noexcept
{
    return (juce::uint64) get32 (p) | ((juce::uint64) get32 (p + 4) << 32);
}

// True when [offset, offset + length) lies inside the file; 64-bit sums of 32-bit fields cannot wrap.
bool fits (juce::uint64 offset, juce::uint64 length, size_t size) noexcept
{
    // Each argument is a 32-bit field or a 32-bit count times a record size, so the sum stays far
    // below 2^64; a zero length exactly at the end still fits.
    return offset + length <= (juce::uint64) size;
}

// "3.1.2" -> { 3, 1, 2 }; nothing for anything else.
std::optional<std::array<juce::uint32, 3>> parseVersion (const juce::String& version)
{
    const auto parts = juce::StringArray::fromTokens (version, ".", {});
    if (parts.size() != 3)
        return std::nullopt;

    std::array<juce::uint32, 3> numbers {};

    for (int i = 0; i < 3; ++i)
    {
        const auto& p = parts[i];
        // At most five digits keeps getIntValue from overflowing before the 0xffff check; each
        // part must fit the 16-bit half it is stored in, so "3.1.65535" passes and "3.1.65536" is
        // refused.
        if (p.isEmpty() || p.length() > 5 || ! p.containsOnly ("0123456789") || p.getIntValue() > 0xffff)
            return std::nullopt;
        numbers[(size_t) i] = (juce::uint32) p.getIntValue();
    }

    return numbers;
}

// The image of a dump with the crash's own fields (time, thread, signal, address) left zero.
size_t buildImage (unsigned char* image, const std::array<juce::uint32, 3>& v, const juce::String& moduleName)
{
    // Zeroing the whole buffer leaves every field not set below at zero, including the crash
    // fields and the name's closing null.
    std::memset (image, 0, maxDumpSize);

    std::memcpy (image, "MDMP", 4);
    put32 (image + 4, 0xa793);     // the format's version
    put32 (image + 8, 2);          // streams
    // Header: signature, format version, stream count, then the directory position at offset 12;
    // the time stamp at offset 20 is left for the handler.
    put32 (image + 12, (juce::uint32) directoryAt);

    // Two directory entries of type, size and position each: the exception stream, then the module
    // list.
    auto* dir = image + directoryAt;
    put32 (dir, streamException);
    put32 (dir + 4, (juce::uint32) exceptionStreamSize);
    put32 (dir + 8, (juce::uint32) exceptionAt);
    put32 (dir + 12, streamModuleList);
    put32 (dir + 16, (juce::uint32) (4 + moduleRecordSize));
    put32 (dir + 20, (juce::uint32) moduleListAt);

    put32 (image + moduleListAt, 1);
    auto* module = image + moduleListAt + 4;
    // Offset 20 of the module record holds the name's position; the rest of the record before the
    // version block stays zero.
    put32 (module + 20, (juce::uint32) moduleNameAt);
    auto* fixed = module + 24; // the fixed file version information
    put32 (fixed, 0xfeef04bd);
    put32 (fixed + 4, 0x00010000);
    // Version 3.1.2 gives 0x00030001 here and 0x00020000 below; hasModuleVersion turns these back
    // into "3.1.2".
    put32 (fixed + 8, (v[0] << 16) | v[1]);  // file version, most significant word
    put32 (fixed + 12, v[2] << 16);          // least significant word
    put32 (fixed + 16, (v[0] << 16) | v[1]); // product version
    put32 (fixed + 20, v[2] << 16);

    auto units = moduleName.toUTF16();
    size_t count = 0;
    auto* name = image + moduleNameAt;

    // Each code point becomes one unit, or two above 0xFFFF; count is the number of units written
    // and stops at maxModuleNameUnits.
    for (auto p = units; ! p.isEmpty() && count < maxModuleNameUnits; ++count)
    {
        // UTF-16 code units, copied whole (a surrogate pair never splits at the limit by more than one)
        const auto c = p.getAndAdvance();
        if (c >= 0x10000)
        {
            // A pair that would pass the limit is dropped whole, so the name never ends in half a
            // pair.
            if (count + 2 > maxModuleNameUnits)
                break;
            const auto u = (juce::uint32) c - 0x10000;
            put16 (name + 4 + 2 * count, 0xd800 + (u >> 10));
            put16 (name + 4 + 2 * ++count, 0xdc00 + (u & 0x3ff));
        }
        else
        {
            put16 (name + 4 + 2 * count, (juce::uint32) c);
        }
    }

    put32 (name, (juce::uint32) (2 * count)); // bytes, without the closing null
    // Image size: the length field, the units and a two-byte null; for "App" this is 336 + 4 + 2 ×
    // 4 = 348.
    return moduleNameAt + 4 + 2 * (count + 1);
}

// The alternate signal stack of one thread, released when the thread ends.
struct AlternateStack
{
    void* memory = nullptr;
    size_t size = 0;

    // The stack is switched off before it is unmapped, so no signal can be delivered onto freed
    // memory.
    ~AlternateStack()
    {
        if (memory == nullptr)
            return;

        stack_t off {};
        off.ss_flags = SS_DISABLE;
        sigaltstack (&off, nullptr);
        munmap (memory, size);
    }
};

// thread_local, so each thread's stack is released when that thread exits.
thread_local AlternateStack alternateStack;

// write(2) to the end for the signal handler: no allocation, no lock.
bool writeAllFromHandler (int fd, const unsigned char* data, size_t size) noexcept
{
    // A short write continues where it stopped; EINTR retries, and a zero or failed write gives up
    // rather than spin.
    while (size > 0)
    {
        const auto n = ::write (fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= (size_t) n;
    }
    return true;
}
} // namespace

juce::File nextDumpFile (const juce::File& folder, const juce::String& displayName, const juce::String& version, juce::Time date)
{
    // The date keeps the day only, so several dumps on one day get bracketed numbers.
    return folder.getNonexistentChildFile (displayName + " " + version + " " + date.formatted ("%Y-%m-%d"), ".dmp", true);
}

void prepareThreadForCrashes()
{
    // A second call on the same thread keeps the stack it already has.
    if (alternateStack.memory != nullptr)
        return;

    stack_t current {};
    // A stack that is already enabled, from whatever source, is kept rather than replaced.
    if (sigaltstack (nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
        return;

    const auto minimum = sysconf (_SC_MINSIGSTKSZ);
    // 64 KiB, or four times the system minimum when that is larger; a failed sysconf (-1) falls
    // back to 64 KiB.
    const size_t size = (size_t) juce::jmax ((long) 64 * 1024, minimum > 0 ? 4 * minimum : 0L);
    auto* memory = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;

    stack_t ss {};
    ss.ss_sp = memory;
    ss.ss_size = size;

    // If the kernel refuses the stack, the memory is returned and the thread stays without one.
    if (sigaltstack (&ss, nullptr) != 0)
    {
        munmap (memory, size);
        return;
    }

    alternateStack.memory = memory;
    alternateStack.size = size;
}

bool installCrashHandler (const juce::File& dumpFile, const juce::String& version, const juce::String& moduleName)
{
    const auto numbers = parseVersion (version);
    const auto path = dumpFile.getFullPathName();
    const auto bytes = path.getNumBytesAsUTF8();

    // Failure changes nothing: the previous path, image and handlers stay as they were.
    if (! numbers || path.isEmpty() || bytes >= sizeof (dumpPath))
        return false;

    prepared = false;
    // bytes + 1 copies the terminating null too; the size check above leaves room for it.
    std::memcpy (dumpPath, path.toRawUTF8(), bytes + 1);
    dumpSize = buildImage (dumpImage, *numbers, moduleName);
    prepared = true;

    // Only the installing thread gets its alternate stack here; every other thread needs its own
    // call.
    prepareThreadForCrashes();

    struct sigaction action {};
    action.sa_sigaction = writeMinidump;
    // SA_ONSTACK runs the handler on the thread's alternate stack when it has one, so an
    // overflowed stack can still reach it.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset (&action.sa_mask);

    // While one signal is being handled, the others wait: the handler runs once.
    for (auto s : handledSignals)
        sigaddset (&action.sa_mask, s);

    // Each signal is set separately; a failing sigaction is not reported.
    for (auto s : handledSignals)
        sigaction (s, &action, nullptr);

    return true;
}

void writeMinidump (int signal, siginfo_t* info, void*)
{
    // The first crashing thread writes; any other that crashes meanwhile waits for the end it brings.
    if (writing.exchange (true))
    {
        for (;;)
        {
            // Sleeping in a loop keeps this thread from returning into its faulting code while the
            // first thread writes and ends the process.
            timespec t { 1, 0 };
            nanosleep (&t, nullptr);
        }
    }

    // Without a prepared image (no install yet, or one in progress) no file is written, but the
    // signal is still re-raised below.
    if (prepared.load())
    {
        auto* image = dumpImage;
        timespec now {};
        clock_gettime (CLOCK_REALTIME, &now);
        // The header's time stamp, in seconds since the epoch, cut to 32 bits.
        put32 (image + 20, (juce::uint32) now.tv_sec);

        auto* exception = image + exceptionAt;
        // Exception stream: thread id at 0, signal number at 8, si_code at 12, fault address at
        // 24; readException reads the same offsets.
        put32 (exception, (juce::uint32) syscall (SYS_gettid));
        put32 (exception + 8, (juce::uint32) signal);
        put32 (exception + 12, info != nullptr ? (juce::uint32) info->si_code : 0);
        put64 (exception + 24, info != nullptr ? (juce::uint64) (uintptr_t) info->si_addr : 0);

        // O_TRUNC replaces an earlier dump at this path and O_NOFOLLOW refuses a link placed
        // there; a failed open skips the dump.
        const int fd = ::open (dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            writeAllFromHandler (fd, image, dumpSize);
            ::close (fd);
        }
    }

    // The default action ends the process: the signal comes again as soon as it is unblocked.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset (&fallback.sa_mask);
    sigaction (signal, &fallback, nullptr);

    sigset_t mask;
    sigemptyset (&mask);
    sigaddset (&mask, signal);
    // The handler's own signal is still blocked here, so raise only leaves it pending until the
    // unblock on the next line.
    raise (signal);
    pthread_sigmask (SIG_UNBLOCK, &mask, nullptr);
}

namespace minidump
{
bool hasModuleVersion (const void* data, size_t size, const juce::String& version)
{
    const auto* bytes = static_cast<const unsigned char*> (data);

    if (bytes == nullptr || size < headerSize || std::memcmp (bytes, "MDMP", 4) != 0)
        return false;

    const juce::uint64 streams = get32 (bytes + 8);
    const juce::uint64 directory = get32 (bytes + 12);

    // Entries are read one by one: a directory cut short by the file's end ends the search, and
    // streams of other types are skipped.
    for (juce::uint64 i = 0; i < streams; ++i)
    {
        const auto entry = directory + i * directoryEntrySize;
        if (! fits (entry, directoryEntrySize, size))
            break;

        if (get32 (bytes + entry) != streamModuleList)
            continue;

        const juce::uint64 list = get32 (bytes + entry + 8);
        if (! fits (list, 4, size))
            return false;

        const juce::uint64 count = get32 (bytes + list);
        // count × 108 is computed in 64 bits, so even 2^32 records cannot wrap before the check.
        if (! fits (list + 4, count * moduleRecordSize, size))
            return false;

        for (juce::uint64 m = 0; m < count; ++m)
        {
            const auto* record = bytes + list + 4 + m * moduleRecordSize;
            const juce::uint64 nameAt = get32 (record + 20);
            // Each record's name must lie inside the file even though only the version is
            // compared; a bad name rejects the whole file.
            if (! fits (nameAt, 4, size) || ! fits (nameAt + 4, get32 (bytes + nameAt), size))
                return false;

            const auto ms = get32 (record + 24 + 8);
            const auto ls = get32 (record + 24 + 12);
            // Only major.minor.build is compared; the low half of ls is ignored. 0x00030001 and
            // 0x00020000 read as "3.1.2".
            const auto text = juce::String (ms >> 16) + "." + juce::String (ms & 0xffff) + "." + juce::String (ls >> 16);

            if (text == version)
                return true;
        }
    }

    return false;
}

std::optional<DumpException> readException (const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);

    if (bytes == nullptr || size < headerSize || std::memcmp (bytes, "MDMP", 4) != 0)
        return std::nullopt;

    const juce::uint64 streams = get32 (bytes + 8);
    const juce::uint64 directory = get32 (bytes + 12);

    for (juce::uint64 i = 0; i < streams; ++i)
    {
        const auto entry = directory + i * directoryEntrySize;
        if (! fits (entry, directoryEntrySize, size))
            break;

        const juce::uint64 at = get32 (bytes + entry + 8);
        // Only the first 32 bytes, the part read here, must lie inside the file; a shorter
        // exception stream is passed over for a later entry.
        if (get32 (bytes + entry) != streamException || ! fits (at, 32, size))
            continue;

        DumpException e;
        e.threadId = get32 (bytes + at);
        e.signal = get32 (bytes + at + 8);
        e.address = get64 (bytes + at + 24);
        return e;
    }

    return std::nullopt;
}
} // namespace minidump

juce::Array<juce::File> findDumpsOfVersion (const juce::Array<juce::File>& folders, const juce::String& version)
{
    juce::Array<juce::File> found;

    for (const auto& folder : folders)
    {
        if (folder == juce::File() || ! folder.isDirectory())
            continue;

        // Our dumps have text names; a name that is not text is none of ours.
        const auto fd = walk::openFolder (names::bytesOf (folder), true);
        std::vector<walk::Entry> entries;

        // A folder that cannot be opened or listed is skipped; the other folders are still
        // searched.
        if (! fd.valid() || ! walk::list (fd.get(), entries))
            continue;

        for (const auto& entry : entries)
        {
            const auto name = names::decode (entry.name);

            // Only regular files named *.dmp are read; the suffix check is case sensitive.
            if (entry.kind != walk::Kind::file || ! name || ! name->endsWith (".dmp"))
                continue;

            const auto file = names::childOf (folder, *name);
            // Read as every file of ours: a pipe or link put there since the listing is refused.
            const auto data = readStoredBytes (file, StoredLinks::refuse, maxStoredFileBytes);
            // A read problem or a dump of another version leaves the file out without any error.
            if (data.problem.isEmpty() && minidump::hasModuleVersion (data.bytes.getData(), data.bytes.getSize(), version))
                found.add (file);
        }
    }

    return found;
}
} // namespace Tavro::platform
