// The crash handler in real crashing processes, and the dump reader against damaged files.
#include <core/Constants.h>
#include <core/platform/CrashDump.h>

#include "support/Process.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Tavro;

namespace
{
// --- the crashing child ------------------------------------------------------------------------

volatile int recursionGuard = 1;

// Deep enough to overflow any stack; the guard keeps the compiler from seeing an endless recursion.
int overflow (int depth)
{
    // Each frame holds 512 volatile bytes, so the stack runs out after a few thousand calls.
    volatile char frame[512];
    frame[0] = (char) depth;
    frame[511] = (char) depth;
    // The non-zero volatile guard keeps the compiler from proving the recursion endless. Adding a
    // byte after the call prevents a tail call, and depth & 511 keeps the index inside the frame.
    return recursionGuard != 0 ? overflow (depth + 1) + frame[depth & 511] : 0;
}

void segfault()
{
    // The dump's fault address is expected to be exactly this 0x10 in the segv cases.
    volatile uintptr_t address = 0x10;
    *reinterpret_cast<volatile int*> (address) = 1;
}

void crash (const std::string& how)
{
    // An unknown word crashes nothing, so the child reaches its exit code 4.
    if (how == "segv")
        segfault();
    else if (how == "overflow")
        std::printf ("%d\n", overflow (0));
    else if (how == "abort")
        std::abort();
}

class Worker : public juce::Thread
{
public:
    explicit Worker (std::string h) : juce::Thread ("crash worker"), how (std::move (h)) {}

    void run() override
    {
        // The worker calls this itself, before it does anything else.
        platform::prepareThreadForCrashes();
        // The kernel thread id, flushed at once, so the parent can match it with the thread id in
        // the dump.
        std::printf ("tid %ld\n", (long) syscall (SYS_gettid));
        std::fflush (stdout);
        crash (how);
    }

    std::string how;
};

// TAVRO_CRASH_CHILD = "<segv|overflow|abort> <main|worker>", TAVRO_CRASH_FOLDER = where the dump goes.
bool runAsCrashChild (int& exitCode)
{
    const char* role = std::getenv ("TAVRO_CRASH_CHILD");
    const char* folder = std::getenv ("TAVRO_CRASH_FOLDER");
    if (role == nullptr || folder == nullptr)
        return false;

    // A process that ends by a signal cannot remove its private HOME at exit, and leaves no core file
    // (a sanitizer's is huge).
    std::error_code ec;
    // Death by a signal skips the cleanup, so the private HOME is removed now; a core limit of 0
    // stops core files.
    std::filesystem::remove_all (tavrotest::homeFolder(), ec);
    const rlimit noCore { 0, 0 };
    setrlimit (RLIMIT_CORE, &noCore);

    // Flushed before any crash; buffered output going to a pipe would be lost when the signal ends
    // the process.
    std::printf ("pid %ld\n", (long) getpid());
    std::fflush (stdout);

    // words[0] is how to crash and words[1] is where; a role with one word would make words[1]
    // empty.
    const auto words = juce::StringArray::fromTokens (role, " ", {});
    const auto dump = platform::nextDumpFile (juce::File (folder), "Tavro Pellar", applicationVersion);
    // Exit code 3, set apart from 4, shows that installing the handler failed rather than the
    // crash not happening.
    if (! platform::installCrashHandler (dump, applicationVersion, "crash child"))
    {
        exitCode = 3;
        return true;
    }

    if (words[1] == "worker")
    {
        Worker worker (words[0].toStdString());
        worker.startThread();
        // Waits without limit; the crash on the worker ends the process first.
        worker.waitForThreadToExit (-1);
    }
    else
    {
        crash (words[0].toStdString());
    }

    exitCode = 4; // still alive: the crash did not happen
    return true;
}

[[maybe_unused]] auto* const crashChild = ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runAsCrashChild));

