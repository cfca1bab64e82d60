// One real elevated run as an unprivileged caller: a second process under uid 65534 (setpriv) asks for
// operations it may not do itself, so the real elevation path runs: the operations file in a private
// folder of its own, then pkexec. No authentication agent can answer in a test, so pkexec (when
// installed at all) cannot elevate; the caller must get "could not start" (or "refused") and nothing of
// the operations may happen.
#include <core/ElevatedFileCopy.h>

#include <gtest/gtest.h>

#include "support/Process.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr const char* probeOption = "--elevation-probe";

// The unprivileged side: asks for the operations and reports the outcome on standard output.
bool runProbe (int& exitCode)
{
    const auto args = tavrotest::ownArguments();

    if (args.size() != 5 || args[1] != probeOption)
        return false;

    ElevatedFileCopy copy;
    copy.createFolder (juce::File (args[2]));
    copy.moveFile (juce::File (args[3]), juce::File (args[4]));
    const int result = copy.execute (true);

    // The private folders go to the runtime folder, which the test main made fresh for this process.
    const juce::File runtime (juce::String (std::getenv ("XDG_RUNTIME_DIR")));
    const int leftovers = runtime.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles);

    std::printf ("\nresult=%d leftovers=%d uid=%d\n", result, leftovers, (int) ::geteuid());
    std::fflush (stdout);
    exitCode = 0;
    return true;
}

[[maybe_unused]] auto* const probeEntry = ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runProbe));

// Runs to the end without PKEXEC_UID and TMPDIR in the environment, standard error thrown away; the exit
// code, or -1.
int runQuietly (const std::vector<std::string>& args, std::string* output = nullptr)
{
    std::vector<std::string> env;

    for (auto& e : tavrotest::currentEnvironment())
        if (e.rfind ("PKEXEC_UID=", 0) != 0 && e.rfind ("TMPDIR=", 0) != 0)
            env.push_back (e);

    tavrotest::Redirections io;
    io.stderrToNull = true;
    const auto run = tavrotest::runProcess (args, env, io);

    if (! run.started)
        return -1;

    if (output != nullptr)
        *output = run.output;

    return WIFEXITED (run.status) ? WEXITSTATUS (run.status) : -1;
}

const std::vector<std::string>& unprivileged = tavrotest::asNobody();

bool pkexecIsInstalled()
{
    return ::access ("/usr/bin/pkexec", X_OK) == 0 || ::access ("/bin/pkexec", X_OK) == 0;
}
} // namespace

TEST (ElevationAsAnUnprivilegedCaller, TheRealPathEndsWithoutElevationAndLeavesNothingBehind)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching to another uid needs root";

    auto check = unprivileged;
    check.push_back ("/bin/true");

    if (::access (unprivileged[0].c_str(), X_OK) != 0 || runQuietly (check) != 0)
        GTEST_SKIP() << "setpriv cannot switch to uid 65534 here";

    // A folder of root's that the caller may read but not change.
    char templ[] = "/tmp/tavro-locked-XXXXXX";
    ASSERT_NE (::mkdtemp (templ), nullptr);
    const juce::File locked (templ);
    ::chmod (templ, 0755);
    const auto source = locked.getChildFile ("root-file.txt");
    ASSERT_TRUE (source.replaceWithText ("root's"));
    const auto newFolder = locked.getChildFile ("new-folder");
    const auto moveTarget = locked.getChildFile ("moved.txt");

    char self[4096];
    const auto length = ::readlink ("/proc/self/exe", self, sizeof (self) - 1);
    ASSERT_GT (length, 0);
    self[length] = 0;

    auto args = unprivileged;
    args.insert (args.end(), { self, probeOption, newFolder.getFullPathName().toStdString(),
                               source.getFullPathName().toStdString(), moveTarget.getFullPathName().toStdString() });

    std::string output;
    ASSERT_EQ (runQuietly (args, &output), 0) << output;

    const auto report = juce::String (output).fromLastOccurrenceOf ("result=", true, false).trim();
    ASSERT_TRUE (report.startsWith ("result=")) << output;
    const auto result = report.fromFirstOccurrenceOf ("result=", false, false).getIntValue();
    const auto leftovers = report.fromFirstOccurrenceOf ("leftovers=", false, false).getIntValue();

    EXPECT_TRUE (report.contains ("uid=65534")) << report;

    if (pkexecIsInstalled())
    {
        EXPECT_TRUE (result == ElevatedFileCopy::couldNotStart || result == ElevatedFileCopy::refused) << report;
    }
    else
    {
        EXPECT_EQ (result, ElevatedFileCopy::couldNotStart) << report;
    }

    EXPECT_EQ (leftovers, 0) << "the operations file and its folder are gone";
    EXPECT_FALSE (newFolder.exists());
    EXPECT_TRUE (source.existsAsFile());
    EXPECT_FALSE (moveTarget.exists());

    locked.deleteRecursively();
}
