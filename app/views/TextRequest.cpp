#include <app/views/TextRequest.h>

#include <Network/CurlInputStream.h>

TextRequest::TextRequest (const juce::URL& address, bool post, std::function<void (juce::String)> callback, int timeoutMs)
    : juce::Thread ("TextRequest"), url (address), usePost (post), connectTimeoutMs (timeoutMs), onDone (std::move (callback))
{
}

TextRequest::~TextRequest()
{
    cancel();
    waitForThreadToExit (-1);
}

void TextRequest::start()
{
    startThread();
}

void TextRequest::cancel()
{
    signalThreadShouldExit();

    const std::lock_guard<std::mutex> guard (streamLock);

    if (current != nullptr)
        current->cancel();
}

void TextRequest::run()
{
    auto stream = std::make_unique<Tavro::CurlInputStream> (url, usePost);
    stream->withConnectionTimeout (juce::jmax (1, connectTimeoutMs));

    {
        const std::lock_guard<std::mutex> guard (streamLock);

        if (threadShouldExit())
            return;

        current = stream.get();
    }

    juce::MemoryOutputStream body;
    bool ok = stream->connect (nullptr) && stream->getStatusCode() == 200;

    if (ok)
    {
        juce::HeapBlock<char> buffer (65536);

        while (! threadShouldExit())
        {
            const auto n = stream->read (buffer.get(), 65536);

            if (n <= 0)
                break;

            body.write (buffer.get(), (size_t) n);
        }

        const auto named = stream->getTotalLength();
        ok = ! threadShouldExit() && stream->hasFinishedCleanly()
             && (named < 0 || named == (juce::int64) body.getDataSize());
    }

    {
        const std::lock_guard<std::mutex> guard (streamLock);
        current = nullptr;
    }

    stream.reset();

    if (threadShouldExit())
        return;

    const auto text = ok ? juce::String::fromUTF8 ((const char*) body.getData(), (int) body.getDataSize()) : juce::String();

    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<TextRequest> (this), text]
    {
        if (auto* request = weakThis.get())
            if (auto done = request->onDone)
                done (text);
    });
}
