// The size of a folder tree, for the content-location settings.

#include "ProductManager.h"

#include <core/DiskWalker.h>
#include <core/platform/CrashDump.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

    // A walk that makes no step for a while waits on its drive: a dialog waiting for it says so.
    struct StallWatch
    {
        explicit StallWatch (const juce::File& f) : folder (f), notice (product::PathChecks::ScopedWaitNotice::current())
        {
            if (notice)
                watcher = std::thread ([this] { watch(); });
        }

        ~StallWatch()
        {
            {
                const std::lock_guard<std::mutex> guard (lock);
                ended = true;
            }

            changed.notify_all();

            if (watcher.joinable())
                watcher.join();
        }

        void stepped() { lastStepMs = juce::Time::getMillisecondCounterHiRes(); }

        void watch()
        {
            Tavro::platform::prepareThreadForCrashes();
            std::unique_lock<std::mutex> guard (lock);

            while (! changed.wait_for (guard, std::chrono::milliseconds (100), [this] { return ended; }))
            {
                if (juce::Time::getMillisecondCounterHiRes() - lastStepMs >= product::PathChecks::noticeAfterMs)
                {
                    notice (folder.getFullPathName());
                    return;
                }
            }
        }

        const juce::File folder;
        const std::function<void (const juce::String&)> notice;
        std::atomic<double> lastStepMs { juce::Time::getMillisecondCounterHiRes() };
        std::mutex lock;
        std::condition_variable changed;
        bool ended = false;
        std::thread watcher;
    } stallWatch (folder);

    // The folder itself may be reached through a link (a library on another drive); what is below it is
    // not: the walk enters every folder by handle, never through a link, and passes over what it cannot read.
    const auto fd = Tavro::walk::openFolder (folder.getFullPathName().toStdString(), true);

    if (! fd.valid())
        return 0;

    juce::int64 total = 0;
    const auto visit = [&total, &stallWatch] (const std::string&, const Tavro::walk::Entry& entry)
    {
        stallWatch.stepped();

        if (entry.kind == Tavro::walk::Kind::file)
            total += (juce::int64) entry.info.st_size;

        return true;
    };

    Tavro::walk::walkTree (fd.get(), visit, [&shouldStop] { return askedToStop (shouldStop); }, 512, true);
    return total;
}
