// One instance per user and data folder, whatever the environment: a second start quits at once and
// silently, another user is not locked out, and the elevated helper's command line never takes the lock
// or opens a window. Real processes of the application binary, each with its own HOME and runtime folder.
#include "app_support.h"

#include <app/UserLock.h>

#include <core/Constants.h>

#include "support/Files.h"

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace apptest;

namespace
{
const juce::String startupLines[] = { "Tavro Pellar " + juce::String (applicationVersion) + " (curl ", "Computer Name: ", "Uptime: " };

// Up and running: the window has written the settings and the lock is taken.
bool waitUntilRunning (Child& app, const PrivateHome& home, const juce::File& lockFile)
{
    return pumpUntil ([&] { return ! app.isRunning() || (home.settingsFile().existsAsFile() && isLockedByAnother (lockFile)); },
                      180000)
        && app.isRunning();
}

bool canRunAsNobody()
{
    if (geteuid() != 0 || ! juce::File ("/usr/bin/setpriv").existsAsFile())
        return false;

    Child probe;
    PrivateHome where;
    return probe.start ({ "/usr/bin/test", "-x", applicationBinary() }, where, tavrotest::asNobody())
        && probe.wait (30000) == 0;
}
} // namespace

TEST (SingleInstance, SecondStartQuitsAtOnceAndTheFirstRunsOn)
{
    PrivateHome home;
    const auto lockFile = home.dataFolder().getChildFile ("Tavro_Pellar");
    const auto mutexFile = home.dataFolder().getChildFile ("Tavro_Pellar_Mutex");

    // What an earlier run left in the temporary folder is cleared at start.
    const auto tmp = home.home.getChildFile (".cache/Tavro/tmp");
    ASSERT_TRUE (tmp.getChildFile ("left/Setup.exe").create());

    Child first;
    ASSERT_TRUE (first.start ({ applicationBinary() }, home));
    ASSERT_TRUE (waitUntilRunning (first, home, lockFile)) << first.output();
    EXPECT_TRUE (isLockedByAnother (mutexFile)) << "the named mutex exists while the program runs";
    EXPECT_TRUE (tmp.isDirectory());
    EXPECT_FALSE (tmp.getChildFile ("left").exists());

    // The running instance's own files stay when a second start gives way.
    ASSERT_TRUE (tmp.getChildFile ("Installer in use").create());

    const auto settingsBefore = home.settingsFile().loadFileAsString();

    Child second;
    ASSERT_TRUE (second.start ({ applicationBinary() }, home));
    EXPECT_EQ (second.wait (120000), 0) << second.output();

    // Silent: none of the start-up lines, and the first instance neither ends nor writes its settings.
    for (auto& line : startupLines)
        EXPECT_FALSE (second.output().contains (line)) << second.output();
    EXPECT_TRUE (first.isRunning());
    EXPECT_EQ (home.settingsFile().loadFileAsString(), settingsBefore);
    EXPECT_TRUE (tmp.getChildFile ("Installer in use").exists());

    // The first instance logged its four start-up lines in order, the date between the first two.
    const auto firstOutput = first.output();
    int last = -1;
    for (auto& line : startupLines)
    {
        const int at = firstOutput.indexOf (line);
        EXPECT_GT (at, last) << line << "\n" << firstOutput;
        last = at;
    }
    EXPECT_TRUE (firstOutput.contains (juce::Time::getCurrentTime().toString (true, false))
                 || firstOutput.contains ((juce::Time::getCurrentTime() - juce::RelativeTime::days (1)).toString (true, false)))
        << firstOutput;

    // Quitting releases the lock and stores the window's position; the next start runs again.
    first.interrupt();
    EXPECT_EQ (first.wait (120000), 0) << first.output();
    EXPECT_FALSE (isLockedByAnother (lockFile));
    EXPECT_TRUE (home.settingsFile().loadFileAsString().contains ("windowPos"));

    Child third;
    ASSERT_TRUE (third.start ({ applicationBinary() }, home));
    EXPECT_TRUE (waitUntilRunning (third, home, lockFile)) << third.output();
    third.stop();
}

