// A home folder, a folder of the user's folder settings or an install folder whose path is not UTF-8
// text, and a lock that cannot be made: the program refuses to start, says why on standard error and
// ends with a non-zero status; never an abort, a crash, or a silent end with status 0. Real processes of
// the application binary, each with its own HOME.
#include "app_support.h"

#include <core/FileTrees.h>

#include "support/ByteNames.h"
#include "support/Process.h"

#include <sys/wait.h>

using namespace apptest;

namespace
{
struct StartRun
{
    int status = -1;
    std::string output;
};

// Starts the binary with the home and waits for its end; a start that has not ended after two minutes is
// a hang, stopped and told as one.
StartRun startWithHome (const std::string& binary, const std::string& homePath, const std::string& outputFile)
{
    tavrotest::Redirections io;
    io.stdoutFile = outputFile;
    io.stderrToStdout = true;
    io.stdinFromNull = true;

    std::vector<std::string> env { "HOME=" + homePath, "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0" };

    if (const char* display = std::getenv ("DISPLAY"))
        env.push_back (std::string ("DISPLAY=") + display);

    StartRun run;
    auto pid = tavrotest::startProcess ({ binary }, env, io);

    if (pid <= 0)
        return run;

    const auto ended = pumpUntil ([&]
    {
        return ::waitpid (pid, &run.status, WNOHANG) == pid;
    }, 120000);

    if (! ended)
    {
        tavrotest::stopProcess (pid);
        run.status = -1;
        run.output = "(did not end)\n";
    }

    run.output += juce::File (juce::String (outputFile)).loadFileAsString().toStdString();
    return run;
}

std::string startPathsFolder()
{
    std::string templ = tavrotest::homeFolder() + "/start-paths-XXXXXX";
    return ::mkdtemp (templ.data()) != nullptr ? templ : std::string();
}
} // namespace

TEST (StartPaths, PathsThatAreNotTextAreRefusedWithTheReasonAndAFailingStatus)
{
    const auto root = startPathsFolder();
    ASSERT_FALSE (root.empty());

    const std::string longOdd = std::string ("\x80") + std::string (240, 'a');
    const auto goodHome = root + "/good home";
    ASSERT_TRUE (tavrotest::writeBytesFile (goodHome + "/.keep", ""));

    // The program again, installed under a folder whose name is not text (a hard link where the file
    // system allows it, else a copy).
    const auto installed = root + "/" + std::string ("\x80") + std::string (240, 'b') + "/TavroPellar";
    ASSERT_TRUE (tavrotest::writeBytesFile (installed, ""));
    ::unlink (installed.c_str());

    if (::link (applicationBinary().c_str(), installed.c_str()) != 0)
        ASSERT_EQ (tavrotest::runProcess ({ "/bin/cp", applicationBinary(), installed }, { "PATH=/usr/bin:/bin" }).status, 0);

    // A folder setting that names a folder whose path is not text.
    const auto oddDocuments = root + "/odd documents";
    ASSERT_TRUE (tavrotest::writeBytesFile (oddDocuments + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/caf\xE9\"\n"));
    ASSERT_TRUE (tavrotest::writeBytesFile (oddDocuments + "/caf\xE9/.keep", ""));

    // A home that is a file: no lock file can be made there, which is no second instance.
    const auto fileHome = root + "/a file";
    ASSERT_TRUE (tavrotest::writeBytesFile (fileHome, "not a folder"));

    const struct
    {
        const char* what;
        std::string binary, home;
        std::vector<std::string> said;
    } cases[] = {
        { "home of a stray byte and 240 more", applicationBinary(), root + "/" + longOdd, { "HOME", "\\x80aaaa" } },
        { "home with a Latin-1 byte", applicationBinary(), root + "/caf\xE9home", { "HOME", "caf\\xE9home" } },
        { "documents folder setting", applicationBinary(), oddDocuments, { "XDG_DOCUMENTS_DIR", "caf\\xE9" } },
        { "installed under an odd folder", installed, goodHome, { "own path", "\\x80bbbb" } },
        { "home that is a file", applicationBinary(), fileHome, { "lock file", "Not a directory" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = startWithHome (c.binary, c.home, root + "/output.txt");

        ASSERT_TRUE (run.status >= 0 && WIFEXITED (run.status)) << "ended by signal " << (WIFSIGNALED (run.status) ? WTERMSIG (run.status) : 0)
                                             << "\n" << run.output;
        EXPECT_EQ (WEXITSTATUS (run.status), 1) << run.output;
        EXPECT_NE (run.output.find ("Tavro Pellar cannot start: "), std::string::npos) << run.output;

        for (const auto& part : c.said)
            EXPECT_NE (run.output.find (part), std::string::npos) << part << "\n" << run.output;
    }

    Tavro::deleteWithoutFollowingLinks (root);
}
