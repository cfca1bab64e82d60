// The crash reporter: dumps left by real crashing processes, uploaded to the content-service emulator.
#include <Network/AnswerLimits.h>
#include <Network/CrashReporter.h>
#include <core/Constants.h>
#include <core/platform/CrashDump.h>
#include <core/platform/FileTimes.h>
#include <core/platform/Folders.h>

#include "NetworkTestSupport.h"
#include "support/CappedAnswers.h"
#include "support/MessageLoop.h"
#include "support/Process.h"
#include "support/TestEnvironment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace Tavro;
using tavrotest::TestService;

namespace
{
// TAVRO_CRASH_CHILD = the version to report, TAVRO_CRASH_FOLDER = the crash folder: the child sets up a
// reporter as the application does and crashes.
bool runAsCrashChild (int& exitCode)
{
    const char* version = std::getenv ("TAVRO_CRASH_CHILD");
    const char* folder = std::getenv ("TAVRO_CRASH_FOLDER");
    if (version == nullptr || folder == nullptr)
        return false;

    // A process that ends by a signal cannot remove its private HOME at exit, and leaves no core file
    // (a sanitizer's is huge).
    std::error_code ec;
    std::filesystem::remove_all (tavrotest::homeFolder(), ec);
    const rlimit noCore { 0, 0 };
    setrlimit (RLIMIT_CORE, &noCore);

    auto* reporter = new CrashReporter();
    reporter->init ("pellar", "Tavro Pellar", version, juce::File (folder), 999999, "https://127.0.0.1:9/crash/");

    volatile uintptr_t address = 0x10;
    *reinterpret_cast<volatile int*> (address) = 1;

    exitCode = 4;
    return true;
}

[[maybe_unused]] auto* const crashChild = ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runAsCrashChild));

constexpr int handledSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };

struct Outcome
{
    bool success;
    juce::int64 time;
};

class CrashReporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.isValid()) << service.error();

        // init installs our handler in this process too; the sanitizer's reports are kept for the tests.
        for (size_t i = 0; i < std::size (handledSignals); ++i)
            sigaction (handledSignals[i], nullptr, &saved[i]);

        folder = juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("crashes");
        folder.deleteRecursively();
    }

    void TearDown() override
    {
        for (size_t i = 0; i < std::size (handledSignals); ++i)
            sigaction (handledSignals[i], &saved[i], nullptr);
    }

    // A child that crashes with a reporter set up for this version; its dump.
    juce::File crashChild (const juce::String& version)
    {
        const auto before = folder.findChildFiles (juce::File::findFiles, false, "*.dmp");

        std::vector<std::string> env;
        for (auto& e : tavrotest::currentEnvironment())
            if (e.rfind ("ASAN_OPTIONS=", 0) != 0)
                env.push_back (e);
        env.push_back ("ASAN_OPTIONS=handle_segv=0:handle_abort=0:use_sigaltstack=0:detect_leaks=0");
        env.push_back ("TAVRO_CRASH_CHILD=" + version.toStdString());
        env.push_back ("TAVRO_CRASH_FOLDER=" + folder.getFullPathName().toStdString());

        tavrotest::Redirections io;
        io.stderrToNull = true;
        const auto result = tavrotest::runProcess (tavrotest::ownArguments(), env, io);
        EXPECT_TRUE (WIFSIGNALED (result.status) && WTERMSIG (result.status) == SIGSEGV) << result.status;

        for (auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.dmp"))
            if (! before.contains (f))
                return f;

        ADD_FAILURE() << "no dump";
        return {};
    }

    void init (CrashReporter& reporter, int userId = 999999)
    {
        reporter.init ("pellar", "Tavro Pellar", applicationVersion, folder, userId, service.baseUrl() + "/crash/");
    }

    // One run of a reporter: what its callback got.
    std::optional<Outcome> run (juce::int64 lastUpload, int userId = 999999)
    {
        std::optional<Outcome> outcome;
        CrashReporter reporter;
        init (reporter, userId);
        reporter.start (0, lastUpload, [&] (bool ok, juce::Time t) { outcome = Outcome { ok, t.toMilliseconds() }; });
        tavrotest::pumpUntil ([&] { return outcome.has_value(); }, 60000);
        return outcome;
    }

    static juce::int64 bornMs (const juce::File& f) { return platform::getCreationTime (f).toMilliseconds(); }

    static juce::String todaysName()
    {
        return "Tavro Pellar " + juce::String (applicationVersion) + " " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
    }

    juce::ScopedJuceInitialiser_GUI gui;
    TestService service;
    juce::File folder;
    struct sigaction saved[std::size (handledSignals)] {};
};
} // namespace

