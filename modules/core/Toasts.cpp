#include "Toasts.h"

#include <core/QuitDeadline.h>
#include <core/platform/CrashDump.h>

#include <libnotify/notify.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace
{
// The toast system: libnotify driven from a GLib main loop on a thread of its own, so that D-Bus replies
// and the server's "closed" signals never wait for the message thread. Every libnotify call runs on that
// thread; other threads hand it jobs.
class ToastSystem
{
public:
    static ToastSystem& get()
    {
        static ToastSystem instance;
        return instance;
    }

    ~ToastSystem() { stopThread(); }

    // A session bus we can reach without starting one (GLib would otherwise try to launch one for X11).
    static bool isCompatible()
    {
        if (const char* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
            return true;

        if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
        {
            struct stat st {};
            const auto socketPath = std::string (runtime) + "/bus";
            return ::stat (socketPath.c_str(), &st) == 0 && S_ISSOCK (st.st_mode);
        }

        return false;
    }

    bool hasStarted()
    {
        std::lock_guard<std::mutex> lock (queueLock);
        return context != nullptr;
    }

    void post (std::function<void()> job)
    {
        std::lock_guard<std::mutex> lock (queueLock);

        if (stopping)
            return;

        startThreadLocked();
        jobs.push_back (std::move (job));

        if (! drainScheduled)
        {
            drainScheduled = true;
            g_main_context_invoke_full (context, G_PRIORITY_DEFAULT, drainJobs, this, nullptr);
        }
    }

    bool waitUntilIdle (int timeoutMs)
    {
        if (! hasStarted())
            return true;

        auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
        auto flag = std::make_shared<bool> (false);

        post ([done, flag]
        {
            std::lock_guard<std::mutex> lock (done->first);
            *flag = true;
            done->second.notify_all();
        });

        std::unique_lock<std::mutex> lock (done->first);
        return done->second.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return *flag; });
    }

    //==============================================================================
    // The rest runs on the toast thread only.
    bool isInitialised() const { return initialised; }

    void initialise (const juce::String& appName, const juce::String& appId)
    {
        GError* error = nullptr;

        if (bus == nullptr)
        {
            bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &error);

            if (bus == nullptr)
            {
                g_clear_error (&error);
                return;
            }

            // GLib ends the process when the shared session connection closes; a toast is not worth that.
            g_dbus_connection_set_exit_on_close (bus, FALSE);
        }

        if (! notify_is_initted())
            notify_init (appName.toRawUTF8());
        else
            notify_set_app_name (appName.toRawUTF8());

        char *name = nullptr, *vendor = nullptr, *version = nullptr, *specVersion = nullptr;

        if (! notify_get_server_info (&name, &vendor, &version, &specVersion))
            return; // no notification server: try again with the next toast

        g_free (name);
        g_free (vendor);
        g_free (version);
        g_free (specVersion);

        applicationId = appId;
        initialised = true;

        std::lock_guard<std::mutex> lock (listLock);
        ++registrations;
    }

    void show (const juce::String& title, const juce::String& text)
    {
        auto toast = std::make_unique<Toast>();
        // The body is markup to the server; product names may hold "&" or "<". The title is plain text.
        gchar* body = g_markup_escape_text (text.toRawUTF8(), -1);
        toast->notification = notify_notification_new (title.toRawUTF8(), body, nullptr);
        g_free (body);
        toast->handler = std::make_unique<Tavro::ToastHandler>();
        g_signal_connect (toast->notification, "closed", G_CALLBACK (onClosed), toast.get());

        GError* error = nullptr;
        juce::int64 id = -1;

        if (notify_notification_show (toast->notification, &error))
        {
            gint serverId = 0;
            g_object_get (toast->notification, "id", &serverId, nullptr);
            id = serverId;
        }
        else
        {
            g_clear_error (&error);
        }

        toast->handler->id = id;
        {
            std::lock_guard<std::mutex> lock (listLock);
            liveIds.push_back (id);
        }
        toasts.push_back (std::move (toast));
    }

    void hide (juce::int64 id)
    {
        for (auto& toast : toasts)
        {
            if (toast->handler->id == id && id >= 0 && ! toast->closed)
            {
                toast->closed = true;
                GError* error = nullptr;
                notify_notification_close (toast->notification, &error);
                g_clear_error (&error);
            }
        }
    }

    // Hides whatever is still on screen and forgets every toast.
    void clear()
    {
        for (auto& toast : toasts)
            hide (toast->handler->id);

        toasts.clear();
    }

    //==============================================================================
    // Any thread.
    void removeLiveId (juce::int64 id)
    {
        std::lock_guard<std::mutex> lock (listLock);
        liveIds.erase (std::remove (liveIds.begin(), liveIds.end(), id), liveIds.end());
    }

    std::vector<juce::int64> getLiveIds()
    {
        std::lock_guard<std::mutex> lock (listLock);
        return liveIds;
    }

    void clearLiveIds()
    {
        std::lock_guard<std::mutex> lock (listLock);
        liveIds.clear();
    }

    int getRegistrations()
    {
        std::lock_guard<std::mutex> lock (listLock);
        return registrations;
    }

    juce::String getApplicationId()
    {
        std::lock_guard<std::mutex> lock (listLock);
        return applicationIdCopy;
    }

    void publishApplicationId()
    {
        std::lock_guard<std::mutex> lock (listLock);
        applicationIdCopy = applicationId;
    }

