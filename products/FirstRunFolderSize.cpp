// The size of a folder tree, for the content-location settings.

#include "ProductManager.h"

#include <core/DiskWalker.h>

namespace
{
bool askedToStop (const std::function<bool()>& shouldStop)
{
    if (shouldStop && shouldStop())
        return true;

    if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
        return job->shouldExit();

    if (auto* thread = juce::Thread::getCurrentThread())
        return thread->threadShouldExit();

    return false;
}

} // namespace

juce::int64 getFolderSize (const juce::File& folder, const std::function<bool()>& shouldStop)
{
    if (folder == juce::File())
        return 0;

    // The folder itself may be reached through a link (a library on another drive); what is below it is
    // not: the walk enters every folder by handle, never through a link, and passes over what it cannot read.
    const auto fd = Tavro::walk::openFolder (folder.getFullPathName().toStdString(), true);

    if (! fd.valid())
        return 0;

    juce::int64 total = 0;
    const auto visit = [&total] (const std::string&, const Tavro::walk::Entry& entry)
    {
        if (entry.kind == Tavro::walk::Kind::file)
            total += (juce::int64) entry.info.st_size;

        return true;
    };

    Tavro::walk::walkTree (fd.get(), visit, [&shouldStop] { return askedToStop (shouldStop); }, 512, true);
    return total;
}
