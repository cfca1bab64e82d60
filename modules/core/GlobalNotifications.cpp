/*
 * Posts and listens for named signals through platform::BroadcastSender and BroadcastListener,
 * keeping at most one sender and one receiver per name in two maps under one lock. A post raises
 * the name's signal for pulseMs on a short-lived Sender thread, and posts that arrive while that
 * pulse is up are absorbed. Each Recver thread waits on its listener and, for each signal, runs
 * its callback on its own thread or posts it to the message thread through a weak handle. It then
 * pauses pauseMs before waiting again. Senders and receivers are always destroyed outside the
 * lock, because their destructors stop threads.
 */
#include "GlobalNotifications.h"

#include <core/QuitDeadline.h>

#include <core/platform/Broadcast.h>
#include <core/platform/CrashDump.h>

#include <juce_events/juce_events.h>

#include <map>

namespace Tavro
{
class GlobalNotifications::Impl
{
public:
    explicit Impl (Timing t) : timing (std::move (t)) {}

    // The maps are swapped out under the lock and destroyed outside it, so stopping their threads
    // never holds the lock that post and addListener need.
    ~Impl()
    {
        std::map<juce::String, std::unique_ptr<Sender>> oldSenders;
        std::map<juce::String, std::unique_ptr<Recver>> oldReceivers;
        {
            const juce::ScopedLock sl (lock);
            oldSenders.swap (senders);
            oldReceivers.swap (receivers);
        }
        oldSenders.clear();
        oldReceivers.clear();
    }

    //==============================================================================
    class Sender : public juce::Thread
    {
    public:
        Sender (const juce::String& name, int pulseLengthMs)
            : juce::Thread ("GlobalNotifications::Impl::Sender"), signal (name), pulseMs (pulseLengthMs)
        {
        }

        // Ends a running pulse at once rather than waiting it out.
        ~Sender() override
        {
            // -1 is no time limit, within what stopThreadWithinQuit allows at the quit.
            stopThreadWithinQuit (*this, -1, "A notification");
        }

        void pulse()
        {
            // With an invalid signal, a post does nothing.
            if (! signal.isValid())
                return;

            {
                const juce::ScopedLock sl (stateLock);

                if (pulsing)
                    return; // absorbed by the pulse under way

                pulsing = true;
            }

            // The previous pulse has lowered its state and is only returning from run(); at the quit it is
            // waited for only until the quit's end, and a thread still running then takes no new pulse.
            if (! waitForThreadToExit (quitBound()) || ! startThread (juce::Thread::Priority::low))
            {
                const juce::ScopedLock sl (stateLock);
                pulsing = false;
            }
        }

        void run() override
        {
            platform::prepareThreadForCrashes();
            signal.raise();

            // The pulse lasts pulseMs from here; wait() is woken early when the thread is told to
            // exit.
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) pulseMs;

            while (! threadShouldExit())
            {
                const auto now = juce::Time::getMillisecondCounter();

                if (now >= end)
                    break;

                wait ((int) (end - now));
            }

            // The signal is lowered and pulsing cleared under the same lock as pulse()'s check, so
            // a post after this point starts a new pulse rather than being absorbed.
            const juce::ScopedLock sl (stateLock);
            signal.lower();
            pulsing = false;
        }

    private:
        platform::BroadcastSender signal;
        const int pulseMs;
        juce::CriticalSection stateLock;
        bool pulsing = false;
    };

    //==============================================================================
    // What a posted call reaches: it is disarmed before its receiver goes, so a call posted earlier that
    // arrives later finds nothing to run.
    struct CallbackHolder
    {
        explicit CallbackHolder (std::function<void()> f) : callback (std::move (f)) {}

        void call()
        {
            const juce::ScopedLock sl (lock);

            if (! armed || ! callback)
                return;

            // juce::CriticalSection is re-entrant, so a disarm from inside the callback on this
            // thread clears `callback` at once; the copy keeps the running function alive.
            auto copy = callback; // the callback may remove its own listener while it runs
            copy();
        }

        void disarm()
        {
            const juce::ScopedLock sl (lock);
            armed = false;
            callback = nullptr;
        }

        juce::CriticalSection lock;
        std::function<void()> callback;
        bool armed = true;
    };