private:
    ToastSystem() = default;

    struct Toast
    {
        ~Toast()
        {
            if (notification != nullptr)
            {
                g_signal_handlers_disconnect_by_data (notification, this);
                g_object_unref (notification);
            }
        }

        NotifyNotification* notification = nullptr;
        std::unique_ptr<Tavro::ToastHandler> handler;
        bool closed = false;
    };

    static void onClosed (NotifyNotification* notification, gpointer data)
    {
        auto* toast = static_cast<Toast*> (data);
        toast->closed = true;

        using Reason = Tavro::ToastHandler::DismissalReason;
        auto reason = Reason::userCanceled;

        switch (notify_notification_get_closed_reason (notification))
        {
            case 1: reason = Reason::timedOut; break;
            case 3: reason = Reason::applicationHidden; break;
            default: break;
        }

        toast->handler->toastDismissed (reason);
    }

    static gboolean drainJobs (gpointer data)
    {
        auto* self = static_cast<ToastSystem*> (data);

        for (;;)
        {
            std::function<void()> job;
            {
                std::lock_guard<std::mutex> lock (self->queueLock);

                if (self->jobs.empty())
                {
                    self->drainScheduled = false;
                    return G_SOURCE_REMOVE;
                }

                job = std::move (self->jobs.front());
                self->jobs.pop_front();
            }
            job();
        }
    }

    void startThreadLocked()
    {
        if (context != nullptr)
            return;

        context = g_main_context_new();
        loop = g_main_loop_new (context, FALSE);

        thread = std::thread ([this]
        {
            Tavro::platform::prepareThreadForCrashes();

            // libnotify's D-Bus proxy delivers its signals to the context that was current when it was made.
            g_main_context_push_thread_default (context);
            g_main_loop_run (loop);
            toasts.clear();

            if (bus != nullptr)
                g_object_unref (bus);

            bus = nullptr;
            g_main_context_pop_thread_default (context);
            threadEnd.raise();
        });
    }

    void stopThread()
    {
        {
            std::lock_guard<std::mutex> lock (queueLock);

            if (context == nullptr || stopping)
                return;

            // Queued after every job, so that a clear asked for at shutdown still runs.
            jobs.push_back ([this] { g_main_loop_quit (loop); });

            if (! drainScheduled)
            {
                drainScheduled = true;
                g_main_context_invoke_full (context, G_PRIORITY_DEFAULT, drainJobs, this, nullptr);
            }

            stopping = true;
        }

        // A call to the notification server held up (its own time-out is long) is waited for only
        // within the quit.
        Tavro::joinWithinQuit (thread, threadEnd, "The notification thread");
        g_main_loop_unref (loop);
        g_main_context_unref (context);
    }

    std::mutex queueLock;
    std::deque<std::function<void()>> jobs;
    bool drainScheduled = false;
    bool stopping = false;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    Tavro::ThreadEnd threadEnd;

    // Toast thread only.
    GDBusConnection* bus = nullptr;
    bool initialised = false;
    juce::String applicationId;
    std::vector<std::unique_ptr<Toast>> toasts;

    // The list of toasts on screen: dismissals arrive on the toast thread, clears and tests elsewhere.
    std::mutex listLock;
    std::vector<juce::int64> liveIds;
    int registrations = 0;
    juce::String applicationIdCopy;
};

// The company, the product twice and the build date, as the desktop registration id.
juce::String makeApplicationId (const juce::String& appName)
{
    static const char* months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const juce::String buildDate (__DATE__); // "Mmm dd yyyy"
    int month = 1;

    for (int i = 0; i < 12; ++i)
        if (buildDate.startsWith (months[i]))
            month = i + 1;

    const auto day = buildDate.substring (4, 6).trim().getIntValue();
    const auto year = buildDate.substring (7).trim().getIntValue();
    const auto version = juce::String::formatted ("%04d%02d%02d", year, month, day);

    return "Tavro." + appName + "." + appName + "." + version;
}
} // namespace

namespace Tavro
{
void ToastHandler::toastDismissed (DismissalReason)
{
    ToastSystem::get().removeLiveId (id);
}

namespace testing
{
bool waitForToastWork (int timeoutMs) { return ToastSystem::get().waitUntilIdle (timeoutMs); }

std::vector<juce::int64> getLiveToastIds() { return ToastSystem::get().getLiveIds(); }

int getToastRegistrationCount() { return ToastSystem::get().getRegistrations(); }

juce::String getToastApplicationId() { return ToastSystem::get().getApplicationId(); }
} // namespace testing
} // namespace Tavro

void showToast (juce::String appName, juce::String title, juce::String text)
{
    if (! ToastSystem::isCompatible())
        return;

    auto& system = ToastSystem::get();

    system.post ([&system, appName, title, text]
    {
        if (! system.isInitialised())
        {
            system.initialise (appName, makeApplicationId (appName));
            system.publishApplicationId();
        }

        if (system.isInitialised())
            system.show (title, text);
    });
}

void clearToasts()
{
    auto& system = ToastSystem::get();

    if (! system.hasStarted())
        return; // no toast was ever asked for

    system.post ([&system]
    {
        if (! system.isInitialised())
            return;

        system.clear(); // hides every toast not closed yet, the listed ones among them
        system.clearLiveIds();
    });
}
