// Whether a family's plug-in is running in some host: the plug-ins listen for a system-wide question named
// after their family and answer with one signal that names no family.
#include "PluginQuestion.h"

#include <core/Logging.h>
#include <core/platform/CrashDump.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>

namespace
{
const juce::String answerName ("com.tavro.pellar.is_running_yes");

juce::String questionName (const juce::String& family)
{
    return "com.tavro." + family.toLowerCase() + ".ask_is_running";
}

constexpr int defaultAnswerWaitMs = 150;

#if TAVRO_TEST_HOOKS
std::mutex answerWaitLock;
std::function<int (const juce::String&)> answerWaitForTesting;
#endif

int answerWaitMs ([[maybe_unused]] const juce::String& family)
{
#if TAVRO_TEST_HOOKS
    const std::lock_guard<std::mutex> l (answerWaitLock);

    if (answerWaitForTesting)
        return juce::jmax (defaultAnswerWaitMs, answerWaitForTesting (family));
#endif
    return defaultAnswerWaitMs;
}
} // namespace

namespace product
{
//==============================================================================
class PluginQuestion::Threads
{
public:
    ~Threads()
    {
        std::unique_lock<std::mutex> l (lock);
        closing = true;
        ended.wait (l, [this] { return running == 0; });
    }

    bool begin()
    {
        const std::lock_guard<std::mutex> l (lock);

        if (closing)
            return false;

        ++running;
        return true;
    }

    // The last thing a question thread does with the question object.
    void end()
    {
        const std::lock_guard<std::mutex> l (lock);
        --running;
        ended.notify_all(); // under the lock: the waiter may free this object as soon as it is released
    }

    bool isClosing()
    {
        const std::lock_guard<std::mutex> l (lock);
        return closing;
    }

private:
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;
    bool closing = false;
};

PluginQuestion::PluginQuestion (Tavro::GlobalNotifications& globalNotifications)
    : notifications (globalNotifications),
      threads (std::make_unique<Threads>())
{
}

PluginQuestion::~PluginQuestion()
{
    threads.reset();
}

bool PluginQuestion::launch (std::function<void()> question)
{
    if (! threads->begin())
        return false;

    auto* t = threads.get();
    const bool launched = juce::Thread::launch ([t, question = std::move (question)]
    {
        Tavro::platform::prepareThreadForCrashes();
        question();
        t->end();
    });

    if (! launched)
        t->end();

    return launched;
}

//==============================================================================
bool PluginQuestion::isRunning (const juce::String& family)
{
    jassert (! juce::MessageManager::existsAndIsCurrentThread());

    const std::lock_guard<std::mutex> question (questionLock);

    // Shared with the listener, so an answer that comes after the question ended changes nothing freed.
    auto answered = std::make_shared<std::atomic<bool>> (false);

    // On the listener's thread, so a busy message thread cannot lose the answer; and only an answer
    // raised from now on, so one still up from an earlier question does not count for this family.
    Tavro::GlobalNotifications::ListenOptions options;
    options.onListenerThread = true;
    options.onlyLaterPulses = true;

    // Listening before the question goes out, so a quick answer is not missed.
    notifications.addListener (answerName, [answered] { answered->store (true); }, options);
    notifications.post (questionName (family));

    const auto waitMs = answerWaitMs (family);

    for (int waited = 0; waited < waitMs && ! answered->load(); waited += 50)
        juce::Thread::sleep (50);

    notifications.removeListener (answerName);
    return answered->load();
}

void PluginQuestion::isRunning (const juce::String& family, std::function<void (bool running)> callback)
{
    const bool launched = launch ([this, family, callback]
    {
        const bool running = isRunning (family);
        juce::MessageManager::callAsync ([callback, running] { callback (running); });
    });

    if (! launched)
        Tavro::Logging::logMessage ("Could not ask whether a plug-in of " + family + " is running",
                                    Tavro::LogLevel::error);
}

void PluginQuestion::isAnyRunning (std::vector<juce::String> asked, std::function<void (const juce::String& family, bool running)> callback)
{
    if (asked.empty())
    {
        juce::MessageManager::callAsync ([callback] { callback ({}, false); });
        return;
    }

    auto* t = threads.get();
    const bool launched = launch ([this, t, asked = std::move (asked), callback]
    {
        for (const auto& family : asked)
        {
            if (t->isClosing())
                return;

            if (isRunning (family))
            {
                juce::MessageManager::callAsync ([callback, family] { callback (family, true); });
                return;
            }
        }

        juce::MessageManager::callAsync ([callback] { callback ({}, false); });
    });

    if (! launched)
        Tavro::Logging::logMessage ("Could not ask whether a plug-in is running", Tavro::LogLevel::error);
}

#if TAVRO_TEST_HOOKS
void testing::setAnswerWaitForTesting (std::function<int (const juce::String& family)> waitMs)
{
    const std::lock_guard<std::mutex> l (answerWaitLock);
    answerWaitForTesting = std::move (waitMs);
}
#endif
} // namespace product
