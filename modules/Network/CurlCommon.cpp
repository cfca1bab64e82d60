#include "CurlCommon.h"

#include "AnswerLimits.h"

#include <core/DiskNames.h>
#include <core/ServiceConfig.h>

#include <atomic>
#include <cstring>
#include <string>
#include <unordered_map>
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

namespace
{
juce::String textOf (const std::string& utf8)
{
    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

// The key by which the framework's case-blind lookups find a name.
std::string lowerCaseName (const std::string& name)
{
    std::string lower (name);

    for (auto& c : lower)
    {
        if ((unsigned char) c >= 0x80)
            return textOf (name).toLowerCase().toStdString();

        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    }

    return lower;
}
} // namespace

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

juce::StringPairArray parseHttpHeaders (const juce::String& headerText, juce::String* refusal)
{
    // One pass over the bytes, each name found through a map by its lower-case form: a search of the
    // names seen so far at each line made an answer of many distinct names cost seconds.
    struct Header
    {
        std::string key; // as first seen
        std::string value;
        bool hasValue = false;
    };

    std::vector<Header> headers;
    std::unordered_map<std::string, size_t> indexByName;

    const auto refuse = [refusal] (const juce::String& why)
    {
        if (refusal != nullptr)
            *refusal = why;

        return juce::StringPairArray (true);
    };

    // The field the last line named, and whether that line gave it a value, for a folded line after it.
    size_t lastField = 0;
    bool lastLineValued = false;

    const auto* text = headerText.toRawUTF8();
    const auto size = headerText.getNumBytesAsUTF8();

    for (size_t start = 0; start < size;)
    {
        auto end = start;

        while (end < size && text[end] != '\r' && text[end] != '\n')
            ++end;

        const auto next = end + (end + 1 < size && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);

        const auto isBlank = [text] (size_t i) { return text[i] == ' ' || text[i] == '\t'; };

        if (end > start && isBlank (start))
        {
            // A folded line (obs-fold, RFC 9112 5.2) goes on with the value before it after one space. One
            // before any field is consumed, as RFC 9112 2.2 allows.
            auto foldStart = start, foldEnd = end;

            while (foldStart < foldEnd && isBlank (foldStart))
                ++foldStart;

            while (foldEnd > foldStart && isBlank (foldEnd - 1))
                --foldEnd;

            if (! headers.empty() && foldStart < foldEnd)
            {
                auto& header = headers[lastField];

                if (lastLineValued)
                    header.value += ' ';
                else if (header.hasValue)
                    header.value += ',';

                header.value.append (text + foldStart, foldEnd - foldStart);
                header.hasValue = lastLineValued = true;
            }
        }
        else if (end > start)
        {
            // "name:value", with optional white space around the value (RFC 9110 5.5).
            auto separator = start;

            while (separator < end && text[separator] != ':')
                ++separator;

            const auto named = separator < end;

            // No white space between a name and its colon (RFC 9112 5.1): a name read without it would
            // not be the name the sender meant.
            if (named && separator > start && isBlank (separator - 1))
            {
                auto nameEnd = separator;

                while (nameEnd > start && isBlank (nameEnd - 1))
                    --nameEnd;

                return refuse ("white space between the name \"" + names::shownText (textOf (std::string (text + start, nameEnd - start)))
                               + "\" and its colon");
            }

            auto valueStart = named ? separator + 1 : end;
            auto valueEnd = end;

            while (valueStart < valueEnd && isBlank (valueStart))
                ++valueStart;

            while (valueEnd > valueStart && isBlank (valueEnd - 1))
                --valueEnd;

            std::string key (text + start, (named ? separator : end) - start);
            const auto [it, added] = indexByName.emplace (lowerCaseName (key), headers.size());

            if (added)
                headers.push_back ({ std::move (key), {}, false });

            lastField = it->second;
            lastLineValued = valueStart < valueEnd;

            // An empty value leaves no trace beside another.
            if (auto& header = headers[it->second]; valueStart < valueEnd)
            {
                if (header.hasValue)
                    header.value += ',';

                header.value.append (text + valueStart, valueEnd - valueStart);
                header.hasValue = true;
            }
        }

        start = next;
    }

    // Content-Length named more than once, or as a list, is one length only when every value is the same
    // (RFC 9110 8.6); lengths that differ leave the body's end unknown (RFC 9112 6.3).
    if (const auto length = indexByName.find ("content-length"); length != indexByName.end())
    {
        auto& header = headers[length->second];
        std::string first;

        for (size_t from = 0; from <= header.value.size();)
        {
            auto to = header.value.find (',', from);

            if (to == std::string::npos)
                to = header.value.size();

            auto a = from, b = to;

            while (a < b && (header.value[a] == ' ' || header.value[a] == '\t'))
                ++a;

            while (b > a && (header.value[b - 1] == ' ' || header.value[b - 1] == '\t'))
                --b;

            if (const auto one = header.value.substr (a, b - a); ! one.empty())
            {
                if (first.empty())
                    first = one;
                else if (one != first)
                    return refuse ("different lengths in Content-Length: \"" + names::shownText (textOf (first)) + "\" and \""
                                   + names::shownText (textOf (one)) + "\"");
            }

            from = to + 1;
        }

        if (! first.empty())
            header.value = first;
    }

    std::unordered_map<juce::String, juce::String> joined;
    joined.reserve (headers.size());

    for (const auto& header : headers)
        joined.emplace (textOf (header.key), textOf (header.value));

    // Added as one map, not a name at a time (each of those searches every name).
    juce::StringPairArray result (true);
    result.addUnorderedMap (joined);
    return result;
}

AnswerHeaderLines::Line AnswerHeaderLines::take (const char* data, size_t size)
{
    if ((juce::int64) size > answerLimits::headers - bytesSeen)
    {
        std::string().swap (block);
        return Line::pastCap;
    }

    bytesSeen += (juce::int64) size;

    if (size >= 5 && std::memcmp (data, "HTTP/", 5) == 0)
    {
        block.clear();
        return Line::status;
    }

    // Kept as bytes and made text once: a juce::String grown a line at a time copies itself each time.
    block.append (data, size);
    const auto blank = (size == 2 && data[0] == '\r' && data[1] == '\n') || (size == 1 && data[0] == '\n');
    return blank ? Line::blank : Line::field;
}

bool headersRefusedByHttp2 (CURLcode result, const char* detail)
{
    if (result != CURLE_RECV_ERROR && result != CURLE_HTTP2 && result != CURLE_HTTP2_STREAM)
        return false;

    // libcurl 7.88: "h2_process_pending_input: nghttp2_session_mem_recv() returned -902:The user callback
    // function failed", which its header callback returns for a block it will not hold.
    std::string text (detail != nullptr ? detail : "");

    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');

    const auto has = [&text] (const char* word) { return text.find (word) != std::string::npos; };
    return (has ("nghttp2") && has ("callback")) || has ("header");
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
