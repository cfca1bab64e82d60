/*
 * Fetches whole HTTP answers into memory for the message thread. Each request is a Download with a
 * thread of its own. startWaitingDownloads starts at most maxDownloads of them, oldest first. On
 * its thread a download calls tryDownload once per attempt; each attempt reads the body through a
 * CurlInputStream and refuses anything past its byte cap. Progress and the final result are posted
 * to the message thread through a weak reference. There handleCompletion calls the completion,
 * then downloadFinished deletes the download and starts the next waiting one. The downloads array
 * and the runningDownloads counter are only touched on the message thread.
 */
#include "DownloadManager.h"

#include "CurlCommon.h"
#include "CurlInputStream.h"
#include "CurlManager.h"

#include <core/Logging.h>
#include <core/QuitDeadline.h>
#include <core/platform/CrashDump.h>

#include <limits>

namespace Tavro
{
// One request with its retries. The fields its thread writes are read by handleCompletion only
// after run has left its attempt loop and posted the call.
class DownloadManager::Download : public juce::Thread
{
public:
    Download (DownloadManager& o, const juce::URL& u, int downloadId, const juce::String& extraHeaders,
              CompletionFunction completionFn, ProgressFunction progressFn, juce::int64 cap)
        : juce::Thread ("DownloadManager::Download"),
          url (u), id (downloadId), completion (std::move (completionFn)), progress (std::move (progressFn)),
          owner (o), headers (extraHeaders), maxBytes (cap)
    {
    }

    ~Download() override
    {
        shutdown();
    }

    // Ends the current request at once, then waits for the thread. The request is cut from this
    // thread, so the wait is short; a thread is never killed.
    void shutdown()
    {
        // The order matters here. tryDownload checks threadShouldExit under streamLock before it
        // makes a stream, so either that check sees the exit flag or the cancel below reaches the
        // new stream.
        signalThreadShouldExit();
        {
            const juce::ScopedLock sl (streamLock);
            if (stream != nullptr)
                stream->cancel();
        }
        // Wakes a retry pause in run so the thread sees the exit flag at once.
        notify();

        if (! waitForThreadToExit (quitBound (owner.shutdownTimeoutMs)))
        {
            Logging::logMessage ("Download still ending: " + curlcommon::urlForLog (url), LogLevel::warning);
            stopThreadWithinQuit (*this, -1, "A download");
        }
        // Calls already posted with self will find no download when they run.
        masterReference.clear();
    }

    void run() override
    {
        platform::prepareThreadForCrashes();
        // With the default retryLimit of 0 this is a single attempt.
        const auto attempts = owner.retryLimit + 1;

        for (int attempt = 1; attempt <= attempts && ! threadShouldExit(); ++attempt)
        {
            // An answer past its cap would only be too long again.
            if (tryDownload() || tooLong)
                break;

            if (attempt < attempts && ! threadShouldExit())
            {
                // With retryDelaySeconds 0.5, the pause is 500 ms after attempt 1 and 1000 ms
                // after attempt 2.
                const auto pause = owner.retryDelaySeconds > 0.0
                                     ? juce::roundToInt (owner.retryDelaySeconds * 1000.0) * attempt
                                     : curlcommon::retryDelayMs (attempt);
                wait (pause);
            }
        }

        // A download that is being shut down reports nothing.
        if (threadShouldExit())
            return;

        juce::MessageManager::callAsync ([self = self]
        {
            if (auto* d = self.get())
                d->owner.handleCompletion (*d);
        });
    }

