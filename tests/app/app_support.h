#pragma once

// Shared by the app tests: one GUI runtime per test process, a message-loop pump, pixel checks, and
// real child processes of the application binary with an environment of their own.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/GuiTest.h"
#include "support/MessageLoop.h"
#include "support/Pixels.h"
#include "support/Process.h"
#include "support/TestEnvironment.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace apptest
{
using tavrotest::coloursClose;
using tavrotest::countPixels;
using tavrotest::GuiEnvironment;
using tavrotest::pumpUntil;
using tavrotest::render;

// The GUI runtime of the whole test program (see tavrotest::GuiEnvironment), registered once.
inline const auto* const guiEnvironment = ::testing::AddGlobalTestEnvironment (new GuiEnvironment());

/** The application binary the build made beside the tests. */
inline std::string applicationBinary()
{
    return tavrotest::binaryDir() + "/TavroPellar";
}

/** A private HOME with its runtime folder, for one application process. */
struct PrivateHome
{
    PrivateHome()
    {
        std::string templ = tavrotest::homeFolder() + "/apphome-XXXXXX";
        if (mkdtemp (templ.data()) != nullptr)
            home = juce::File (templ);
        runtime = home.getChildFile ("run");
        runtime.createDirectory();
        chmod (runtime.getFullPathName().toRawUTF8(), 0700);
    }

    juce::File dataFolder() const { return home.getChildFile (".config/Tavro/pellar"); }
    juce::File settingsFile() const { return dataFolder().getChildFile ("settings.json"); }

    juce::File home, runtime;
};

/** A child process with a chosen environment, its output in files. */
class Child
{
public:
    Child() = default;
    Child (const Child&) = delete;
    ~Child() { stop(); }

    /** Starts argv[0] with the parent's DISPLAY and the given HOME and runtime folder; the sanitizer's
        leak check is off, as for every window test. `prefix` goes before the program (setpriv ...). */
    bool start (const std::vector<std::string>& args, const PrivateHome& where,
                const std::vector<std::string>& prefix = {}, bool withRuntimeFolder = true)
    {
        std::vector<std::string> env { "HOME=" + where.home.getFullPathName().toStdString(),
                                       "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0" };
        if (withRuntimeFolder)
            env.push_back ("XDG_RUNTIME_DIR=" + where.runtime.getFullPathName().toStdString());
        if (const char* display = std::getenv ("DISPLAY"))
            env.push_back (std::string ("DISPLAY=") + display);

        std::vector<std::string> all (prefix);
        all.insert (all.end(), args.begin(), args.end());

        outFile = where.home.getChildFile ("out-" + juce::String (++counter) + ".txt");

        tavrotest::Redirections io;
        io.stdoutFile = outFile.getFullPathName().toStdString();
        io.stderrToStdout = true;
        io.stdinFromNull = true;
        pid = tavrotest::startProcess (all, env, io);
        return pid > 0;
    }

    /** Waits for the end; the exit code, -(signal) for a signal, or INT_MIN when it did not end in time. */
    int wait (int timeoutMs = 120000)
    {
        if (pid <= 0)
            return exitCode;

        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        for (;;)
        {
            int status = 0;
            const auto r = waitpid (pid, &status, WNOHANG);

            if (r == pid)
            {
                pid = -1;
                exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -WTERMSIG (status);
                return exitCode;
            }

            if (juce::Time::getMillisecondCounter() > end)
                return INT_MIN;

            juce::Thread::sleep (20);
        }
    }

    bool isRunning()
    {
        if (pid <= 0)
            return false;
        int status = 0;
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -WTERMSIG (status);
            pid = -1;
            return false;
        }
        return true;
    }

    /** Asks the application to quit as an interrupt from the terminal does. */
    void interrupt()
    {
        if (pid > 0)
            kill (pid, SIGINT);
    }

    void stop()
    {
        if (pid > 0)
        {
            interrupt();
            if (wait (60000) == INT_MIN)
            {
                kill (pid, SIGKILL);
                wait();
            }
        }
    }

    juce::String output() const { return outFile.loadFileAsString(); }

private:
    pid_t pid = -1;
    int exitCode = INT_MIN;
    juce::File outFile;
    static inline int counter = 0;
};

/** Whether a process holds an exclusive or shared flock on the file (tried from a new open). */
inline bool isLockedByAnother (const juce::File& file)
{
    const int fd = open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool locked = flock (fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close (fd);
    return locked;
}

} // namespace apptest
