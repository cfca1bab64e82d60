// The state saver's urgent requests: saved without the coalescing delay, never waiting for a save that
// is being written, and told done only by a save that began after them.

#include <products/CoalescedSaver.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
// A save that the test can hold at its start, counting the saves that began and ended.
struct GatedSave
{
    std::mutex lock;
    std::condition_variable changed;
    int begun = 0, ended = 0;
    bool open = true;

    void run()
    {
        std::unique_lock<std::mutex> guard (lock);
        ++begun;
        changed.notify_all();
        changed.wait (guard, [this] { return open; });
        ++ended;
        changed.notify_all();
    }

    void setOpen (bool shouldBeOpen)
    {
        const std::lock_guard<std::mutex> guard (lock);
        open = shouldBeOpen;
        changed.notify_all();
    }

    template <typename Condition>
    bool waitFor (Condition condition)
    {
        std::unique_lock<std::mutex> guard (lock);
        return changed.wait_for (guard, std::chrono::seconds (60), [&] { return condition (*this); });
    }
};

template <typename Condition>
bool eventually (Condition condition)
{
    for (int i = 0; i < 60000; ++i)
    {
        if (condition())
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return condition();
}
} // namespace

TEST (CoalescedSaver, AnUrgentRequestIsSavedWithoutTheDelayAndNeverWaitsForARunningSave)
{
    GatedSave gate;
    // A delay no test run reaches: only urgent requests are saved here.
    product::CoalescedSaver saver ([&gate] { gate.run(); }, 24 * 60 * 60 * 1000);

    saver.request();
    const auto first = saver.requestNow();
    ASSERT_TRUE (gate.waitFor ([] (GatedSave& g) { return g.ended == 1; }));
    EXPECT_TRUE (eventually ([&] { return saver.hasSaved (first); }));

    // A save held while it writes: the next urgent request returns, and is not taken as saved by it.
    gate.setOpen (false);
    const auto second = saver.requestNow();
    ASSERT_TRUE (gate.waitFor ([] (GatedSave& g) { return g.begun == 2; }));
    const auto third = saver.requestNow();
    EXPECT_FALSE (saver.hasSaved (second));
    EXPECT_FALSE (saver.hasSaved (third));

    gate.setOpen (true);
    ASSERT_TRUE (gate.waitFor ([] (GatedSave& g) { return g.ended == 3; })) << "a save after the one that was running";
    EXPECT_TRUE (eventually ([&] { return saver.hasSaved (third); }));
    EXPECT_TRUE (saver.hasSaved (second));

    saver.stop();
}

TEST (CoalescedSaver, AStopEndsTheThreadWithoutThePendingSave)
{
    GatedSave gate;
    product::CoalescedSaver saver ([&gate] { gate.run(); }, 24 * 60 * 60 * 1000);

    saver.request();
    saver.stop();
    const auto request = saver.requestNow();
    EXPECT_EQ (gate.begun, 0);
    EXPECT_FALSE (saver.hasSaved (request));
}
