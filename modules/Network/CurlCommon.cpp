#include "CurlCommon.h"

#include <core/ServiceConfig.h>

#include <atomic>

namespace Tavro::curlcommon
{
CURLcode applyTransportSecurity (CURL* easy)
{
    CURLcode first = CURLE_OK;
    auto note = [&first] (CURLcode rc)
    {
        if (first == CURLE_OK && rc != CURLE_OK)
            first = rc;
    };

    note (curl_easy_setopt (easy, CURLOPT_SSL_VERIFYPEER, 1L));
    note (curl_easy_setopt (easy, CURLOPT_SSL_VERIFYHOST, 2L));

    const auto caFile = getServiceConfig().caFile;
    if (caFile != juce::File())
        note (curl_easy_setopt (easy, CURLOPT_CAINFO, caFile.getFullPathName().toRawUTF8()));

    // Addresses handed to libcurl come from the service; local files never go through it.
    note (curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "https"));
    note (curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    return first;
}

juce::String urlForLog (const juce::String& url)
{
    auto text = url.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);

    const auto schemeEnd = text.indexOf ("://");
    if (schemeEnd >= 0)
    {
        const auto authorityStart = schemeEnd + 3;
        auto authorityEnd = text.indexOfChar (authorityStart, '/');
        if (authorityEnd < 0)
            authorityEnd = text.length();

        const auto at = text.substring (authorityStart, authorityEnd).lastIndexOfChar ('@');
        if (at >= 0)
            text = text.substring (0, authorityStart) + text.substring (authorityStart + at + 1);
    }
    return text;
}

juce::String urlForLog (const juce::URL& url)
{
    return urlForLog (url.toString (false));
}

std::optional<long> connectTimeoutSeconds (int timeoutMs)
{
    if (timeoutMs < 0)
        return std::nullopt;
    if (timeoutMs == 0)
        return 5000L;
    return (long) (((juce::int64) timeoutMs + 999) / 1000);
}

namespace
{
std::atomic<long> minimumConnectTimeout { 0 };
} // namespace

long connectTimeoutForCurl (long seconds)
{
    return seconds > 0 ? juce::jmax (seconds, minimumConnectTimeout.load()) : seconds;
}

juce::String libcurlVersion()
{
    const auto* info = curl_version_info (CURLVERSION_NOW);
    return info != nullptr && info->version != nullptr ? juce::String (info->version) : juce::String();
}

juce::String defaultUserAgent()
{
    return "curl/" + libcurlVersion();
}

juce::String bytesToText (const char* data, size_t size)
{
    juce::String text;
    text.preallocateBytes (size + 1);
    for (size_t i = 0; i < size; ++i)
        text += juce::String::charToString ((juce::juce_wchar) (unsigned char) data[i]);
    return text;
}

juce::StringPairArray parseHttpHeaders (const juce::String& headerText)
{
    juce::StringPairArray result (true);

    for (const auto& line : juce::StringArray::fromLines (headerText))
    {
        if (line.isEmpty())
            continue;

        const auto key = line.upToFirstOccurrenceOf (": ", false, false);
        const auto value = line.fromFirstOccurrenceOf (": ", false, false);
        const auto existing = result[key];

        if (existing.isNotEmpty())
            result.set (key, existing + "," + value);
        else
            result.set (key, value);
    }
    return result;
}

int retryDelayMs (int retryNumber)
{
    // 100, 200, 400 ... up to 2 s: long enough for a busy server to recover, short enough not to stall a batch.
    const auto shift = juce::jlimit (0, 5, retryNumber - 1);
    return juce::jmin (2000, 100 << shift);
}
} // namespace Tavro::curlcommon

void Tavro::testing::setMinimumConnectTimeoutForTesting (int seconds)
{
    Tavro::curlcommon::minimumConnectTimeout = juce::jmax (0, seconds);
}
