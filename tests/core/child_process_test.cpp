// Child processes: waited runs (exit codes, signals, time-outs, output floods, stop requests), the
// choice of what to run by content, arguments passed verbatim, and detached starts that outlive their
// parent and leave no zombie. This test program is also the parent that exits under its detached child.
#include <core/platform/ChildProcess.h>
#include <core/platform/Elevation.h>

#include <gtest/gtest.h>

#include "support/Files.h"
#include "support/Process.h"
#include "support/TestEnvironment.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace platform = Tavro::platform;
using Outcome = platform::ChildResult::Outcome;

// As the parent of a detached child: start the script named in the environment, record the child's
// pid, and exit at once.
bool runAsDetachingParent (int& exitCode)
{
    // Each variable is set only by ADetachedChildOutlivesItsParentInASessionOfItsOwn when it
    // starts this program as the parent.
    const char* script = std::getenv ("TAVRO_TEST_DETACH_SCRIPT");
    const char* pidFile = std::getenv ("TAVRO_TEST_DETACH_PIDFILE");
    const char* outFile = std::getenv ("TAVRO_TEST_DETACH_OUT");

    // In a normal run none are set, so this returns false and the tests proceed.
    if (script == nullptr || pidFile == nullptr || outFile == nullptr)
        return false;

    // The script gets our pid to poll and the file to write once we have gone.
    const auto r = platform::startProgramFileDetached (juce::File (script),
                                                       { juce::String ((int) ::getpid()), juce::String (outFile) });
    // The test compares this pid with the one the surviving child reports about itself.
    std::ofstream (pidFile) << r.pid << "\n";
    // The exit status tells the test whether the detached start succeeded.
    exitCode = r.outcome == Outcome::started ? 0 : 1;
    return true;
}

// Handed to tavrotest::ChildRole as a global test environment, so this program can act as the
// detaching parent.
[[maybe_unused]] auto* const parentEntry = ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runAsDetachingParent));

// True once the process has gone entirely (a zombie still has its /proc entry).
bool waitUntilGone (pid_t pid, int seconds = 20)
{
    // A reaped process loses its /proc entry; a zombie keeps it.
    const auto path = "/proc/" + std::to_string (pid);
    // 20 polls a second at 50 ms each, so the default of 20 seconds is 400 tries.
    for (int i = 0; i < seconds * 20; ++i)
    {
        if (::access (path.c_str(), F_OK) != 0)
            return true;
        ::usleep (50000);
    }
    return false;
}

// Polls in the same way; the final existsAsFile covers the file appearing on the last sleep.
bool waitForFile (const juce::File& f, int seconds = 20)
{
    for (int i = 0; i < seconds * 20 && ! f.existsAsFile(); ++i)
        ::usleep (50000);
    return f.existsAsFile();
}

class ChildProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The static counter survives across tests in the process, so each test gets its own
        // child-1, child-2 and so on.
        static int counter = 0;
        folder = juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("child-" + juce::String (++counter));
        ASSERT_TRUE (folder.createDirectory());
    }

    // Restores the wine and native-program seams that several tests change, including tests that
    // an ASSERT ended early.
    void TearDown() override
    {
        platform::testing::setWineForTesting (std::nullopt);
        platform::testing::setNativeProgramsAllowedForTesting (true);
    }

    // A "#!" script as a download leaves it: not executable.
    juce::File script (const juce::String& name, const juce::String& body)
    {
        // LF line endings and mode 0644, so runProgramFile must recognise the script by content
        // and make it executable itself.
        auto f = folder.getChildFile (name);
        f.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
        ::chmod (f.getFullPathName().toRawUTF8(), 0644);
        return f;
    }

    juce::File folder;
};

