/*
 * Runs the file checks on a thread of its own and waits on a shared Answer, which holds the
 * result, a done flag and the condition the worker signals.
 */
#include "BoundedFileCheck.h"

#include <core/Logging.h>
#include <core/PoolThreads.h>
#include <core/platform/CrashDump.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace product
{
struct BoundedFileCheck::Answer
{
    std::mutex lock;
    std::condition_variable given;
    bool done = false;
    std::vector<bool> files;
};

std::optional<std::vector<bool>> BoundedFileCheck::existingFiles (const std::vector<juce::File>& paths, int timeoutMs)
{
    if (paths.empty())
        return std::vector<bool>();

    // A quit whose end has come asks nothing more.
    if (timeoutMs == 0)
        return std::nullopt;

    const std::lock_guard<std::mutex> guard (lock);

    // A check left running earlier blocks every new one until its worker marks it done; then it is
    // forgotten and a new check starts.
    if (heldUp != nullptr)
    {
        const std::lock_guard<std::mutex> answered (heldUp->lock);

        if (! heldUp->done)
            return std::nullopt;
    }

    heldUp.reset();
    auto answer = std::make_shared<Answer>();

    // The worker holds copies of the paths and the question and shares answer, so it can outlive
    // this call.
    std::thread worker ([answer, paths, isFile = question]
    {
        Tavro::platform::prepareThreadForCrashes();
        std::vector<bool> files;

        for (const auto& path : paths)
            files.push_back (isFile (path));

        const std::lock_guard<std::mutex> done (answer->lock);
        answer->files = std::move (files);
        answer->done = true;
        answer->given.notify_all();
    });

    {
        std::unique_lock<std::mutex> wait (answer->lock);

        // A negative timeout is clamped to 0 ms, so the predicate is tested once and the call
        // returns at once unless the worker has already finished.
        if (answer->given.wait_for (wait, std::chrono::milliseconds (std::max (timeoutMs, 0)), [&] { return answer->done; }))
        {
            wait.unlock();
            worker.join();
            return std::move (answer->files);
        }
    }

    Tavro::Logging::logMessage ("A check of listed files did not answer and is left to end with the program", Tavro::LogLevel::warning);
    // Detached and counted in leftRunning; the answer is kept as heldUp so that the next call can
    // see when it finishes.
    worker.detach();
    ++Tavro::leftRunning();
    heldUp = std::move (answer);
    return std::nullopt;
}
} // namespace product
