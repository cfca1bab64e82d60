/*
 * Wraps a CurlSession as a juce::InputStream: the builder methods pass settings straight to the
 * session, and every query is forwarded to it. The first read or length query connects without a
 * listener, and the connected flag lets the session's transfer start only once, so later connect
 * calls report its state instead. The CurlManager reference is taken before the session is made,
 * which keeps libcurl initialised until the session is gone. The two free functions hand
 * whole-answer reads to a TextFetch made for the one call.
 */
#include "CurlInputStream.h"

#include "CurlManager.h"
#include "CurlSession.h"
#include "TextFetch.h"

namespace Tavro
{
CurlInputStream::CurlInputStream (const juce::URL& url, bool usePost)
    : curl (getSharedCurlManager()),
      session (std::make_unique<CurlSession> (url, usePost))
{
}

CurlInputStream::~CurlInputStream()
{
    // The handles are let go explicitly, and the session is destroyed before the curl member.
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

CurlInputStream& CurlInputStream::withAnswerCap (juce::int64 maxBytes)
{
    session->setAnswerCap (maxBytes);
    return *this;
}

juce::int64 CurlInputStream::getAnswerCap() const { return session->getAnswerCap(); }
bool CurlInputStream::wentPastCap() const { return session->wentPastCap(); }

bool CurlInputStream::connect (Listener* listener)
{
    // A second connect never repeats the request; it reports the first one's state, so it gives
    // false after a cancel or a failure.
    if (connected)
        return session->isTransferClean();

    connected = true;

    // The listener is shown this stream, not the session; with no listener the upload always goes
    // on.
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
    // Only forward moves can succeed: a distance of 0 succeeds without touching the transfer, and
    // skipForward refuses a negative one.
    const auto distance = newPosition - session->getPosition();
    if (distance == 0)
        return true;

    // Passing over bytes needs a running transfer; this never starts one.
    if (! connected)
        return false;

    // For example, at position 100, setPosition (150) drops the next 50 bytes, and it gives false
    // if the transfer ends first.
    return session->skipForward (distance);
}

//==============================================================================
bool readEntireBinaryStream (const juce::URL& url, juce::MemoryBlock& dest, bool usePost, juce::StringPairArray* responseHeaders)
{
    return TextFetch().readBody (url, usePost, dest, responseHeaders);
}

juce::String readEntireTextStream (const juce::URL& url, bool usePost)
{
    return TextFetch().readText (url, usePost);
}
} // namespace Tavro
