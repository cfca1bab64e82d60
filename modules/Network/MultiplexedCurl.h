#pragma once

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include "CurlCommon.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tavro
{
class CurlManager;

// Fetches a batch of URLs over one multi handle, as HTTP/2 streams of as few connections as possible,
// on the thread that calls perform(). Each transfer is retried up to maxAttempts times.
class MultiplexedCurl
{
public:
    struct Transfer
    {
        // Receives the body as it arrives instead of body; false aborts the transfer for good
        // (a write that failed is not retried). httpStatus already holds the current try's status when
        // the sink runs, so a sink can drop an error page instead of storing it.
        using Sink = std::function<bool (Transfer&, const char* data, size_t size)>;

        Transfer (MultiplexedCurl& ownerClient, const juce::URL& u, std::function<void (Transfer&)> cb, const juce::String& headers, Sink s,
                  juce::int64 maxBody = -1)
            : owner (ownerClient), url (u), requestHeaders (headers), callback (std::move (cb)), sink (std::move (s)), maxBodyBytes (maxBody) {}
        ~Transfer();

        MultiplexedCurl& owner;
        juce::URL url;
        std::vector<char> body; // the current attempt's bytes, unless a sink takes them
        bool ok = true;
        bool finished = false;
        juce::int64 bytesReceived = 0;
        int httpStatus = 0;   // of the current try; 0 until its first body bytes or its end
        int attempts = 0;     // failed attempts so far
        // True only during the callback that announces a retry: whatever the sink stored of the failed
        // try is to be thrown away, the next bytes start the body again.
        bool restarting = false;
        juce::String error;
        // The answer was refused for its header block (past the cap, or refused inside libcurl): error says
        // which, and tried again it would be refused again.
        bool refusedForHeaders = false;
        juce::String requestHeaders;
        // The header lines of the current try's last answer (after redirects, the final one's), once its
        // blank line has come.
        juce::StringPairArray responseHeaders;
        CURL* easy = nullptr;
        curl_slist* headerList = nullptr;
        std::function<void (Transfer&)> callback;
        Sink sink;
        // When not negative: an answer that names a longer length, or brings more bytes, ends at once
        // and fails without a retry, nothing of it kept in body (answerLimits).
        juce::int64 maxBodyBytes = -1;

    private:
        friend class MultiplexedCurl;
        char errorBuffer[CURL_ERROR_SIZE] = {};
        bool sinkFailed = false;
        bool tooLong = false;
        bool headersTooLong = false;
        // A final answer's header block ended in this try (not an informational one, not a redirect's):
        // what is refused after it is not this answer's header block.
        bool finalHeadersEnded = false;
        juce::String headersRefusal;  // why the program refused a header block of this try
        bool encoded = false;         // the last answer names a content encoding
        curlcommon::AnswerHeaderLines headerLines;  // of the current try
        juce::uint32 retryDueMs = 0; // millisecond counter at which a delayed retry starts

        JUCE_DECLARE_NON_COPYABLE (Transfer)
    };

    explicit MultiplexedCurl (int maxConcurrentStreams);
    ~MultiplexedCurl();

    void setMaxConcurrentStreams (int streams);

    void addTransfer (juce::URL url, std::function<void (Transfer&)> callback, juce::String headers = {}, Transfer::Sink sink = {},
                      juce::int64 maxBodyBytes = -1);

    // Runs the queue to its end; every transfer is deleted when it returns. Always true.
    bool perform();

    // The text of the last libcurl failure of any transfer, then cleared.
    juce::String getLastError();

    // Ends the current wait at once, from any thread (so that shouldCancel is asked without delay).
    // A job that runs perform() calls it from its exit listener, so a stop request is seen at once.
    void wakeUp();

    // Each transfer's receive buffer: a whole small file fits in it.
    static constexpr int receiveBufferSize = 128 * 1024;

    juce::String userAgent;
    int timeoutMs = 10000;
    int maxAttempts = 10;
    std::function<bool()> shouldCancel;
    std::function<void (double bytesPerSecond)> onSpeed;
    std::function<bool (int httpStatus)> onHttpError; // true: no retry

private:
    void setupTransfer (Transfer& t);
    void startQueuedTransfers();
    void processCompletedTransfers();
    void finishTransfer (std::unique_ptr<Transfer> t);
    void removeHandle (Transfer& t);
    void failRemaining (const juce::String& why);
    int computeWaitMs();
    void reportSpeed (double bytesPerSecond);

    static size_t writeCallback (char* data, size_t size, size_t count, void* context);
    static size_t headerCallback (char* data, size_t size, size_t count, void* context);

    std::shared_ptr<CurlManager> curl;
    juce::String lastErrorText;
    int lastCode = 0;
    CURLM* multi = nullptr;
    int runningHandles = 0;
    int maxConcurrentStreams;
    std::deque<std::unique_ptr<Transfer>> queuedTransfers;
    std::vector<std::unique_ptr<Transfer>> runningTransfers;
    std::vector<std::unique_ptr<Transfer>> delayedTransfers; // failed attempts waiting for their retry
    std::vector<CURL*> idleHandles; // finished transfers' handles, kept with their buffers for the next ones
    double lastReportedSpeed = -1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiplexedCurl)
};
} // namespace Tavro
