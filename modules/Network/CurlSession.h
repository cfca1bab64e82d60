#pragma once

#include <Network/AnswerLimits.h>
#include <Network/CurlCommon.h>

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Tavro
{
// The private state of one CurlInputStream request: one easy handle in a multi handle of its own,
// driven on the reading thread. Only cleanup() may come from another thread.
class CurlSession
{
public:
    CurlSession (const juce::URL& url, bool usePost);
    ~CurlSession();

    bool connect (std::function<bool (int sent, int total)> progress);
    int read (void* dest, int maxBytes);
    bool skipForward (juce::int64 distance);
    void cleanup();

    bool isExhausted();
    bool isTransferClean();
    bool hasFinishedCleanly();
    juce::String getErrorText();

    juce::int64 getContentLength() const noexcept { return contentLength; }
    juce::int64 getPosition() const noexcept { return position; }
    int getStatusCode() const noexcept { return statusCode; }
    juce::StringPairArray getResponseHeaders() const { return responseHeaders; }

    void appendRequestHeaders (const juce::String& headers);
    void setTimeout (int ms) noexcept { timeoutMs = ms; }
    void setMaxRedirects (int count) noexcept { maxRedirects = count; }
    void setRequestVerb (const juce::String& verb) { requestVerb = verb; }

    // The most bytes the body may decode to; the transfer ends in the write callback past it.
    void setAnswerCap (juce::int64 cap) noexcept { answerCap = cap; }
    juce::int64 getAnswerCap() const noexcept { return answerCap; }
    bool wentPastCap();

private:
    bool setOptions();
    bool buildHeaderList();
    void pump();
    void collectResult();
    void cleanupLocked (std::unique_lock<std::mutex>& lock);
    size_t available() const noexcept { return body.size() - bodyStart; }
    void consume (size_t count);

    static size_t writeCallback (char* data, size_t size, size_t count, void* context);
    static size_t readCallback (char* dest, size_t size, size_t count, void* context);
    static int seekCallback (void* context, curl_off_t offset, int origin);
    static size_t headerCallback (char* data, size_t size, size_t count, void* context);

    juce::URL url;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    int transferState = 0;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    int lastErrorCode = 0;
    int timeoutMs = 0;
    int maxRedirects = 5;
    bool posting = false;
    juce::String requestVerb;
    juce::int64 contentLength = -1;
    juce::int64 position = 0;
    std::vector<char> body; // received bytes; those before bodyStart were read already
    size_t bodyStart = 0;
    juce::MemoryBlock postBody;
    curlcommon::AnswerHeaderLines headerLines;
    juce::String requestHeaderText;
    juce::StringPairArray responseHeaders;
    int statusCode = -1;
    bool finished = false;
    juce::int64 skipCount = 0;
    juce::int64 answerCap = answerLimits::unnamed;
    juce::int64 bodyBytesSeen = 0;  // decoded body bytes libcurl handed over, kept or skipped
    bool pastCap = false;
    bool headersTooLong = false;
    juce::String headersRefusal;   // why the program refused a header block of the answer
    bool headerBlockEnded = false; // of the current response
    const juce::MemoryBlock* postBodyBeingSent = nullptr;
    juce::int64 postReadPosition = 0;
    std::function<bool (int, int)> progressFunction;

    // Guards the handles and every libcurl call. The wait on libcurl's sockets runs without it, so
    // that another thread can wake it; cleanup then waits until the wait has returned.
    std::mutex lock;
    std::condition_variable pollDone;
    bool inPoll = false;
    std::atomic<bool> cancelRequested { false };

    JUCE_DECLARE_NON_COPYABLE (CurlSession)
};
} // namespace Tavro
