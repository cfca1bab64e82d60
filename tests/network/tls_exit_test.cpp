// A thread that made a TLS request and is still ending while the process exits: the process ends without
// a leak report (the sanitized build checks for leaks at exit).
#include <Network/CurlInputStream.h>

#include "NetworkTestSupport.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace
{
std::atomic<bool> exitStarted { false };
std::thread* lateThread = nullptr; // a plain pointer: nothing destroys it before the exit handler joins it

// Keeps its thread from ending until the process has begun to exit.
struct EndsAfterTheExitStarted
{
    ~EndsAfterTheExitStarted()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        while (! exitStarted && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
};

// Registered before anything starts a TLS library, so it runs after that library's own exit handlers.
void joinTheLateThread()
{
    exitStarted = true;

    if (lateThread != nullptr && lateThread->joinable())
        lateThread->join();
}

// TAVRO_TLS_EXIT_CHILD set: one HTTPS request on a thread that ends only once the exit has begun.
bool runAsTlsExitChild (int& exitCode)
{
    if (std::getenv ("TAVRO_TLS_EXIT_CHILD") == nullptr)
        return false;

    std::atexit (&joinTheLateThread);
    exitCode = 3;

    {
        tavrotest::TestService service;
        if (! service.isValid())
        {
            std::cout << "no service: " << service.error() << std::endl;
            return true;
        }

        std::atomic<int> status { -1 };
        std::atomic<bool> requested { false };
        const juce::URL url (nettest::testUrl (service, "gzip"));

        lateThread = new std::thread ([&status, &requested, url]
        {
            static thread_local EndsAfterTheExitStarted holdOpen;
            (void) holdOpen;

            {
                Tavro::CurlInputStream stream (url, false);
                if (stream.connect (nullptr) && stream.readEntireStreamAsString().isNotEmpty())
                    status = stream.getStatusCode();
            }

            requested = true;
        });

        // The stream's own time-outs end a request that gets no answer well within this.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (120);

        while (! requested && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        if (! requested)
        {
            // The thread still holds the service: end without the exit handlers instead of hanging.
            std::cout << "the request did not end" << std::endl;
            std::_Exit (5);
        }

        std::cout << "status " << status.load() << std::endl;
        exitCode = status == 200 ? 0 : 4;
    }

    return true;
}

[[maybe_unused]] auto* const tlsExitChild = ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runAsTlsExitChild));
} // namespace

TEST (TlsAtExit, AThreadStillEndingWhenTheProcessExitsLeavesNoLeak)
{
    auto env = tavrotest::currentEnvironment();
    env.push_back ("TAVRO_TLS_EXIT_CHILD=1");

    tavrotest::Redirections io;
    io.stderrToStdout = true;
    const auto result = tavrotest::runProcess (tavrotest::ownArguments(), env, io);

    ASSERT_TRUE (result.started);
    EXPECT_NE (result.output.find ("status 200"), std::string::npos) << result.output;
    EXPECT_EQ (result.output.find ("LeakSanitizer"), std::string::npos) << result.output;
    EXPECT_TRUE (WIFEXITED (result.status) && WEXITSTATUS (result.status) == 0) << result.status << "\n" << result.output;
}