TEST_F (ChildProcessTest, WaitedRunsReportHowTheChildEnded)
{
    // timeoutMs is -1 in the cases not meant to time out. graceMs is how long a timed-out child
    // has after the first stop before it is ended harder.
    struct Case
    {
        const char* name;
        const char* body;
        int timeoutMs, graceMs;
        Outcome outcome;
        int exitCode, signal;
        bool succeeded;
    };

    // "hang ignoring SIGTERM" traps TERM away, so only the end after the 300 ms grace stops it.
    // "hang that exits 0 when asked" shows that a clean exit after a time-out still counts as
    // timedOut, not exited.
    const Case cases[] = {
        { "exit 0", "exit 0", -1, 0, Outcome::exited, 0, 0, true },
        { "exit 1", "exit 1", -1, 0, Outcome::exited, 1, 0, false },
        // JUCE's own child process reports a crash as exit code 0.
        { "crash", "kill -SEGV $$", -1, 0, Outcome::signalled, -1, SIGSEGV, false },
        { "hang", "sleep 60", 200, 2000, Outcome::timedOut, -1, 0, false },
        { "hang ignoring SIGTERM", "trap '' TERM\nsleep 60\nsleep 60", 200, 300, Outcome::timedOut, -1, 0, false },
        { "hang that exits 0 when asked", "trap 'exit 0' TERM\nwhile :; do sleep 0.05; done", 200, 5000, Outcome::timedOut, -1, 0, false },
        // Nobody reads the output: a pipe would fill and block the child for ever.
        { "output flood", "head -c 3000000 /dev/zero\nhead -c 3000000 /dev/zero >&2\nexit 0", 60000, 1000, Outcome::exited, 0, 0, true },
    };

    // Every case rewrites the same run.sh; the runs are sequential, so nothing overlaps.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        platform::RunOptions options;
        options.timeoutMs = c.timeoutMs;
        options.terminateGraceMs = c.graceMs;

        const auto r = platform::runProgramFile (script ("run.sh", c.body), {}, options);

        EXPECT_EQ (r.outcome, c.outcome) << r.describe();
        EXPECT_EQ (r.succeeded(), c.succeeded);
        // Only an exited run has a meaningful exit code, and only a signalled run has a signal.
        if (c.outcome == Outcome::exited)
        {
            EXPECT_EQ (r.exitCode, c.exitCode);
        }
        if (c.outcome == Outcome::signalled)
        {
            EXPECT_EQ (r.signal, c.signal);
        }
        // Every child, however it ended, must have been reaped.
        EXPECT_TRUE (waitUntilGone (r.pid));
    }
}

TEST_F (ChildProcessTest, TimeOutEndsTheWholeProcessGroup)
{
    auto marker = folder.getChildFile ("grandchild.pid");
    platform::RunOptions options;
    options.timeoutMs = 300;
    options.terminateGraceMs = 2000;

    // The script puts a sleep in the background, records its pid and waits for it. The grandchild
    // shares the script's process group.
    const auto r = platform::runProgramFile (script ("tree.sh", "sleep 60 &\necho $! > '" + marker.getFullPathName() + "'\nwait"),
                                             {}, options);
    EXPECT_EQ (r.outcome, Outcome::timedOut);
    ASSERT_TRUE (marker.existsAsFile());
    // The grandchild must vanish too, not only the script the time-out was measured on.
    EXPECT_TRUE (waitUntilGone ((pid_t) marker.loadFileAsString().trim().getIntValue()));
}

