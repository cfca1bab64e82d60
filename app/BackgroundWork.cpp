#include <app/BackgroundWork.h>

#include <core/Logging.h>
#include <core/PoolThreads.h>
#include <core/QuitDeadline.h>

#include <algorithm>

class BackgroundWork::Worker : public juce::Thread
{
public:
    Worker (BackgroundWork& o, const juce::String& name, std::function<void()> w, std::function<void()> d)
        : juce::Thread (name.isNotEmpty() ? name : juce::String ("BackgroundWork")),
          owner (&o), work (std::move (w)), done (std::move (d))
    {
    }

    ~Worker() override
    {
        // Asked to stop first by the owner; the work answers, so this returns within moments, and at the
        // quit in no case past its end.
        Tavro::stopThreadWithinQuit (*this, -1, "A task");
    }

    void run() override
    {
        if (work)
            work();

        juce::MessageManager::callAsync ([o = owner, self = this]
        {
            if (auto* w = o.get())
                w->finished (self);
        });
    }

    juce::WeakReference<BackgroundWork> owner;
    std::function<void()> work, done;
    int task = 0;
};

BackgroundWork::BackgroundWork() = default;

BackgroundWork::~BackgroundWork()
{
    stopAll();
}

int BackgroundWork::run (const juce::String& name, std::function<void()> work, std::function<void()> done)
{
    if (stopping)
        return 0;

    workers.push_back (std::make_unique<Worker> (*this, name, std::move (work), std::move (done)));
    workers.back()->task = ++lastTask;
    workers.back()->startThread (juce::Thread::Priority::low);
    return lastTask;
}

void BackgroundWork::stop (int task)
{
    for (auto& w : workers)
        if (w->task == task)
            w->signalThreadShouldExit();
}

void BackgroundWork::finished (Worker* worker)
{
    const auto it = std::find_if (workers.begin(), workers.end(), [worker] (const auto& w) { return w.get() == worker; });

    if (it == workers.end())
        return;

    // It posted this call as its last step: the wait is short.
    auto ended = std::move (*it);
    workers.erase (it);
    const bool stopped = stopping || ended->threadShouldExit();
    Tavro::stopThreadWithinQuit (*ended, -1, "A task");

    auto done = std::move (ended->done);
    ended.reset();

    if (! stopped && done)
        done();
}

void BackgroundWork::stopAll (int timeoutMs)
{
    stopping = true;

    for (auto& w : workers)
        w->signalThreadShouldExit();

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, timeoutMs);

    for (auto& w : workers)
    {
        const int left = timeoutMs < 0 ? -1 : juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounterHiRes()));

        // At the quit a task still running at its end ends the process here, before its owner goes.
        if (! Tavro::stopThreadWithinQuit (*w, left, "A task"))
        {
            Tavro::Logging::logMessage ("A task did not stop and is left to end with the program: " + w->getThreadName(),
                                        Tavro::LogLevel::error);
            Tavro::leaveToProcessEnd (std::move (w));
        }
    }

    workers.clear();
    stopping = false;
}
