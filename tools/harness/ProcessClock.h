#pragma once

#include <optional>
#include <string>

// Times for the start-up measurement, all on the boot-time clock, in milliseconds: the kernel counts a
// process's start time (/proc/<pid>/stat, field 22) on that clock, in clock ticks since boot.
namespace harness
{
// Field 22 of a /proc/<pid>/stat line; nullopt when the line is not one. The command name (field 2)
// stands in parentheses and may itself hold blanks and parentheses, so fields are counted after its
// last closing parenthesis.
std::optional<long long> parseStartTicks (const std::string& statLine);

// Now.
double bootClockMs();

// When this process started (its fork, before exec and dynamic loading), to a clock tick (10 ms here);
// nullopt when /proc cannot tell.
std::optional<double> processStartMs();
} // namespace harness
