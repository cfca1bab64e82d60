#include "CurlInputStream.h"

#include "CurlCommon.h"
#include "CurlManager.h"
#include "CurlSession.h"

#include <core/Logging.h>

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
// The request connected, or null when it failed before its body. A file address is refused: an address
// may come from the service, and a local file is read with juce::File's own calls on a path the program
// chose itself.
std::unique_ptr<CurlInputStream> openStream (const juce::URL& url, bool usePost, juce::StringPairArray* responseHeaders, int& status)
{
    if (url.isLocalFile())
    {
        Logging::logMessage ("Refused to read a file address as a download", LogLevel::error);
        return nullptr;
    }

    auto stream = std::make_unique<CurlInputStream> (url, usePost);
    stream->withNumRedirectsToFollow (5);

    const auto connected = stream->connect (nullptr);
    status = stream->getStatusCode();

    if (responseHeaders != nullptr)
        *responseHeaders = stream->getResponseHeaders();

    if (! connected || ! stream->isTransferClean())
        return nullptr;

    return stream;
}
} // namespace

namespace
{
// Reads to the end of the transfer, not to the announced length: a body that runs short or long
// must show, and an announced length is never trusted for an allocation.
bool readWholeBody (const juce::URL& url, bool usePost, juce::StringPairArray* responseHeaders, juce::MemoryBlock& body)
{
    int status = 0;
    const auto stream = openStream (url, usePost, responseHeaders, status);

    if (stream == nullptr)
        return false;

    if (status != 200)
    {
        Logging::logMessage ("Failed to read " + curlcommon::urlForLog (url) + ": HTTP " + juce::String (status), LogLevel::error);
        return false;
    }

    juce::MemoryOutputStream out (body, false);
    juce::HeapBlock<char> buffer (65536);

    for (;;)
    {
        const auto n = stream->read (buffer.get(), 65536);
        if (n <= 0)
            break;
        out.write (buffer.get(), (size_t) n);
    }
    out.flush();

    const auto named = stream->getTotalLength();
    const auto received = (juce::int64) body.getSize();

    if (! stream->hasFinishedCleanly() || (named >= 0 && received != named))
    {
        Logging::logMessage ("Failed to read " + curlcommon::urlForLog (url) + ": " + juce::String (received) + " of "
                                 + (named >= 0 ? juce::String (named) : juce::String ("?")) + " bytes "
                                 + stream->getErrorText(),
                             LogLevel::error);
        return false;
    }
    return true;
}
} // namespace

bool readEntireBinaryStream (const juce::URL& url, juce::MemoryBlock& dest, bool usePost, juce::StringPairArray* responseHeaders)
{
    juce::MemoryBlock body;
    if (! readWholeBody (url, usePost, responseHeaders, body))
        return false;

    dest.append (body.getData(), body.getSize());
    return true;
}

juce::String readEntireTextStream (const juce::URL& url, bool usePost)
{
    juce::MemoryBlock body;
    if (! readWholeBody (url, usePost, nullptr, body))
        return {};

    // JUCE's UTF-8 decoder reads up to three bytes past a lead byte at the end: give it zeros to meet.
    const auto size = body.getSize();
    const char zeros[4] = {};
    body.append (zeros, sizeof (zeros));
    return juce::String::createStringFromData (body.getData(), (int) size);
}
} // namespace Tavro
