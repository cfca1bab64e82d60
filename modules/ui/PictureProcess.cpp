/*
 * Decodes pictures in a child process that runs this same executable with pictureProcessOption.
 * The child talks to the parent over a Unix socket pair. callLock allows one decode at a time.
 * Each decode waits for the child's Ready message once per child, then sends a Request header and
 * the picture bytes, and reads back an Answer, a message and, if the picture is shown, its pixels.
 * Any failure kills and drops the child, so the next call starts a fresh one. cancel() may run on
 * any thread: it kills through childPid under reapLock and wakes waits through the eventfd.
 */
#include <ui/PictureProcess.h>
#include <ui/PictureProtocol.h>
#include <ui/TestHookSlot.h>

#include <core/JsonParse.h>
#include <core/Logging.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment; a filtered copy of it is handed to the child.
extern char** environ;

namespace Tavro
{
namespace proto = pictureprotocol;

namespace
{
// How often a wait looks at the caller's stop, the deadline and the process's memory.
constexpr int sliceMs = 20;
// The largest side and area an answer may have when the request names no kept size.
constexpr juce::int64 maxAnswerSide = 16384;
// 8192 × 8192 is 67,108,864 pixels.
constexpr juce::int64 maxAnswerPixels = (juce::int64) 8192 * 8192;

// The outcome of one blocking step. decode ends the child on every value except done; on closed it
// first reaps the child to learn why.
enum class Wait
{
    done,
    closed,         // the process closed its end or ended
    deadline,
    memory,
    stopped         // the caller is told to exit, or the client is cancelled
};

// Takes the second statm field (resident pages) times the page size. It returns 0 if the file is
// unreadable or short, so such a process never counts as over the memory limit.
juce::int64 residentBytes (pid_t pid)
{
    const juce::File file ("/proc/" + juce::String (pid) + "/statm");
    const auto fields = juce::StringArray::fromTokens (file.loadFileAsString(), " ", "");
    return fields.size() > 1 ? fields[1].getLargeIntValue() * (juce::int64) ::sysconf (_SC_PAGESIZE) : 0;
}

// sigabbrev_np gives the name without "SIG", or null for an unknown number; the null case falls
// back to the number.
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
    // pid and socket are -1 when there is none. ready records that the Ready message was read, so
    // it is awaited only once per child.
    pid_t pid = -1;
    int socket = -1;
    bool ready = false;
    juce::uint32 startedMs = 0;
};

PictureProcess::PictureProcess (PictureProcessLimits l) : limits (l)
{
    // If the eventfd cannot be made, wakeFd is negative and waits poll only the socket; cancel is
    // then noticed within one slice.
    wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PictureProcess::~PictureProcess()
{
    // cancel comes first so a decode under way wakes and lets go of callLock, which the teardown
    // below needs.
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
    // With try_to_lock this returns at once, instead of blocking, when a decode holds the lock.
    const std::unique_lock<std::mutex> guard (callLock, std::try_to_lock);

    // A decode under way starts its own.
    if (guard.owns_lock())
        ensureStarted ({});
}

void PictureProcess::cancel()
{
    // Set before the kill, so a decode that wakes sees the stop; ensureStarted also refuses new
    // children from then on.
    cancelled = true;

    {
        // reap holds the same lock while it clears childPid, so a reaped number that the system
        // may hand out again is never killed.
        const std::lock_guard<std::mutex> guard (reapLock);

        if (const auto pid = childPid.load(); pid > 0)
            ::kill (pid, SIGKILL);
    }

    if (wakeFd >= 0)
    {
        const uint64_t one = 1;
        // Writing 1 makes the eventfd readable, which ends any poll in waitFor early.
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    }
}

int PictureProcess::reap (int pid, int& status, int options)
{
    // Under the lock cancel() signals by: once reaped, the number may go to another process.
    const std::lock_guard<std::mutex> guard (reapLock);
    pid_t done;

    // Tries waitpid again when a signal interrupts it.
    while ((done = ::waitpid (pid, &status, options)) < 0 && errno == EINTR) {}

    // Only a reap of this exact pid clears childPid; a 0 from WNOHANG or an error leaves it set.
    if (done == pid)
        childPid = 0;

    return done;
}

void PictureProcess::endChild (Child& c)
{
    // The kill is followed by a blocking reap, so no zombie is left behind.
    if (c.pid > 0)
    {
        ::kill (c.pid, SIGKILL);
        int status = 0;
        reap (c.pid, status, 0);
    }

    if (c.socket >= 0)
        ::close (c.socket);

    c.pid = -1;
    c.socket = -1;
    childPid = 0;
}

bool PictureProcess::ensureStarted (const juce::String& name)
{
    if (cancelled)
        return false;

    // An existing child is reused; a new one is made only after endChild and child.reset.
    if (child != nullptr && child->pid > 0)
        return true;

    int pair[2];

    // Both ends are close-on-exec. The child still gets pair[1], because dup2 clears that flag on
    // the copy.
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
    // The child starts with no signal blocked and every signal at its default action, whatever the
    // parent's mask and handlers.
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    ::posix_spawnattr_setsigmask (&attributes, &none);
    ::posix_spawnattr_setsigdefault (&attributes, &all);
    ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string exe = "/proc/self/exe";
    // Arguments: the option, the parent's pid, then the memory, processor-time and input-size
    // limits.
    std::vector<std::string> args { exe, pictureProcessOption, std::to_string (::getpid()),
                                    std::to_string (limits.maxMemoryBytes), std::to_string (limits.cpuSeconds),
                                    std::to_string (limits.maxBytes) };
    std::vector<char*> argv;

    for (auto& a : args)
        argv.push_back (a.data());

    argv.push_back (nullptr);

    std::vector<char*> envp;

    // Copies every entry except DISPLAY, WAYLAND_DISPLAY, XAUTHORITY and DBUS_SESSION_BUS_ADDRESS.
    for (auto** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp (*e, "DISPLAY=", 8) != 0 && std::strncmp (*e, "WAYLAND_DISPLAY=", 16) != 0
            && std::strncmp (*e, "XAUTHORITY=", 11) != 0 && std::strncmp (*e, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0)
            envp.push_back (*e);

    envp.push_back (nullptr);

    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, so the message below uses
    // error.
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
    // The parent's end was made non-blocking just above. Transfer's recv and send therefore never
    // block, and all waiting goes through poll.
    child = std::make_unique<Child>();
    child->pid = pid;
    child->socket = pair[0];
    child->startedMs = juce::Time::getMillisecondCounter();
    childPid = pid;
    ++starts;

    // A cancel that came while it started has missed it.
    if (cancelled)
        ::kill (pid, SIGKILL);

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
    juce::uint32 deadline;
    juce::int64 maxMemory;

    // It checks the stop before the deadline, so a cancel takes precedence over a timeout.
    Wait waitFor (short events)
    {
        for (;;)
        {
            if (cancelled || (caller != nullptr && caller->threadShouldExit()))
                return Wait::stopped;

            const auto now = juce::Time::getMillisecondCounter();

            // The signed difference survives the wrap of the 32-bit millisecond counter: with
            // deadline 5 and now 4294967290, 11 ms remain.
            if ((int) (deadline - now) <= 0)
                return Wait::deadline;

            pollfd fds[2] { { socket, events, 0 }, { wakeFd, POLLIN, 0 } };
            // A readable wake fd only cuts the poll short; the loop then finds cancelled set.
            const int ready = ::poll (fds, wakeFd >= 0 ? 2 : 1, juce::jmin (sliceMs, (int) (deadline - now)));

            if (ready < 0 && errno != EINTR)
                return Wait::closed;

            // POLLHUP and POLLERR also count as done, so the next recv or send sees the closed end
            // and reports closed.
            if (ready > 0 && (fds[0].revents & (events | POLLHUP | POLLERR)) != 0)
                return Wait::done;

            // Memory is sampled only when a slice passes with nothing ready.
            if (ready == 0 && residentBytes (pid) > maxMemory)
                return Wait::memory;
        }
    }

    Wait receive (void* buffer, size_t size)
    {
        auto* p = static_cast<char*> (buffer);
        // Before any poll, it spins on recv for up to 0.3 ms.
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

            // 0 means the child closed its end. Any error other than would-block or an interrupt
            // also counts as closed.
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
            // With MSG_NOSIGNAL, a closed peer gives EPIPE here instead of raising SIGPIPE in the
            // program.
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

// The size an answer may have for the request.
bool answerFits (const proto::Answer& a, const PictureRequest& request)
{
    // These checks run before any image is made from the child's numbers.
    if (a.width < 1 || a.height < 1 || a.width > maxAnswerSide || a.height > maxAnswerSide)
        return false;

    if (a.pixelFormat != (juce::uint32) juce::Image::ARGB && a.pixelFormat != (juce::uint32) juce::Image::RGB)
        return false;

    // The kept size bounds the answer only for SVG or fitWithin. Otherwise the area cap applies:
    // with maxPixels 0, 16384 × 4096 passes (exactly 67,108,864) and 16384 × 8192 fails.
    const bool bounded = request.keepWidth > 0 && request.keepHeight > 0
                      && (request.kind == PictureRequest::Kind::svg || request.fitWithin);

    if (bounded)
        return a.width <= request.keepWidth && a.height <= request.keepHeight;

    return (juce::int64) a.width * a.height <= (request.maxPixels > 0 ? request.maxPixels : maxAnswerPixels);
}

// The process's own words are text from outside: valid UTF-8 of one line, or nothing.
juce::String refusalText (const std::string& bytes)
{
    // CR, LF and tab become spaces, so the text stays on one log line.
    auto text = textFromUtf8 (bytes.data(), bytes.size()).replaceCharacters ("\r\n\t", "   ");

    // Its lines start as the decoders' own log lines; the program's line names the picture itself.
    for (const char* prefix : { "SVG picture not shown (", "Picture not shown (" })
        if (text.startsWith (prefix) && text.contains ("): "))
            return text.fromFirstOccurrenceOf ("): ", false, false);

    return text.removeCharacters (juce::String::charToString (0));
}
} // namespace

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
} // namespace testing

juce::Image PictureProcess::decode (const void* data, size_t size, const PictureRequest& original, juce::Thread* caller)
{
    // The hook gets a copy, so it can change the request without touching the caller's.
    auto request = original;
    requestHook().call (request);

    const auto name = request.name.isNotEmpty() ? request.name : juce::String ("a picture");
    const auto missing = [&] (const juce::String& why)
    {
        Logging::logMessage ("Picture " + name + " not shown: " + why, LogLevel::warning);
        return juce::Image();
    };

    // Empty input gives a null image without any log line.
    if (data == nullptr || size == 0)
        return {};

    // Oversized input is refused before the lock or the child is touched.
    if ((juce::int64) size > limits.maxBytes)
        return missing ("its " + juce::String ((juce::int64) size) + " bytes are more than " + juce::String (limits.maxBytes));

    const std::lock_guard<std::mutex> guard (callLock);

    if (! ensureStarted (name))
        return {};

    auto& c = *child;
    // Drops the child so the next decode starts a fresh one; an empty reason returns a null image
    // without logging.
    const auto endWith = [&] (const juce::String& why)
    {
        endChild (c);
        child.reset();
        return why.isEmpty() ? juce::Image() : missing (why);
    };

    const auto ended = [&]
    {
        // It closed its end: it ended, or is ending, or shut the socket and goes on (then it is killed).
        int status = 0;
        pid_t done = 0;

        // Tries up to 50 times, 2 ms apart (about 100 ms). If the child is still running, endWith
        // kills and reaps it.
        for (int i = 0; i < 50 && (done = reap (c.pid, status, WNOHANG)) == 0; ++i)
            juce::Thread::sleep (2);

        juce::String why = "the picture process ended while drawing it";

        if (done == c.pid)
        {
            c.pid = -1;

            if (WIFSIGNALED (status))
                why = WTERMSIG (status) == SIGXCPU ? "the picture process used up its processor time"
                                                   : "the picture process crashed (" + signalName (WTERMSIG (status)) + ")";
            else if (WIFEXITED (status))
                why = "the picture process ended (exit " + juce::String (WEXITSTATUS (status)) + ")";
        }

        return endWith (why);
    };

    const auto failed = [&] (Wait w) -> juce::Image
    {
        switch (w)
        {
            case Wait::closed:   return ended();
            case Wait::deadline: return endWith ("it took longer than " + juce::String (limits.deadlineMs) + " ms");
            // A limit of 268435456 bytes is shown as 256 MB.
            case Wait::memory:   return endWith ("it took more than " + juce::String (limits.maxMemoryBytes / (1024 * 1024)) + " MB");
            case Wait::stopped:  return endWith ({});
            case Wait::done:     break;
        }

        return {};
    };

    if (! c.ready)
    {
        // The start deadline counts from the launch, so time already spent since then uses it up.
        Transfer start { c.socket, wakeFd, c.pid, caller, cancelled, c.startedMs + (juce::uint32) limits.startDeadlineMs,
                         limits.maxMemoryBytes };
        proto::Ready ready;
        ready.magic = 0;

        if (const auto w = start.receive (&ready, sizeof (ready)); w != Wait::done)
            return w == Wait::deadline ? endWith ("the picture process did not start in time") : failed (w);

        if (ready.magic != proto::readyMagic)
            return endWith ("the picture process did not start");

        c.ready = true;
    }

    proto::Request header;
    header.kind = (juce::uint32) request.kind;
    header.keepWidth = request.keepWidth;
    header.keepHeight = request.keepHeight;
    header.flags = (request.fitWithin ? proto::fitWithin : 0u) | (request.trimToProportions ? proto::trimToProportions : 0u);
    header.maxPixels = request.maxPixels;
    header.size = size;

    // One deadline covers the send, the answer and the pixels together.
    Transfer transfer { c.socket, wakeFd, c.pid, caller, cancelled,
                        juce::Time::getMillisecondCounter() + (juce::uint32) limits.deadlineMs, limits.maxMemoryBytes };

    if (const auto w = transfer.send (&header, sizeof (header)); w != Wait::done)
        return failed (w);

    if (const auto w = transfer.send (data, size); w != Wait::done)
        return failed (w);

    proto::Answer answer;

    if (const auto w = transfer.receive (&answer, sizeof (answer)); w != Wait::done)
        return failed (w);

    // The header is checked before its sizes are used: the message length is capped, and the
    // picture size is checked only when one is shown.
    if (answer.magic != proto::answerMagic || answer.messageBytes > proto::maxMessageBytes
        || (answer.shown != 0 && ! answerFits (answer, request)))
        return endWith ("the picture process answered out of turn");

    std::string message (answer.messageBytes, '\0');

    if (const auto w = transfer.receive (message.data(), message.size()); w != Wait::done)
        return failed (w);

    juce::Image image;

    if (answer.shown != 0)
    {
        image = juce::Image ((juce::Image::PixelFormat) answer.pixelFormat, answer.width, answer.height, false,
                             juce::SoftwareImageType());
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        const auto rowBytes = (size_t) pixels.width * (size_t) pixels.pixelStride;
        // When rows are contiguous, one receive fills the whole image; otherwise each row goes to
        // its own line start. Width 100 in ARGB gives a 400-byte row.
        const bool packed = pixels.lineStride == (int) rowBytes;

        for (int y = 0; y < (packed ? 1 : pixels.height); ++y)
            if (const auto w = transfer.receive (pixels.getLinePointer (y), packed ? rowBytes * (size_t) pixels.height : rowBytes);
                w != Wait::done)
                return failed (w);
    }

    // A retiring child is ended after its answer, but the image read from it is still returned.
    if (answer.retiring != 0)
        endWith ({});

    if (! image.isValid())
    {
        // With no image, the child's own reason is logged, or a generic one if it gave none.
        const auto why = refusalText (message);
        return missing (why.isNotEmpty() ? why : juce::String ("it could not be read"));
    }

    return image;
}
} // namespace Tavro
