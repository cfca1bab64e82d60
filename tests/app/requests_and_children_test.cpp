// Work the window starts off the message thread and must not lose track of: text requests against a
// host that never answers end at their connect time-out or at "Cancel", openers of an address are
// reaped and a missing browser is reported, and background work is stopped and waited for, or left
// to the process's end when it is stuck.
#include "app_support.h"

#include <app/BackgroundWork.h>
#include <app/UrlOpener.h>
#include <app/views/TextRequest.h>

#include <core/PoolThreads.h>

#include "support/Files.h"
#include "support/LogLines.h"
#include "support/Process.h"
#include "support/TestEnvironment.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace apptest;

namespace
{
// The openers' seam belongs to the application, which the test main does not link.
[[maybe_unused]] const bool openersReset = tavrotest::resetAfterEveryCase ([] { urlopener::testing::setOpenersForTesting (std::nullopt); });

// A port that takes connections (the kernel completes them) and never says a word: a stalled host.
struct SilentHost
{
    SilentHost()
    {
        fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t size = sizeof (address);

        if (fd >= 0 && ::bind (fd, (sockaddr*) &address, size) == 0 && ::listen (fd, 16) == 0
            && ::getsockname (fd, (sockaddr*) &address, &size) == 0)
            port = ntohs (address.sin_port);
    }

    ~SilentHost()
    {
        if (fd >= 0)
            ::close (fd);
    }

    juce::URL url() const { return juce::URL ("https://127.0.0.1:" + juce::String (port) + "/version/"); }

    int fd = -1;
    int port = 0;
};

// Openers of this test (started by the program under test) that have ended and nobody waited for;
// children of other kinds (of the test's own helpers) do not count.
int zombieChildren()
{
    const juce::StringArray openerNames { "refuses", "takes", "stays", "xdg-open" };
    int zombies = 0;
    const auto self = juce::String ((int) ::getpid());

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false, "*"))
    {
        if (! entry.getFileName().containsOnly ("0123456789"))
            continue;

        // "pid (name) state ppid ...": the name may hold blanks, so read after its closing bracket.
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});

        const auto name = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);

        if (fields.size() > 1 && fields[1] == self && fields[0] == "Z" && openerNames.contains (name))
            ++zombies;
    }

    return zombies;
}

juce::File script (const juce::String& name, const juce::String& body)
{
    const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("openers").getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
    file.setExecutePermission (true);
    return file;
}
} // namespace

//==============================================================================
TEST (TextRequests, AHostThatNeverAnswersEndsAtTheConnectTimeOutNotAnHourLater)
{
    SilentHost host;
    ASSERT_GT (host.port, 0);

    // The window's own request: its answer is the empty text of a failure.
    std::optional<juce::String> answer;
    TextRequest request (host.url(), true, [&] (juce::String text) { answer = text; }, 2000);
    request.start();
    ASSERT_TRUE (pumpUntil ([&] { return answer.has_value(); }, 60000)) << "still waiting for the host";
    EXPECT_TRUE (answer->isEmpty());
}

TEST (UrlOpener, EveryOpenerIsReapedAndTheFirstThatTakesTheAddressWins)
{
    const auto refuses = script ("refuses", "exit 3");
    const auto takes = script ("takes", "echo \"$1\" > \"$(dirname \"$0\")/taken\"");
    const auto stays = script ("stays", "sleep 30");
    const auto taken = takes.getParentDirectory().getChildFile ("taken");
    const auto path = [] (const juce::File& f) { return f.getFullPathName().toStdString(); };
    const juce::String address ("https://127.0.0.1:9/manual/3.1.2?lang=en");

    struct Case
    {
        const char* name;
        std::vector<std::string> openers;
        bool opened;
    };

    const Case cases[] = {
        { "no opener at all", {}, false },
        { "only one that fails", { path (refuses), "/nonexistent/xdg-open" }, false },
        { "a failing one, then one that takes it", { path (refuses), path (takes) }, true },
        { "one that stays (a browser in the foreground)", { path (stays) }, true },
    };

    for (const auto& c : cases)
    {
        taken.deleteFile();
        urlopener::testing::setOpenersForTesting (c.openers);
        EXPECT_EQ (urlopener::open (address, {}, 5000), c.opened) << c.name;
        // An opener left running is reaped in the background when it ends: no zombie stays.
        EXPECT_TRUE (pumpUntil ([] { return zombieChildren() == 0; }, 20000)) << c.name;
    }

    EXPECT_EQ (taken.loadFileAsString().trim(), "") << "the last case ran no such opener";
    urlopener::testing::setOpenersForTesting (std::vector<std::string> { path (takes) });
    EXPECT_TRUE (urlopener::open (address));
    EXPECT_EQ (taken.loadFileAsString().trim(), address) << "the address arrives as one argument, untouched";

    // A stop ends the wait for an opener that stays at once.
    urlopener::testing::setOpenersForTesting (std::vector<std::string> { path (stays) });
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (urlopener::open (address, [] { return true; }, 60000));
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 20000u);
    urlopener::testing::setOpenersForTesting (std::nullopt);

    // The child left to the reaper is gone once it ends (sleep 30 is ended by the test's end; a
    // zombie would show meanwhile only if nobody waited).
    EXPECT_TRUE (pumpUntil ([] { return zombieChildren() == 0; }, 20000));
}

