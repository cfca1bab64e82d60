// The cases of one test file share a process. What a case sets for the whole process (the libraries'
// test seams, the logger and its entries, environment variables, the working folder, the umask, HOME and
// the signal folder) must be gone when the next case starts, as if each case had a process of its own.
// A child run of this program registers two cases, one that sets everything and one after it that looks.
#include <core/Logging.h>
#include <core/JsonFile.h>
#include <core/FileDescriptors.h>
#include <core/ServiceConfig.h>
#include <core/platform/ChildProcess.h>
#include <core/platform/Drives.h>
#include <core/platform/Registry.h>
#include <products/CrashPoints.h>
#include <products/QuitHook.h>

#include <gtest/gtest.h>

#include "support/Process.h"
#include "support/TestEnvironment.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Marks the child run. The parent test sets it to "1". SetsEverything changes it to "changed", and
// FindsNothingOfIt expects "1" back.
constexpr const char* childVariable = "TAVRO_CASE_ISOLATION_CHILD";
// The second case checks that the service configuration no longer carries this address.
constexpr const char* leftBehindService = "https://left-behind.tavro.example";
// Logged before the logger is touched further; the second case expects only its own single entry.
constexpr const char* leftBehindLine = "a line the earlier case logged";

// What the first case saw and set, kept in the process for the second.
struct Earlier
{
    // Each is recorded as a full path string, so the second case can compare its own view with
    // EXPECT_NE.
    std::string home, signals, folder, fakeDriveRoot, registryFile, wine;
    // The mask that was in force before SetsEverything set 077.
    mode_t mask = 0;
};

// A function-local static, created on the first call and kept for the life of the process, so what
// SetsEverything writes is what FindsNothingOfIt reads.
Earlier& earlier()
{
    static Earlier e;
    return e;
}

// Every hook installed by the first case only increments this counter. The second case expects it
// still at 0 after exercising writing, a crash point, a quit request and logger deletion.
std::atomic<int> hookCalls { 0 };

// A plain function, not a lambda with captures, because it is passed to setCrashPointHandler by
// address.
void countCrashPoint (const char*) { ++hookCalls; }

// Returns an empty string when getcwd fails, for example when the path is longer than PATH_MAX.
std::string workingFolder()
{
    char buffer[PATH_MAX];
    return getcwd (buffer, sizeof (buffer)) != nullptr ? buffer : "";
}

// A common fixture type, so both RegisterTest factories return LeftBehind* for the one suite
// "LeftBehind".
class LeftBehind : public ::testing::Test
{
};

class SetsEverything : public LeftBehind
{
    void TestBody() override
    {
        auto& e = earlier();
        e.home = tavrotest::homeFolder();
        e.signals = tavrotest::signalFolder();
        const juce::File home (e.home);

        // The fake drive lies under this case's home folder, so its path is unique to this case.
        e.fakeDriveRoot = home.getChildFile ("fake-drive").getFullPathName().toStdString();
        Tavro::platform::Drive drive;
        drive.root = juce::File (e.fakeDriveRoot);
        Tavro::platform::testing::setDrivesForTesting (std::vector<Tavro::platform::Drive> { drive });
        // Confirms the seam took effect, so the later inequality compares against a value that
        // really was in force.
        ASSERT_EQ (Tavro::platform::listDrives().size(), 1u);

        const auto registry = home.getChildFile ("elsewhere/registry.json");
        // Creates the "elsewhere" parent; it does not exist in a fresh home.
        ASSERT_TRUE (registry.getParentDirectory().createDirectory());
        e.registryFile = registry.getFullPathName().toStdString();
        Tavro::platform::testing::setRegistryFileForTesting (registry);

        Tavro::ServiceConfig config;
        config.contentServiceUrl = leftBehindService;
        Tavro::testing::setServiceConfigForTesting (config);

        e.wine = home.getChildFile ("wine").getFullPathName().toStdString();
        Tavro::platform::testing::setWineForTesting (juce::File (e.wine));
        Tavro::platform::testing::setNativeProgramsAllowedForTesting (false);

        Tavro::Logging::logMessage (leftBehindLine, Tavro::LogLevel::info);
        // With the clock fixed at 1000 seconds, an entry stamped by a surviving clock would fail
        // the second case's check that the time lies after the start of 2020.
        Tavro::testing::setLogClockForTesting ([] { return (juce::int64) 1000; }, [] (juce::int64) { return 0; });
        Tavro::testing::setLoggingConstructionHookForTesting ([] { ++hookCalls; });
        Tavro::testing::setLoggingLifetimeHooksForTesting ([] { ++hookCalls; }, [] { ++hookCalls; });
        // moveAlwaysCopies and the rename hook are both changed, so a leftover SafeFileHooks would
        // differ from the default.
        Tavro::testing::SafeFileHooks safeFileHooks;
        safeFileHooks.moveAlwaysCopies = true;
        safeFileHooks.beforeCommitRename = [] (const juce::File&) { ++hookCalls; };
        Tavro::testing::setSafeFileHooksForTesting (safeFileHooks);
        product::testing::setCrashPointHandler (&countCrashPoint);
        Tavro::setApplicationQuitHook ([] { ++hookCalls; });

        ::setenv ("TAVRO_LEFT_BEHIND", "yes", 1);
        ::setenv (childVariable, "changed", 1);
        // Recorded before chdir, so the second case can check that the folder was restored.
        e.folder = workingFolder();
        ASSERT_EQ (::chdir (e.home.c_str()), 0);
        // umask returns the previous mask; that previous mask is what the second case expects to
        // be back in force.
        e.mask = ::umask (077);

        // Resets the counter after all the setup, so only hook calls made in the next case count.
        hookCalls = 0;
    }
};

