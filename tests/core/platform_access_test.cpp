#include <gtest/gtest.h>

#include <core/platform/FileAccess.h>

#include "core/fixtures/platform/TestHelpers.h"
#include "support/TestEnvironment.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace Tavro::platform;

namespace
{
std::string accessActions (const std::string& action);

using platformtest::home;

// The folders the unprivileged child looks at: root owns them all.
struct RightsFolders
{
    RightsFolders()
    {
        scratch.make ("rw", 0777);
        scratch.make ("ro", 0555);
        scratch.make ("none", 0700);
        platformtest::writeText (scratch.path + "/file", "x");
        chmod ((scratch.path + "/file").c_str(), 0644);
    }

    platformtest::ScratchFolder scratch { 0755 };
};
} // namespace

TEST (PlatformAccess, FlagsOfThisProcess)
{
    const auto folder = home().getChildFile ("flags");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("plain.txt");
    ASSERT_TRUE (file.replaceWithText ("x"));
    chmod (file.getFullPathName().toRawUTF8(), 0644);

    EXPECT_EQ (getAccessFlags (folder), accessFull);
    EXPECT_EQ (getAccessFlags (folder.getChildFile ("missing")), 0); // not 8: nothing exists there
    EXPECT_EQ (getAccessFlags (juce::File()), 0);
    EXPECT_EQ (getAccessFlags (file), accessExists | accessRead | accessWrite); // no search right on a plain file
}

TEST (PlatformAccess, WriteProbeLeavesNothingBehind)
{
    const auto folder = home().getChildFile ("probe");
    ASSERT_TRUE (folder.createDirectory());

    EXPECT_TRUE (probeFolderWrite (folder));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories + juce::File::ignoreHiddenFiles), 0);
    EXPECT_FALSE (probeFolderWrite (folder.getChildFile ("missing")));
}

// Checks of several libraries may run on several threads; each draws its own probe names (under
// ThreadSanitizer a shared, unguarded generator fails this).
TEST (PlatformAccess, WriteProbesOnManyThreadsAtOnceEachSucceedAndLeaveNothing)
{
    constexpr int threads = 6, probesEach = 30;
    const auto folder = home().getChildFile ("probes");
    ASSERT_TRUE (folder.createDirectory());
    std::atomic<int> failures { 0 };
    std::vector<std::thread> probes;

    for (int t = 0; t < threads; ++t)
        probes.emplace_back ([&]
        {
            for (int i = 0; i < probesEach; ++i)
                if (! probeFolderWrite (folder))
                    ++failures;
        });

    for (auto& p : probes)
        p.join();

    EXPECT_EQ (failures.load(), 0);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// A test's probe hook refers to its locals: once replaced, no call of it may still be running.
TEST (PlatformAccess, ReplacingTheProbeHookWaitsForACallUnderWay)
{
    const auto folder = home().getChildFile ("hooked");
    ASSERT_TRUE (folder.createDirectory());

    struct State
    {
        juce::WaitableEvent entered;
        std::atomic<bool> inside { false };
    };
    const auto state = std::make_shared<State>(); // outlives the test if the hook does

    Tavro::platform::testing::setWriteProbeHookForTesting ([state] (const juce::File&)
    {
        state->inside = true;
        state->entered.signal();
        juce::Thread::sleep (300);
        state->inside = false;
    });

    std::thread probe ([folder] { probeFolderWrite (folder); });
    const bool entered = state->entered.wait (30000);

    Tavro::platform::testing::setWriteProbeHookForTesting ({});
    EXPECT_TRUE (entered) << "the probe never called the hook";
    EXPECT_FALSE (state->inside.load()) << "the old hook was still running";
    probe.join();
}

TEST (PlatformAccess, WriteProbeCatchesWhatTheRightsCheckCannot)
{
    // Every right granted, but no new file can be made there.
    platformtest::RemovedOpenFolder folder;
    const juce::File f (folder.path);
    ASSERT_TRUE (f.isDirectory());
    EXPECT_EQ (getAccessFlags (f), accessFull);
    EXPECT_FALSE (probeFolderWrite (f));
}

TEST (PlatformAccess, AdministratorMeansEffectiveRoot)
{
    EXPECT_EQ (isAdministrator(), geteuid() == 0);
}

TEST (PlatformAccess, UnprivilegedUserGetsOnlyItsRights)
{
    if (! platformtest::canRunAsNobody())
        GTEST_SKIP() << "needs root and setpriv to act as an unprivileged user";

    RightsFolders folders;
    const auto child = platformtest::runAsNobody ("rights:" + folders.scratch.path, {});
    ASSERT_TRUE (WIFEXITED (child.status) && WEXITSTATUS (child.status) == 0) << child.output;

    EXPECT_EQ (child.output, "rw 15\n"
                             "ro 13\n"      // write denied
                             "none 8\n"     // exists, nothing else
                             "missing 0\n"
                             "file 12\n"    // read, no write, no search
                             "probe rw 1\n"
                             "probe ro 0\n"
                             "admin No\n");
    EXPECT_EQ (juce::File (folders.scratch.path + "/rw").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

namespace
{
std::string accessActions (const std::string& action)
{
    if (action.rfind ("rights:", 0) != 0)
        return "unknown action\n";

    const juce::File base (juce::String::fromUTF8 (action.substr (7).c_str()));
    std::string out;
    for (auto* name : { "rw", "ro", "none", "missing", "file" })
        out += std::string (name) + " " + std::to_string (getAccessFlags (base.getChildFile (name))) + "\n";
    out += "probe rw " + std::to_string (probeFolderWrite (base.getChildFile ("rw"))) + "\n";
    out += "probe ro " + std::to_string (probeFolderWrite (base.getChildFile ("ro"))) + "\n";
    out += std::string ("admin ") + (isAdministrator() ? "Yes" : "No") + "\n";
    return out;
}

// Last in the file: the child's work runs during static initialisation and needs everything above built.
const int accessChildHook = platformtest::childHook (&accessActions);
} // namespace
