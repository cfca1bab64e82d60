#include <pictures/PictureProcess.h>
#include <pictures/ImageLoading.h>
#include <pictures/PictureProtocol.h>
#include <pictures/TestHookSlot.h>

#include <core/DiskNames.h>
#include <core/Logging.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Tavro
{
namespace proto = pictureprotocol;

namespace
{
// How often a wait looks at the caller's stop, the deadline and the process's memory.
constexpr int sliceMs = 20;

enum class Wait
{
    done,
    closed,         // the process closed its end or ended
    deadline,       // its processor time for the picture is used up
    backstop,       // the clock's deadline passed
    memory,
    stopped         // the caller is told to exit, or the client is cancelled
};

juce::int64 residentBytes (pid_t pid)
{
    const juce::File file ("/proc/" + juce::String (pid) + "/statm");
    const auto fields = juce::StringArray::fromTokens (file.loadFileAsString(), " ", "");
    return fields.size() > 1 ? fields[1].getLargeIntValue() * (juce::int64) ::sysconf (_SC_PAGESIZE) : 0;
}

// The processor time the process has used, in nanoseconds; -1 when it cannot be read.
juce::int64 processorTime (clockid_t clock)
{
    timespec t {};
    return ::clock_gettime (clock, &t) == 0 ? (juce::int64) t.tv_sec * 1000000000 + t.tv_nsec : -1;
}

// Under the reap lock: the process is not reaped yet, so neither its handle nor its group (it leads
// one in its own session) can name another process.
void killProcess (pid_t pid, int handle)
{
    if (handle >= 0)
        ::syscall (SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);

    if (pid > 0)
        ::kill (-pid, SIGKILL);
}

// What the process needs of the program's environment, so that it finds the fonts the framework finds
// here and draws their glyphs as it does: the home folder (for the user's font folders; without it the
// framework would ask the password database, which may be a service), the user's data folder, the
// framework's own font path and FreeType's settings. Nothing else: no display, bus or session, no
// loader (LD_*), allocator (MALLOC_*, GLIBC_TUNABLES) or converter (GCONV_PATH) setting, and no
// sanitizer option (the test builds compile theirs in). Pointers into environ, which the program never
// changes.
std::vector<char*> pictureEnvironment()
{
    static constexpr const char* passed[] = { "HOME=", "XDG_DATA_HOME=", "JUCE_FONT_PATH=", "FREETYPE_PROPERTIES=" };
    std::vector<char*> envp;

    for (auto** e = environ; e != nullptr && *e != nullptr; ++e)
        for (const char* prefix : passed)
            if (std::strncmp (*e, prefix, std::strlen (prefix)) == 0)
                envp.push_back (*e);

    return envp;
}

#if TAVRO_TEST_HOOKS
std::mutex testStartLock;
std::string testStartTextValue;

std::string testStartText()
{
    const std::lock_guard<std::mutex> guard (testStartLock);
    return testStartTextValue;
}
#endif

// The process behind this handle has ended (it may not be reaped yet).
bool hasEnded (int handle)
{
    pollfd ended { handle, POLLIN, 0 };
    return handle >= 0 && ::poll (&ended, 1, 0) == 1;
}

juce::String signalName (int sig)
{
    if (const char* abbreviation = ::sigabbrev_np (sig))
        return "SIG" + juce::String (abbreviation);

    return "signal " + juce::String (sig);
}
} // namespace

//==============================================================================
struct PictureProcess::Child
{
    pid_t pid = -1;
    int handle = -1;                // pidfd; closed once reaped
    int socket = -1;
    bool ready = false;
    juce::uint32 startedMs = 0;
    clockid_t processorClock {};
    bool hasProcessorClock = false;
    juce::uint32 lastRequestId = 0;
};

PictureProcess::PictureProcess (PictureProcessLimits l) : limits (l)
{
    wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PictureProcess::~PictureProcess()
{
    cancel();
    const std::lock_guard<std::mutex> guard (callLock);

    if (child != nullptr)
        endChild (*child);

    child.reset();

    if (wakeFd >= 0)
        ::close (wakeFd);
}

void PictureProcess::startInBackground()
{
    const std::unique_lock<std::mutex> guard (callLock, std::try_to_lock);

    // A decode under way starts its own.
    if (guard.owns_lock())
        ensureStarted ({});
}

void PictureProcess::cancel()
{
    cancelled = true;

    {
        const std::lock_guard<std::mutex> guard (reapLock);
        killProcess (childPid.load(), childHandle);
    }

    if (wakeFd >= 0)
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    }
}

int PictureProcess::reap (Child& c, int& status, int options)
{
    // Under the lock cancel() signals by: once reaped, the number may go to another process.
    const std::lock_guard<std::mutex> guard (reapLock);
    pid_t done;

    while ((done = ::waitpid (c.pid, &status, options)) < 0 && errno == EINTR) {}

    if (done == c.pid)
    {
        childPid = 0;
        childHandle = -1;

        if (c.handle >= 0)
            ::close (c.handle);

        c.handle = -1;
    }

    return done;
}

void PictureProcess::endChild (Child& c)
{
    if (c.pid > 0)
    {
        {
            const std::lock_guard<std::mutex> guard (reapLock);
            killProcess (c.pid, c.handle);
        }

        int status = 0;
        reap (c, status, 0);
    }

    if (c.socket >= 0)
        ::close (c.socket);

    c.pid = -1;
    c.socket = -1;
}

bool PictureProcess::ensureStarted (const juce::String& name)
{
    // A process that would not serve was logged once: no other is started for the run.
    if (cancelled || refusal.isNotEmpty())
        return false;

    if (child != nullptr && child->pid > 0)
        return true;

    int pair[2];

    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    {
        Logging::logMessage ("The picture process could not be started: " + juce::String (std::strerror (errno)), LogLevel::error);
        return false;
    }

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_adddup2 (&actions, pair[1], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2 (&actions, pair[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing else of the program's reaches it: no connection, no file, no display.
    ::posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    ::posix_spawnattr_init (&attributes);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    ::posix_spawnattr_setsigmask (&attributes, &none);
    ::posix_spawnattr_setsigdefault (&attributes, &all);
    // A session of its own: no signal to the program's group or session comes from it or reaches it.
    ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    const std::string exe = "/proc/self/exe";
    std::vector<std::string> args { exe, pictureProcessOption, std::to_string (::getpid()),
                                    std::to_string (limits.maxMemoryBytes), std::to_string (limits.cpuSeconds),
                                    std::to_string (limits.maxBytes) };
#if TAVRO_TEST_HOOKS
    if (auto text = testStartText(); ! text.empty())
        args.push_back (std::move (text));
#endif

    std::vector<char*> argv;

    for (auto& a : args)
        argv.push_back (a.data());

    argv.push_back (nullptr);

    auto envp = pictureEnvironment();
    envp.push_back (nullptr);

    pid_t pid = -1;
    const int error = ::posix_spawn (&pid, exe.c_str(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy (&actions);
    ::posix_spawnattr_destroy (&attributes);
    ::close (pair[1]);

    if (error != 0)
    {
        ::close (pair[0]);
        Logging::logMessage ("The picture process could not be started" + (name.isEmpty() ? juce::String() : " for " + name)
                                 + ": " + juce::String (std::strerror (error)), LogLevel::error);
        return false;
    }

    ::fcntl (pair[0], F_SETFL, ::fcntl (pair[0], F_GETFL) | O_NONBLOCK);
    child = std::make_unique<Child>();
    child->pid = pid;
    // Not reaped yet, so the number is still this process's. (The C library's own declarations of these
    // calls lack C linkage in this version.)
    child->handle = (int) ::syscall (SYS_pidfd_open, pid, 0);
    child->hasProcessorClock = ::clock_getcpuclockid (pid, &child->processorClock) == 0;
    child->socket = pair[0];
    child->startedMs = juce::Time::getMillisecondCounter();
    ++starts;

    {
        const std::lock_guard<std::mutex> guard (reapLock);
        childPid = pid;
        childHandle = child->handle;

        // A cancel that came while it started has missed it.
        if (cancelled)
            killProcess (pid, child->handle);
    }

    return true;
}

//==============================================================================
namespace
{
struct Transfer
{
    int socket, wakeFd;
    pid_t pid;
    juce::Thread* caller;
    const std::atomic<bool>& cancelled;
    juce::uint32 deadline;          // by the clock
    juce::int64 maxMemory;
    const clockid_t* processorClock = nullptr;
    juce::int64 processorDeadlineNs = 0;    // on processorClock

    Wait waitFor (short events)
    {
        for (;;)
        {
            if (cancelled || (caller != nullptr && caller->threadShouldExit()))
                return Wait::stopped;

            const auto now = juce::Time::getMillisecondCounter();

            if ((int) (deadline - now) <= 0)
                return Wait::backstop;

            if (processorClock != nullptr && processorTime (*processorClock) >= processorDeadlineNs)
                return Wait::deadline;

            pollfd fds[2] { { socket, events, 0 }, { wakeFd, POLLIN, 0 } };
            const int ready = ::poll (fds, wakeFd >= 0 ? 2 : 1, juce::jmin (sliceMs, (int) (deadline - now)));

            if (ready < 0 && errno != EINTR)
                return Wait::closed;

            if (ready > 0 && (fds[0].revents & (events | POLLHUP | POLLERR)) != 0)
                return Wait::done;

            if (ready == 0 && residentBytes (pid) > maxMemory)
                return Wait::memory;
        }
    }

    Wait receive (void* buffer, size_t size)
    {
        auto* p = static_cast<char*> (buffer);
        const auto spinUntil = juce::Time::getHighResolutionTicks() + juce::Time::secondsToHighResolutionTicks (0.0003);

        while (size > 0)
        {
            const auto got = ::recv (socket, p, size, MSG_DONTWAIT);

            if (got > 0)
            {
                p += got;
                size -= (size_t) got;
                continue;
            }

            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return Wait::closed;

            // A small picture's answer comes within a fraction of a millisecond: a short spin spares
            // the wake-up from an idle core, which costs more than such a picture's decode.
            if (juce::Time::getHighResolutionTicks() < spinUntil)
                continue;

            if (const auto w = waitFor (POLLIN); w != Wait::done)
                return w;
        }

        return Wait::done;
    }

    Wait send (const void* buffer, size_t size)
    {
        const auto* p = static_cast<const char*> (buffer);

        while (size > 0)
        {
            const auto put = ::send (socket, p, size, MSG_DONTWAIT | MSG_NOSIGNAL);

            if (put > 0)
            {
                p += put;
                size -= (size_t) put;
                continue;
            }

            if (put == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return Wait::closed;

            if (const auto w = waitFor (POLLOUT); w != Wait::done)
                return w;
        }

        return Wait::done;
    }
};

// An answer's size within what the request allows the decoders to give: the kept size when the picture
// is fitted into it (an SVG document always is), else the request's pixel cap, the decoders' own cap
// and their cap for its kept size, with no other bound on either side (a long strip is a picture too).
bool answerFits (const proto::Answer& a, const PictureRequest& request)
{
    if (a.width < 1 || a.height < 1)
        return false;

    if (a.pixelFormat != (juce::uint32) juce::Image::ARGB && a.pixelFormat != (juce::uint32) juce::Image::RGB)
        return false;

    const bool kept = request.keepWidth > 0 && request.keepHeight > 0;

    if (kept && (request.kind == PictureRequest::Kind::svg || request.fitWithin))
        return a.width <= request.keepWidth && a.height <= request.keepHeight;

    auto cap = request.maxPixels > 0 ? juce::jmin (request.maxPixels, maxImagePixels) : maxImagePixels;

    if (kept)
        cap = juce::jmin (cap, (juce::int64) request.keepWidth * request.keepHeight * maxTimesKeptPixels);

    return (juce::int64) a.width * a.height <= cap;
}

// The process's own words are bytes from outside: shown as names on disk are, every control escaped.
juce::String refusalText (std::string bytes)
{
    // Its lines start as the decoders' own log lines; the program's line names the picture itself.
    for (const std::string prefix : { "SVG picture not shown (", "Picture not shown (" })
        if (bytes.compare (0, prefix.size(), prefix) == 0)
            if (const auto end = bytes.find ("): "); end != std::string::npos)
                return names::shown (bytes.substr (end + 3));

    return names::shown (bytes);
}

// Bytes already waiting after a whole answer: the process says more than it announced.
bool moreWaiting (int socket)
{
    char byte;
    return ::recv (socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}
} // namespace

#if TAVRO_TEST_HOOKS
namespace
{
TestHookSlot<PictureRequest&>& requestHook()
{
    static TestHookSlot<PictureRequest&> instance;
    return instance;
}
} // namespace

namespace testing
{
void setPictureRequestHookForTesting (std::function<void (PictureRequest&)> hook)
{
    requestHook().set (std::move (hook));
}

void setPictureStartTextForTesting (const juce::String& text)
{
    const std::lock_guard<std::mutex> guard (testStartLock);
    testStartTextValue = text.toStdString();
}
} // namespace testing
#endif

juce::Image PictureProcess::decode (const void* data, size_t size, const PictureRequest& request, juce::Thread* caller,
                                    PictureFailure* failure)
{
    auto why = PictureFailure::picture;
    juce::String endedBefore;
    auto image = decodeInProcess (data, size, request, caller, why, endedBefore);

    // Told only now: when the new process ended on the picture as well, the picture's own line says why.
    if (endedBefore.isNotEmpty())
        Logging::logMessage (endedBefore, LogLevel::warning);

    if (failure != nullptr)
        *failure = image.isValid() ? PictureFailure::none : why;

    return image;
}

juce::Image PictureProcess::decodeInProcess (const void* data, size_t size, PictureRequest request, juce::Thread* caller,
                                             PictureFailure& failure, juce::String& endedBefore)
{
#if TAVRO_TEST_HOOKS
    requestHook().call (request);
#endif

    const auto name = request.name.isNotEmpty() ? request.name : juce::String ("a picture");
    const auto missing = [&] (const juce::String& why)
    {
        Logging::logMessage ("Picture " + name + " not shown: " + why, LogLevel::warning);
        return juce::Image();
    };

    if (data == nullptr || size == 0)
        return {};

    if ((juce::int64) size > limits.maxBytes)
        return missing ("its " + juce::String ((juce::int64) size) + " bytes are more than " + juce::String (limits.maxBytes));

    const std::lock_guard<std::mutex> guard (callLock);
    const int wallDeadlineMs = juce::jmax (limits.wallDeadlineMs, limits.deadlineMs);
    const auto stopped = [&] { return cancelled || (caller != nullptr && caller->threadShouldExit()); };

    // A process found ended before the picture reached it was ended from outside while it waited (the
    // out-of-memory killer, a user's kill): nothing of this picture's doing, so it goes to a new process.
    // Once only: a new process that ends before it has the picture fails for now.
    for (int attempt = 0;; ++attempt)
    {
        const bool startedForIt = child == nullptr || child->pid <= 0;

        if (! ensureStarted (name))
        {
            failure = PictureFailure::passing;
            return {};
        }

        auto& c = *child;
        const auto endWith = [&] (const juce::String& why)
        {
            endChild (c);
            child.reset();
            return why.isEmpty() ? juce::Image() : missing (why);
        };

        // Once it closed its end: it ended, or is ending, or shut the socket and goes on (then it is
        // killed). Its wait status once reaped.
        const auto reapEnded = [&]() -> std::optional<int>
        {
            int status = 0;
            pid_t done = 0;

            for (int i = 0; i < 50 && (done = reap (c, status, WNOHANG)) == 0; ++i)
                juce::Thread::sleep (2);

            if (done != c.pid)
                return {};

            c.pid = -1;
            return status;
        };

        // Empty when the picture is to be drawn again by a process started for it alone.
        const auto ended = [&] (bool drawing) -> std::optional<juce::Image>
        {
            juce::String why = "the picture process ended while drawing it", how = "it closed its end";

            if (const auto status = reapEnded())
            {
                if (WIFSIGNALED (*status))
                {
                    how = signalName (WTERMSIG (*status));
                    why = WTERMSIG (*status) == SIGXCPU ? "the picture process used up its processor time"
                                                        : "the picture process crashed (" + how + ")";
                }
                else if (WIFEXITED (*status))
                {
                    how = "exit " + juce::String (WEXITSTATUS (*status));
                    why = "the picture process ended (" + how + ")";
                }
            }

            // A process that served other pictures or waited for this one may have been ended from
            // outside a moment before the picture was sent (the kernel shows it alive until it has marked
            // it ended), or used up its processor time on others. Only a process started for this
            // picture alone that ends on it says the picture is at fault.
            if (drawing && ! startedForIt)
            {
                endWith ({});
                endedBefore = "The picture process ended (" + how + ") while drawing " + name
                              + ", which it had not been started for: a new one draws it";
                return std::nullopt;
            }

            endedBefore.clear();
            return endWith (why);
        };

        const auto failed = [&] (Wait w) -> std::optional<juce::Image>
        {
            // The program's own stop kills the process, whose closed socket may be seen before the stop.
            if (w == Wait::closed && stopped())
                w = Wait::stopped;

            if (w == Wait::stopped)
                failure = PictureFailure::passing;

            switch (w)
            {
                case Wait::closed:   return ended (c.ready);
                case Wait::deadline: return endWith ("it took more than " + juce::String (limits.deadlineMs) + " ms of processor time");
                case Wait::backstop: return endWith ("it took longer than " + juce::String (wallDeadlineMs) + " ms");
                case Wait::memory:   return endWith ("it took more than " + juce::String (limits.maxMemoryBytes / (1024 * 1024)) + " MB");
                case Wait::stopped:  return endWith ({});
                case Wait::done:     break;
            }

            return juce::Image();
        };

        if (! c.ready)
        {
            // Until the process is ready, nothing that goes wrong is the picture's doing.
            failure = PictureFailure::passing;
            Transfer start { c.socket, wakeFd, c.pid, caller, cancelled, c.startedMs + (juce::uint32) limits.startDeadlineMs,
                             limits.maxMemoryBytes };
            proto::Ready ready;
            ready.magic = 0;

            if (const auto w = start.receive (&ready, sizeof (ready)); w != Wait::done)
                return w == Wait::backstop ? endWith ("the picture process did not start in time") : *failed (w);

            // It cannot build its wall here: so would every process started after it.
            if (ready.magic == proto::refusedMagic)
            {
                std::string why (juce::jmin (ready.messageBytes, proto::maxMessageBytes), '\0');

                if (start.receive (why.data(), why.size()) != Wait::done)
                    why.clear();

                refusal = why.empty() ? juce::String ("it did not say why") : names::shown (why);
                Logging::logMessage ("The picture process refuses to serve (" + refusal + "): no picture from outside is shown "
                                     "in this run", LogLevel::error);
                return endWith ({});
            }

            if (ready.magic != proto::readyMagic)
                return endWith ("the picture process did not start");

            c.ready = true;
            failure = PictureFailure::picture;
        }

        proto::Request header;
        header.kind = (juce::uint32) request.kind;
        header.keepWidth = request.keepWidth;
        header.keepHeight = request.keepHeight;
        header.flags = (request.fitWithin ? proto::fitWithin : 0u) | (request.trimToProportions ? proto::trimToProportions : 0u);
        header.maxPixels = request.maxPixels;
        header.size = size;
        header.id = ++c.lastRequestId;

        // The picture's time is what the process spends on it, whatever else the machine is busy with.
        Transfer transfer { c.socket, wakeFd, c.pid, caller, cancelled,
                            juce::Time::getMillisecondCounter() + (juce::uint32) wallDeadlineMs, limits.maxMemoryBytes };

        if (c.hasProcessorClock)
            if (const auto used = processorTime (c.processorClock); used >= 0)
            {
                transfer.processorClock = &c.processorClock;
                transfer.processorDeadlineNs = used + (juce::int64) limits.deadlineMs * 1000000;
            }

        auto sent = hasEnded (c.handle) ? Wait::closed : transfer.send (&header, sizeof (header));

        if (sent == Wait::done)
            sent = transfer.send (data, size);

        if (sent == Wait::closed && ! stopped())
        {
            const auto status = reapEnded();
            const auto how = ! status.has_value() ? juce::String ("it closed its end")
                             : WIFSIGNALED (*status) ? signalName (WTERMSIG (*status))
                                                     : "exit " + juce::String (WEXITSTATUS (*status));
            endWith ({});

            if (attempt > 0)
            {
                failure = PictureFailure::passing;
                return missing ("the picture process ended before the picture reached it (" + how + ")");
            }

            Logging::logMessage ("The picture process had ended (" + how + ") before " + name + " reached it: a new one "
                                 "is started", LogLevel::warning);
            continue;
        }

        if (sent != Wait::done)
        {
            if (auto image = failed (sent))
                return *image;

            continue;
        }

        proto::Answer answer;

        if (const auto w = transfer.receive (&answer, sizeof (answer)); w != Wait::done)
        {
            if (auto image = failed (w))
                return *image;

            continue;
        }

        // An answer naming another request (one sent ahead of its request, say) would show the pictures
        // after it one late each.
        if (answer.magic != proto::answerMagic || answer.id != header.id || answer.messageBytes > proto::maxMessageBytes
            || (answer.shown != 0 && ! answerFits (answer, request)))
            return endWith ("the picture process answered out of turn");

        std::string message (answer.messageBytes, '\0');

        auto received = transfer.receive (message.data(), message.size());
        juce::Image image;

        if (received == Wait::done && answer.shown != 0)
        {
            image = juce::Image ((juce::Image::PixelFormat) answer.pixelFormat, answer.width, answer.height, false,
                                 juce::SoftwareImageType());
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            const auto rowBytes = (size_t) pixels.width * (size_t) pixels.pixelStride;
            const bool packed = pixels.lineStride == (int) rowBytes;

            for (int y = 0; y < (packed ? 1 : pixels.height) && received == Wait::done; ++y)
                received = transfer.receive (pixels.getLinePointer (y), packed ? rowBytes * (size_t) pixels.height : rowBytes);
        }

        if (received != Wait::done)
        {
            if (auto failedImage = failed (received))
                return *failedImage;

            continue;
        }

        // What follows would be taken for the next picture's answer.
        if (moreWaiting (c.socket))
            return endWith ("the picture process answered more than it announced");

        if (answer.retiring != 0)
            endWith ({});

        if (! image.isValid())
        {
            const auto why = refusalText (message);
            return missing (why.isNotEmpty() ? why : juce::String ("it could not be read"));
        }

        return image;
    }
}
} // namespace Tavro
