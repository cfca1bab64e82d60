// Every test process gets a HOME and a runtime folder of its own, so nothing a test does reaches the
// real home folder or another test running beside it. Window tests find the fixture's display here.
//
// A test program holds every test file of one area. ctest runs it once per test file
// (--tavro_test_file=NAME, leaving out the cases named by --tavro_except=A:B), or once per case for
// cases that need a process of their own. In a run of many cases every case after the first gets a
// fresh HOME and runtime folder, and at every case's end the process-wide test seams go back to their
// defaults, the environment, working folder and umask to what the case found, and the logger goes: a
// case never sees what an earlier one left.
// --tavro_list_tests prints "file<TAB>Suite.Case" lines for the build's test registration.
#include <gtest/gtest.h>
#include <pictures/PictureProcess.h>

#include <core/ElevatedFileCopy.h>
#include <core/FileDescriptors.h>
#include <core/Logging.h>
#include <core/ServiceConfig.h>
#include <core/platform/Broadcast.h>
#include <core/platform/ChildProcess.h>
#include <core/platform/Drives.h>
#include <core/platform/Elevation.h>
#include <core/platform/FileAccess.h>
#include <core/platform/Registry.h>
#include <Network/CurlCommon.h>
#include <products/AutoUpdater.h>
#include <products/CrashPoints.h>
#include <products/QuitHook.h>
#include <ui/Spinner.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <sys/stat.h>

extern char** environ;

#include "support/PictureTestRequests.h"
#include "support/TestEnvironment.h"