class FindsNothingOfIt : public LeftBehind
{
    void TestBody() override
    {
        const auto& e = earlier();
        // An ASSERT, not an EXPECT: if the first case had not run, every EXPECT_NE below would
        // pass against empty strings.
        ASSERT_FALSE (e.home.empty()) << "the setting case did not run first";

        EXPECT_NE (tavrotest::homeFolder(), e.home);
        EXPECT_NE (tavrotest::signalFolder(), e.signals);

        // An empty drive list passes too; the check only forbids the fake root.
        for (const auto& drive : Tavro::platform::listDrives())
            EXPECT_NE (drive.root.getFullPathName().toStdString(), e.fakeDriveRoot);

        EXPECT_NE (Tavro::platform::getRegistryFile().getFullPathName().toStdString(), e.registryFile);
        EXPECT_NE (Tavro::getServiceConfig().contentServiceUrl, leftBehindService);

        const auto wine = Tavro::platform::findWine();
        // Wine may be absent on the machine. Either it is absent, or it is not the first case's
        // fake.
        EXPECT_TRUE (! wine.has_value() || wine->getFullPathName().toStdString() != e.wine);
        EXPECT_TRUE (Tavro::platform::nativeProgramsAllowed());

        // The logger is a fresh one: no entry of the earlier case, and the system clock.
        Tavro::Logging::logMessage ("now", Tavro::LogLevel::info);
        // Exactly one entry, the "now" just logged, shows that the earlier line is gone.
        const auto entries = Tavro::Logging::getInstance()->getEntries();
        ASSERT_EQ (entries.size(), 1);
        EXPECT_EQ (entries[0].text, "now");
        // Both sides are in seconds. The fixed clock's 1000 is far below the 2020 bound, so a kept
        // clock fails here.
        EXPECT_GT (entries[0].time, juce::Time (2020, 0, 1, 0, 0).toMilliseconds() / 1000);

        // Writes into the current home, which differs from the first case's home.
        const auto file = juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("written.json");
        EXPECT_TRUE (writeFileInPlace (file, juce::String ("{}")));
        product::crashPoint ("case.isolation");
        Tavro::requestApplicationQuit();
        // After deleteInstance, getInstance yields a new logger that must start empty. Any
        // surviving lifetime or construction hook would raise hookCalls here.
        Tavro::Logging::deleteInstance();
        EXPECT_EQ (Tavro::Logging::getInstance()->getEntries().size(), 0);
        EXPECT_EQ (hookCalls, 0) << "a hook of the earlier case ran";

        // The variable the first case added must be unset, and the one it changed must be back at
        // the parent's "1".
        EXPECT_EQ (std::getenv ("TAVRO_LEFT_BEHIND"), nullptr);
        ASSERT_NE (std::getenv (childVariable), nullptr);
        EXPECT_STREQ (std::getenv (childVariable), "1");
        // The chdir into the old home was undone.
        EXPECT_EQ (workingFolder(), e.folder);
        // Putting the recorded mask back returns the mask currently in force. Equality means the
        // 077 was already undone, and it also leaves the process as it was.
        const auto mask = ::umask (e.mask);
        EXPECT_EQ (mask, e.mask);
    }
};

// Only in the child run, so that the test registration of the build never lists them.
[[maybe_unused]] const bool registered = []
{
    // At static initialisation, before the tests run, the cases are registered only when the
    // variable is present. Otherwise this returns false and registers nothing.
    if (std::getenv (childVariable) == nullptr)
        return false;

    ::testing::RegisterTest ("LeftBehind", "SetsEverything", nullptr, nullptr, __FILE__, __LINE__,
                             []() -> LeftBehind* { return new SetsEverything(); });
    ::testing::RegisterTest ("LeftBehind", "FindsNothingOfIt", nullptr, nullptr, __FILE__, __LINE__,
                             []() -> LeftBehind* { return new FindsNothingOfIt(); });
    // The value is never read; only the initialiser's side effects matter.
    return true;
}();
} // namespace

TEST (CaseIsolation, WhatACaseSetsForTheProcessIsGoneInTheNextCase)
{
    // The child gets our environment plus the variable that makes it register the two cases.
    auto env = tavrotest::currentEnvironment();
    env.push_back (std::string (childVariable) + "=1");
    // Re-runs this same executable by resolving the Linux /proc/self/exe link.
    const auto self = std::filesystem::read_symlink ("/proc/self/exe").string();

    tavrotest::Redirections io;
    io.stderrToStdout = true;
    // The filter runs only the two registered cases, in registration order, so SetsEverything runs
    // before FindsNothingOfIt.
    const auto run = tavrotest::runProcess ({ self, "--gtest_filter=LeftBehind.*" }, env, io);

    ASSERT_TRUE (run.started);
    // stderr is merged into output, so a failure shows the child's whole gtest report.
    EXPECT_TRUE (WIFEXITED (run.status) && WEXITSTATUS (run.status) == 0) << run.output;
    // Both cases must have passed, not just some child run.
    EXPECT_NE (run.output.find ("[  PASSED  ] 2 tests."), std::string::npos) << run.output;
}
