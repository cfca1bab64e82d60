#pragma once

#include <Network/AnswerLimits.h>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace Tavro
{
class CurlManager;
class CurlInputStream;

// Runs requests whose whole answer is wanted in memory, each on a thread of its own, and hands every
// answer to a callback on the message thread. Start, cancel and the setters run on the message thread.
// Each request has a cap (answerLimits): an answer that names a longer length, or brings more, ends its
// transfer at once and fails with nothing of it kept.
class DownloadManager
{
public:
    struct DownloadResult
    {
        juce::URL url;
        int downloadId = 0;
        juce::MemoryBlock data;
        bool ok = false;
        int httpCode = 0;
        juce::StringPairArray responseHeaders;
        juce::String error;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void allDownloadsFinished() {}
        virtual void downloadProgress (juce::URL url, juce::int64 current, juce::int64 total, juce::int64 sinceLast) {}
    };

    using CompletionFunction = std::function<void (DownloadResult)>;
    using ProgressFunction = std::function<void (juce::int64 current, juce::int64 total, juce::int64 sinceLast)>;

    DownloadManager (int connectTimeoutMs, int shutdownTimeoutMs);
    ~DownloadManager();

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    void setMaxDownloads (int maximum);
    void setThreadPriority (juce::Thread::Priority priority);

    int startAsyncDownload (juce::String url, juce::String postData, CompletionFunction completion,
                            ProgressFunction progress = {}, juce::String headers = {},
                            juce::int64 maxBytes = answerLimits::unnamed);
    int startAsyncDownload (juce::URL url, CompletionFunction completion,
                            ProgressFunction progress = {}, juce::String headers = {},
                            juce::int64 maxBytes = answerLimits::unnamed);

    // Deletes every download, waiting or running, newest first; none of them reports anything afterwards.
    void cancelAllDownloads();

    // The downloads waiting or running: one counts until its completion has been called. Tests wait for
    // none before they check that no further request was made.
    int getNumDownloads() const noexcept { return downloads.size(); }

    class Download;

private:
    friend class Download;

    void startWaitingDownloads();
    void downloadFinished (Download* download);
    void handleCompletion (Download& download);
    void handleProgress (Download& download, juce::int64 current, juce::int64 total, juce::int64 sinceLast);

    std::shared_ptr<CurlManager> curl;
    juce::ListenerList<Listener> listeners;
    int nextId = 0;
    int connectTimeoutMs;
    int shutdownTimeoutMs;
    int retryLimit = 0;
    int progressIntervalMs = 1000;
    int readBlockSize = 128000;
    juce::Thread::Priority threadPriority = juce::Thread::Priority::low;
    double retryDelaySeconds = 0.0;
    int runningDownloads = 0;
    int maxDownloads = 100;
    juce::OwnedArray<Download> downloads;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadManager)
};
} // namespace Tavro
