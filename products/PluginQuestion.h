#pragma once

#include <core/GlobalNotifications.h>

#include <juce_core/juce_core.h>

#include <TestHooks.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace product
{
// Whether a family's plug-in runs in some host. The plug-ins answer a system-wide question named after
// their family with one signal that names no family, so questions run one at a time.
class PluginQuestion
{
public:
    explicit PluginQuestion (Tavro::GlobalNotifications& notifications);

    // Waits for the questions still being asked on threads of their own.
    ~PluginQuestion();

    // Blocks the calling thread for about 150 ms. Not on the message thread: it would freeze the user
    // interface meanwhile (the answer itself arrives on a thread of its own).
    bool isRunning (const juce::String& family);

    // Returns at once; the callback gets the answer on the message thread.
    void isRunning (const juce::String& family, std::function<void (bool running)> callback);

    // Asks the families in turn. The callback runs once on the message thread: the first family found
    // running and true, or an empty text and false.
    void isAnyRunning (std::vector<juce::String> families, std::function<void (const juce::String& family, bool running)> callback);

private:
    class Threads;
    bool launch (std::function<void()> question);

    Tavro::GlobalNotifications& notifications;
    std::mutex questionLock;                  // held for a whole question: they share the answer's listener
    std::unique_ptr<Threads> threads;         // last: its destruction waits for the questions

    JUCE_DECLARE_NON_COPYABLE (PluginQuestion)
};

#if TAVRO_TEST_HOOKS
namespace testing
{
// How long a question for a family waits for its answer, in milliseconds; 150 unless the function gives
// more. For tests whose plug-in is known to answer, on a machine too busy to answer within 150 ms. An
// empty function restores the default.
void setAnswerWaitForTesting (std::function<int (const juce::String& family)> waitMs);
} // namespace testing
#endif
} // namespace product
