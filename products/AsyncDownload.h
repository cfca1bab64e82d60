#pragma once

#include "CheckedFetch.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace Tavro
{
// One background request: a low-priority thread fetches, the result comes back on the message thread.
// Deleting it (on the message thread) cancels the request, waits for the thread to end (the cancel makes
// that prompt; the thread is never killed) and drops a result not yet delivered: a deleted download never
// calls its completion.
class AsyncDownload : private juce::Thread, private juce::AsyncUpdater
{
public:
    using Completion = std::function<void (AsyncDownload*, juce::MemoryBlock, bool)>;

    // A GET of the address with the time-out (a bounded connect time and a low-speed limit).
    AsyncDownload (const juce::URL& url, Completion completion, int timeoutMs);

    // A fetch with every check of the request; its sink, if any, runs on the download's thread.
    AsyncDownload (FetchRequest request, Completion completion);

    ~AsyncDownload() override;

    bool succeeded() const noexcept { return ok; }
    // How it failed, once the completion runs (message thread).
    CheckedFetch::Failure getFailure() const { return fetch.getFailure(); }

private:
    void run() override;
    void handleAsyncUpdate() override;

    FetchRequest request;
    Completion completion;
    CheckedFetch fetch;
    bool ok = false;
    juce::MemoryBlock data;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AsyncDownload)
};
} // namespace Tavro