    class Recver : public juce::Thread
    {
    public:
        Recver (const juce::String& n, std::function<void()> callback, ListenOptions o, const Timing& t)
            : juce::Thread ("GlobalNotifications::Impl::Recver"),
              name (n),
              listener (n, o.onlyLaterPulses),
              holder (std::make_shared<CallbackHolder> (std::move (callback))),
              options (o),
              timing (t)
        {
            if (timing.onLooked)
                listener.onLookedForTesting = [this] (bool raised) { timing.onLooked (name, raised); };

            // Without a valid listener no thread starts and the callback never runs.
            if (listener.isValid())
                startThread (juce::Thread::Priority::low);
        }

        ~Recver() override
        {
            // Disarming first makes any call still queued on the message thread a no-op; the
            // interrupt then lets the thread stop without waiting out a wait.
            holder->disarm();
            listener.interrupt(); // ends a wait or the pause after a pulse at once
            stopThreadWithinQuit (*this, -1, "A notification");
        }

        void run() override
        {
            platform::prepareThreadForCrashes();

            while (! threadShouldExit())
            {
                // Any result other than signalled, such as an interrupt, ends the thread.
                if (listener.waitForSignal() != platform::BroadcastListener::WaitResult::signalled)
                    return;

                if (options.onListenerThread)
                {
                    holder->call(); // disarm() waits for it, so removal never overlaps a running callback
                }
                else
                {
                    // The weak handle lets a call queued after the Recver is gone find nothing and
                    // return.
                    std::weak_ptr<CallbackHolder> weak = holder;
                    juce::MessageManager::callAsync ([weak]
                    {
                        if (auto h = weak.lock())
                            h->call();
                    });
                }

                if (timing.onCallbackPosted)
                    timing.onCallbackPosted (name);

                // A pause that ends in false, as when interrupted, ends the thread.
                if (! listener.pause (timing.pauseMs))
                    return;
            }
        }

    private:
        const juce::String name;
        platform::BroadcastListener listener;
        std::shared_ptr<CallbackHolder> holder;
        const ListenOptions options;
        // A reference to Impl's own Timing, which lives until the destructor has already destroyed
        // every receiver.
        const Timing& timing;
    };

    //==============================================================================
    void post (const juce::String& name)
    {
        const juce::ScopedLock sl (lock);
        // A name's Sender is made on its first post and kept for later ones.
        auto& sender = senders[name];

        if (sender == nullptr)
            sender = std::make_unique<Sender> (name, timing.pulseMs);

        sender->pulse();
    }

    void addListener (const juce::String& name, std::function<void()> callback, ListenOptions options)
    {
        auto receiver = std::make_unique<Recver> (name, std::move (callback), options, timing);
        {
            const juce::ScopedLock sl (lock);
            // Only one listener per name: a new one replaces the old.
            std::swap (receivers[name], receiver);
        }
        receiver.reset(); // the one it replaced, stopped outside the lock
    }

    void removeListener (const juce::String& name)
    {
        std::unique_ptr<Recver> receiver;
        {
            const juce::ScopedLock sl (lock);
            auto it = receivers.find (name);

            if (it == receivers.end())
                return;

            receiver = std::move (it->second);
            receivers.erase (it);
        }
        // Destroying it outside the lock stops its thread without blocking posts or other
        // listeners.
        receiver.reset();
    }

private:
    const Timing timing;
    juce::CriticalSection lock; // guards both maps: posts and listeners come from several threads
    std::map<juce::String, std::unique_ptr<Recver>> receivers;
    std::map<juce::String, std::unique_ptr<Sender>> senders;
};

//==============================================================================
GlobalNotifications::GlobalNotifications() : GlobalNotifications (Timing {}) {}

GlobalNotifications::GlobalNotifications (Timing timing) : impl (std::make_unique<Impl> (std::move (timing))) {}

GlobalNotifications::~GlobalNotifications() = default;

void GlobalNotifications::post (const juce::String& name) { impl->post (name); }

void GlobalNotifications::addListener (const juce::String& name, std::function<void()> callback)
{
    impl->addListener (name, std::move (callback), ListenOptions {});
}

void GlobalNotifications::addListener (const juce::String& name, std::function<void()> callback, ListenOptions options)
{
    impl->addListener (name, std::move (callback), options);
}

void GlobalNotifications::removeListener (const juce::String& name) { impl->removeListener (name); }
} // namespace Tavro
