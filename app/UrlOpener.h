#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Opens an address in the user's web browser without a shell: each opener found on PATH (xdg-open
// first) is started with the address as its one argument until one succeeds. Every child is reaped: one
// that ends is waited for, one that is still running after a moment (a browser that stays in the
// foreground) counts as success and is left to a reaper. Blocks: call it off the message thread.
namespace urlopener
{
// The openers to try, as absolute paths, in order.
std::vector<std::string> findOpeners();

// True when an opener took the address. shouldStop ends the waiting early (the answer is then false
// unless an opener had already succeeded); settleMs is how long a running opener is waited for.
bool open (const juce::String& address, const std::function<bool()>& shouldStop = {}, int settleMs = 5000);

namespace testing
{
// Replaces findOpeners; nullopt restores it.
void setOpenersForTesting (std::optional<std::vector<std::string>> openers);
} // namespace testing
} // namespace urlopener
