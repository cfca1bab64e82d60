#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace Tavro
{
/** A hook the tests set on a path that runs on any thread. Calling it copies the hook out of the lock;
    setting another waits until no call of the old one is under way, so a test's hook never runs after
    the test has replaced it and let its captures go. */
template <typename Arg>
class TestHookSlot
{
public:
    void call (Arg argument)
    {
        std::function<void (Arg)> hook;
        {
            const std::lock_guard<std::mutex> guard (lock);

            if (! current)
                return;

            hook = current;
            ++callsUnderWay;
        }

        hook (argument);

        const std::lock_guard<std::mutex> guard (lock);
        --callsUnderWay;
        idle.notify_all();
    }

    void set (std::function<void (Arg)> hook)
    {
        std::unique_lock<std::mutex> guard (lock);
        idle.wait (guard, [this] { return callsUnderWay == 0; });
        current = std::move (hook);
    }

private:
    std::mutex lock;
    std::condition_variable idle;
    std::function<void (Arg)> current;
    int callsUnderWay = 0;
};
} // namespace Tavro
