#pragma once

#include <Network/AnswerLimits.h>

#include <juce_core/juce_core.h>

#include <mutex>

namespace Tavro
{
class CurlInputStream;

// One answer read whole on the calling thread through a CurlInputStream (so with its TLS checks,
// HTTPS only, also after up to 5 redirects). It succeeds only for status 200, a clean end of the
// transfer and, when the answer names its length, exactly that many bytes. File addresses are
// refused. An answer that names or brings more than the cap fails at once, read no further. A failure
// is logged with the address cut to its path; a cancelled read logs nothing.
//
// cancel() may come from any other thread: a running read ends at once (the reading thread returns,
// nothing is killed) and every later read fails before it sends anything.
class TextFetch
{
public:
    // The connection (with its TLS handshake) must stand within this time, as
    // CurlInputStream::withConnectionTimeout takes it; once it stands, the stream's low-speed limit
    // ends a transfer that stalls. The cap's default is that of the version histories, the texts the
    // program reads this way.
    explicit TextFetch (int connectTimeoutMs = 0, juce::int64 maxBytes = answerLimits::versionHistory);

    // The connection time-out of a request that a user waits for behind a busy panel.
    static constexpr int interactiveConnectTimeoutMs = 30000;

    // The whole answer appended to dest; on failure false, and dest is unchanged.
    bool readBody (const juce::URL& url, bool usePost, juce::MemoryBlock& dest,
                   juce::StringPairArray* responseHeaders = nullptr);

    // The whole answer decoded as UTF-8 text (a byte order mark dropped) with its controls escaped
    // (names::Keep::markdown); empty on failure, also when the answer is not valid UTF-8 (logged).
    juce::String readText (const juce::URL& url, bool usePost);

    void cancel();
    bool isCancelled() const;

private:
    bool readWholeBody (CurlInputStream& stream, const juce::URL& url, juce::StringPairArray* responseHeaders,
                        juce::MemoryBlock& body);
    void logFailure (const juce::String& text) const;

    const int connectTimeoutMs;
    const juce::int64 maxBytes;

    mutable std::mutex lock;
    CurlInputStream* running = nullptr;
    bool cancelled = false;

    JUCE_DECLARE_NON_COPYABLE (TextFetch)
};
} // namespace Tavro