// The child's environment. The sanitizer's own handlers and alternate stacks are switched off, so the
// dump comes from our handler on our own alternate stacks alone (ours is installed after the
// sanitizer's in any case).
std::vector<std::string> childEnvironment (const std::string& role, const juce::File& folder)
{
    // rfind with position 0 is a prefix test; existing ASAN_OPTIONS and TAVRO_CRASH_ entries are
    // dropped so the ones added below are the only ones.
    std::vector<std::string> env;
    for (auto& e : tavrotest::currentEnvironment())
        if (e.rfind ("ASAN_OPTIONS=", 0) != 0 && e.rfind ("TAVRO_CRASH_", 0) != 0)
            env.push_back (e);

    env.push_back ("ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0:use_sigaltstack=0:detect_leaks=0");
    env.push_back ("TAVRO_CRASH_CHILD=" + role);
    env.push_back ("TAVRO_CRASH_FOLDER=" + folder.getFullPathName().toStdString());
    return env;
}

juce::File freshFolder (const juce::String& name)
{
    // Emptied and recreated, so the folder afterwards holds only what the child wrote.
    auto f = juce::File (juce::String (tavrotest::homeFolder())).getChildFile (name);
    f.deleteRecursively();
    f.createDirectory();
    return f;
}

juce::String todaysDumpName()
{
    // The same name nextDumpFile builds from product name, version and today's date.
    return "Tavro Pellar " + juce::String (applicationVersion) + " " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
}

// --- dump bytes for the reader -------------------------------------------------------------------

void put32 (std::vector<unsigned char>& b, size_t at, juce::uint32 v)
{
    // Least significant byte first; for example v = 0x0102 writes 02 01 00 00 from at.
    for (int i = 0; i < 4; ++i)
        b[at + (size_t) i] = (unsigned char) (v >> (8 * i));
}

// Header, one directory entry, a module list of one module (version major.minor.build), its name "ab".
struct DumpSpec
{
    // These version parts are packed as in the dump. Each part takes 16 bits, so with the defaults
    // the two words are (3 << 16) | 1 = 0x00030001 and 2 << 16 = 0x00020000.
    juce::uint32 major = 3, minor = 1, build = 2;
    const char* signature = "MDMP";
    juce::uint32 streams = 1;
    juce::uint32 directoryAt = 32;
    juce::uint32 moduleCount = 1;
    juce::uint32 nameAt = 156;
    juce::uint32 nameBytes = 4;
    // Truncating models a file cut off during writing.
    size_t keep = 0; // keep only this many bytes (0: all)
};

std::vector<unsigned char> makeDump (const DumpSpec& s)
{
    // 166 bytes in all. The module record starts at 48 and is 108 bytes long, up to 156. The name
    // length sits at 156, and the name is two two-byte characters at 160 and 162, which is the 4
    // of nameBytes.
    std::vector<unsigned char> b (166, 0);
    std::memcpy (b.data(), s.signature, 4);
    put32 (b, 4, 0xa793);
    put32 (b, 8, s.streams);
    put32 (b, 12, s.directoryAt);
    put32 (b, 32, 4);   // module list
    put32 (b, 36, 112);
    put32 (b, 40, 44);
    put32 (b, 44, s.moduleCount);
    put32 (b, 48 + 20, s.nameAt);
    put32 (b, 48 + 24 + 8, (s.major << 16) | s.minor);
    put32 (b, 48 + 24 + 12, s.build << 16);
    put32 (b, 156, s.nameBytes);
    b[160] = 'a';
    b[162] = 'b';

    if (s.keep != 0)
        b.resize (s.keep);
    return b;
}

// The bytes in a heap block of exactly their size, so the sanitizer sees any read past the end.
bool readerAccepts (const std::vector<unsigned char>& bytes, const juce::String& version)
{
    // A copy in a heap block of exactly the input's size, so any read past the end lands outside
    // the allocation.
    std::unique_ptr<unsigned char[]> exact (new unsigned char[bytes.size()]);
    std::memcpy (exact.get(), bytes.data(), bytes.size());
    return platform::minidump::hasModuleVersion (exact.get(), bytes.size(), version);
}
} // namespace

