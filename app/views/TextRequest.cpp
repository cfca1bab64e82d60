/*
 * Runs one TextFetch read on a thread and posts its text to onDone on the message thread. The
 * destructor cancels the fetch, then waits for the thread.
 */
#include <app/views/TextRequest.h>

#include <core/QuitDeadline.h>

TextRequest::TextRequest (const juce::URL& address, bool post, std::function<void (juce::String)> callback, int timeoutMs)
    : juce::Thread ("TextRequest"), url (address), usePost (post), fetch (juce::jmax (1, timeoutMs)), onDone (std::move (callback))
{
}

TextRequest::~TextRequest()
{
    cancel();
    Tavro::stopThreadWithinQuit (*this, -1, "A request");
}

void TextRequest::start()
{
    startThread();
}

void TextRequest::cancel()
{
    // The exit flag is set before the fetch is cut, so run sees it once readText returns and posts
    // nothing.
    signalThreadShouldExit();
    fetch.cancel();
}

void TextRequest::run()
{
    const auto text = fetch.readText (url, usePost);

    if (threadShouldExit())
        return;

    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<TextRequest> (this), text]
    {
        if (auto* request = weakThis.get())
            if (auto done = request->onDone)
                done (text);
    });
}
