#pragma once

#include <Network/TextFetch.h>

#include <juce_events/juce_events.h>

#include <functional>

// One HTTPS request read as text on a thread of its own, so that the message thread never waits for
// the network. The answer (empty for a failure, an HTTP status other than 200 or a cut transfer) is
// handed to onDone on the message thread; deleting the request cancels the transfer at once, waits for
// the thread (it is never killed) and drops the answer.
class TextRequest : private juce::Thread
{
public:
    // The connection (with its TLS handshake) must stand within this time; once it stands, the stream's
    // low-speed limit ends a transfer that stalls.
    static constexpr int defaultConnectTimeoutMs = Tavro::TextFetch::interactiveConnectTimeoutMs;

    TextRequest (const juce::URL& url, bool usePost, std::function<void (juce::String)> onDone,
                 int connectTimeoutMs = defaultConnectTimeoutMs);
    ~TextRequest() override;

    void start();
    bool isRunning() const { return isThreadRunning(); }

private:
    void run() override;
    void cancel();

    const juce::URL url;
    const bool usePost;
    Tavro::TextFetch fetch;
    std::function<void (juce::String)> onDone;

    JUCE_DECLARE_WEAK_REFERENCEABLE (TextRequest)
    JUCE_DECLARE_NON_COPYABLE (TextRequest)
};
