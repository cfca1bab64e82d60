// Every test process gets a HOME and a runtime folder of its own, so nothing a test does reaches the
// real home folder or another test running beside it. Window tests find the fixture's display here.
//
// A test program holds every test file of one area. ctest runs it either once per case, or once per
// test file (--tavro_test_file=NAME, where process start-up would dominate); then every case after the
// first gets a fresh HOME and runtime folder too, so a case never sees what an earlier one left.
// --tavro_list_tests prints "file<TAB>Suite.Case" lines for the build's test registration.
#include <gtest/gtest.h>

#include <core/ElevatedFileCopy.h>
#include <core/Logging.h>
#include <core/platform/Broadcast.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>
#include <sys/stat.h>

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

// The tests of one source file, as a gtest filter.
std::string filterForFile (const std::string& file)
{
    std::string filter;

    forEachTest ([&] (const testing::TestInfo& info)
    {
        if (fileName (info.file()) == file)
            filter += (filter.empty() ? "" : ":") + fullName (info);
    });

    return filter;
}

class FreshHomePerCase : public testing::EmptyTestEventListener
{
    void OnTestStart (const testing::TestInfo&) override
    {
        if (casesStarted++ > 0)
            useNewHome();
    }

    int casesStarted = 0;
};
} // namespace

namespace tavrotest
{
std::string homeFolder() { return currentHome; }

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

    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--tavro_list_tests") == 0)
        {
            listTests();
            return 0;
        }

        if (std::strncmp (argv[i], "--tavro_test_file=", 18) == 0)
            onlyFile = argv[i] + 18;
    }

    if (! onlyFile.empty())
    {
        const auto filter = filterForFile (onlyFile);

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

    std::atexit (removePrivateHomes);
    testing::UnitTest::GetInstance()->listeners().Append (new FreshHomePerCase());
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