TEST (BackgroundWork, AnOwnerThatGoesStopsItsWorkAndWaitsForIt)
{
    std::atomic<int> ended { 0 };
    std::atomic<bool> stopSeen { false };
    int done = 0;

    {
        BackgroundWork work;

        // One that finishes: its end comes back on the message thread.
        work.run ("quick", [&] { ++ended; }, [&] { ++done; });
        ASSERT_TRUE (pumpUntil ([&] { return done == 1; }));
        EXPECT_EQ (work.getNumRunning(), 0);

        // One that runs until it is asked to stop (a folder walk of a large library).
        work.run ("long", [&]
        {
            while (! juce::Thread::currentThreadShouldExit())
                juce::Thread::sleep (5);

            stopSeen = true;
            ++ended;
        }, [&] { ++done; });
        EXPECT_EQ (work.getNumRunning(), 1);
    }

    // Gone with its owner: the thread was asked to stop and had ended before the owner was.
    EXPECT_TRUE (stopSeen.load());
    EXPECT_EQ (ended.load(), 2);
    ASSERT_TRUE (tavrotest::drainPostedCalls()); // whatever the ended threads posted
    EXPECT_EQ (done, 1) << "a stopped task reports nothing";
}

namespace
{
// TAVRO_STUCK_TASK_CHILD=<fifo>: a task blocked in an open of a FIFO that nobody writes (as on a hung
// drive), then its owner stops everything with a bound. Prints how much was left and the log, and ends
// as the application ends when something was left running.
bool runAsStuckTaskChild (int& exitCode)
{
    const char* fifo = std::getenv ("TAVRO_STUCK_TASK_CHILD");

    if (fifo == nullptr)
        return false;

    exitCode = 1;
    juce::ScopedJuceInitialiser_GUI gui;
    const std::string path (fifo);
    std::atomic<bool> entered { false };
    BackgroundWork work;

    work.run ("Stuck", [&]
    {
        entered = true;

        if (const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0)
            ::close (fd);
    }, {});

    if (! pumpUntil ([&] { return entered.load(); }, 60000))
        return true;

    work.stopAll (500);
    std::cout << "left " << Tavro::leftRunning().load() << " running " << work.getNumRunning() << "\n";
    tavrotest::printLogAndEnd();
}

[[maybe_unused]] auto* const stuckTaskChild = ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runAsStuckTaskChild));
} // namespace

TEST (BackgroundWork, ATaskStuckInTheKernelIsLeftToTheProcessEndAndTheStopEnds)
{
    const auto fifo = tavrotest::homeFolder() + "/stuck-task";
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);

    // Past the bound the pipe is opened, which frees the task, so that a stop that waits fails here.
    bool endedInBound = false;
    const auto result = tavrotest::runOwnProgramBesidePipe (fifo, "TAVRO_STUCK_TASK_CHILD=" + fifo, endedInBound);
    EXPECT_TRUE (endedInBound) << "the stop waited until the task was freed\n" << result.output;

    ASSERT_TRUE (result.started);
    EXPECT_TRUE (WIFEXITED (result.status) && WEXITSTATUS (result.status) == 0) << result.output;
    EXPECT_NE (result.output.find ("left 1 running 0\n"), std::string::npos) << result.output;
    EXPECT_NE (result.output.find ("A task did not stop and is left to end with the program: Stuck"), std::string::npos)
        << result.output;
}