TEST (SingleInstance, AStartWithoutTheRuntimeVariableMeetsTheSameLock)
{
    PrivateHome home;
    const auto lockFile = home.dataFolder().getChildFile ("Tavro_Pellar");

    Child first;
    ASSERT_TRUE (first.start ({ applicationBinary() }, home));
    ASSERT_TRUE (waitUntilRunning (first, home, lockFile)) << first.output();

    // As after "su -" or in some remote sessions: the same user and data folder, no XDG_RUNTIME_DIR.
    Child second;
    ASSERT_TRUE (second.start ({ applicationBinary() }, home, {}, false));
    EXPECT_EQ (second.wait (120000), 0) << second.output();
    EXPECT_FALSE (second.output().contains ("Computer Name: ")) << second.output();
    EXPECT_TRUE (first.isRunning());

    first.stop();
}

TEST (SingleInstance, AnotherUserIsNotLockedOut)
{
    if (! canRunAsNobody())
        GTEST_SKIP() << "needs root, setpriv and a binary that uid 65534 may run";

    PrivateHome mine;
    Child first;
    ASSERT_TRUE (first.start ({ applicationBinary() }, mine));
    ASSERT_TRUE (waitUntilRunning (first, mine, mine.dataFolder().getChildFile ("Tavro_Pellar"))) << first.output();

    // The other user has a home and runtime folder of its own.
    PrivateHome theirs;
    for (auto* path : { &theirs.home, &theirs.runtime })
        ASSERT_EQ (chown (path->getFullPathName().toRawUTF8(), 65534, 65534), 0);
    chmod (theirs.home.getFullPathName().toRawUTF8(), 0755);
    chmod (tavrotest::homeFolder().c_str(), 0755);

    Child other;
    ASSERT_TRUE (other.start ({ applicationBinary() }, theirs, tavrotest::asNobody()));
    EXPECT_TRUE (waitUntilRunning (other, theirs, theirs.dataFolder().getChildFile ("Tavro_Pellar"))) << other.output();
    EXPECT_TRUE (first.isRunning());

    other.stop();
    first.stop();
}

TEST (SingleInstance, ElevatedHelperCommandLineTakesNoLockAndOpensNoWindow)
{
    PrivateHome home;

    Child helper;
    ASSERT_TRUE (helper.start ({ applicationBinary(), "--elevatedfilecopy", "\"" + home.home.getChildFile ("missing ops").getFullPathName().toStdString() + "\"" },
                               home));

    // A missing operations file is a failed batch: exit code 1.
    EXPECT_EQ (helper.wait (120000), 1) << helper.output();
    EXPECT_FALSE (home.dataFolder().getChildFile ("Tavro_Pellar").exists());
    EXPECT_FALSE (home.dataFolder().getChildFile ("Tavro_Pellar_Mutex").exists());
    EXPECT_FALSE (home.settingsFile().exists());
    EXPECT_FALSE (helper.output().contains ("Computer Name: ")) << helper.output();
}

//==============================================================================
class UserLockTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        setenv ("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }

    std::string runtime = std::getenv ("XDG_RUNTIME_DIR");
};