// --- real crashes --------------------------------------------------------------------------------

struct CrashCase
{
    const char* role;
    int signal;
    bool onWorker;
    // Only the segv cases write to a known address; an overflow faults somewhere on the stack.
    bool faultAddress; // the address is the one the child wrote to
};

class CrashDumpChildTest : public ::testing::TestWithParam<CrashCase>
{
};

TEST_P (CrashDumpChildTest, EndsByTheSignalAndLeavesOurDump)
{
    const auto& c = GetParam();
    const auto folder = freshFolder ("crashes");

    const auto result = tavrotest::runProcess (tavrotest::ownArguments(), childEnvironment (c.role, folder));
    ASSERT_TRUE (result.started);
    // Must end by a signal; the handler has to let the original signal end the process after
    // writing.
    ASSERT_TRUE (WIFSIGNALED (result.status)) << "exit status " << result.status << ", output: " << result.output;
    EXPECT_EQ (WTERMSIG (result.status), c.signal);

    long childPid = 0;
    const auto pidLine = result.output.find ("pid ");
    ASSERT_NE (pidLine, std::string::npos) << result.output;
    ASSERT_EQ (std::sscanf (result.output.c_str() + pidLine, "pid %ld", &childPid), 1) << result.output;

    const auto dump = folder.getChildFile (todaysDumpName() + ".dmp");
    ASSERT_TRUE (dump.existsAsFile()) << c.role;
    // Exactly one file: the dump, and nothing else such as a temporary file.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);

    juce::MemoryBlock data;
    ASSERT_TRUE (dump.loadFileAsData (data));
    ASSERT_GE (data.getSize(), 4u);
    EXPECT_EQ (std::memcmp (data.getData(), "MDMP", 4), 0);
    // Pins the version to 3.1.2, so that 3.1.1 below is really another version.
    EXPECT_STREQ (applicationVersion, "3.1.2");
    EXPECT_TRUE (platform::minidump::hasModuleVersion (data.getData(), data.getSize(), "3.1.2"));
    EXPECT_FALSE (platform::minidump::hasModuleVersion (data.getData(), data.getSize(), "3.1.1"));
    EXPECT_EQ (platform::findDumpsOfVersion ({ folder }, applicationVersion), juce::Array<juce::File> { dump });

    const auto e = platform::minidump::readException (data.getData(), data.getSize());
    ASSERT_TRUE (e.has_value());
    EXPECT_EQ ((int) e->signal, c.signal);

    if (c.faultAddress)
    {
        EXPECT_EQ (e->address, 0x10u);
    }

    if (c.onWorker)
    {
        long tid = 0;
        const auto line = result.output.find ("tid ");
        ASSERT_NE (line, std::string::npos) << result.output;
        ASSERT_EQ (std::sscanf (result.output.c_str() + line, "tid %ld", &tid), 1) << result.output;
        EXPECT_EQ ((long) e->threadId, tid);
        EXPECT_NE ((long) e->threadId, childPid);
    }
    else
    {
        // The main thread's id is the process id.
        EXPECT_EQ ((long) e->threadId, childPid);
    }

    // Only the crash's own fields: nothing of the process's memory.
    EXPECT_LT (data.getSize(), 1024u);
}

INSTANTIATE_TEST_SUITE_P (Crashes, CrashDumpChildTest,
                          ::testing::Values (CrashCase { "segv main", SIGSEGV, false, true },
                                             CrashCase { "segv worker", SIGSEGV, true, true },
                                             CrashCase { "overflow main", SIGSEGV, false, false },
                                             CrashCase { "overflow worker", SIGSEGV, true, false },
                                             CrashCase { "abort main", SIGABRT, false, false }),
                          [] (const auto& info) { return juce::String (info.param.role).replaceCharacter (' ', '_').toStdString(); });