TEST_F (ChildProcessTest, StandardStreamsAreNullAndNoDescriptorOfOursLeaks)
{
    // Descriptors 0 to 2 are taken, so a fresh descriptor is 3 or higher; without close-on-exec it
    // stays open across exec unless the runner closes it.
    const int ours = ::open ("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE (ours, 3);
    auto out = folder.getChildFile ("fds.txt");

    // The child writes the targets of its own descriptors 0, 1 and 2, then appends "leaked" only
    // if our descriptor number is open in it too.
    const auto r = platform::runProgramFile (
        script ("fds.sh", "s=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\"\n"
                          "echo \"$s\" > '" + out.getFullPathName() + "'\n"
                          "if [ -e /proc/$$/fd/" + juce::String (ours) + " ]; then echo leaked >> '" + out.getFullPathName() + "'; fi"),
        {});
    ::close (ours);

    EXPECT_TRUE (r.succeeded()) << r.describe();
    // An exact match also rules out the "leaked" line.
    EXPECT_EQ (out.loadFileAsString(), "/dev/null /dev/null /dev/null\n");
}

TEST_F (ChildProcessTest, ArgumentsArrivePassedVerbatim)
{
    auto out = folder.getChildFile ("args.txt");
    // Spaces, quotes, a quote mark, $HOME, a glob, shell separators and an empty string. Any shell
    // splitting or expansion would change the count or the text of the lines.
    const juce::StringArray args { "/DIR=/home/u/My Plugins", "\"quoted\"", "it's", "$HOME", "*", "a;b|c", "", "/verysilent" };

    const auto r = platform::runProgramFile (
        script ("args.sh", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + out.getFullPathName() + "'"), args);
    ASSERT_TRUE (r.succeeded()) << r.describe();

    juce::String expected;
    for (auto& a : args)
        expected << "[" << a << "]\n";
    EXPECT_EQ (out.loadFileAsString(), expected);
}

TEST_F (ChildProcessTest, WhatRunsIsDecidedByContent)
{
    auto wineLog = folder.getChildFile ("wine.log");
    // The fake wine records each argument it got, one per line.
    auto fakeWine = script ("fake-wine", "printf '%s\\n' \"$@\" > '" + wineLog.getFullPathName() + "'");
    ::chmod (fakeWine.getFullPathName().toRawUTF8(), 0755);

    auto pe = folder.getChildFile ("Setup.exe");
    // sizeof counts the whole literal including the final NUL; only the first bytes matter for the
    // choice.
    const char peBytes[] = "MZ\x90\x00\x03\x00 not really a program";
    ASSERT_TRUE (pe.replaceWithData (peBytes, sizeof (peBytes)));

    auto elf = folder.getChildFile ("native.exe");
    // A real ELF program, made non-executable like a download.
    ASSERT_TRUE (juce::File ("/bin/true").copyFileTo (elf));
    ::chmod (elf.getFullPathName().toRawUTF8(), 0644);

    auto text = folder.getChildFile ("readme.exe");
    text.replaceWithText ("hello\n");

    auto link = folder.getChildFile ("link.exe");
    // The link points to a valid script, yet it must be refused because the name itself is not a
    // regular file.
    ASSERT_TRUE (script ("target.sh", "exit 0").createSymbolicLink (link, true));

    struct Case
    {
        const char* name;
        juce::File file;
        std::optional<juce::File> wine;
        bool runs;
        const char* errorPart;
    };

    const Case cases[] = {
        { "script", script ("s.exe", "exit 0"), std::nullopt, true, "" },
        { "ELF", elf, std::nullopt, true, "" },
        { "PE without wine", pe, juce::File(), false, "wine" },
        { "PE through wine", pe, fakeWine, true, "" },
        { "neither", text, std::nullopt, false, "not a program" },
        { "missing", folder.getChildFile ("missing.exe"), std::nullopt, false, "not a regular file" },
        { "symbolic link", link, std::nullopt, false, "not a regular file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case sets its own wine; TearDown resets it afterwards.
        platform::testing::setWineForTesting (c.wine);

        const auto r = platform::runProgramFile (c.file, { "/x" });

        EXPECT_EQ (r.succeeded(), c.runs) << r.describe();
        // A refused file is never started: notStarted, no pid, and an error naming the reason.
        if (! c.runs)
        {
            EXPECT_EQ (r.outcome, Outcome::notStarted);
            EXPECT_EQ (r.pid, -1);
            EXPECT_TRUE (r.error.contains (c.errorPart)) << r.error;
        }
    }

    // Run directly only once executable by us alone; the PE went to wine with its arguments.
    EXPECT_EQ (tavrotest::modeOf (elf), 0700);
    EXPECT_EQ (tavrotest::modeOf (cases[0].file), 0700);
    EXPECT_EQ (wineLog.loadFileAsString(), pe.getFullPathName() + "\n/x\n");
    EXPECT_EQ (tavrotest::modeOf (pe), 0644);
}

// An installer is chosen by its first bytes: where the installer should be, what is no regular file is
// refused at once, never read or waited on.
TEST_F (ChildProcessTest, AnInstallerThatIsNoRegularFileIsRefusedWithoutWaiting)
{
    const auto outside = folder.getChildFile ("outside");
    ASSERT_TRUE (outside.createDirectory());
    std::vector<std::string> pipes;

    for (const auto kind : tavrotest::everyNotTheFile)
    {
        bool made = false;
        // Each kind takes its own name, setup<n>.exe, with n being the kind's number. The "MZ"
        // content is put outside the folder.
        pipes.push_back (tavrotest::putInPlaceOfFile (kind, folder.getChildFile ("setup" + juce::String ((int) kind) + ".exe").getFullPathName().toStdString(),
                                                      outside.getFullPathName().toStdString(), made, "MZ a program outside"));
        ASSERT_TRUE (made) << tavrotest::describe (kind);
    }

    // The paths returned by putInPlaceOfFile are watched across the runs below; finish reports the
    // outcome.
    tavrotest::PipeWatch watch (pipes);
    // With wine available, a refusal cannot come from wine being missing; it has to come from the
    // kind of file.
    platform::testing::setWineForTesting (juce::File ("/bin/true"));

    for (const auto kind : tavrotest::everyNotTheFile)
    {
        SCOPED_TRACE (tavrotest::describe (kind));
        const auto r = platform::runProgramFile (folder.getChildFile ("setup" + juce::String ((int) kind) + ".exe"), {});
        EXPECT_EQ (r.outcome, Outcome::notStarted) << r.describe();
        EXPECT_TRUE (r.error.contains ("not a regular file")) << r.error;
    }

    EXPECT_TRUE (watch.finish()) << "an installer's header was waited for";
}

// A shipped build runs what the service delivers, Windows programs, through wine and nothing else: a
// native executable or a script that comes as an installer or setup is refused and left as it came.
TEST_F (ChildProcessTest, OnlyTestAndDemoBuildsRunNativePrograms)
{
    // Tests start with native programs allowed, which TearDown also restores.
    EXPECT_TRUE (platform::nativeProgramsAllowed()) << "the tests' installers are scripts";

    auto wineLog = folder.getChildFile ("wine.log");
    auto fakeWine = script ("fake-wine", "printf '%s\\n' \"$@\" > '" + wineLog.getFullPathName() + "'");
    ::chmod (fakeWine.getFullPathName().toRawUTF8(), 0755);
    platform::testing::setWineForTesting (fakeWine);

    auto pe = folder.getChildFile ("Setup.exe");
    const char peBytes[] = "MZ\x90\x00\x03\x00 not really a program";
    ASSERT_TRUE (pe.replaceWithData (peBytes, sizeof (peBytes)));

    auto elf = folder.getChildFile ("native.exe");
    ASSERT_TRUE (juce::File ("/bin/true").copyFileTo (elf));
    ::chmod (elf.getFullPathName().toRawUTF8(), 0644);

    const auto marker = folder.getChildFile ("ran");
    const auto shell = script ("installer.exe", "touch '" + marker.getFullPathName() + "'");

    // Switched off as in a shipped build: from here on only PE files may run, and only through
    // wine.
    platform::testing::setNativeProgramsAllowedForTesting (false);
    EXPECT_FALSE (platform::nativeProgramsAllowed());

    for (const auto& file : { elf, shell })
    {
        SCOPED_TRACE (file.getFileName());
        // Both the waited and the detached start must refuse.
        const auto waited = platform::runProgramFile (file, { "/verysilent" });
        EXPECT_EQ (waited.outcome, Outcome::notStarted);
        EXPECT_TRUE (waited.error.contains ("not a Windows program")) << waited.error;

        const auto detached = platform::startProgramFileDetached (file, { "/VERYSILENT" });
        EXPECT_EQ (detached.outcome, Outcome::notStarted);
        // The refused file is not chmodded, so it stays at the 0644 it was given.
        EXPECT_EQ (tavrotest::modeOf (file), 0644) << "made executable although refused";
    }

    // The installer script touches this marker, so its absence shows the script never ran.
    EXPECT_FALSE (marker.exists());

    // Windows programs still run through wine.
    EXPECT_TRUE (platform::runProgramFile (pe, { "/x" }).succeeded());
    EXPECT_EQ (wineLog.loadFileAsString(), pe.getFullPathName() + "\n/x\n");

    // Switched back on, the same script now runs and leaves the marker.
    platform::testing::setNativeProgramsAllowedForTesting (true);
    EXPECT_TRUE (platform::runProgramFile (shell, {}).succeeded());
    EXPECT_TRUE (marker.exists());
}

TEST_F (ChildProcessTest, AStopRequestLeavesTheChildRunning)
{
    // Both ways of asking are tried: a WaitInterrupt and a shouldStop callback.
    for (const bool byInterrupt : { false, true })
    {
        SCOPED_TRACE (byInterrupt ? "interrupt" : "stop test");
        platform::WaitInterrupt interrupt;
        std::atomic<bool> stop { false };
        platform::RunOptions options;
        options.timeoutMs = 60000;

        if (byInterrupt)
            options.interrupt = &interrupt;
        else
            options.shouldStop = [&stop] { return stop.load(); };

        // Asked once the child runs, as a stop of all work reaches a running installer.
        const auto started = folder.getChildFile (byInterrupt ? "started-interrupt" : "started-stop");
        // Asks only after the script has written its start file. If that never happens,
        // waitForFile gives up after 20 seconds and the asker still signals, so the run cannot
        // hang.
        std::thread asker ([&]
                           {
                               waitForFile (started);
                               stop = true;
                               interrupt.signal();
                           });

        const auto r = platform::runProgramFile (script ("long.sh", "echo > '" + started.getFullPathName() + "'\nsleep 60"), {}, options);
        asker.join();

        // abandoned means the wait was given up while the child goes on; kill with signal 0 only
        // checks that the pid still exists.
        EXPECT_EQ (r.outcome, Outcome::abandoned);
        EXPECT_FALSE (r.succeeded());
        ASSERT_GT (r.pid, 0);
        EXPECT_EQ (::kill (r.pid, 0), 0) << "the child was ended";

        ::kill (-r.pid, SIGKILL);
        // Still gone only once something has reaped it.
        EXPECT_TRUE (waitUntilGone (r.pid)) << "left as a zombie";
    }
}

TEST_F (ChildProcessTest, ADetachedChildOutlivesItsParentInASessionOfItsOwn)
{
    // The script waits until its parent has died. It then writes its own pid and field 6 of
    // /proc/self/stat, the session id, to a .tmp file and renames it, so the reader never sees a
    // half-written file.
    auto child = script ("detached.sh", "while kill -0 \"$1\" 2>/dev/null; do sleep 0.05; done\n"
                                        "echo $$ $(cut -d' ' -f6 /proc/$$/stat) > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"");
    auto pidFile = folder.getChildFile ("started.pid");
    auto out = folder.getChildFile ("survivor.txt");

    // These variables make the started copy of this program run runAsDetachingParent instead of
    // its tests.
    auto env = tavrotest::currentEnvironment();
    env.push_back ("TAVRO_TEST_DETACH_SCRIPT=" + child.getFullPathName().toStdString());
    env.push_back ("TAVRO_TEST_DETACH_PIDFILE=" + pidFile.getFullPathName().toStdString());
    env.push_back ("TAVRO_TEST_DETACH_OUT=" + out.getFullPathName().toStdString());

    tavrotest::Redirections quiet;
    quiet.stderrToNull = true;
    const auto parent = tavrotest::runProcess (
        { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString() }, env, quiet);
    ASSERT_TRUE (parent.started);
    // Exit 0 means the parent's startProgramFileDetached reported started.
    ASSERT_TRUE (WIFEXITED (parent.status) && WEXITSTATUS (parent.status) == 0);

    const auto startedPid = pidFile.loadFileAsString().trim();
    ASSERT_GT (startedPid.getIntValue(), 0);

    // It wrote only after its parent had gone, and leads its own session.
    ASSERT_TRUE (waitForFile (out));
    const auto fields = juce::StringArray::fromTokens (out.loadFileAsString().trim(), " ", {});
    // Pid and session id are both the started pid, so the child leads its own session.
    ASSERT_EQ (fields.size(), 2);
    EXPECT_EQ (fields[0], startedPid);
    EXPECT_EQ (fields[1], startedPid);
}

TEST_F (ChildProcessTest, ADetachedChildLeavesNoZombie)
{
    // Nobody here waits for /bin/true, yet it must not linger as a zombie.
    const auto r = platform::startDetached ({ "/bin/true" });
    ASSERT_EQ (r.outcome, Outcome::started) << r.describe();
    EXPECT_TRUE (waitUntilGone (r.pid));

    const auto missing = platform::startDetached ({ folder.getChildFile ("nothing").getFullPathName().toStdString() });
    EXPECT_EQ (missing.outcome, Outcome::notStarted);
    EXPECT_FALSE (missing.succeeded());

    // A bare name is not resolved through PATH.
    const auto relative = platform::runAndWait ({ "true" });
    EXPECT_EQ (relative.outcome, Outcome::notStarted) << "PATH is never searched";
}
} // namespace

// A given environment is the child's whole environment; the elevated run as root passes ours on without
// the name of an outer pkexec's caller.
TEST_F (ChildProcessTest, AGivenEnvironmentIsTheChildsWhole)
{
    const auto out = folder.getChildFile ("env.txt");
    const auto dump = script ("env.sh", "/usr/bin/env > '" + out.getFullPathName() + "'");

    platform::RunOptions options;
    // With an environment given, the child sees only TAVRO_ONLY=1; HOME, set in ours, must be
    // absent.
    options.environment = std::vector<std::string> { "TAVRO_ONLY=1" };
    ASSERT_TRUE (platform::runProgramFile (dump, {}, options).succeeded());
    EXPECT_TRUE (out.loadFileAsString().contains ("TAVRO_ONLY=1"));
    EXPECT_FALSE (out.loadFileAsString().contains ("HOME=")) << "our environment leaked in";

    // runElevated is only run directly as root; otherwise the rest is skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the direct elevated run needs root";

    ::chmod (dump.getFullPathName().toRawUTF8(), 0700);
    ::setenv ("PKEXEC_UID", "4321", 1);
    ::setenv ("TAVRO_PASSED_ON", "yes", 1);
    const int code = platform::runElevated (dump, {});
    ::unsetenv ("PKEXEC_UID");
    ::unsetenv ("TAVRO_PASSED_ON");

    EXPECT_EQ (code, platform::elevationDone);
    EXPECT_TRUE (out.loadFileAsString().contains ("TAVRO_PASSED_ON=yes"));
    EXPECT_FALSE (out.loadFileAsString().contains ("PKEXEC_UID"));
}
