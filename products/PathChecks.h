#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace product
{
// The program's one way of asking about paths it did not make (library and user folders, listed files,
// plug-in folders, the chooser's folders, drives): a drive that stops answering (a network share gone
// away) blocks any call on it, and no other thread may wait for it longer than the bound.
//
// Questions go to the drive holding their path (its mount point, found by the path's text), one at a time
// on that drive's own thread, so a drive holds at most one thread however many ask. A question without an
// answer within the bound makes its drive "not answering": the questions queued behind it, and every new
// one about that drive, are answered "unanswered" at once until the stuck question returns. A question
// that has run past the bound counts as stuck even when its caller stopped waiting. Threads held by drives
// that do not answer are capped; past the cap a further drive is taken as not answering at once.
class PathChecks : private juce::Timer
{
public:
    explicit PathChecks (int boundMs = defaultBoundMs, int maxDrivesNotAnswering = defaultMaxDrivesNotAnswering);
    // Questions past their bound are left at once, the others until one short shared deadline; any still
    // running then is logged and left to the process's end. Nothing waits longer.
    ~PathChecks() override;

    // Any thread but the message thread: asks and waits at most the bound for the answer.
    template <typename Value>
    std::optional<Value> askAndWait (const juce::String& path, std::function<Value()> question)
    {
        auto result = std::make_shared<std::optional<Value>>();
        const auto state = start (path, [result, question = std::move (question)] { *result = question(); }, nullptr);

        if (! wait (state, boundMs))
            return std::nullopt;

        return *result;
    }

    // Any thread but the message thread: asks about each path at once (each on its drive's thread) and
    // waits at most timeoutMs (and the bound) for them all. An answer for each path that gave one.
    template <typename Value>
    std::vector<std::optional<Value>> askEachAndWait (const std::vector<juce::String>& paths,
                                                      std::function<Value (const juce::String&)> question, int timeoutMs)
    {
        std::vector<std::shared_ptr<std::optional<Value>>> results;
        std::vector<std::shared_ptr<State>> states;

        // No time to wait (a quit at its end, the message thread): nothing is asked.
        if (timeoutMs <= 0)
            return std::vector<std::optional<Value>> (paths.size());

        // An empty path names nothing on any drive: it is answered here.
        for (const auto& path : paths)
        {
            results.push_back (std::make_shared<std::optional<Value>>());

            if (path.isEmpty())
                *results.back() = question (path);

            states.push_back (path.isEmpty() ? nullptr
                                             : start (path, [result = results.back(), question, path] { *result = question (path); }, nullptr));
        }

        const auto answered = waitForEach (states, timeoutMs);
        std::vector<std::optional<Value>> answers;

        for (size_t i = 0; i < paths.size(); ++i)
            answers.push_back (answered[i] || paths[i].isEmpty() ? *results[i] : std::nullopt);

        return answers;
    }

    // Message thread: asks without waiting; the answer follows later on the message thread, the value or
    // nothing when it did not come within the bound. Never called after destruction.
    template <typename Value>
    void ask (const juce::String& path, std::function<Value()> question, std::function<void (std::optional<Value>)> answer)
    {
        auto result = std::make_shared<std::optional<Value>>();

        post (path, [result, question = std::move (question)] { *result = question(); },
              [result, answer = std::move (answer)] (bool answered) { answer (answered ? *result : std::nullopt); });
    }

    // While one lives, a wait of askAndWait on this thread that goes on for noticeAfterMs tells its path
    // once (a dialog that waits says what for). Made and ended on the waiting thread.
    class ScopedWaitNotice
    {
    public:
        explicit ScopedWaitNotice (std::function<void (const juce::String& path)> notice);
        ~ScopedWaitNotice();

        // The notice of this thread, if any: work that waits on a drive other than through the questions
        // (a walk of a whole tree) tells it too. It may be called from any thread.
        static std::function<void (const juce::String& path)> current();

    private:
        std::function<void (const juce::String&)> notice, previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedWaitNotice)
    };

    static constexpr int noticeAfterMs = 1000;

    // Whether the drive of the path is not answering: a question about it is out past its bound (any thread).
    bool isStuck (const juce::String& path) const;

    // Message thread: told the path of each question that was answered "unanswered" (past its bound, or
    // behind one that was) once the drive's stuck question has returned at last, so that what took the
    // path as not answering can ask again. Never told after destruction.
    void setLateAnswerListener (std::function<void (const juce::String& path)> listener);

    // Questions being answered now (at most one a drive), and the threads the questions hold.
    int getNumRunning() const;
    int getNumThreads() const;

    static constexpr int defaultBoundMs = 5000;
    static constexpr int defaultMaxDrivesNotAnswering = 16;

private:
    class Worker;
    struct State;
    struct Shared;

    // Queues the question on its drive's thread; null when its drive is not answering (or past the cap).
    // onEnd runs on that thread once the question has returned.
    std::shared_ptr<State> start (const juce::String& path, std::function<void()> work,
                                  std::function<void (const std::shared_ptr<State>&)> onEnd);
    // Waits at most timeoutMs: true when the question returned. A wait as long as the bound that ends
    // without the answer makes the drive not answering.
    bool wait (const std::shared_ptr<State>& state, int timeoutMs);
    bool waitUntil (const std::shared_ptr<State>& state, std::chrono::steady_clock::time_point deadline, bool pastBoundAtEnd);
    // A wait that ended without the answer. Past the bound, the drive is not answering once its question
    // has run for the bound (a question still waiting its turn behind one that answers waits on); a caller
    // that stopped drops its question if not yet asked.
    enum class Settled { answered, unanswered, waiting };
    Settled settle (const std::shared_ptr<State>& state, bool pastBound);
    std::vector<bool> waitForEach (const std::vector<std::shared_ptr<State>>& states, int timeoutMs);
    void post (const juce::String& path, std::function<void()> work, std::function<void (bool answered)> done);
    // Tells the posted questions that were dropped or went past their bound; runs only while some are out.
    void timerCallback() override;

    const int boundMs;

    // Shared with the drives' threads, which may outlive this object.
    std::shared_ptr<Shared> shared;

    // The posted questions still to be told, with when their bound ends (message thread).
    struct Posted
    {
        std::shared_ptr<State> state;
        std::function<void (const std::shared_ptr<State>&, bool)> tell;
        double endsAtMs = 0.0;
    };

    std::vector<Posted> posted;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PathChecks)
    JUCE_DECLARE_NON_COPYABLE (PathChecks)
};
} // namespace product