TEST (CrashDump, ASecondCrashTheSameDayTakesTheNextName)
{
    const auto folder = freshFolder ("crashes-twice");

    for (int i = 0; i < 2; ++i)
    {
        const auto result = tavrotest::runProcess (tavrotest::ownArguments(), childEnvironment ("segv main", folder));
        ASSERT_TRUE (WIFSIGNALED (result.status));
    }

    EXPECT_TRUE (folder.getChildFile (todaysDumpName() + ".dmp").existsAsFile());
    // The second dump of the same day takes a bracketed 2 instead of overwriting the first.
    EXPECT_TRUE (folder.getChildFile (todaysDumpName() + "(2).dmp").existsAsFile());
    EXPECT_EQ (platform::findDumpsOfVersion ({ folder }, "3.1.2").size(), 2);
}

TEST (CrashDump, DumpNamesCarryNameVersionDateAndABracketedNumberWhenTaken)
{
    const auto folder = freshFolder ("names");
    // juce::Time months count from 0, so 2 is March, as the expected names show.
    const auto day = juce::Time (2024, 2, 9, 12, 0); // months count from 0: 9 March

    const auto first = platform::nextDumpFile (folder, "Tavro Pellar", "3.1.2", day);
    EXPECT_EQ (first.getFileName(), "Tavro Pellar 3.1.2 2024-03-09.dmp");

    // Once the first name exists, the next call must move on to (2).
    first.create();
    EXPECT_EQ (platform::nextDumpFile (folder, "Tavro Pellar", "3.1.2", day).getFileName(), "Tavro Pellar 3.1.2 2024-03-09(2).dmp");
}

TEST (CrashDump, TheHandlerIsNotInstalledForAPathOrVersionItCannotUse)
{
    const auto folder = freshFolder ("unusable");
    // Over 4400 characters of path: two 200-character folders plus 2000 repetitions of "x/".
    const auto longPath = folder.getChildFile (juce::String::repeatedString ("d", 200) + "/" + juce::String::repeatedString ("e", 200))
                              .getChildFile (juce::String::repeatedString ("x/", 2000) + "dump.dmp");

    EXPECT_FALSE (platform::installCrashHandler (longPath, "3.1.2", "m"));
    // A version with too few parts, a part of 70000 that does not fit the 16 bits makeDump's
    // packing gives it, and a part that is not a number: each must be rejected.
    EXPECT_FALSE (platform::installCrashHandler (folder.getChildFile ("a.dmp"), "3.1", "m"));
    EXPECT_FALSE (platform::installCrashHandler (folder.getChildFile ("a.dmp"), "3.1.70000", "m"));
    EXPECT_FALSE (platform::installCrashHandler (folder.getChildFile ("a.dmp"), "3.x.2", "m"));
}

// --- the reader ----------------------------------------------------------------------------------

struct ReaderCase
{
    const char* name;
    DumpSpec spec;
    bool accepted;
};

