#include "TextFetch.h"

#include "CurlCommon.h"
#include "CurlInputStream.h"

#include <core/DiskNames.h>
#include <core/JsonParse.h>
#include <core/Logging.h>

#include <cstring>

namespace Tavro
{
TextFetch::TextFetch (int timeoutMs, juce::int64 cap) : connectTimeoutMs (timeoutMs), maxBytes (cap)
{
}

void TextFetch::cancel()
{
    const std::lock_guard<std::mutex> guard (lock);
    cancelled = true;

    if (running != nullptr)
        running->cancel();
}

bool TextFetch::isCancelled() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return cancelled;
}

void TextFetch::logFailure (const juce::String& text) const
{
    // A cut that the caller asked for is no failure of the request.
    if (! isCancelled())
        Logging::logMessage (text, LogLevel::error);
}

bool TextFetch::readBody (const juce::URL& url, bool usePost, juce::MemoryBlock& dest, juce::StringPairArray* responseHeaders)
{
    // An address may come from the service; a local file is read with juce::File's own calls on a
    // path the program chose itself.
    if (url.isLocalFile())
    {
        Logging::logMessage ("Refused to read a file address as a download", LogLevel::error);
        return false;
    }

    CurlInputStream stream (url, usePost);
    stream.withConnectionTimeout (connectTimeoutMs).withNumRedirectsToFollow (5).withAnswerCap (maxBytes);

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (cancelled)
            return false;

        running = &stream;
    }

    // Detached before the stream goes, so that a cancel never reaches a stream that has gone.
    struct Detach
    {
        TextFetch& owner;

        ~Detach()
        {
            const std::lock_guard<std::mutex> guard (owner.lock);
            owner.running = nullptr;
        }
    } detach { *this };

    juce::MemoryBlock body;

    if (! readWholeBody (stream, url, responseHeaders, body))
        return false;

    dest.append (body.getData(), body.getSize());
    return true;
}

// Reads to the end of the transfer, not to the announced length: a body that runs short or long
// must show, and an announced length is never trusted for an allocation.
bool TextFetch::readWholeBody (CurlInputStream& stream, const juce::URL& url, juce::StringPairArray* responseHeaders,
                               juce::MemoryBlock& body)
{
    const auto connected = stream.connect (nullptr);
    const auto status = stream.getStatusCode();

    if (responseHeaders != nullptr)
        *responseHeaders = stream.getResponseHeaders();

    const auto tooLong = [&]
    {
        logFailure ("Failed to read " + curlcommon::urlForLog (url) + ": " + answerLimits::tooLongText (maxBytes));
        return false;
    };

    // A compressed answer can pass the cap before the first byte is read.
    if (stream.wentPastCap())
        return tooLong();

    if (! connected || ! stream.isTransferClean())
        return false;

    if (status != 200)
    {
        logFailure ("Failed to read " + curlcommon::urlForLog (url) + ": HTTP " + juce::String (status));
        return false;
    }

    if (! readBodyWithin (stream, body))
        return tooLong();

    const auto named = stream.getTotalLength();
    const auto received = (juce::int64) body.getSize();

    if (! stream.hasFinishedCleanly() || (named >= 0 && received != named))
    {
        logFailure ("Failed to read " + curlcommon::urlForLog (url) + ": " + juce::String (received) + " of "
                    + (named >= 0 ? juce::String (named) : juce::String ("?")) + " bytes " + stream.getErrorText());
        return false;
    }
    return true;
}

juce::String TextFetch::readText (const juce::URL& url, bool usePost)
{
    juce::MemoryBlock body;
    if (! readBody (url, usePost, body))
        return {};

    // A UTF-8 byte order mark is no part of the text.
    const auto* bytes = static_cast<const char*> (body.getData());
    const size_t skip = body.getSize() >= 3 && std::memcmp (bytes, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
    auto text = textFromUtf8 (bytes + skip, body.getSize() - skip);

    if (text.isEmpty() && body.getSize() > skip)
        logFailure ("Failed to read " + curlcommon::urlForLog (url) + ": the answer is not valid UTF-8");

    // The texts read this way are Markdown shown to people: controls escaped, the layout kept.
    return names::shownText (text, names::Keep::markdown);
}
} // namespace Tavro
