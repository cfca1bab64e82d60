// The state save's check of listed files: answered off the saving thread, and a drive that does not
// answer holds up neither that save nor the next ones (no further check piles up behind it).

#include <products/BoundedFileCheck.h>

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
// A question that a test holds, as a drive that stopped answering holds a file check.
struct HeldQuestion
{
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    int asked = 0;

    bool ask (const juce::File&)
    {
        std::unique_lock<std::mutex> guard (lock);
        ++asked;
        changed.wait (guard, [this] { return released; });
        return true;
    }

    void release()
    {
        const std::lock_guard<std::mutex> guard (lock);
        released = true;
        changed.notify_all();
    }

    int timesAsked()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return asked;
    }
};
} // namespace

TEST (BoundedFileCheck, AnswersForEachPathWhetherItNamesAFileThroughLinks)
{
    const juce::File home (tavrotest::homeFolder());
    const auto file = home.getChildFile ("check/preset.fxp");
    ASSERT_TRUE (file.create().wasOk());
    const auto link = home.getChildFile ("check/linked.fxp");
    ASSERT_EQ (::symlink (file.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    product::BoundedFileCheck check;
    const auto answer = check.existingFiles ({ file, home.getChildFile ("check"), home.getChildFile ("check/missing.fxp"), juce::File(), link },
                                             60000);
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (*answer, (std::vector<bool> { true, false, false, false, true }));
}

TEST (BoundedFileCheck, ACheckHeldUpGivesNoAnswerWithinItsBoundAndNoOtherBeginsUntilItAnswers)
{
    HeldQuestion held;
    product::BoundedFileCheck check ([&held] (const juce::File& f) { return held.ask (f); });
    const juce::File path (tavrotest::homeFolder() + "/on-a-drive-that-hangs.fxp");

    EXPECT_FALSE (check.existingFiles ({ path }, 200).has_value());
    EXPECT_EQ (held.timesAsked(), 1);

    // Held up still: answered at once, without asking the drive again.
    EXPECT_FALSE (check.existingFiles ({ path }, 60000).has_value());
    EXPECT_EQ (held.timesAsked(), 1);

    // Once the drive answers, the next check asks it again and is answered.
    held.release();
    std::optional<std::vector<bool>> answer;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);

    while (! answer.has_value() && std::chrono::steady_clock::now() < giveUp)
    {
        answer = check.existingFiles ({ path }, 60000);
        std::this_thread::yield();
    }

    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (*answer, std::vector<bool> { true });
    EXPECT_EQ (held.timesAsked(), 2);
}
