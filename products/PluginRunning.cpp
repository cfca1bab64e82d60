// Whether a family's plug-in is running in some host: the plug-ins listen for a system-wide question named
// after their family and answer with one signal that names no family.
#include "ProductManager.h"

#include <core/Logging.h>
#include <core/platform/CrashDump.h>

#include <condition_variable>

namespace
{
const juce::String answerName ("com.tavro.pellar.is_running_yes");

juce::String questionName (const juce::String& family)
{
    return "com.tavro." + family.toLowerCase() + ".ask_is_running";
}
} // namespace

//==============================================================================
class ProductManager::QuestionThreads
{
public:
    ~QuestionThreads()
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

    // The last thing a question thread does with the manager.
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

std::shared_ptr<ProductManager::QuestionThreads> ProductManager::makeQuestionThreads()
{
    return std::make_shared<QuestionThreads>();
}

bool ProductManager::launchQuestion (std::function<void()> question)
{
    if (! questionThreads->begin())
        return false;

    auto* threads = questionThreads.get();
    const bool launched = juce::Thread::launch ([threads, question = std::move (question)]
    {
        Tavro::platform::prepareThreadForCrashes();
        question();
        threads->end();
    });

    if (! launched)
        threads->end();

    return launched;
}

//==============================================================================
bool ProductManager::isPluginRunning (const juce::String& family)
{
    jassert (! juce::MessageManager::existsAndIsCurrentThread());

    const std::lock_guard<std::mutex> question (runningQuestionLock);

    // Shared with the listener, so an answer that comes after the question ended changes nothing freed.
    auto answered = std::make_shared<std::atomic<bool>> (false);

    // On the listener's thread, so a busy message thread cannot lose the answer; and only an answer
    // raised from now on, so one still up from an earlier question does not count for this family.
    Tavro::GlobalNotifications::ListenOptions options;
    options.onListenerThread = true;
    options.onlyLaterPulses = true;

    // Listening before the question goes out, so a quick answer is not missed.
    globalNotifications.addListener (answerName, [answered] { answered->store (true); }, options);
    globalNotifications.post (questionName (family));

    for (int i = 0; i < 3 && ! answered->load(); ++i)
        juce::Thread::sleep (50);

    globalNotifications.removeListener (answerName);
    return answered->load();
}

void ProductManager::isPluginRunning (const juce::String& family, std::function<void (bool running)> callback)
{
    const bool launched = launchQuestion ([this, family, callback]
    {
        const bool running = isPluginRunning (family);
        juce::MessageManager::callAsync ([callback, running] { callback (running); });
    });

    if (! launched)
        Tavro::Logging::logMessage ("Could not ask whether a plug-in of " + family + " is running",
                                    Tavro::LogLevel::error);
}

void ProductManager::isAnyPluginRunning (std::function<void (const juce::String& family, bool running)> callback)
{
    const auto asked = families;

    if (asked.empty())
    {
        juce::MessageManager::callAsync ([callback] { callback ({}, false); });
        return;
    }

    auto* threads = questionThreads.get();
    const bool launched = launchQuestion ([this, threads, asked, callback]
    {
        for (const auto& family : asked)
        {
            if (threads->isClosing())
                return;

            if (isPluginRunning (family))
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