TEST (CrashDump, ReaderAcceptsOnlyWholeDumpsOfOurVersion)
{
    // Starts from the default valid dump and changes one field per case.
    auto with = [] (auto change) { DumpSpec s; change (s); return s; };

    // Every damaged field is rejected except the huge stream count, whose single real directory
    // entry still lies inside the file. A name at 164 needs its 4-byte length at 164 to 167, past
    // the 166 bytes. A 7-byte name from 160 would end at 167. Cutting at 100 ends inside the
    // record that runs from 48 to 155.
    const ReaderCase cases[] = {
        { "our version", {}, true },
        { "short file (31 bytes)", with ([] (DumpSpec& s) { s.keep = 31; }), false },
        { "header only (32 bytes)", with ([] (DumpSpec& s) { s.keep = 32; }), false },
        { "no MDMP", with ([] (DumpSpec& s) { s.signature = "MDMQ"; }), false },
        { "module count 0xFFFFFFFF", with ([] (DumpSpec& s) { s.moduleCount = 0xffffffff; }), false },
        { "module count one too many", with ([] (DumpSpec& s) { s.moduleCount = 2; }), false },
        { "name length running past the end", with ([] (DumpSpec& s) { s.nameBytes = 7; }), false },
        { "name length 0xFFFFFFFF", with ([] (DumpSpec& s) { s.nameBytes = 0xffffffff; }), false },
        { "name position past the end", with ([] (DumpSpec& s) { s.nameAt = 164; }), false },
        { "name position 0xFFFFFFFF", with ([] (DumpSpec& s) { s.nameAt = 0xffffffff; }), false },
        { "another version", with ([] (DumpSpec& s) { s.build = 1; }), false },
        { "another major version", with ([] (DumpSpec& s) { s.major = 4; }), false },
        { "stream count 0xFFFFFFFF", with ([] (DumpSpec& s) { s.streams = 0xffffffff; }), true },
        { "directory past the end", with ([] (DumpSpec& s) { s.directoryAt = 160; }), false },
        { "directory at 0xFFFFFFFF", with ([] (DumpSpec& s) { s.directoryAt = 0xffffffff; }), false },
        { "module list cut off", with ([] (DumpSpec& s) { s.keep = 100; }), false },
        { "no streams", with ([] (DumpSpec& s) { s.streams = 0; }), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (readerAccepts (makeDump (c.spec), "3.1.2"), c.accepted) << c.name;
}

TEST (CrashDump, ReaderFindsOurVersionInALaterModule)
{
    // Two modules: another version first, ours second; the name of both is "ab".
    DumpSpec s;
    auto bytes = makeDump (s);
    // The first 156 bytes hold the header, the directory, the count and the first record. A copy
    // of that record is then inserted at 156, up to 264, followed by the name.
    std::vector<unsigned char> two (bytes.begin(), bytes.begin() + 156);
    two.insert (two.begin() + 156, bytes.begin() + 48, bytes.begin() + 156); // a second record
    two.insert (two.end(), bytes.begin() + 156, bytes.end());               // the name, now at 264
    put32 (two, 44, 2);
    // The module list size grows from 112 (4 plus one 108-byte record) to 4 + 2 * 108 = 220.
    put32 (two, 36, 4 + 2 * 108);
    put32 (two, 48 + 20, 264);
    // Both records now point at the moved name.
    put32 (two, 156 + 20, 264);
    put32 (two, 48 + 24 + 12, 9u << 16); // the first module is 3.1.9

    EXPECT_TRUE (readerAccepts (two, "3.1.2"));
    EXPECT_TRUE (readerAccepts (two, "3.1.9"));
    // The reader must look past the first module, and neither version may match 3.1.3.
    EXPECT_FALSE (readerAccepts (two, "3.1.3"));
}

TEST (CrashDump, FinderLooksAtDumpFilesOfTheFoldersOnly)
{
    const auto folder = freshFolder ("finder");
    const auto ours = makeDump ({});
    const auto other = makeDump ([] { DumpSpec s; s.build = 1; return s; }());

    auto write = [] (const juce::File& f, const std::vector<unsigned char>& b) { f.getParentDirectory().createDirectory(); f.replaceWithData (b.data(), b.size()); };
    write (folder.getChildFile ("ours.dmp"), ours);
    write (folder.getChildFile ("old.dmp"), other);
    write (folder.getChildFile ("ours.txt"), ours);
    write (folder.getChildFile ("sub/nested.dmp"), ours);
    // The 20-byte and empty .dmp files must be skipped, not cause failures.
    write (folder.getChildFile ("short.dmp"), std::vector<unsigned char> (ours.begin(), ours.begin() + 20));
    folder.getChildFile ("empty.dmp").create();

    // Only dump files lying directly in the folder count: ours.txt and sub/nested.dmp are ignored,
    // and the empty and missing folders add nothing.
    EXPECT_EQ (platform::findDumpsOfVersion ({ folder, juce::File(), folder.getChildFile ("missing") }, "3.1.2"),
               juce::Array<juce::File> { folder.getChildFile ("ours.dmp") });
    // old.dmp carries build 1, so it is the only one found for 3.1.1.
    EXPECT_EQ (platform::findDumpsOfVersion ({ folder }, "3.1.1"), juce::Array<juce::File> { folder.getChildFile ("old.dmp") });
}
