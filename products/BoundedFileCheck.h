#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace product
{
// Asks on a thread of its own which of the paths name files (links followed), and waits for the answer
// only within a bound: a drive that stops answering must not hold up a state save, nor the quit behind
// it. A check that does not answer in time is left to the process's end (it holds only its own copy of
// the paths), and no other begins while it still waits. Any thread.
class BoundedFileCheck
{
public:
    // The question asked of each path; tests put one in place that a drive would hold up.
    using Question = std::function<bool (const juce::File&)>;
    explicit BoundedFileCheck (Question isFile = [] (const juce::File& f) { return f != juce::File() && f.existsAsFile(); })
        : question (std::move (isFile)) {}

    // One answer per path; none when the check did not answer within timeoutMs, or an earlier one is
    // still held up.
    std::optional<std::vector<bool>> existingFiles (const std::vector<juce::File>& paths, int timeoutMs);

private:
    struct Answer;

    const Question question;

    std::mutex lock;
    std::shared_ptr<Answer> heldUp;     // guarded by lock
};
} // namespace product
