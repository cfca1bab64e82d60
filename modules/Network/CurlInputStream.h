#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Tavro
{
class CurlManager;
class CurlSession;

// One HTTPS request read as a pull-style stream. The request runs on the thread that connects and
// reads; cancel() may come from any other thread and ends a running wait at once.
class CurlInputStream : public juce::InputStream
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // Upload progress of a POST body; false aborts the request.
        virtual bool postDataProgress (CurlInputStream& stream, int bytesSent, int totalBytes) = 0;
    };

    CurlInputStream (const juce::URL& url, bool usePost);
    ~CurlInputStream() override;

    CurlInputStream& withExtraHeaders (const juce::String& headers);
    CurlInputStream& withConnectionTimeout (int timeoutMs);
    CurlInputStream& withNumRedirectsToFollow (int maxRedirects);
    CurlInputStream& withCustomRequestCommand (const juce::String& verb);

    // The most bytes the body may decode to (answerLimits::unnamed unless set; set it before connect).
    // Counted as libcurl decodes them: past it the transfer ends at once, nothing of the body is kept,
    // wentPastCap() turns true and getErrorText() says answerLimits::tooLongText.
    CurlInputStream& withAnswerCap (juce::int64 maxBytes);
    juce::int64 getAnswerCap() const;
    bool wentPastCap() const;

    // Performs the request until the first body bytes arrive or the transfer ends.
    bool connect (Listener* listener);

    int getStatusCode() const;
    juce::StringPairArray getResponseHeaders() const;

    // libcurl's error text (then cleared) and " [code]" when libcurl reported a failure; the cap's
    // text for an answer past its cap or with too many header bytes (answerLimits::headers).
    juce::String getErrorText();

    // False once the transfer failed or was cancelled; true while it runs or after a clean end.
    bool isTransferClean() const;
    // True once libcurl reported a clean end of the transfer. A cut or reset body ends the reads like a
    // complete one: a reader checks this at the end before using what it read.
    bool hasFinishedCleanly() const;

    // Ends the request from another thread: a running wait returns at once, the reader finds no
    // transfer and ends.
    void cancel();

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

private:
    std::shared_ptr<CurlManager> curl; // libcurl stays initialised for the stream's whole life
    std::unique_ptr<CurlSession> session;
    bool connected = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurlInputStream)
};

// Both read through a TextFetch made for the one call: the stream's default time-outs, no cancel.
// The whole answer appended to dest. True only for status 200, a clean end of the transfer and,
// when the answer names its length, exactly that many bytes; otherwise false and dest is unchanged.
// File addresses are refused.
bool readEntireBinaryStream (const juce::URL& url,
                             juce::MemoryBlock& dest,
                             bool usePost = false,
                             juce::StringPairArray* responseHeaders = nullptr);

// The whole answer as text, on the same terms as readEntireBinaryStream; an empty text otherwise.
juce::String readEntireTextStream (const juce::URL& url, bool usePost = false);
} // namespace Tavro
