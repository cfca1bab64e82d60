/*
 * Performs one blocking GET through a libcurl-backed stream and checks the answer in order. The
 * address must be https and, when one is named, on the required host. The status must be 200, the
 * named and received lengths must stay within the limits and agree, the transfer must end cleanly,
 * and a given SHA-256 must match. Every failure goes through fail(), which stores the reason and
 * kind under the mutex for getError and getFailure. The same mutex guards the running stream
 * pointer, so cancel from another thread can stop it, and guards the cancelled flag, which refuses
 * every later run.
 */
#include "CheckedFetch.h"

#include <Network/CurlCommon.h>
#include <Network/CurlInputStream.h>
#include <core/Sha256.h>

#include <curl/curl.h>

namespace Tavro
{
juce::String CheckedFetch::httpsHostOf (const juce::String& url)
{
    juce::String host;

    // libcurl's own parser is used, so the host checked is the one libcurl will connect to; a
    // parse failure or another scheme leaves the result empty.
    if (auto* u = curl_url())
    {
        char* scheme = nullptr;
        char* name = nullptr;

        if (curl_url_set (u, CURLUPART_URL, url.toRawUTF8(), 0) == CURLUE_OK
            && curl_url_get (u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK
            && juce::String (scheme).equalsIgnoreCase ("https")
            && curl_url_get (u, CURLUPART_HOST, &name, 0) == CURLUE_OK)
            host = juce::String (name).toLowerCase();

        // Both pointers start null and curl_free accepts null, so freeing is correct even when the
        // later get calls never ran.
        curl_free (scheme);
        curl_free (name);
        curl_url_cleanup (u);
    }
    return host;
}

bool CheckedFetch::fail (const juce::String& why, Failure kind)
{
    std::lock_guard<std::mutex> l (lock);
    error = why;
    failure = kind;
    return false;
}

juce::String CheckedFetch::getError() const
{
    std::lock_guard<std::mutex> l (lock);
    return error;
}

CheckedFetch::Failure CheckedFetch::getFailure() const
{
    std::lock_guard<std::mutex> l (lock);
    return failure;
}

void CheckedFetch::cancel()
{
    std::lock_guard<std::mutex> l (lock);
    cancelled = true;
    if (current != nullptr)
        current->cancel();
}

bool CheckedFetch::run (const FetchRequest& request)
{
    // Used when a sink takes the body, so nothing is collected here.
    juce::MemoryBlock unused;
    return run (request, unused);
}

bool CheckedFetch::run (const FetchRequest& request, juce::MemoryBlock& body)
{
    const auto text = request.url.toString (true);
    const auto where = curlcommon::urlForLog (text);
    const auto host = httpsHostOf (text);

    if (request.url.isLocalFile() || host.isEmpty())
        return fail ("not an https address: " + where);

    if (request.requiredHost.isNotEmpty() && host != request.requiredHost.toLowerCase())
        return fail ("not on the service's host: " + where);

    CurlInputStream stream (request.url, false);
    // A timeout of 0 would mean thousands of seconds; every fetch here is bounded.
    stream.withConnectionTimeout (request.timeoutMs > 0 ? request.timeoutMs : 10000)
        .withNumRedirectsToFollow (request.requiredHost.isNotEmpty() ? 0 : request.maxRedirects)
        .withAnswerCap (request.maxBytes);

    {
        // Checking the flag and publishing the stream in one hold means a concurrent cancel either
        // is seen here or finds the stream and cancels it. This is also where the previous run's
        // error is cleared.
        std::lock_guard<std::mutex> l (lock);
        if (cancelled)
        {
            error = "cancelled";
            failure = Failure::other;
            return false;
        }
        current = &stream;
        error.clear();
        failure = Failure::none;
    }

    // Declared after the stream, so it is destroyed first, clearing current on every return before
    // the stream goes. cancel therefore never reaches a destroyed stream.
    struct Detach
    {
        CheckedFetch& f;
        ~Detach()
        {
            std::lock_guard<std::mutex> l (f.lock);
            f.current = nullptr;
        }
    } detach { *this };

    // The stream ends an answer that decodes past the limit, maybe before its first byte is read; past
    // a size expected within the limit, that is the wrong size.
    const auto tooLong = [&]
    {
        if (request.expectedSize >= 0 && request.expectedSize <= request.maxBytes)
            return fail ("received more than the " + juce::String (request.expectedSize) + " bytes expected: " + where, Failure::size);
        return fail ("answer too long: " + where);
    };

    // An answer past the limit is told by the length it names, when it names one, below.
    if (! stream.connect (nullptr) || (! stream.isTransferClean() && ! stream.wentPastCap()))
        return fail ("request failed: " + where + " " + stream.getErrorText());

    if (const auto status = stream.getStatusCode(); status != 200)
        return fail ("HTTP " + juce::String (status) + ": " + where);

    // A longer length named is refused before any of the body is read.
    if (const auto named = stream.getTotalLength(); request.expectedSize >= 0 && named > request.expectedSize)
        return fail ("the answer names " + juce::String (named) + " bytes, " + juce::String (request.expectedSize) + " expected: " + where,
                     Failure::size);
    else if (named > request.maxBytes)
        return fail ("the answer names " + juce::String (named) + " bytes, more than the " + juce::String (request.maxBytes) + " allowed: " + where);

    Sha256 hash;
    juce::MemoryBlock received;
    juce::int64 total = 0;
    juce::HeapBlock<char> buffer (65536);

    for (;;)
    {
        const auto n = stream.read (buffer.get(), 65536);
        if (n <= 0)
            break;

        total += n;
        // Checked before the chunk reaches the hash or the sink, so nothing past a limit is
        // stored. With 100000 bytes expected, the second 65536-byte read reaches 131072 and fails
        // as size.
        if ((request.expectedSize >= 0 && total > request.expectedSize) || total > request.maxBytes)
            return tooLong();

        if (request.expectedSha256.isNotEmpty())
            hash.update (buffer.get(), (size_t) n);

        if (request.sink)
        {
            if (! request.sink (buffer.get(), (size_t) n))
                return fail ("could not store the answer of " + where);
        }
        else
        {
            received.append (buffer.get(), (size_t) n);
        }
    }

    // The stream may have stopped at the cap without any read going past it.
    if (stream.wentPastCap())
        return tooLong();

    if (! stream.hasFinishedCleanly())
        return fail ("transfer cut short after " + juce::String (total) + " bytes: " + where + " " + stream.getErrorText());

    // The named length must equal what arrived, unless none was named.
    if (const auto named = stream.getTotalLength(); named >= 0 && named != total)
        return fail ("received " + juce::String (total) + " of " + juce::String (named) + " bytes: " + where);

    if (request.expectedSize >= 0 && total != request.expectedSize)
        return fail ("received " + juce::String (total) + " bytes, expected " + juce::String (request.expectedSize) + ": " + where,
                     Failure::size);

    // Compared ignoring case, after trimming white space from the expected value.
    if (request.expectedSha256.isNotEmpty()
        && ! juce::String (hash.finishHex()).equalsIgnoreCase (request.expectedSha256.trim()))
        return fail ("checksum mismatch: " + where, Failure::checksum);

    // Appended only after every check has passed, so a failed run leaves body as it was; with a
    // sink, received stays empty.
    if (received.getSize() > 0)
        body.append (received.getData(), received.getSize());
    return true;
}
} // namespace Tavro
