#include "support/GuiTest.h"
#include "support/TestEnvironment.h"

#include <core/Logging.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <optional>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace tavrotest
{
namespace
{
int ignoreXError (void*, void*) { return 0; }

// JUCE loads Xlib at run time; the handler goes in once its display connection is open.
void installTolerantXErrorHandler()
{
    juce::Desktop::getInstance().getDisplays();

    if (void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD))
    {
        using Handler = int (*) (void*, void*);

        if (auto* setHandler = reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")))
            setHandler (&ignoreXError);

        dlclose (x11);
    }
}

int& lockCount() { static int n = 0; return n; }
int& lockFd() { static int f = -1; return f; }

// Suite-wide, so windows that a suite's set-up opens are covered too.
class DisplayLockPerSuite : public ::testing::EmptyTestEventListener
{
    void OnTestSuiteStart (const ::testing::TestSuite&) override { lock.emplace(); }
    void OnTestSuiteEnd (const ::testing::TestSuite&) override { lock.reset(); }

    std::optional<ScopedDisplayLock> lock;
};
} // namespace

GuiEnvironment::GuiEnvironment()
{
    static bool listening = false;

    if (! std::exchange (listening, true))
        ::testing::UnitTest::GetInstance()->listeners().Append (new DisplayLockPerSuite());
}

void GuiEnvironment::SetUp()
{
    gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    installTolerantXErrorHandler();
}

void GuiEnvironment::TearDown()
{
    // The logger may hold the log window: it goes while JUCE's timers and windowing still run, as the
    // application's own shutdown orders it.
    Tavro::Logging::deleteInstance();
    gui.reset();
}

ScopedDisplayLock::ScopedDisplayLock()
{
    if (lockCount()++ > 0)
        return;

    const auto path = displayDir() + "/window.lock";
    lockFd() = ::open (path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);

    if (lockFd() >= 0)
        while (::flock (lockFd(), LOCK_EX) != 0 && errno == EINTR) {}
}

ScopedDisplayLock::~ScopedDisplayLock()
{
    if (--lockCount() > 0 || lockFd() < 0)
        return;

    ::flock (lockFd(), LOCK_UN);
    ::close (lockFd());
    lockFd() = -1;
}

HeldWindowManager::HeldWindowManager (int limitMs)
{
    std::ifstream file (displayDir() + "/openbox.pid");
    if (! (file >> pid) || pid <= 0 || ::kill (pid, 0) != 0)
        return;

    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return;

    watchdog = ::fork();

    if (watchdog == 0)
    {
        // Only async-signal-safe calls here: the test process has threads. The pipe ends when the test
        // releases the window manager or dies; either way, or at the limit, the window manager goes on.
        ::close (fds[1]);
        pollfd p { fds[0], POLLIN, 0 };
        while (::poll (&p, 1, limitMs) < 0 && errno == EINTR) {}
        ::kill (pid, SIGCONT);
        ::_exit (0);
    }

    ::close (fds[0]);

    if (watchdog < 0)
    {
        ::close (fds[1]);
        return;
    }

    pipeToWatchdog = fds[1];

    if (::kill (pid, SIGSTOP) != 0)
        release();
}

HeldWindowManager::~HeldWindowManager()
{
    release();
}

void HeldWindowManager::release()
{
    if (watchdog <= 0)
        return;

    ::kill (pid, SIGCONT);
    ::close (std::exchange (pipeToWatchdog, -1));
    while (::waitpid (std::exchange (watchdog, -1), nullptr, 0) < 0 && errno == EINTR) {}
}
} // namespace tavrotest
