#include "AsyncDownload.h"

#include <core/Logging.h>
#include <core/QuitDeadline.h>
#include <core/platform/CrashDump.h>

namespace Tavro
{
namespace
{
FetchRequest plainRequest (const juce::URL& url, int timeoutMs)
{
    FetchRequest r;
    r.url = juce::URL (url); // not a copy assignment: JUCE 7.0.5's hands memcpy a null pointer
    r.timeoutMs = timeoutMs;
    return r;
}
} // namespace

AsyncDownload::AsyncDownload (const juce::URL& url, Completion c, int timeoutMs)
    : AsyncDownload (plainRequest (url, timeoutMs), std::move (c))
{
}

AsyncDownload::AsyncDownload (FetchRequest r, Completion c)
    : juce::Thread ("AsyncDownload"), request (std::move (r)), completion (std::move (c))
{
    startThread (juce::Thread::Priority::low);
}

AsyncDownload::~AsyncDownload()
{
    cancelPendingUpdate();
    fetch.cancel();
    Tavro::stopThreadWithinQuit (*this, -1, "A download");
    cancelPendingUpdate();
}

void AsyncDownload::run()
{
    Tavro::platform::prepareThreadForCrashes();
    juce::MemoryBlock body;
    const bool fetched = fetch.run (request, body);

    if (! fetched && ! threadShouldExit())
        Logging::logMessage ("Download failed: " + fetch.getError(), LogLevel::error);

    ok = fetched;
    data = std::move (body);
    triggerAsyncUpdate();
}

void AsyncDownload::handleAsyncUpdate()
{
    // A copy: the completion may delete this download (a new request replacing it).
    if (auto c = completion)
        c (this, data, ok);
}
} // namespace Tavro
