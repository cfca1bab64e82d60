#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <vector>

// Work off the message thread that its owner waits for: each task runs on a thread of its own, and
// when the owner goes every task is asked to stop (juce::Thread::currentThreadShouldExit() turns
// true, and the waits of the elevation helper end) and waited for, so none runs into the program's
// shutdown; one stuck in the kernel (a hung drive) is left to the process's end after a bound.
// Message thread only.
class BackgroundWork
{
public:
    BackgroundWork();
    // Stops every task, without a bound before the quit and within its end at the quit: the owner
    // decides on a bound of its own with stopAll first.
    ~BackgroundWork();

    // Runs work on a new thread; done follows on the message thread once the work has ended, unless the
    // work was stopped or its owner has gone.
    // Returns the task's number for stop().
    int run (const juce::String& name, std::function<void()> work, std::function<void()> done);

    // Asks the task to stop without waiting for it (a cancel): its done never follows. Its thread ends
    // once its work returns, or is left to the process's end with the others.
    void stop (int task);

    // Asks every running task to stop and waits until each has ended, or for at most timeoutMs (cut at
    // the quit's end): a task still running then is logged and left to the process's end
    // (Tavro::leaveToProcessEnd), which at the quit comes at once (Tavro::stopThreadWithinQuit). Nothing
    // is ever killed.
    void stopAll (int timeoutMs = -1);

    int getNumRunning() const noexcept { return (int) workers.size(); }

private:
    class Worker;
    void finished (Worker* worker);

    std::vector<std::unique_ptr<Worker>> workers;
    bool stopping = false;
    int lastTask = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BackgroundWork)
    JUCE_DECLARE_NON_COPYABLE (BackgroundWork)
};
