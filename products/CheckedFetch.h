#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>

namespace Tavro
{
class CurlInputStream;

// What a fetch of an address that came from the service must meet.
struct FetchRequest
{
    juce::URL url;
    int timeoutMs = 10000;  // connect time-out; a low-speed limit comes with it
    int maxRedirects = 5;
    juce::String requiredHost; // when set: the address must be on this host, and no redirect is followed
    juce::int64 maxBytes = 1 << 20; // a longer answer fails
    juce::int64 expectedSize = -1;  // when not negative: exactly this many bytes
    juce::String expectedSha256;    // when set: the body's SHA-256 in hexadecimal must match

    // Where the body goes; when empty, into the body block of run(). False aborts the fetch.
    std::function<bool (const void* data, size_t size)> sink;
};

// One blocking GET with the checks a download from the service needs: https only (never a local file),
// status 200, a clean end, the size and checksum when the request names them. cancel() from another
// thread ends a running fetch at once, and every later one before it starts.
class CheckedFetch
{
public:
    CheckedFetch() = default;

    bool run (const FetchRequest& request, juce::MemoryBlock& body);
    bool run (const FetchRequest& request);

    void cancel();

    // Why the last run failed, for the log (addresses without their query).
    juce::String getError() const;

    // How the last run failed: the body was not what the request named (its size, its checksum), or
    // anything else (refused address, transfer, status, cancel, the sink).
    enum class Failure
    {
        none,
        other,
        size,
        checksum
    };

    Failure getFailure() const;

    // The host of an address as libcurl reads it, in lower case; empty for anything but https.
    static juce::String httpsHostOf (const juce::String& url);

private:
    bool fail (const juce::String& why, Failure kind = Failure::other);

    mutable std::mutex lock;
    CurlInputStream* current = nullptr;
    bool cancelled = false;
    juce::String error;
    Failure failure = Failure::none;

    JUCE_DECLARE_NON_COPYABLE (CheckedFetch)
};
} // namespace Tavro
