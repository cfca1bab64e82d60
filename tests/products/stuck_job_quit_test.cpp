// A quit always ends: a job that does not stop within the quit's bound is logged and left to the
// process's end, never killed and never waited for without end, and the process ends before anything the
// job uses is freed. The child is this program again: its manager runs a job blocked in the kernel and
// is destroyed as the quit destroys it.
#include <products/ProductManager.h>

#include <core/Constants.h>
#include <core/platform/Drives.h>
#include <core/platform/Elevation.h>
#include <core/JsonFile.h>
#include <core/PoolThreads.h>
#include <core/QuitDeadline.h>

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
// Blocked in an open of a FIFO that nobody writes, as a blocking open of a listed file was; once the
// open answers it reads its manager, as a job does when the drive answers again.
struct StuckInTheKernel : public juce::ThreadPoolJob
{
    StuckInTheKernel (ProductManager& owner, std::string fifoPath, std::atomic<bool>& enteredFlag, std::atomic<bool>& wokeFlag)
        : juce::ThreadPoolJob ("StuckInTheKernel"), manager (owner), path (std::move (fifoPath)), entered (enteredFlag), woke (wokeFlag) {}

    JobStatus runJob() override
    {
        entered = true;

        if (const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0)
            ::close (fd);

        std::cout << "the job read its manager: " << manager.getProductIds().size() << " products\n";

        woke = true;
        return jobHasFinished;
    }

    ProductManager& manager;
    const std::string path;
    std::atomic<bool>& entered;
    std::atomic<bool>& woke;
};

void printPoolsLeftAndEnd()
{
    std::cout << "pools left " << Tavro::leftRunning().load() << "\n";
    tavrotest::printLogAndEnd();
}

// TAVRO_STUCK_QUIT_CHILD="<fifo>\t<quit|drain|save|disk|program>": the manager's general pool runs the
// stuck job (with "drain", a stop's drain waits for it too; with "program", the program's quit has begun
// as well; with "save", the state saver is stuck instead, as on a listed file of a drive that stopped
// answering; with "disk", the disk worker is, in the elevation that makes a library folder), then the
// manager goes as at the quit. Prints how many pools were left and the log as the process ends with the
// work left running. Should the manager's end return, the work is woken right after it and reads its
// manager.
bool runAsStuckQuitChild (int& exitCode)
{
    const char* order = std::getenv ("TAVRO_STUCK_QUIT_CHILD");

    if (order == nullptr)
        return false;

    const std::string text (order);
    const auto fifo = text.substr (0, text.find ('\t'));
    const auto mode = text.substr (text.find ('\t') + 1);
    exitCode = 1;

    juce::ScopedJuceInitialiser_GUI gui;
    juce::File (dataFolder.get()).createDirectory();
    Tavro::ServerLogin session (dataFolder.get(), "pellar", "https://127.0.0.1:9");
    Tavro::JsonFile settings;
    auto pm = std::make_unique<ProductManager> (session, settings);
    testAccess (*pm).hooks().quitWaitMs = 500;

    std::atomic<bool> entered { false }, woke { false };

    if (mode == "save")
    {
        // The save goes on to read the manager's catalogue once the open answers.
        testAccess (*pm).hooks().beforeCoalescedSave = [&]
        {
            entered = true;

            if (const int fd = ::open (fifo.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0)
                ::close (fd);

            woke = true;
        };

        testAccess (*pm).sendStateUpdate (1);
    }
    else if (mode == "disk")
    {
        // A library folder only the elevated helper can make (its parent is a file), on a present drive.
        const auto home = juce::File (juce::String (tavrotest::homeFolder()));
        Tavro::platform::Drive drive;
        drive.root = home;
        drive.id = 100;
        drive.totalBytes = drive.freeBytes = 1'000'000'000LL;
        Tavro::platform::testing::setDrivesForTesting (std::vector<Tavro::platform::Drive> { drive });
        home.getChildFile ("blocker").replaceWithText ("x");
        testAccess (*pm).catalogue().addFamily ("VINTREL");
        testAccess (*pm).folders().setContentFolder ("VINTREL", home.getChildFile ("blocker/VINTREL library"));

        // The helper's run holds the worker; once it answers, the worker goes on with the manager's checks.
        Tavro::platform::testing::setElevatorForTesting ([&] (const juce::File&, const juce::StringArray&)
        {
            entered = true;

            if (const int fd = ::open (fifo.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0)
                ::close (fd);

            std::cout << "the job read its manager: its library folders\n";
            woke = true;
            return 0;
        });

        testAccess (*pm).createLibraryFolder ({});
    }
    else
    {
        testAccess (*pm).jobs().add (testAccess (*pm).jobs().general, new StuckInTheKernel (*pm, fifo, entered, woke));
    }

    if (! tavrotest::pumpUntil ([&] { return entered.load(); }, 60000))
        return true;

    if (mode == "drain")
        pm->stopAllAsync ({});

    // The program's quit too: the pools after the stuck one have no time left to end their threads.
    if (mode == "program")
        Tavro::programQuit().begin (500);

    Tavro::setQuitEnding (&printPoolsLeftAndEnd);
    pm->beginQuit();
    pm.reset();

    // A reader blocked in its open is released by a writer's open that does not wait.
    if (const int fd = ::open (fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
        ::close (fd);

    tavrotest::pumpUntil ([&] { return woke.load(); }, 60000);
    printPoolsLeftAndEnd();
}

[[maybe_unused]] auto* const stuckQuitChild = ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runAsStuckQuitChild));
} // namespace

TEST (StuckJobQuit, WorkBlockedInTheKernelIsLeftToTheProcessEndAndTheQuitEndsBeforeItsManagerIsFreed)
{
    struct Case
    {
        std::string mode, poolsLeft, logged;
    };

    const Case cases[] = {
        { "quit", "pools left 1\n", "A job did not stop and is left to end with the program: StuckInTheKernel" },
        { "drain", "pools left 1\n", "A job did not stop and is left to end with the program: StuckInTheKernel" },
        { "save", "pools left 0\n", "A state save did not stop and is left to end with the program: StateSaver" },
        { "disk", "pools left 1\n", "A job did not stop and is left to end with the program: CatalogueDiskWork" },
        { "program", "pools left ", "A job did not stop and is left to end with the program: StuckInTheKernel" },
    };

    for (const auto& [mode, poolsLeft, logged] : cases)
    {
        SCOPED_TRACE (mode);
        const auto fifo = tavrotest::homeFolder() + "/stuck-" + mode;
        ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);

        // Past the bound the pipe is opened, which frees the work, so that a quit that waits fails here.
        bool endedInBound = false;
        const auto result = tavrotest::runOwnProgramBesidePipe (fifo, "TAVRO_STUCK_QUIT_CHILD=" + fifo + "\t" + mode, endedInBound);
        EXPECT_TRUE (endedInBound) << "the quit waited until the work was freed\n" << result.output;

        ASSERT_TRUE (result.started);
        EXPECT_TRUE (WIFEXITED (result.status) && WEXITSTATUS (result.status) == 0) << result.output;
        EXPECT_NE (result.output.find (poolsLeft), std::string::npos) << result.output;
        EXPECT_NE (result.output.find (logged), std::string::npos) << result.output;
        // A pool without a job is no job left.
        EXPECT_EQ (result.output.find ("(a finished job's clean-up)"), std::string::npos) << result.output;

        // The process ended with the work still blocked: it never read a freed manager.
        EXPECT_EQ (result.output.find ("AddressSanitizer"), std::string::npos) << result.output;
        EXPECT_EQ (result.output.find ("the job read its manager"), std::string::npos) << result.output;
    }
}
