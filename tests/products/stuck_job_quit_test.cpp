// A quit always ends: a job that does not stop within the quit's bound is logged and left to the
// process's end, never killed and never waited for without end. The child is this program again: its
// manager runs a job blocked in the kernel and is destroyed as the quit destroys it.
#include <products/ProductManager.h>

#include <core/Constants.h>
#include <core/JsonFile.h>
#include <core/PoolThreads.h>

#include "support/Files.h"
#include "support/LogLines.h"
#include "support/MessageLoop.h"
#include "support/Process.h"
#include "support/ProductManagerTestAccess.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Blocked in an open of a FIFO that nobody writes, as a blocking open of a listed file was.
struct StuckInTheKernel : public juce::ThreadPoolJob
{
    StuckInTheKernel (std::string fifoPath, std::atomic<bool>& enteredFlag)
        : juce::ThreadPoolJob ("StuckInTheKernel"), path (std::move (fifoPath)), entered (enteredFlag) {}

    JobStatus runJob() override
    {
        entered = true;

        if (const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0)
            ::close (fd);

        return jobHasFinished;
    }

    const std::string path;
    std::atomic<bool>& entered;
};

// TAVRO_STUCK_QUIT_CHILD="<fifo>\t<quit|drain>": the manager's general pool runs the stuck job (with
// "drain", a stop's drain waits for it too), then the manager goes as at the quit. Prints how many pools
// were left and the log, and ends as the application ends when a job was left running.
bool runAsStuckQuitChild (int& exitCode)
{
    const char* order = std::getenv ("TAVRO_STUCK_QUIT_CHILD");

    if (order == nullptr)
        return false;

    const std::string text (order);
    const auto fifo = text.substr (0, text.find ('\t'));
    const bool drain = text.substr (text.find ('\t') + 1) == "drain";
    exitCode = 1;

    juce::ScopedJuceInitialiser_GUI gui;
    juce::File (dataFolder.get()).createDirectory();
    Tavro::ServerLogin session (dataFolder.get(), "pellar", "https://127.0.0.1:9");
    Tavro::JsonFile settings;
    auto pm = std::make_unique<ProductManager> (session, settings);
    testAccess (*pm).hooks().quitWaitMs = 500;

    std::atomic<bool> entered { false };
    testAccess (*pm).jobs().add (testAccess (*pm).jobs().general, new StuckInTheKernel (fifo, entered));

    if (! tavrotest::pumpUntil ([&] { return entered.load(); }, 60000))
        return true;

    if (drain)
        pm->stopAllAsync ({});

    pm->beginQuit();
    pm.reset();

    std::cout << "pools left " << Tavro::leftRunning().load() << "\n";
    tavrotest::printLogAndEnd();
}

[[maybe_unused]] auto* const stuckQuitChild = ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runAsStuckQuitChild));
} // namespace

TEST (StuckJobQuit, AJobBlockedInTheKernelIsLeftToTheProcessEndAndTheQuitEnds)
{
    for (const std::string mode : { "quit", "drain" })
    {
        SCOPED_TRACE (mode);
        const auto fifo = tavrotest::homeFolder() + "/stuck-" + mode;
        ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);

        // Past the bound the pipe is opened, which frees the job, so that a quit that waits fails here.
        bool endedInBound = false;
        const auto result = tavrotest::runOwnProgramBesidePipe (fifo, "TAVRO_STUCK_QUIT_CHILD=" + fifo + "\t" + mode, endedInBound);
        EXPECT_TRUE (endedInBound) << "the quit waited until the job was freed\n" << result.output;

        ASSERT_TRUE (result.started);
        EXPECT_TRUE (WIFEXITED (result.status) && WEXITSTATUS (result.status) == 0) << result.output;
        EXPECT_NE (result.output.find ("pools left 1\n"), std::string::npos) << result.output;
        EXPECT_NE (result.output.find ("A job did not stop and is left to end with the program: StuckInTheKernel"), std::string::npos)
            << result.output;
    }
}