TEST_F (UserLockTest, LivesInThePrivateDataFolderWhateverTheEnvironment)
{
    const auto data = dataFolder.get();
    data.deleteRecursively();

    for (const char* value : { runtime.c_str(), (const char*) nullptr, "relative/run", "/tmp" })
    {
        SCOPED_TRACE (value == nullptr ? "unset" : value);
        if (value == nullptr)
            unsetenv ("XDG_RUNTIME_DIR");
        else
            setenv ("XDG_RUNTIME_DIR", value, 1);

        EXPECT_EQ (UserLock::getLockFile ("Tavro_Pellar"), data.getChildFile ("Tavro_Pellar"));
    }

    UserLock a ("Tavro_Pellar_test_a"), b ("Tavro_Pellar_test_a"), other ("Tavro_Pellar_test_b");
    ASSERT_TRUE (a.tryEnter());
    EXPECT_FALSE (b.tryEnter());
    EXPECT_TRUE (other.tryEnter());

    struct stat st {};
    ASSERT_EQ (stat (data.getChildFile ("Tavro_Pellar_test_a").getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u);
    ASSERT_EQ (stat (data.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0700u) << "made private";

    a.exit();
    EXPECT_TRUE (b.tryEnter());

    // A data folder others may write into is narrowed first: nobody else could make or hold the lock file.
    b.exit();
    other.exit();
    chmod (data.getFullPathName().toRawUTF8(), 0777);
    ASSERT_TRUE (a.tryEnter());
    ASSERT_EQ (stat (data.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0700u);
}

TEST_F (UserLockTest, AProcessWithoutTheRuntimeVariableSeesTheLockHeld)
{
    const auto name = "Tavro_Pellar_test_" + juce::String (getpid());
    UserLock held (name);
    ASSERT_TRUE (held.tryEnter());

    // Another process of this user and HOME meets the same lock whatever its environment.
    const auto tryInChild = [&name] (bool withRuntime)
    {
        const pid_t pid = fork();
        if (pid == 0)
        {
            if (! withRuntime)
                unsetenv ("XDG_RUNTIME_DIR");
            UserLock lock (name);
            _exit (lock.tryEnter() ? 0 : 3);
        }
        int status = 0;
        waitpid (pid, &status, 0);
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    };

    EXPECT_EQ (tryInChild (false), 3);
    EXPECT_EQ (tryInChild (true), 3);

    held.exit();
    EXPECT_EQ (tryInChild (false), 0) << "free again";

    // The other way round: held by a process without the variable.
    unsetenv ("XDG_RUNTIME_DIR");
    ASSERT_TRUE (held.tryEnter());
    setenv ("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ (tryInChild (true), 3);
}

TEST_F (UserLockTest, RefusesALinkOrAFileOfAnotherUser)
{
    const auto data = dataFolder.get();
    ASSERT_TRUE (data.createDirectory());
    const auto target = juce::File (runtime).getChildFile ("elsewhere");
    const auto link = data.getChildFile ("Tavro_Pellar_link");
    ASSERT_EQ (symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    UserLock viaLink ("Tavro_Pellar_link");
    EXPECT_FALSE (viaLink.tryEnter());
    EXPECT_FALSE (target.exists()) << "nothing is created through the link";

    if (geteuid() == 0)
    {
        const auto foreign = data.getChildFile ("Tavro_Pellar_foreign");
        ASSERT_TRUE (foreign.create());
        ASSERT_EQ (chown (foreign.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        UserLock lock ("Tavro_Pellar_foreign");
        EXPECT_FALSE (lock.tryEnter());
    }
}

// What stands in the lock file's place is told by its own cause, never by an errno an earlier call
// left, and a pipe there is never waited on.
TEST_F (UserLockTest, WhatStandsInPlaceOfTheLockFileIsToldByItsOwnCause)
{
    const auto data = dataFolder.get();
    ASSERT_TRUE (data.createDirectory());

    const struct
    {
        const char* name;
        std::function<int (const std::string&)> make;
        const char* said;
    } cases[] = {
        { "Tavro_Pellar_pipe", [] (const std::string& p) { return ::mkfifo (p.c_str(), 0600); }, "(not a file but a pipe)" },
        { "Tavro_Pellar_folder", [] (const std::string& p) { return ::mkdir (p.c_str(), 0700); }, "(Is a directory)" },
        { "Tavro_Pellar_loop", [] (const std::string& p) { return ::symlink (p.c_str(), p.c_str()); }, "(Too many levels of symbolic links)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = UserLock::getLockFile (c.name).getFullPathName().toStdString();
        ASSERT_EQ (c.make (path), 0);

        tavrotest::PipeWatch watch ({ path });
        UserLock lock (c.name);
        errno = ENOENT; // what an earlier call may leave behind
        EXPECT_FALSE (lock.tryEnter());
        ASSERT_TRUE (watch.finish()) << "the lock waited on a pipe";

        const auto problem = lock.getOpenProblem();
        EXPECT_TRUE (problem.startsWith ("The lock file " + juce::String (path) + " could not be opened")) << problem;
        EXPECT_TRUE (problem.contains (c.said)) << problem;
        EXPECT_FALSE (problem.contains ("No such file")) << problem;
    }
}
