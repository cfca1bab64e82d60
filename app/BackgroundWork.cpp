#include <app/BackgroundWork.h>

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
        // Asked to stop first by the owner; the work answers, so this returns within moments.
        signalThreadShouldExit();
        waitForThreadToExit (-1);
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
};

BackgroundWork::BackgroundWork() = default;

BackgroundWork::~BackgroundWork()
{
    stopAll();
}

void BackgroundWork::run (const juce::String& name, std::function<void()> work, std::function<void()> done)
{
    if (stopping)
        return;

    workers.push_back (std::make_unique<Worker> (*this, name, std::move (work), std::move (done)));
    workers.back()->startThread (juce::Thread::Priority::low);
}

void BackgroundWork::finished (Worker* worker)
{
    const auto it = std::find_if (workers.begin(), workers.end(), [worker] (const auto& w) { return w.get() == worker; });

    if (it == workers.end())
        return;

    // It posted this call as its last step: the wait is short.
    auto ended = std::move (*it);
    workers.erase (it);
    ended->waitForThreadToExit (-1);

    const bool stopped = stopping || ended->threadShouldExit();
    auto done = std::move (ended->done);
    ended.reset();

    if (! stopped && done)
        done();
}

void BackgroundWork::stopAll()
{
    stopping = true;

    for (auto& w : workers)
        w->signalThreadShouldExit();

    for (auto& w : workers)
        w->waitForThreadToExit (-1);

    workers.clear();
    stopping = false;
}
