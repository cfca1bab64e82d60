#include "MultiplexedCurl.h"

#include "AnswerLimits.h"
#include "CurlCommon.h"
#include "CurlManager.h"

#include <core/Logging.h>

#include <algorithm>
#include <cstring>

namespace Tavro
{
MultiplexedCurl::Transfer::~Transfer()
{
    if (easy != nullptr)
    {
        if (owner.multi != nullptr)
            curl_multi_remove_handle (owner.multi, easy);
        curl_easy_cleanup (easy);
    }
    if (headerList != nullptr)
        curl_slist_free_all (headerList);
}

MultiplexedCurl::MultiplexedCurl (int maxStreams)
    : curl (getSharedCurlManager()), maxConcurrentStreams (maxStreams)
{
    const juce::ScopedLock sl (curl->getLock());
    userAgent = curlcommon::defaultUserAgent();
    multi = curl_multi_init();

    if (multi != nullptr)
    {
        if (const auto rc = curl_multi_setopt (multi, CURLMOPT_MAX_CONCURRENT_STREAMS, (long) maxConcurrentStreams); rc != CURLM_OK)
            lastCode = rc;
    }
}

MultiplexedCurl::~MultiplexedCurl()
{
    runningTransfers.clear();
    delayedTransfers.clear();
    queuedTransfers.clear();

    for (auto* handle : idleHandles)
        curl_easy_cleanup (handle);
    idleHandles.clear();

    if (multi != nullptr)
        curl_multi_cleanup (multi);
    multi = nullptr;

    shouldCancel = nullptr;
    onSpeed = nullptr;
    onHttpError = nullptr;
}

void MultiplexedCurl::setMaxConcurrentStreams (int streams)
{
    maxConcurrentStreams = streams;
    if (multi != nullptr)
        if (const auto rc = curl_multi_setopt (multi, CURLMOPT_MAX_CONCURRENT_STREAMS, (long) streams); rc != CURLM_OK)
            lastCode = rc;
}

void MultiplexedCurl::addTransfer (juce::URL url, std::function<void (Transfer&)> callback, juce::String headers, Transfer::Sink sink,
                                   juce::int64 maxBodyBytes)
{
    queuedTransfers.push_back (std::make_unique<Transfer> (*this, url, std::move (callback), headers, std::move (sink), maxBodyBytes));
}

juce::String MultiplexedCurl::getLastError()
{
    auto text = lastErrorText;
    lastErrorText.clear();
    return text;
}

void MultiplexedCurl::wakeUp()
{
    if (multi != nullptr)
        curl_multi_wakeup (multi);
}

void MultiplexedCurl::setupTransfer (Transfer& t)
{
    // A finished transfer's handle serves the next one: its receive buffer and state are made once.
    // Every option is set again below, so nothing of the last transfer carries over.
    if (! idleHandles.empty())
    {
        t.easy = idleHandles.back();
        idleHandles.pop_back();
    }
    else
    {
        t.easy = curl_easy_init();
    }

    if (t.easy == nullptr)
        return;

    auto set = [this, &t] (CURLoption option, auto value)
    {
        if (const auto rc = curl_easy_setopt (t.easy, option, value); rc != CURLE_OK)
            lastCode = rc;
    };

    const auto urlText = t.url.toString (true);
    const auto agent = userAgent;

    set (CURLOPT_URL, urlText.toRawUTF8());
    set (CURLOPT_USERAGENT, agent.toRawUTF8());
    set (CURLOPT_FOLLOWLOCATION, 1L);
    set (CURLOPT_MAXREDIRS, 5L);
    set (CURLOPT_NOSIGNAL, 1L);

    // Without its TLS checks and its HTTPS-only limit a transfer must not run: it fails like one
    // whose handle could not be made.
    if (const auto rc = curlcommon::applyTransportSecurity (t.easy); rc != CURLE_OK)
    {
        lastCode = rc;
        curl_easy_cleanup (t.easy);
        t.easy = nullptr;
        return;
    }

    set (CURLOPT_ERRORBUFFER, t.errorBuffer);

    if (t.requestHeaders.isNotEmpty())
    {
        for (const auto& line : juce::StringArray::fromLines (t.requestHeaders))
            if (line.isNotEmpty())
                if (auto* extended = curl_slist_append (t.headerList, line.toRawUTF8()))
                    t.headerList = extended;

    }

    set (CURLOPT_HTTPHEADER, t.headerList);

    const auto limited = timeoutMs > 0;
    set (CURLOPT_CONNECTTIMEOUT, curlcommon::connectTimeoutForCurl (limited ? (long) (((juce::int64) timeoutMs + 999) / 1000) : 0L));
    set (CURLOPT_LOW_SPEED_LIMIT, limited ? 100L : 0L);
    set (CURLOPT_LOW_SPEED_TIME, limited ? 10L : 0L);

    set (CURLOPT_WRITEDATA, &t);
    set (CURLOPT_WRITEFUNCTION, &MultiplexedCurl::writeCallback);
    set (CURLOPT_HEADERDATA, &t);
    set (CURLOPT_HEADERFUNCTION, &MultiplexedCurl::headerCallback);
    set (CURLOPT_ACCEPT_ENCODING, "");
    set (CURLOPT_VERBOSE, 0L);
    set (CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_2_0);
    set (CURLOPT_PIPEWAIT, 1L);

    // Room for whatever one pass over the connection brings for this stream. With libcurl's 16 KB, a
    // stream's data that another transfer read off the shared connection overflows it: libcurl then
    // holds the whole connection's input until this transfer runs again (a wake-up it can lose, so that
    // every stream stalls until the low-speed limit cuts this one), and it resets streams whose end it
    // has not seen yet, which servers count against their stream-reset limits.
    set (CURLOPT_BUFFERSIZE, (long) receiveBufferSize);
}

void MultiplexedCurl::removeHandle (Transfer& t)
{
    if (t.easy != nullptr)
    {
        if (const auto rc = curl_multi_remove_handle (multi, t.easy); rc != CURLM_OK)
            lastCode = rc;

        // The handle must forget the transfer's buffers before they go.
        curl_easy_setopt (t.easy, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt (t.easy, CURLOPT_HTTPHEADER, nullptr);

        if (idleHandles.size() < (size_t) juce::jmax (1, maxConcurrentStreams))
            idleHandles.push_back (t.easy);
        else
            curl_easy_cleanup (t.easy);

        t.easy = nullptr;
    }
    if (t.headerList != nullptr)
    {
        curl_slist_free_all (t.headerList);
        t.headerList = nullptr;
    }
}

void MultiplexedCurl::finishTransfer (std::unique_ptr<Transfer> t)
{
    t->finished = true;
    removeHandle (*t);
    if (t->callback)
        t->callback (*t);
}

void MultiplexedCurl::startQueuedTransfers()
{
    // Retries whose pause is over go first, in the order they failed.
    const auto now = juce::Time::getMillisecondCounter();
    for (auto it = delayedTransfers.begin(); it != delayedTransfers.end();)
    {
        if ((juce::int32) (now - (*it)->retryDueMs) >= 0)
        {
            // Behind the retries already waiting, ahead of the first tries. Retries sit at the front,
            // so the search stops at the first first try.
            auto at = queuedTransfers.begin();
            while (at != queuedTransfers.end() && (*at)->attempts > 0)
                ++at;
            queuedTransfers.insert (at, std::move (*it));
            it = delayedTransfers.erase (it);
        }
        else
        {
            ++it;
        }
    }

    const auto limit = (size_t) juce::jmax (1, maxConcurrentStreams);

    while (! queuedTransfers.empty() && runningTransfers.size() < limit)
    {
        auto t = std::move (queuedTransfers.front());
        queuedTransfers.pop_front();

        setupTransfer (*t);

        CURLMcode rc = CURLM_OUT_OF_MEMORY;
        if (t->easy != nullptr)
            rc = curl_multi_add_handle (multi, t->easy);

        if (rc != CURLM_OK)
        {
            // A transfer that cannot start still gets its final call.
            lastCode = rc;
            t->ok = false;
            t->error = "curl initialization failed";
            Logging::logMessage ("Download failed: " + t->error + " " + curlcommon::urlForLog (t->url), LogLevel::error);
            finishTransfer (std::move (t));
            continue;
        }

        ++runningHandles;
        runningTransfers.push_back (std::move (t));
    }
}

void MultiplexedCurl::processCompletedTransfers()
{
    int remaining = 0;
    while (auto* message = curl_multi_info_read (multi, &remaining))
    {
        if (message->msg != CURLMSG_DONE)
            continue;

        const auto result = message->data.result;
        auto* handle = message->easy_handle;

        auto it = std::find_if (runningTransfers.begin(), runningTransfers.end(), [handle] (auto& t) { return t->easy == handle; });
        if (it == runningTransfers.end())
            continue;

        auto t = std::move (*it);
        runningTransfers.erase (it);

        long status = 0;
        if (const auto rc = curl_easy_getinfo (handle, CURLINFO_RESPONSE_CODE, &status); rc != CURLE_OK)
            lastCode = rc;
        t->httpStatus = (int) status;

        curl_off_t namedLength = -1;
        curl_easy_getinfo (handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &namedLength);

        if (t->headerList != nullptr)
        {
            curl_slist_free_all (t->headerList);
            t->headerList = nullptr;
        }

        // The named length counts encoded bytes; only an unencoded body can be held against it.
        const auto complete = namedLength < 0 || t->encoded || t->bytesReceived == (juce::int64) namedLength;

        if (result == CURLE_OK && t->httpStatus == 200 && complete)
        {
            t->ok = true;
            t->error.clear();
            finishTransfer (std::move (t));
            continue;
        }

        t->ok = false;
        const auto where = curlcommon::urlForLog (t->url);

        // A header block refused inside libcurl never reaches headerCallback. Only a try still waiting for
        // its final answer's block counts, whatever informational or redirect blocks came before it:
        // another stream's refusal can leave its words in the error buffer of one that has its answer.
        const auto headersRefused = ! t->finalHeadersEnded && curlcommon::headersRefusedByHttp2 (result, t->errorBuffer);

        if (t->tooLong || t->headersTooLong || headersRefused || t->headersRefusal.isNotEmpty())
        {
            // Tried again it would only be too long, or refused, again.
            t->error = t->tooLong ? answerLimits::tooLongText (t->maxBodyBytes)
                     : t->headersTooLong ? answerLimits::headersTooLongText()
                     : t->headersRefusal.isNotEmpty() ? answerLimits::headersRefusedText (t->headersRefusal)
                                                      : answerLimits::headersRefusedText();
            t->refusedForHeaders = ! t->tooLong;
            std::fill (std::begin (t->errorBuffer), std::end (t->errorBuffer), 0);
            t->body.clear();
            t->body.shrink_to_fit();
            Logging::logMessage ("Download failed: (" + juce::String (t->bytesReceived) + ") " + t->error + " " + where, LogLevel::error);
            finishTransfer (std::move (t));
            continue;
        }

        if (result != CURLE_OK || t->httpStatus == 200)
        {
            const auto code = result != CURLE_OK ? result : CURLE_PARTIAL_FILE;
            t->error = curl_easy_strerror (code);
            const juce::String detail (t->errorBuffer);
            lastErrorText = detail.isNotEmpty() ? detail : t->error;
            std::fill (std::begin (t->errorBuffer), std::end (t->errorBuffer), 0);

            Logging::logMessage ("Download failed: (" + juce::String (t->bytesReceived) + ") " + t->error + " " + where, LogLevel::error);
        }
        else
        {
            Logging::logMessage ("Download failed: HTTP " + juce::String (t->httpStatus) + " " + where, LogLevel::error);
            t->error = "HTTP Error " + juce::String (t->httpStatus);
        }

        auto retry = ! t->sinkFailed;
        if (retry && onHttpError && t->httpStatus >= 300 && onHttpError (t->httpStatus))
            retry = false;

        ++t->attempts;

        if (! retry || t->attempts >= maxAttempts)
        {
            finishTransfer (std::move (t));
            continue;
        }

        // Retry after a short, growing pause; the callback sees the emptied body first so that it can
        // start its output again.
        removeHandle (*t);
        t->body.clear();
        t->bytesReceived = 0;
        t->responseHeaders.clear();
        t->encoded = false;
        t->headerLines = {};
        t->finalHeadersEnded = false;
        t->restarting = true;
        if (t->callback)
            t->callback (*t);
        t->restarting = false;
        t->httpStatus = 0;

        t->retryDueMs = juce::Time::getMillisecondCounter() + (juce::uint32) curlcommon::retryDelayMs (t->attempts);
        delayedTransfers.push_back (std::move (t));
    }

    if (onSpeed)
    {
        double speed = 0.0;
        for (auto& t : runningTransfers)
        {
            curl_off_t bytesPerSecond = 0;
            if (curl_easy_getinfo (t->easy, CURLINFO_SPEED_DOWNLOAD_T, &bytesPerSecond) == CURLE_OK)
                speed += (double) bytesPerSecond;
        }
        reportSpeed (speed);
    }
}

void MultiplexedCurl::reportSpeed (double bytesPerSecond)
{
    lastReportedSpeed = bytesPerSecond;
    if (onSpeed)
        onSpeed (bytesPerSecond);
}

int MultiplexedCurl::computeWaitMs()
{
    long timeout = -1;
    if (const auto rc = curl_multi_timeout (multi, &timeout); rc != CURLM_OK)
        lastCode = rc;

    int wait = 1000;
    if (timeout >= 0)
        wait = timeout < 2000 ? (int) timeout : 1000;

    if (runningTransfers.empty() && queuedTransfers.empty())
        wait = 1000; // only delayed retries left: no socket to watch

    const auto now = juce::Time::getMillisecondCounter();
    for (auto& t : delayedTransfers)
        wait = juce::jmin (wait, juce::jmax (0, (int) (juce::int32) (t->retryDueMs - now)));

    return wait;
}

void MultiplexedCurl::failRemaining (const juce::String& why)
{
    // Nothing can run any more; every transfer still gets its final call.
    auto fail = [this, &why] (auto& list)
    {
        auto transfers = std::move (list);
        list.clear();
        for (auto& t : transfers)
        {
            t->ok = false;
            t->error = why;
            Logging::logMessage ("Download failed: " + why + " " + curlcommon::urlForLog (t->url), LogLevel::error);
            finishTransfer (std::move (t));
        }
    };
    fail (runningTransfers);
    fail (delayedTransfers);
    fail (queuedTransfers);
}

bool MultiplexedCurl::perform()
{
    if (multi == nullptr)
    {
        failRemaining ("curl initialization failed");
        return true;
    }

    if (queuedTransfers.empty() && runningTransfers.empty() && delayedTransfers.empty())
        return true;

    lastReportedSpeed = -1.0;
    startQueuedTransfers();

    if (const auto rc = curl_multi_setopt (multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX); rc != CURLM_OK)
        lastCode = rc;
    if (const auto rc = curl_multi_perform (multi, &runningHandles); rc != CURLM_OK)
        lastCode = rc;

    // Runs while anything is running, queued or waiting for a retry, so no transfer is dropped
    // without its final call unless the batch is cancelled.
    while (! runningTransfers.empty() || ! queuedTransfers.empty() || ! delayedTransfers.empty())
    {
        if (shouldCancel && shouldCancel())
            break;

        if (const auto wait = computeWaitMs(); wait > 0)
        {
            if (const auto rc = curl_multi_poll (multi, nullptr, 0, wait, nullptr); rc != CURLM_OK)
            {
                lastCode = rc;
                failRemaining (curl_multi_strerror (rc));
                break;
            }
        }

        if (const auto rc = curl_multi_perform (multi, &runningHandles); rc != CURLM_OK)
            lastCode = rc;

        processCompletedTransfers();
        startQueuedTransfers();
    }

    processCompletedTransfers();

    for (auto& t : runningTransfers)
        removeHandle (*t);
    runningTransfers.clear();
    delayedTransfers.clear();
    queuedTransfers.clear();
    runningHandles = 0;

    if (onSpeed && lastReportedSpeed != 0.0)
        reportSpeed (0.0);

    return true;
}

size_t MultiplexedCurl::writeCallback (char* data, size_t size, size_t count, void* context)
{
    auto& t = *static_cast<Transfer*> (context);
    const auto total = size * count;

    // Redirect bodies never reach here, so the status read at the first bytes is the final one.
    if (t.httpStatus == 0)
    {
        long status = 0;
        if (curl_easy_getinfo (t.easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
            t.httpStatus = (int) status;
    }

    if (t.maxBodyBytes >= 0 && t.bytesReceived + (juce::int64) total > t.maxBodyBytes)
    {
        t.tooLong = true;
        return 0;
    }

    if (t.sink)
    {
        if (! t.sink (t, data, total))
        {
            t.sinkFailed = true;
            return 0;
        }
    }
    else
    {
        t.body.insert (t.body.end(), data, data + total);
    }

    t.bytesReceived += (juce::int64) total;
    if (t.callback)
        t.callback (t);
    return total;
}

size_t MultiplexedCurl::headerCallback (char* data, size_t size, size_t count, void* context)
{
    auto& t = *static_cast<Transfer*> (context);
    const auto total = size * count;

    // All transfers share one thread: no answer may make it hold or parse more than the cap.
    const auto line = t.headerLines.take (data, total);

    if (line == curlcommon::AnswerHeaderLines::Line::pastCap)
    {
        t.headersTooLong = true;
        return 0;
    }

    if (line != curlcommon::AnswerHeaderLines::Line::blank)
        return total;

    // Each block is parsed once, at its end.
    auto& block = t.headerLines.block;
    t.responseHeaders = curlcommon::parseHttpHeaders (curlcommon::bytesToText (block.data(), block.size()), &t.headersRefusal);
    t.encoded = t.responseHeaders.containsKey ("content-encoding");
    std::string().swap (block);

    if (t.headersRefusal.isNotEmpty())
        return 0;

    long status = 0;
    curl_easy_getinfo (t.easy, CURLINFO_RESPONSE_CODE, &status);
    const auto finalAnswer = status >= 200 && (status < 300 || status >= 400);
    t.finalHeadersEnded = t.finalHeadersEnded || finalAnswer;

    // A final answer that names a length past the cap is refused before any of its body comes. The named
    // length counts encoded bytes: an encoded body is counted as it arrives instead.
    if (t.maxBodyBytes >= 0)
    {
        curl_off_t named = -1;
        curl_easy_getinfo (t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &named);

        if (finalAnswer && ! t.encoded && named > (curl_off_t) t.maxBodyBytes)
        {
            t.tooLong = true;
            return 0;
        }
    }

    return total;
}
} // namespace Tavro
