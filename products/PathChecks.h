#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace product
{
// Questions about paths the program did not make (library and user folders, listed files, plug-in
// folders, drives), each asked on a thread of its own: a drive that stops answering (a network share
// gone away) blocks any call on it, and no other thread may wait for it longer than the bound. A
// question without an answer within the bound counts as unanswered (the caller takes the path as not
// available) and its thread is left to end with the program; a path whose question is still out past
// its bound is not asked again until that question has ended, so its callers hear "unanswered" at once.
class PathChecks : private juce::Timer
{
public:
    explicit PathChecks (int boundMs = defaultBoundMs);
    // Questions past their bound are left at once, the others until one short shared deadline; any still
    // running then is logged and left to the process's end. Nothing waits longer.
    ~PathChecks();

    // Any thread but the message thread: asks and waits at most the bound for the answer.
    template <typename Value>
    std::optional<Value> askAndWait (const juce::String& path, std::function<Value()> question)
    {
        auto result = std::make_shared<std::optional<Value>>();

        if (! wait (start (path, [result, question = std::move (question)] { *result = question(); }, nullptr)))
            return std::nullopt;

        return *result;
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

    private:
        std::function<void (const juce::String&)> notice, previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedWaitNotice)
    };

    static constexpr int noticeAfterMs = 1000;

    // Whether a question about the path is out past its bound (any thread).
    bool isStuck (const juce::String& path) const;

    // Message thread: told the path of each question that went past its bound once it has returned at
    // last, so that what took the path as not answering yet can ask again. Never told after destruction.
    void setLateAnswerListener (std::function<void (const juce::String& path)> listener);
    int getNumRunning() const;

    static constexpr int defaultBoundMs = 5000;

private:
    class Check;
    struct State;

    // Starts the question on a thread of its own; null when the path is stuck. onEnd runs on that
    // thread once the question has returned.
    std::shared_ptr<State> start (const juce::String& path, std::function<void()> work,
                                  std::function<void (const std::shared_ptr<State>&)> onEnd);
    // Waits at most the bound: true when the question returned.
    bool wait (const std::shared_ptr<State>& state);
    void post (const juce::String& path, std::function<void()> work, std::function<void (bool answered)> done);
    // Marks a question past its bound (its path stuck and logged): false when it had returned already.
    bool expire (const std::shared_ptr<State>& state);
    void reapEnded();
    // Tells the posted questions past their bound; runs only while some are out.
    void timerCallback() override;

    const int boundMs;

    // Shared with the checks' threads, which may outlive this object.
    struct Stuck
    {
        std::mutex lock;
        std::multiset<juce::String> paths;
        std::function<void (const juce::String&)> lateAnswer;  // cleared at destruction
    };

    std::shared_ptr<Stuck> stuck = std::make_shared<Stuck>();
    mutable std::mutex lock;
    std::vector<std::pair<std::unique_ptr<Check>, std::shared_ptr<State>>> checks;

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
