#pragma once

// What the answer-cap tests of the HTTP layer and of the products share: how much a client may let the
// emulator send past a cap before its stop shows, and the check that it stopped.
#include <Network/AnswerLimits.h>

#include "support/TestService.h"

#include <gtest/gtest.h>

namespace tavrotest
{
// What the loopback socket buffers, or an HTTP/2 stream's window, take in before a client that has
// stopped reading can be seen to have stopped.
constexpr juce::int64 bytesInFlight = 64 * Tavro::answerLimits::mebibyte;

// An answer length far past the cap and what can be in flight: a client that read on would take it all.
inline juce::int64 oversizedFor (juce::int64 cap)
{
    return cap + 4 * bytesInFlight;
}

// Once the client's request is over: the route's last request was not sent whole, and the emulator
// sent no more than the cap and what can be in flight. (A stream that the client gave up on a connection
// it then closed may stay open on the emulator's side, so its end is not waited for: the client's stream
// window and the socket buffers are what bound it from then on.)
inline void expectStoppedNearCap (const TestService& service, const juce::String& route, juce::int64 cap)
{
    const auto entries = service.requests (route);
    ASSERT_FALSE (entries.isEmpty()) << "no request of " << route;
    const auto entry = entries.getLast();
    EXPECT_FALSE ((bool) entry["completed"]) << "the answer went out whole";
    EXPECT_LE ((juce::int64) entry["bytesSent"], cap + bytesInFlight) << "of " << oversizedFor (cap);
}
} // namespace tavrotest
