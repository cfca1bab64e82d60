/*
 * Gives times in milliseconds since boot on CLOCK_BOOTTIME. bootClockMs reads the current time.
 * processStartMs reads the start tick count from /proc/self/stat through parseStartTicks and
 * converts it with the kernel's tick rate. Because both are on the same clock, their difference is
 * the time elapsed since the process started.
 */
#include "ProcessClock.h"

#include <ctime>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace harness
{
std::optional<long long> parseStartTicks (const std::string& statLine)
{
    const auto close = statLine.rfind (')');

    // With no ')' present, or a '(' only after the last one, the text is not a stat line.
    if (close == std::string::npos || statLine.find ('(') > close)
        return std::nullopt;

    // After the name: field 3 (state) onwards; the start time is the 20th of them.
    std::istringstream rest (statLine.substr (close + 1));
    std::string field;

    // The loop reads fields 3 through 22, so field ends up holding field 22.
    for (int index = 3; index <= 22; ++index)
        if (! (rest >> field))
            return std::nullopt;

    // Only digits are accepted, and at most 18 of them, so stoll cannot overflow.
    if (field.empty() || field.find_first_not_of ("0123456789") != std::string::npos || field.size() > 18)
        return std::nullopt;

    return std::stoll (field);
}

double bootClockMs()
{
    timespec now {};
    clock_gettime (CLOCK_BOOTTIME, &now);
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
}

std::optional<double> processStartMs()
{
    std::ifstream stat ("/proc/self/stat");
    std::string line;

    if (! std::getline (stat, line))
        return std::nullopt;

    const auto ticks = parseStartTicks (line);
    const auto perSecond = sysconf (_SC_CLK_TCK);

    if (! ticks || perSecond <= 0)
        return std::nullopt;

    // For example, 7340 ticks at 100 ticks per second give 73400 ms.
    return (double) *ticks * 1000.0 / (double) perSecond;
}
} // namespace harness