    bool tryDownload()
    {
        // A URL with POST data is sent as a POST.
        const auto usePost = url.getPostDataAsMemoryBlock().getSize() > 0;

        CurlInputStream* s = nullptr;
        {
            // The stream is made under the lock that shutdown uses to cancel it.
            const juce::ScopedLock sl (streamLock);
            if (threadShouldExit())
                return false;
            stream = std::make_unique<CurlInputStream> (url, usePost);
            s = stream.get();
        }

        if (headers.isNotEmpty())
            s->withExtraHeaders (headers);
        s->withConnectionTimeout (owner.connectTimeoutMs).withAnswerCap (maxBytes);

        if (! s->connect (nullptr))
        {
            ok = false;
            setFailure (*s);
            return false;
        }

        httpCode = s->getStatusCode();
        responseHeaders = s->getResponseHeaders();

        // Each attempt starts with empty data, so nothing from a failed attempt is kept.
        data.reset();
        juce::MemoryOutputStream out (data, false);
        lastProgressBytes = 0;
        lastProgressTime = juce::Time::getMillisecondCounter();

        constexpr int bufferSize = 128000;
        juce::HeapBlock<char> buffer (bufferSize);
        constexpr auto largest = std::numeric_limits<juce::int64>::max();

        const auto total = s->getTotalLength();
        // With no named length (-1), the limit is the largest int64 and reading runs until the
        // stream is exhausted.
        const auto limit = total < 0 ? largest : total;
        const auto blockSize = juce::jmin (owner.readBlockSize, bufferSize);
        juce::int64 received = 0;
        ok = false;

        // A longer answer is refused before its body is read, and one that brings more is cut as soon
        // as it passes the cap (reads ask for one byte past it at most).
        const auto refuseTooLong = [&]
        {
            s->cancel();
            out.reset();
            ok = false;
            tooLong = true;
            error = answerLimits::tooLongText (maxBytes);
            Logging::logMessage ("Failed to download: " + curlcommon::urlForLog (url) + " " + error
                                     + (total >= 0 ? " (" + juce::String (total) + " bytes named)" : juce::String()),
                                 LogLevel::error);
            return false;
        };

        // A compressed answer can pass the cap while the stream connects.
        if (total > maxBytes || s->wentPastCap())
            return refuseTooLong();

        while (! s->isExhausted() && ! threadShouldExit() && received < limit)
        {
            // Never asks for more than one byte past the cap. For example, with maxBytes 1000, 900
            // bytes received and a 128000-byte block, it asks for 101 bytes; if all 101 come, 1001
            // passes the cap and the answer is refused.
            const auto wanted = (int) juce::jmin ((juce::int64) blockSize, limit - received, maxBytes + 1 - received);
            const auto n = s->read (buffer.get(), wanted);

            if (n > 0 && received + n > maxBytes)
                return refuseTooLong();

            if (n > 0)
            {
                out.write (buffer.get(), (size_t) n);
                received += n;
                // Counts as success only for status 200 with the body complete so far. Later
                // checks can still undo it.
                ok = httpCode == 200 && (s->isExhausted() || received == limit);
                updateProgress (received, limit, false);
            }
            else if (n == 0 && s->isExhausted() && total < 0)
            {
                ok = httpCode == 200;
                break;
            }
            else
            {
                // Any other read, such as a negative count or no bytes while bytes are still owed,
                // fails the attempt.
                ok = false;
                break;
            }
        }

        // The stream ends an answer that decodes past the cap before the reads see it.
        if (s->wentPastCap())
            return refuseTooLong();

        // A cut-off body is no success: the transfer must be clean and a named length complete.
        if (ok && (! s->isTransferClean() || threadShouldExit() || (total >= 0 && received != total)))
            ok = false;

        out.flush();

        // A 204 answer is not logged here, although it still counts as failed.
        if (! ok && httpCode != 204)
            setFailure (*s);

        // Forced, so the last bytes are reported even within the progress interval.
        updateProgress (received, limit, true);

        if (! ok && error.isEmpty())
            error = failureText (*s);

        return ok;
    }

    juce::String failureText (CurlInputStream& s)
    {
        auto text = s.getErrorText();
        // Status text is used only when the stream gave no error text and the status is a real
        // non-success code.
        if (text.isEmpty() && httpCode != 0 && httpCode != 200 && httpCode != 204)
            text = "HTTP " + juce::String (httpCode);
        return text;
    }

    void setFailure (CurlInputStream& s)
    {
        // An error already set, such as the cap text, is kept.
        if (error.isEmpty())
            error = failureText (s);
        Logging::logMessage ("Failed to download: " + curlcommon::urlForLog (url) + " " + error, LogLevel::error);
    }

    void updateProgress (juce::int64 current, juce::int64 total, bool force)
    {
        if (! progress)
            return;

        const auto now = juce::Time::getMillisecondCounter();
        // Throttles reports. With progressIntervalMs 1000, a report comes at most once a second
        // unless forced.
        if (! force && now < lastProgressTime + (juce::uint32) owner.progressIntervalMs)
            return;

        const auto sinceLast = current - lastProgressBytes;
        lastProgressBytes = current;
        lastProgressTime = now;

        // No new bytes means no call is posted, so a forced final report can post nothing.
        if (sinceLast <= 0)
            return;

        juce::MessageManager::callAsync ([self = self, current, total, sinceLast]
        {
            if (auto* d = self.get())
                d->owner.handleProgress (*d, current, total, sinceLast);
        });
    }

    juce::URL url;
    int id;
    juce::MemoryBlock data;
    bool ok = false;
    int httpCode = 0;
    juce::StringPairArray responseHeaders;
    juce::String error;
    CompletionFunction completion;
    ProgressFunction progress;
    std::unique_ptr<CurlInputStream> stream;
    DownloadManager& owner;
    juce::String headers;
    const juce::int64 maxBytes;
    bool tooLong = false; // the answer went past maxBytes: failed, and none of it kept
    // Set and read only on the message thread, by startWaitingDownloads.
    bool started = false;
    juce::uint32 lastProgressTime = 0;
    juce::int64 lastProgressBytes = 0;

