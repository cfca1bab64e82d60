// The test build's AddressSanitizer reaches into JUCE's own module code, not only into JUCE's inline code
// in our files: a buffer of ours that JUCE reads past in one of its loops is reported where it happens.
#include "support/Process.h"
#include "support/TestEnvironment.h"

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/wait.h>

namespace
{
// TAVRO_FRAMEWORK_OVERFLOW_CHILD set: the child hands JUCE a 16-byte block and says it holds 17. The read
// past its end happens in a plain loop inside juce_String.cpp (no library call that the sanitizer's
// interceptors would check anyway), so only an instrumented JUCE sees it.
bool runAsFrameworkOverflowChild (int& exitCode)
{
    if (std::getenv ("TAVRO_FRAMEWORK_OVERFLOW_CHILD") == nullptr)
        return false;

    // The sanitizer ends the process without exit handlers, which would remove its private HOME.
    std::error_code ec;
    std::filesystem::remove_all (tavrotest::homeFolder(), ec);

    auto block = std::make_unique<unsigned char[]> (16);
    const auto hex = juce::String::toHexString (block.get(), 17, 0);
    exitCode = hex.length() == 34 ? 4 : 5; // still alive: the read went unseen
    return true;
}

[[maybe_unused]] auto* const frameworkOverflowChild =
    ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runAsFrameworkOverflowChild));
} // namespace

TEST (FrameworkSanitizer, AReadPastOurBufferInsideJuceFailsTheProcessThatCausedIt)
{
#if ! defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "only the AddressSanitizer build instruments JUCE";
#else
    std::vector<std::string> env;
    for (auto& e : tavrotest::currentEnvironment())
        if (e.rfind ("TAVRO_FRAMEWORK_OVERFLOW_CHILD=", 0) != 0 && e.rfind ("ASAN_OPTIONS=", 0) != 0)
            env.push_back (e);
    env.push_back ("TAVRO_FRAMEWORK_OVERFLOW_CHILD=1");
    env.push_back ("ASAN_OPTIONS=detect_leaks=0");

    tavrotest::Redirections io;
    io.stderrToStdout = true;
    const auto result = tavrotest::runProcess (tavrotest::ownArguments(), env, io);

    ASSERT_TRUE (result.started);
    EXPECT_TRUE (WIFEXITED (result.status) && WEXITSTATUS (result.status) == 1) << result.status << "\n" << result.output;
    EXPECT_NE (result.output.find ("ERROR: AddressSanitizer: heap-buffer-overflow"), std::string::npos) << result.output;
    EXPECT_NE (result.output.find ("READ of size 1"), std::string::npos) << result.output;
    EXPECT_NE (result.output.find ("toHexString"), std::string::npos) << result.output;
#endif
}
