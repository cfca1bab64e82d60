#include "CurlInputStream.h"

#include "CurlManager.h"
#include "CurlSession.h"

namespace Tavro
{
CurlInputStream::CurlInputStream (const juce::URL& url, bool usePost)
    : curl (getSharedCurlManager()),
      session (std::make_unique<CurlSession> (url, usePost))
{
}

CurlInputStream::~CurlInputStream()
{
    session->cleanup();
    session.reset();
}

CurlInputStream& CurlInputStream::withExtraHeaders (const juce::String& headers)
{
    session->appendRequestHeaders (headers);
    return *this;
}

CurlInputStream& CurlInputStream::withConnectionTimeout (int timeoutMs)
{
    session->setTimeout (timeoutMs);
    return *this;
}

CurlInputStream& CurlInputStream::withNumRedirectsToFollow (int maxRedirects)
{
    session->setMaxRedirects (maxRedirects);
    return *this;
}

CurlInputStream& CurlInputStream::withCustomRequestCommand (const juce::String& verb)
{
    session->setRequestVerb (verb);
    return *this;
}

bool CurlInputStream::connect (Listener* listener)
{
    if (connected)
        return session->isTransferClean();

    connected = true;

    auto progress = [this, listener] (int sent, int total)
    {
        return listener == nullptr || listener->postDataProgress (*this, sent, total);
    };
    return session->connect (progress);
}

int CurlInputStream::getStatusCode() const { return session->getStatusCode(); }
juce::StringPairArray CurlInputStream::getResponseHeaders() const { return session->getResponseHeaders(); }
juce::String CurlInputStream::getErrorText() { return session->getErrorText(); }
bool CurlInputStream::isTransferClean() const { return session->isTransferClean(); }
bool CurlInputStream::hasFinishedCleanly() const { return session->hasFinishedCleanly(); }
void CurlInputStream::cancel() { session->cleanup(); }

juce::int64 CurlInputStream::getTotalLength()
{
    if (! connected)
        connect (nullptr);
    return session->getContentLength();
}

bool CurlInputStream::isExhausted()
{
    return session->isExhausted();
}

int CurlInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (! connected)
        connect (nullptr);
    return session->read (destBuffer, maxBytesToRead);
}

juce::int64 CurlInputStream::getPosition()
{
    return session->getPosition();
}

bool CurlInputStream::setPosition (juce::int64 newPosition)
{
    const auto distance = newPosition - session->getPosition();
    if (distance == 0)
        return true;

    // Passing over bytes needs a running transfer; this never starts one.
    if (! connected)
        return false;

    return session->skipForward (distance);
}

//==============================================================================
namespace
{
class ProgressCallbackCaller : public CurlInputStream::Listener
{
public:
    ProgressCallbackCaller (bool (*cb) (void*, int, int), void* ctx) : callback (cb), context (ctx) {}

    bool postDataProgress (CurlInputStream&, int bytesSent, int totalBytes) override
    {
        return callback (context, bytesSent, totalBytes);
    }

private:
    bool (*callback) (void*, int, int);
    void* context;
};
} // namespace

std::unique_ptr<juce::InputStream> createInputStream (const juce::URL& url,
                                                      bool usePost,
                                                      bool (*progressCallback) (void*, int, int),
                                                      void* context,
                                                      juce::String headers,
                                                      int timeoutMs,
                                                      juce::StringPairArray* responseHeaders,
                                                      int* statusCode,
                                                      int numRedirectsToFollow,
                                                      juce::String httpRequestCmd)
{
    if (url.isLocalFile())
    {
        auto stream = std::make_unique<juce::FileInputStream> (url.getLocalFile());
        if (stream->failedToOpen())
            return nullptr;
        return stream;
    }

    auto stream = std::make_unique<CurlInputStream> (url, usePost);

    std::unique_ptr<ProgressCallbackCaller> caller;
    if (progressCallback != nullptr)
        caller = std::make_unique<ProgressCallbackCaller> (progressCallback, context);

    if (headers.isNotEmpty())
        stream->withExtraHeaders (headers);
    if (timeoutMs != 0)
        stream->withConnectionTimeout (timeoutMs);
    if (httpRequestCmd.isNotEmpty())
        stream->withCustomRequestCommand (httpRequestCmd);
    stream->withNumRedirectsToFollow (numRedirectsToFollow);

    const auto connected = stream->connect (caller.get());

    if (statusCode != nullptr)
        *statusCode = stream->getStatusCode();
    if (responseHeaders != nullptr)
        *responseHeaders = stream->getResponseHeaders();

    if (! connected || ! stream->isTransferClean())
        return nullptr;

    return stream;
}

bool readEntireBinaryStream (const juce::URL& url, juce::MemoryBlock& dest, bool usePost, juce::StringPairArray* responseHeaders)
{
    // createInputStream serves local files itself.
    auto stream = createInputStream (url, usePost, nullptr, nullptr, {}, 0, responseHeaders, nullptr, 5, {});
    if (stream == nullptr)
        return false;

    stream->readIntoMemoryBlock (dest);
    return true;
}

juce::String readEntireTextStream (const juce::URL& url, bool usePost)
{
    auto stream = createInputStream (url, usePost, nullptr, nullptr, {}, 0, nullptr, nullptr, 5, {});
    return stream != nullptr ? stream->readEntireStreamAsString() : juce::String();
}
} // namespace Tavro