    // Made on the message thread before the thread starts; posted calls carry copies.
    juce::WeakReference<Download> self;

private:
    juce::CriticalSection streamLock; // the stream is replaced on the download thread and cut from the deleting one

    JUCE_DECLARE_WEAK_REFERENCEABLE (Download)
};

//==============================================================================
DownloadManager::DownloadManager (int connectTimeout, int shutdownTimeout)
    : curl (getSharedCurlManager()), connectTimeoutMs (connectTimeout), shutdownTimeoutMs (shutdownTimeout)
{
}

// Cancelling first means no download can reach a listener while the listeners are cleared.
DownloadManager::~DownloadManager()
{
    cancelAllDownloads();
    listeners.clear();
}

void DownloadManager::setMaxDownloads (int maximum)
{
    maxDownloads = maximum;
    // Raising the limit starts waiting downloads now. Lowering it leaves running ones alone.
    startWaitingDownloads();
}

void DownloadManager::setThreadPriority (juce::Thread::Priority priority)
{
    // Affects only threads started after this call.
    threadPriority = priority;
}

int DownloadManager::startAsyncDownload (juce::String url, juce::String postData, CompletionFunction completion,
                                         ProgressFunction progress, juce::String headers, juce::int64 maxBytes)
{
    juce::URL u (url);
    if (postData.isNotEmpty())
        u = u.withPOSTData (postData);
    return startAsyncDownload (u, std::move (completion), std::move (progress), headers, maxBytes);
}

int DownloadManager::startAsyncDownload (juce::URL url, CompletionFunction completion, ProgressFunction progress,
                                         juce::String headers, juce::int64 maxBytes)
{
    // Ids start at 1, because nextId begins at 0 and is incremented first.
    auto* download = new Download (*this, url, ++nextId, headers, std::move (completion), std::move (progress), maxBytes);
    // Set before startWaitingDownloads can start the thread that copies it.
    download->self = download;
    downloads.add (download);
    startWaitingDownloads();
    return download->id;
}

void DownloadManager::cancelAllDownloads()
{
    // Every download is deleted below, so none stays running.
    runningDownloads = 0;
    for (int i = downloads.size(); --i >= 0;)
        downloads.remove (i); // the download's destructor cuts its request and waits for its thread
}

void DownloadManager::startWaitingDownloads()
{
    for (auto* download : downloads)
    {
        // downloads keeps the order of starting, so the oldest waiting downloads start first.
        if (runningDownloads >= maxDownloads)
            break;

        if (! download->started)
        {
            download->started = true;
            ++runningDownloads;
            download->startThread (threadPriority);
        }
    }
}

void DownloadManager::handleProgress (Download& download, juce::int64 current, juce::int64 total, juce::int64 sinceLast)
{
    // A listener may delete the download. The weak reference and the copied URL keep the later
    // steps valid if it does.
    juce::WeakReference<Download> alive (&download);
    const auto url = download.url;

    listeners.call ([&] (Listener& l) { l.downloadProgress (url, current, total, sinceLast); });

    if (auto* d = alive.get())
        if (d->progress)
            d->progress (current, total, sinceLast);
}

void DownloadManager::handleCompletion (Download& download)
{
    juce::WeakReference<Download> alive (&download);
    // Read before the completion takes the data away, so listeners get a final progress report at
    // the full size.
    const auto size = (juce::int64) download.data.getSize();
    const auto url = download.url;

    listeners.call ([&] (Listener& l) { l.downloadProgress (url, size, size, 0); });

    auto* d = alive.get();
    if (d == nullptr)
        return;

    if (d->completion)
    {
        // Built in place: JUCE 7's URL and MemoryBlock copy assignments copy from null when empty.
        DownloadResult result { d->url, d->id, std::move (d->data), d->ok, d->httpCode, d->responseHeaders, d->error };

        // The result has already moved the data out, so after this the download holds none.
        auto completion = d->completion; // a copy: the function may delete the download
        completion (std::move (result));
    }

    // If the completion deleted the download, for example through cancelAllDownloads, there is
    // nothing left to finish.
    if (auto* still = alive.get())
        downloadFinished (still);
}

void DownloadManager::downloadFinished (Download* download)
{
    // The download's thread has already left run. Removing it deletes it, and its destructor waits
    // for the thread to end.
    --runningDownloads;
    downloads.removeObject (download);
    startWaitingDownloads();

    // Reported only when no download is waiting or running.
    if (downloads.isEmpty())
        listeners.call ([] (Listener& l) { l.allDownloadsFinished(); });
}
} // namespace Tavro
