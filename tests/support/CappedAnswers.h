#pragma once

// What the answer-cap tests of the HTTP layer and of the products share: how much a client may let the
// emulator send past a cap before its stop shows, and the check that it stopped.
#include <Network/AnswerLimits.h>

#include "support/TestService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <string>

namespace tavrotest
{
// What the loopback socket buffers, or an HTTP/2 stream's window, take in before a client that has
// stopped reading can be seen to have stopped.
constexpr juce::int64 bytesInFlight = 64 * Tavro::answerLimits::mebibyte;

// An answer length far past the cap and what can be in flight: a client that read on would take it all.
inline juce::int64 oversizedFor (juce::int64 cap)
{
    return cap + 4 * bytesInFlight;
}

// Once the client's request is over: the route's last request was not sent whole, and the emulator
// sent no more than the cap and what can be in flight. (A stream that the client gave up on a connection
// it then closed may stay open on the emulator's side, so its end is not waited for: the client's stream
// window and the socket buffers are what bound it from then on.)
inline void expectStoppedNearCap (const TestService& service, const juce::String& route, juce::int64 cap)
{
    const auto entries = service.requests (route);
    ASSERT_FALSE (entries.isEmpty()) << "no request of " << route;
    const auto entry = entries.getLast();
    EXPECT_FALSE ((bool) entry["completed"]) << "the answer went out whole";
    EXPECT_LE ((juce::int64) entry["bytesSent"], cap + bytesInFlight) << "of " << oversizedFor (cap);
}

// What a compressed answer decodes to in the emulator (a fault's "encoding" with this "padTo"): far past
// every cap, from a few kilobytes on the wire.
constexpr juce::int64 bombBytes = (juce::int64) 1 << 30;

// The content encodings a client accepts, each a decompression bomb of its own.
inline const char* const encodings[] = { "gzip", "deflate", "br" };

// A fault rule for route whose answer, padded to length, goes out compressed with encoding.
inline juce::String encodedRule (const juce::String& route, const juce::String& encoding, juce::int64 length,
                                 const juce::String& more = {})
{
    return R"({"route":")" + route + R"(","encoding":")" + encoding + R"(","padTo":)" + juce::String (length) + more + "}";
}

// The sanitizers' allocator can report every allocation and release; weak, so that a build without them
// links and falls back to the resident peak.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t),
                                                          void (*) (const volatile void*)) __attribute__ ((weak));
extern "C" size_t __sanitizer_get_allocated_size (const volatile void*) __attribute__ ((weak));

namespace heapcount
{
inline std::atomic<juce::int64> live { 0 };
inline std::atomic<juce::int64> peak { 0 };

inline void allocated (const volatile void*, size_t size)
{
    const auto now = live += (juce::int64) size;
    auto seen = peak.load();
    while (now > seen && ! peak.compare_exchange_weak (seen, now)) {}
}

inline void released (const volatile void* p)
{
    live -= (juce::int64) __sanitizer_get_allocated_size (p);
}

// True once the counting runs (a sanitizer build).
inline bool start()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr && __sanitizer_get_allocated_size != nullptr
                                  && __sanitizer_install_malloc_and_free_hooks (allocated, released) != 0;
    return installed;
}
} // namespace heapcount

// The growth of this process's peak memory from the mark on: the heap's live bytes where the sanitizers
// count them (their allocator keeps freed blocks resident for a while, which would hide what the
// program holds), else the resident peak (Linux: "5" to clear_refs resets it to what is resident now).
class PeakMemory
{
public:
    PeakMemory()
    {
        if (heapcount::start())
        {
            start = heapcount::live.load();
            heapcount::peak = start;
            return;
        }

        std::ofstream ("/proc/self/clear_refs") << "5";
        start = residentPeak();
    }

    juce::int64 growth() const { return (heapcount::start() ? heapcount::peak.load() : residentPeak()) - start; }

private:
    static juce::int64 residentPeak()
    {
        std::ifstream status ("/proc/self/status");
        std::string line;

        while (std::getline (status, line))
            if (line.rfind ("VmHWM:", 0) == 0)
                return (juce::int64) std::stoll (line.substr (6)) * 1024;

        return -1;
    }

    juce::int64 start = 0;
};

// An answer read whole is held once in the stream's buffer and once by its reader, each grown by
// doubling, and a brotli decoder keeps a window of up to 16 MiB: a few times the cap, far below what a
// bomb decodes to.
inline void expectPeakNearCap (const PeakMemory& peak, juce::int64 cap)
{
    const auto growth = peak.growth();
    std::cout << "peak memory growth: " << growth / Tavro::answerLimits::mebibyte << " MiB (cap "
              << cap / Tavro::answerLimits::mebibyte << " MiB)" << std::endl;
    EXPECT_LE (growth, 4 * cap + 32 * Tavro::answerLimits::mebibyte) << "of " << bombBytes << " decoded bytes";
}
} // namespace tavrotest
