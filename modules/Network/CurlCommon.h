#pragma once

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include <optional>
#include <string>

// Small helpers shared by the stream, the download manager and the multiplexed client.
namespace Tavro::curlcommon
{
// TLS peer and host checks, the configured CA file and HTTPS as the only protocol, also after a
// redirect. Returns the first failing option's code, CURLE_OK when all were set.
CURLcode applyTransportSecurity (CURL* easy);

// The address as it may appear in a log line: no user information, no query, no fragment.
juce::String urlForLog (const juce::String& url);
juce::String urlForLog (const juce::URL& url);

// libcurl's connect time-out in whole seconds for a time-out in milliseconds: 0 means 5000 s,
// a positive value is rounded up, a negative one sets no time-out (and no low-speed limit).
std::optional<long> connectTimeoutSeconds (int timeoutMs);

// The connect time-out handed to libcurl for a limit in whole seconds (0: none): the limit, or the floor
// a test set, whichever is longer.
long connectTimeoutForCurl (long seconds);

// The version text of the libcurl in use, as libcurl reports it ("7.88.1").
juce::String libcurlVersion();

// "curl/" + the libcurl version: the user agent of single requests.
juce::String defaultUserAgent();

// Header bytes as text, one character per byte.
juce::String bytesToText (const char* data, size_t size);

// Header lines to pairs (keys without regard to case), as RFC 9112 reads them: a repeated key collects its
// values joined by ","; a folded line (one that starts with a space or tab) continues the value before it
// after one space; Content-Length values that agree are one. A block RFC 9112 has refused (white space
// between a name and its colon, Content-Length values that differ) gives no pairs and, in `refusal`, why.
juce::StringPairArray parseHttpHeaders (const juce::String& headerText, juce::String* refusal = nullptr);

// The header lines of one answer as libcurl hands them over, one at a time. Every block of the answer (a
// redirect's, a 100 Continue's) counts against answerLimits::headers together, so that no number of
// blocks passes the cap; each block's lines are kept on their own, a status line starting the next.
struct AnswerHeaderLines
{
    enum class Line { pastCap, status, field, blank };

    // Takes one line: past the cap it is refused and the block's bytes are let go.
    Line take (const char* data, size_t size);

    std::string block;          // the current block's lines after its status line, its blank line included
    juce::int64 bytesSeen = 0;  // of every block so far
};

// Whether libcurl ended a transfer because the HTTP/2 layer refused its answer's header block (more
// names or bytes than it holds, or a malformed block): the connection's receive fails through nghttp2's
// callback and libcurl says no more than "Failure when receiving data from the peer". The same answer
// would be refused again, so this is no passing network fault. `detail` is the transfer's error buffer.
bool headersRefusedByHttp2 (CURLcode result, const char* detail);

// The short, growing pause before the given retry (1 for the first).
int retryDelayMs (int retryNumber);
} // namespace Tavro::curlcommon

namespace Tavro::testing
{
// Connect time-outs of at least this many seconds from now on (0: the program's own). For test machines
// so busy that a loopback handshake can take longer than the program's few seconds.
void setMinimumConnectTimeoutForTesting (int seconds);
} // namespace Tavro::testing