namespace
{
std::string tempRoot;
std::vector<std::string> homes; // removed at exit
std::string currentHome;
std::string currentSignals;

std::string makePrivateFolder (const std::string& parent, const char* pattern)
{
    std::string templ = parent + "/" + pattern;
    if (mkdtemp (templ.data()) == nullptr)
    {
        perror ("mkdtemp");
        std::exit (2);
    }
    return templ;
}

// HOME and XDG_RUNTIME_DIR are set once before anything runs and only ever replaced afterwards: glibc
// swaps the entry in place, so a thread reading the environment meanwhile never sees freed memory.
void useHome (const std::string& home)
{
    currentHome = home;
    setenv ("HOME", home.c_str(), 1);

    const auto runtime = home + "/run";
    mkdir (runtime.c_str(), 0700);
    setenv ("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

// Each a folder of its own beside the others, as a single case's HOME would be (tests chmod it).
// System-wide signals go to a folder of the case's own too: a plug-in question asked by one test must
// never be answered by a fake plug-in that another test, or a program it started, keeps running.
void useNewHome()
{
    homes.push_back (makePrivateFolder (tempRoot, "tavro-test-home-XXXXXX"));
    useHome (homes.back());

    homes.push_back (makePrivateFolder (tempRoot, "tavro-test-signals-XXXXXX"));
    chmod (homes.back().c_str(), 01777);
    currentSignals = homes.back();
    Tavro::platform::testing::setBroadcastFolderForTesting (juce::File (currentSignals));
}

void removePrivateHomes()
{
    if (std::getenv ("TAVRO_KEEP_TEST_HOME") != nullptr)
        return;

    for (auto& home : homes)
    {
        std::error_code ec;
        std::filesystem::remove_all (home, ec);
    }
}

std::string fileName (const char* path)
{
    return path != nullptr ? std::filesystem::path (path).filename().string() : std::string();
}

std::string fullName (const testing::TestInfo& info)
{
    return std::string (info.test_suite_name()) + "." + info.name();
}

template <typename Fn>
void forEachTest (Fn&& fn)
{
    auto& unit = *testing::UnitTest::GetInstance();

    for (int i = 0; i < unit.total_test_suite_count(); ++i)
    {
        const auto& suite = *unit.GetTestSuite (i);

        for (int j = 0; j < suite.total_test_count(); ++j)
            fn (*suite.GetTestInfo (j));
    }
}

void listTests()
{
    forEachTest ([] (const testing::TestInfo& info) { std::cout << fileName (info.file()) << '\t' << fullName (info) << '\n'; });
}

std::set<std::string> splitNames (const std::string& list)
{
    std::set<std::string> names;
    std::istringstream in (list);

    for (std::string name; std::getline (in, name, ':');)
        if (! name.empty())
            names.insert (name);

    return names;
}

// The tests of one source file but the excepted ones, as a gtest filter.
std::string filterForFile (const std::string& file, const std::set<std::string>& except)
{
    std::string filter;

    forEachTest ([&] (const testing::TestInfo& info)
    {
        if (fileName (info.file()) == file && except.count (fullName (info)) == 0)
            filter += (filter.empty() ? "" : ":") + fullName (info);
    });

    return filter;
}

std::vector<std::function<void()>>& extraResets()
{
    static std::vector<std::function<void()>> resets;
    return resets;
}

Tavro::ServiceConfig& defaultServiceConfig()
{
    static Tavro::ServiceConfig config;
    return config;
}

constexpr int busyMachineConnectTimeoutSeconds = 30;

// Every process-wide seam of the libraries, back to what the program does without tests (but for the
// connect time-outs' floor).
void resetTestSeams()
{
    namespace seams = Tavro::testing;
    namespace platformSeams = Tavro::platform::testing;

    seams::setSpinnerClockForTesting ({});
    seams::setLogClockForTesting ({}, {});
    seams::setLoggingConstructionHookForTesting ({});
    seams::setLoggingLifetimeHooksForTesting ({}, {});
    platformSeams::setDriveSourcesForTesting ({});
    platformSeams::setDrivesForTesting (std::nullopt);
    platformSeams::setElevatorForTesting ({});
    platformSeams::setRegistryFileForTesting ({});
    platformSeams::setWineForTesting (std::nullopt);
    platformSeams::setNativeProgramsAllowedForTesting (true);
    platformSeams::setWriteProbeHookForTesting ({});
    ElevatedFileCopy::setBetweenOperationsHookForTesting ({});
    seams::setSafeFileHooksForTesting ({});
    seams::setServiceConfigForTesting (defaultServiceConfig());
    seams::resetUpdateAttemptForTesting();
    // A loaded test machine can take longer than the program's few seconds for a loopback handshake.
    seams::setMinimumConnectTimeoutForTesting (busyMachineConnectTimeoutSeconds);
    product::testing::setCrashPointHandler (nullptr);
    Tavro::setApplicationQuitHook ({});

    for (auto& reset : extraResets())
        reset();
}

std::set<std::string> environmentNow()
{
    std::set<std::string> entries;

    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        entries.insert (*e);

    return entries;
}

// Puts back the variables as they were; only what changed is touched.
void restoreEnvironment (const std::set<std::string>& before)
{
    const auto nameOf = [] (const std::string& entry) { return entry.substr (0, entry.find ('=')); };
    std::set<std::string> namesBefore;

    for (auto& entry : before)
        namesBefore.insert (nameOf (entry));

    for (auto& entry : environmentNow())
        if (before.count (entry) == 0 && namesBefore.count (nameOf (entry)) == 0)
            unsetenv (nameOf (entry).c_str());

    for (auto& entry : before)
    {
        const auto name = nameOf (entry);
        const auto value = entry.substr (name.size() + 1);
        const char* now = std::getenv (name.c_str());

        if (now == nullptr || value != now)
            setenv (name.c_str(), value.c_str(), 1);
    }
}

std::string workingFolder()
{
    char buffer[PATH_MAX];
    return getcwd (buffer, sizeof (buffer)) != nullptr ? buffer : "";
}

// Each case starts as if in a process of its own: a fresh HOME and signal folder, and nothing that an
// earlier case set for the whole process.
class FreshProcessStatePerCase : public testing::EmptyTestEventListener
{
    void OnTestStart (const testing::TestInfo&) override
    {
        if (casesStarted++ > 0)
        {
            useNewHome();
            // The earlier case's end deleted the logger, after which log calls alone build none: a
            // fresh one stands ready, as the first log call of a new process would build it.
            Tavro::Logging::getInstance();
        }

        environment = environmentNow();
        folder = workingFolder();
        mask = umask (022);
        umask (mask);
    }

    void OnTestEnd (const testing::TestInfo&) override
    {
        // The seams first: the case's hooks may refer to what the case has already destroyed. Then the
        // logger, which keeps entries and its log file (in this case's HOME); a window test's logger
        // may hold the log window, which goes while JUCE's windowing still runs.
        resetTestSeams();
        Tavro::Logging::deleteInstance();
        restoreEnvironment (environment);

        if (! folder.empty() && workingFolder() != folder && chdir (folder.c_str()) != 0)
            perror ("chdir");

        umask (mask);
    }

    int casesStarted = 0;
    std::set<std::string> environment;
    std::string folder;
    mode_t mask = 022;
};
} // namespace

namespace tavrotest
{
std::string homeFolder() { return currentHome; }

bool resetAfterEveryCase (std::function<void()> reset)
{
    extraResets().push_back (std::move (reset));
    return true;
}

std::string signalFolder() { return currentSignals; }

std::string fixtureDir()
{
#ifdef TAVRO_TEST_FIXTURE_DIR
    return TAVRO_TEST_FIXTURE_DIR;
#else
    return {};
#endif
}

std::string displayDir()
{
    const char* index = std::getenv ("TAVRO_TEST_DISPLAY");
    return fixtureDir() + "/display/" + (index != nullptr && *index != 0 ? index : "0");
}

std::string sourceDir()
{
#ifdef TAVRO_SOURCE_DIR
    return TAVRO_SOURCE_DIR;
#else
    return {};
#endif
}

std::string binaryDir()
{
#ifdef TAVRO_BINARY_DIR
    return TAVRO_BINARY_DIR;
#else
    return {};
#endif
}
} // namespace tavrotest

int main (int argc, char** argv)
{
    // Started as this program's picture process: serve pictures (and the tests' own requests) and end,
    // before anything else runs.
    tavrotest::serveTestPictureRequests();
    Tavro::runPictureProcessIfAsked (argc, (const char* const*) argv);

    // Product code that elevates starts this program as its helper; it must act as the helper and never
    // run the tests again (that would start helpers of its own, without end).
    if (argc > 1 && std::strcmp (argv[1], "--elevatedfilecopy") == 0)
    {
        int exitCode = 1;
        const juce::String file (argc > 2 ? argv[2] : "");
        ElevatedFileCopy::processCommandLine ("--elevatedfilecopy " + file.quoted(), exitCode);
        return exitCode;
    }

    testing::InitGoogleTest (&argc, argv);

    std::string onlyFile;
    std::set<std::string> except;

    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--tavro_list_tests") == 0)
        {
            listTests();
            return 0;
        }

        if (std::strncmp (argv[i], "--tavro_test_file=", 18) == 0)
            onlyFile = argv[i] + 18;

        if (std::strncmp (argv[i], "--tavro_except=", 15) == 0)
            except = splitNames (argv[i] + 15);
    }

    if (! onlyFile.empty())
    {
        const auto filter = filterForFile (onlyFile, except);

        if (filter.empty())
        {
            std::cerr << "no tests in " << onlyFile << '\n';
            return 1;
        }

        GTEST_FLAG_SET (filter, filter);
    }

    const char* tmp = std::getenv ("TMPDIR");
    tempRoot = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
    useNewHome();
    // JUCE 7 reads ~/.config/user-dirs.dirs for the documents and desktop folders.
    unsetenv ("XDG_CONFIG_HOME");
    unsetenv ("XDG_DATA_HOME");
    // The private temporary folder follows XDG_CACHE_HOME; without it, it lies in the private HOME.
    unsetenv ("XDG_CACHE_HOME");

    std::ifstream displayFile (tavrotest::displayDir() + "/display");
    std::string display;
    if (displayFile && std::getline (displayFile, display) && ! display.empty())
        setenv ("DISPLAY", display.c_str(), 1);

    defaultServiceConfig() = Tavro::getServiceConfig();
    Tavro::testing::setMinimumConnectTimeoutForTesting (busyMachineConnectTimeoutSeconds);

    std::atexit (removePrivateHomes);
    testing::UnitTest::GetInstance()->listeners().Append (new FreshProcessStatePerCase());
    const int result = RUN_ALL_TESTS();

    // A case that logged without a message loop of its own leaves the logger to the process.
    Tavro::Logging::deleteInstance();

    // ctest names each case in a filter; a filter that matches nothing must not pass as a run.
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 0)
    {
        std::cerr << "no test matches the filter\n";
        return 1;
    }

    return result;
}
