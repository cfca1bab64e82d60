#include "CurlCommon.h"

#include <core/ServiceConfig.h>

#include <atomic>
#include <string>
#include <vector>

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
    // Built as UTF-8 in one buffer: appending to a juce::String a character at a time measures and
    // copies the whole text each time, which a long header turns into minutes.
    std::string utf8;
    utf8.reserve (size);

    for (size_t i = 0; i < size; ++i)
    {
        const auto c = (unsigned char) data[i];

        if (c < 0x80)
        {
            utf8 += (char) c;
        }
        else
        {
            utf8 += (char) (0xc0 | (c >> 6));
            utf8 += (char) (0x80 | (c & 0x3f));
        }
    }
    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

juce::StringPairArray parseHttpHeaders (const juce::String& headerText)
{
    // Values of a repeated key are collected first and joined once, so many lines cost no more than
    // their length.
    juce::StringArray keys;
    std::vector<juce::StringArray> values;

    for (const auto& line : juce::StringArray::fromLines (headerText))
    {
        if (line.isEmpty())
            continue;

        const auto key = line.upToFirstOccurrenceOf (": ", false, false);
        const auto value = line.fromFirstOccurrenceOf (": ", false, false);
        auto index = keys.indexOf (key, true);

        if (index < 0)
        {
            index = keys.size();
            keys.add (key);
            values.emplace_back();
        }

        // An empty value leaves no trace beside another, as before.
        if (value.isNotEmpty())
            values[(size_t) index].add (value);
    }

    juce::StringPairArray result (true);

    for (int i = 0; i < keys.size(); ++i)
        result.set (keys[i], values[(size_t) i].joinIntoString (","));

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
