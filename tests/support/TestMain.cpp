// Every test process gets a HOME and a runtime folder of its own, so nothing a test does reaches the
// real home folder or another test running beside it. Window tests find the fixture's display here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <sys/stat.h>

#include "support/TestEnvironment.h"

namespace
{
std::string privateHome;

std::string makePrivateFolder (const char* pattern)
{
    const char* tmp = std::getenv ("TMPDIR");
    std::string templ = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + pattern;
    if (mkdtemp (templ.data()) == nullptr)
    {
        perror ("mkdtemp");
        std::exit (2);
    }
    return templ;
}

void removePrivateHome()
{
    if (! privateHome.empty() && std::getenv ("TAVRO_KEEP_TEST_HOME") == nullptr)
    {
        std::error_code ec;
        std::filesystem::remove_all (privateHome, ec);
    }
}
} // namespace

namespace tavrotest
{
std::string homeFolder() { return privateHome; }

std::string fixtureDir()
{
#ifdef TAVRO_TEST_FIXTURE_DIR
    return TAVRO_TEST_FIXTURE_DIR;
#else
    return {};
#endif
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
    privateHome = makePrivateFolder ("tavro-test-home-XXXXXX");
    setenv ("HOME", privateHome.c_str(), 1);

    const auto runtime = privateHome + "/run";
    mkdir (runtime.c_str(), 0700);
    setenv ("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // JUCE 7 reads ~/.config/user-dirs.dirs for the documents and desktop folders.
    unsetenv ("XDG_CONFIG_HOME");
    unsetenv ("XDG_DATA_HOME");
    // The private temporary folder follows XDG_CACHE_HOME; without it, it lies in the private HOME.
    unsetenv ("XDG_CACHE_HOME");

    std::ifstream displayFile (tavrotest::fixtureDir() + "/display/display");
    std::string display;
    if (displayFile && std::getline (displayFile, display) && ! display.empty())
        setenv ("DISPLAY", display.c_str(), 1);

    std::atexit (removePrivateHome);
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