TEST_F (CrashReporterTest, ADumpOfARealCrashIsUploadedOnceWithTheFieldsInOrder)
{
    const auto dump = crashChild (applicationVersion);
    ASSERT_EQ (dump.getFileName(), todaysName() + ".dmp");

    {
        // The next start of the day takes the next name.
        CrashReporter reporter;
        init (reporter);
        EXPECT_EQ (reporter.getDumpFile().getFileName(), todaysName() + "(2).dmp");
    }

    const auto first = run (0);
    ASSERT_TRUE (first.has_value());
    EXPECT_TRUE (first->success);
    EXPECT_EQ (first->time, bornMs (dump));
    EXPECT_GT (first->time, 0);

    const auto uploads = service.uploads();
    ASSERT_EQ (uploads.size(), 1);
    const auto& u = uploads[0];
    EXPECT_EQ (juce::JSON::toString (u["fieldOrder"], true), R"(["product", "platform", "version", "userID", "files"])");
    EXPECT_EQ (u["fields"]["product"].toString(), "pellar");
    EXPECT_EQ (u["fields"]["platform"].toString(), "win");
    EXPECT_EQ (u["fields"]["version"].toString(), "3.1.2");
    EXPECT_EQ (u["fields"]["userID"].toString(), "999999");
    EXPECT_EQ (u["file"]["name"].toString(), todaysName() + ".zip");
    EXPECT_EQ (u["file"]["contentType"].toString(), "application/zip");
    EXPECT_TRUE ((bool) u["file"]["zip"]);
    EXPECT_EQ (juce::JSON::toString (u["file"]["entries"], true), "[\"" + dump.getFileName() + "\"]");

    // The zip was made in the private temporary folder and is gone; the dump stays.
    EXPECT_TRUE (platform::temporaryFolder().findChildFiles (juce::File::findFiles, false, "*.zip").isEmpty());
    EXPECT_TRUE (dump.existsAsFile());

    // Handed back the stored time, a second run sends nothing (the dump is not later than it).
    const auto second = run (first->time);
    ASSERT_TRUE (second.has_value());
    EXPECT_TRUE (second->success);
    EXPECT_EQ (second->time, first->time);
    EXPECT_EQ (service.requests ("crash").size(), 1);
}

TEST_F (CrashReporterTest, DumpsOfAnotherVersionStayAndNothingIsSent)
{
    const auto old = crashChild ("3.1.1");

    const auto outcome = run (1234);
    ASSERT_TRUE (outcome.has_value());
    EXPECT_TRUE (outcome->success);
    EXPECT_EQ (outcome->time, 1234);
    EXPECT_TRUE (service.requests ("crash").isEmpty());
    EXPECT_TRUE (old.existsAsFile());
}

