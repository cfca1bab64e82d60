// The end-to-end harness: runs the application unchanged, after pointing it at a test service and a
// fixed drive list, and writes the component tree of every window to a file on SIGUSR1. With
// TAVRO_HARNESS_FIRST_PAINT=1 it also reports when the first family page is painted (FirstPaintProbe.h);
// with TAVRO_HARNESS_GAPS=1, every time the message thread kept a message waiting (GapProbe.h).
#include "FirstPaintProbe.h"
#include <pictures/PictureProcess.h>
#include "GapProbe.h"
#include "HarnessConfig.h"
#include "ProcessClock.h"
#include "TreeDump.h"

#include <core/platform/Folders.h>

#include <app/AppContext.h>
#include <app/PellarApplication.h>
#include <Network/CurlCommon.h>
#include <products/PluginQuestion.h>

#include "support/ProductManagerTestAccess.h"

#include <atomic>
#include <cstdlib>
#include <csignal>
#include <iostream>
#include <memory>

namespace
{
std::atomic<int> dumpRequests { 0 };

void requestDump (int)
{
    dumpRequests.fetch_add (1, std::memory_order_relaxed);
}

harness::Config config;
double mainEnteredMs = 0.0;
bool measureFirstPaint = false;
bool measureGaps = false;

void requestGapSummary (int)
{
    GapProbe::requestSummary();
}

// Holds content moves before their first entry until the config's gate file exists, so that a driver can
// look at a move under way however busy the machine is; the application's shutdown opens it.
class MoveGate
{
public:
    // On the move's thread.
    void hold()
    {
        opened.wait (-1);
    }

    // On the message thread, at every tick.
    void check()
    {
        if (config.moveGate != juce::File() && ! opened.wait (0) && config.moveGate.exists())
            opened.signal();
    }

    void open()
    {
        opened.signal();
    }

private:
    juce::WaitableEvent opened { true };
};

// The application itself, plus a timer on the message thread that answers dump requests. The signal
// handler only counts, so nothing of the program is touched outside the message thread.
class HarnessApplication : public PellarApplication,
                           private juce::Timer
{
public:
    void initialise (const juce::String& commandLine) override
    {
        PellarApplication::initialise (commandLine);

        // Before the message loop runs, so no paint can come first.
        if (measureFirstPaint)
        {
            firstPaint = std::make_unique<FirstPaintProbe> (mainEnteredMs);
            firstPaint->attach();
        }

        if (measureGaps)
            gaps = std::make_unique<GapProbe> (mainEnteredMs);

        if (config.moveGate != juce::File() && context != nullptr)
            testAccess (context->productManager).hooks().contentMoveStep = [this] { moveGate.hold(); };

        startTimer (20);
    }

    void shutdown() override
    {
        stopTimer();
        moveGate.open();
        gaps.reset();
        firstPaint.reset();
        PellarApplication::shutdown();
    }

private:
    void timerCallback() override
    {
        moveGate.check();

        const int requested = dumpRequests.load (std::memory_order_relaxed);

        if (requested == answered)
            return;

        answered = requested;
        auto dump = harness::describeDesktop (requested, config.drives.has_value());

        // Whether product management would still start something by itself (an automatic update coming
        // back, say): drivers wait for that before they check that nothing was started.
        if (context != nullptr)
            dump.getDynamicObject()->setProperty ("productsSettled", testAccess (context->productManager).isSettled());

        const auto text = juce::JSON::toString (dump, false);

        if (! harness::writeAtomically (config.dumpFile, text))
            std::cerr << "tavro-harness: cannot write " << config.dumpFile.getFullPathName() << std::endl;
    }

    // The first tick writes a dump unasked: its existence tells a driver that requests are handled.
    int answered = -1;
    MoveGate moveGate;
    std::unique_ptr<FirstPaintProbe> firstPaint;
    std::unique_ptr<GapProbe> gaps;
};

juce::JUCEApplicationBase* createHarnessApplication()
{
    return new HarnessApplication();
}
} // namespace

int main (int argc, char* argv[])
{
    // Started as this program's picture process: serve pictures and end, before anything else runs.
    Tavro::runPictureProcessIfAsked (argc, (const char* const*) argv);

    // As the application does: paths that are not text are refused before the framework sees them.
    if (const auto problem = Tavro::platform::unusableStartPaths(); problem.isNotEmpty())
    {
        std::cerr << "Tavro Pellar cannot start: " << problem << std::endl;
        return 1;
    }

    mainEnteredMs = harness::bootClockMs();
    measureFirstPaint = juce::String (std::getenv ("TAVRO_HARNESS_FIRST_PAINT")) == "1";
    measureGaps = juce::String (std::getenv ("TAVRO_HARNESS_GAPS")) == "1";

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = harness::parseCommandLine (args);

    if (parsed.error.isNotEmpty())
    {
        std::cerr << "tavro-harness: " << parsed.error << "\n"
                  << "usage: tavro-harness [--config FILE.json] [--dump FILE.json]" << std::endl;
        return 2;
    }

    config = parsed.config;
    harness::apply (config);

    Tavro::testing::setMinimumConnectTimeoutForTesting (config.minimumConnectTimeoutSeconds);

    if (! config.answeringPlugins.isEmpty())
        product::testing::setAnswerWaitForTesting ([families = config.answeringPlugins] (const juce::String& family)
        {
            return families.contains (family.toLowerCase()) ? 20000 : 0;
        });

    struct sigaction action {};
    action.sa_handler = &requestDump;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGUSR1, &action, nullptr);

    if (measureGaps)
    {
        struct sigaction summary {};
        summary.sa_handler = &requestGapSummary;
        sigemptyset (&summary.sa_mask);
        summary.sa_flags = SA_RESTART;
        sigaction (SIGUSR2, &summary, nullptr);
    }

    // The application sees only its own name on the command line, as when it is started normally.
    const char* appArgs[] = { argv[0], nullptr };
    juce::JUCEApplicationBase::createInstance = &createHarnessApplication;
    return juce::JUCEApplicationBase::main (1, appArgs);
}
