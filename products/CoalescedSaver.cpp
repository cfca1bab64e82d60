#include "CoalescedSaver.h"

#include <core/QuitDeadline.h>

namespace product
{
CoalescedSaver::CoalescedSaver (std::function<void()> saveToRun, int delayMilliseconds, juce::Thread::Priority threadPriority)
    : juce::Thread ("StateSaver"),
      save (std::move (saveToRun)),
      delayMs (delayMilliseconds),
      priority (threadPriority)
{
}

CoalescedSaver::~CoalescedSaver()
{
    stop();
}

std::uint64_t CoalescedSaver::requestNow()
{
    const auto number = ++urgentRequests;
    urgent = true;
    request();
    return number;
}

void CoalescedSaver::request()
{
    pending = true;

    const std::lock_guard<std::mutex> guard (startLock);

    if (stopped)
        return;

    if (! isThreadRunning())
        startThread (priority);
    else
        notify();
}

bool CoalescedSaver::stop (int timeoutMs)
{
    {
        const std::lock_guard<std::mutex> guard (startLock);
        stopped = true;
    }

    signalThreadShouldExit();
    notify();

    // Every wait of the thread is interruptible and a save takes milliseconds; the thread is never
    // killed. A save held up anyway (a drive that stopped answering) is waited for only within the
    // program's quit.
    return Tavro::stopThreadWithinQuit (*this, timeoutMs, "A state save");
}

void CoalescedSaver::run()
{
    while (! threadShouldExit())
    {
        if (! pending)
        {
            wait (-1);
            continue;
        }

        // Later requests within the delay join this save.
        const auto due = juce::Time::getMillisecondCounter() + (juce::uint32) delayMs;

        while (! threadShouldExit() && ! urgent)
        {
            const auto now = juce::Time::getMillisecondCounter();

            if (now >= due)
                break;

            wait ((int) (due - now));
        }

        if (threadShouldExit())
            break;

        // What was requested up to here is in this save: it reads the state after these lines.
        urgent = false;
        pending = false;
        const auto covered = urgentRequests.load();
        save();
        saved = covered;
    }
}
} // namespace product
