// The application's crash reporter: a dump in the data folder's "crashes" is sent a little after the
// application context is built, and only a successful upload moves "/lastCrashUpload" on.
#include "app_support.h"

#include <app/GUI_LookAndFeel.h>
#include <app/AppContext.h>

#include <core/Constants.h>
#include <core/platform/FileTimes.h>

#include "support/TestService.h"

#include <csignal>

using namespace apptest;

namespace
{
constexpr int handledSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };

// A minimal dump of this version: header, a module list of one module, its name.
juce::MemoryBlock dumpOfThisVersion()
{
    juce::MemoryBlock b (166, true);
    auto* p = static_cast<unsigned char*> (b.getData());
    auto put = [p] (size_t at, juce::uint32 v) { for (int i = 0; i < 4; ++i) p[at + (size_t) i] = (unsigned char) (v >> (8 * i)); };
    std::memcpy (p, "MDMP", 4);
    put (8, 1);
    put (12, 32);
    put (32, 4);
    put (36, 112);
    put (40, 44);
    put (44, 1);
    put (48 + 20, 156);
    put (48 + 32, (3u << 16) | 1u);
    put (48 + 36, 2u << 16);
    return b;
}

class CrashUploadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.isValid()) << service.error();
        ASSERT_STREQ (applicationVersion, "3.1.2");

        // The context installs the crash handler in this process; the sanitizer's comes back afterwards.
        for (size_t i = 0; i < std::size (handledSignals); ++i)
            sigaction (handledSignals[i], nullptr, &saved[i]);

        dataFolder->deleteRecursively();
        dump = dataFolder.getChildFile ("crashes/Tavro Pellar 3.1.2 2024-01-01.dmp");
        ASSERT_TRUE (dump.getParentDirectory().createDirectory());
        const auto bytes = dumpOfThisVersion();
        ASSERT_TRUE (dump.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    void TearDown() override
    {
        context.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

        for (size_t i = 0; i < std::size (handledSignals); ++i)
            sigaction (handledSignals[i], &saved[i], nullptr);
    }

    // As the application builds it: over the data folder's settings.
    void open()
    {
        context.reset();
        settings.setFile (dataFolder.getChildFile ("settings.json"));
        context = std::make_unique<AppContext> (settings);
    }

    // Waits until the reporter has looked at the dumps once and its outcome has been handled: its timer
    // has fired, its thread has ended and what that posted has run.
    bool reporterDone()
    {
        auto& reporter = context->crashReporter;
        return pumpUntil ([&] { return ! reporter.isTimerRunning() && ! reporter.isThreadRunning(); }, 60000)
            && tavrotest::drainPostedCalls();
    }

    static juce::var storedTime()
    {
        return juce::JSON::parse (dataFolder.getChildFile ("settings.json").loadFileAsString())["lastCrashUpload"];
    }

    tavrotest::TestService service;
    GUI_LookAndFeel laf;
    Tavro::JsonFile settings;
    std::unique_ptr<AppContext> context;
    juce::File dump;
    struct sigaction saved[std::size (handledSignals)] {};
};
} // namespace

TEST_F (CrashUploadTest, ASuccessfulUploadStoresTheDumpsBirthTime)
{
    open();

    const auto born = Tavro::platform::getCreationTime (dump).toMilliseconds();
    ASSERT_TRUE (pumpUntil ([&] { return ! storedTime().isVoid(); }, 60000));
    EXPECT_EQ ((juce::int64) storedTime(), born);
    EXPECT_EQ (service.uploads().size(), 1);

    // The next start sends nothing.
    open();
    ASSERT_TRUE (reporterDone());
    EXPECT_EQ (service.requests ("crash").size(), 1);
    EXPECT_EQ ((juce::int64) storedTime(), born);
}

TEST_F (CrashUploadTest, AFailedUploadStoresNothing)
{
    ASSERT_GE (service.addFault (R"({"route":"crash","status":500})"), 0);
    open();

    ASSERT_TRUE (reporterDone());
    const auto requests = service.requests ("crash");
    ASSERT_EQ (requests.size(), 1);
    EXPECT_TRUE ((bool) requests[0]["completed"]);
    EXPECT_TRUE (storedTime().isVoid());
}