TEST_F (CrashReporterTest, AFailedUploadEndsTheRunAndKeepsTheOldTime)
{
    const auto dump = crashChild (applicationVersion);
    const auto copy = folder.getChildFile (todaysName() + "(7).dmp");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (dump.loadFileAsData (bytes));
    ASSERT_TRUE (copy.replaceWithData (bytes.getData(), bytes.getSize()));

    ASSERT_GE (service.addFault (R"({"route":"crash","status":500,"times":1})"), 0);

    const auto failed = run (5);
    ASSERT_TRUE (failed.has_value());
    EXPECT_FALSE (failed->success);
    EXPECT_EQ (failed->time, 5);
    EXPECT_EQ (service.requests ("crash").size(), 1); // the second dump was not tried
    EXPECT_EQ (service.uploads().size(), 0);

    // The owner stored nothing: the next start sends both.
    const auto again = run (5);
    ASSERT_TRUE (again.has_value());
    EXPECT_TRUE (again->success);
    EXPECT_EQ (again->time, juce::jmax (bornMs (dump), bornMs (copy)));
    EXPECT_EQ (service.uploads().size(), 2);
}

// The service's status answer has a cap: a longer one (a success padded past it) fails the upload, read
// no further, and logged; the owner keeps the old time.
TEST_F (CrashReporterTest, AnAnswerPastItsCapFailsTheUpload)
{
    crashChild (applicationVersion);
    const auto cap = answerLimits::crashReportAnswer;

    // Plain, then compressed: the cap counts the bytes the answer decodes to.
    juce::StringArray rules { R"({"route":"crash","omitLength":true,"padTo":)" + juce::String (tavrotest::oversizedFor (cap)) + "}" };
    for (const auto* encoding : tavrotest::encodings)
        rules.add (tavrotest::encodedRule ("crash", encoding, tavrotest::bombBytes));

    for (const auto& rule : rules)
    {
        SCOPED_TRACE (rule);
        ASSERT_TRUE (service.clearFaults());
        ASSERT_TRUE (service.clearLog());
        ASSERT_GE (service.addFault (rule), 0);

        const tavrotest::PeakMemory peak;
        const nettest::LogWatch log;
        const auto failed = run (5);
        ASSERT_TRUE (failed.has_value());
        EXPECT_FALSE (failed->success);
        EXPECT_EQ (failed->time, 5);
        EXPECT_TRUE (log.errors().contains ("Crash log upload failed: " + answerLimits::tooLongText (cap))) << log.errors().joinIntoString ("\n");
        if (! rule.contains ("\"encoding\""))
            tavrotest::expectStoppedNearCap (service, "crash", cap);
        tavrotest::expectPeakNearCap (peak, cap);
    }
}

TEST_F (CrashReporterTest, UserIdZeroSendsNothing)
{
    crashChild (applicationVersion);

    const auto outcome = run (77, 0);
    ASSERT_TRUE (outcome.has_value());
    EXPECT_FALSE (outcome->success);
    EXPECT_EQ (outcome->time, 77);
    EXPECT_TRUE (service.requests ("crash").isEmpty());
}

TEST_F (CrashReporterTest, ARunWithoutDumpsReportsSuccessAndTheOldTime)
{
    const auto outcome = run (42);
    ASSERT_TRUE (outcome.has_value());
    EXPECT_TRUE (outcome->success);
    EXPECT_EQ (outcome->time, 42);
}

TEST_F (CrashReporterTest, DestroyedDuringAnUploadItReturnsAtOnceAndReportsNothing)
{
    crashChild (applicationVersion);
    ASSERT_GE (service.addFault (R"({"route":"crash","delayMs":60000})"), 0);

    bool called = false;
    auto reporter = std::make_unique<CrashReporter>();
    init (*reporter);
    reporter->start (0, 0, [&] (bool, juce::Time) { called = true; });

    ASSERT_TRUE (tavrotest::pumpUntil ([&] {
        const auto r = service.requests ("crash");
        return ! r.isEmpty() && (int) r[0]["bodyLength"] > 0;
    }));

    // Without the cancel the request would hold the destructor until libcurl gives up (seconds).
    const auto before = juce::Time::getMillisecondCounterHiRes();
    reporter.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - before, 3000.0);

    // Its thread has ended with it: only what it posted before could still run.
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_FALSE (called);
}
