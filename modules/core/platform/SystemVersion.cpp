/*
 * Answers what the machine is through uname, /proc/cpuinfo and clock_gettime. formatKernelVersion
 * and isArm64Machine only parse text they are given, and the host functions feed them the live
 * readings, so tests can call the parsers with made-up input.
 */
#include "SystemVersion.h"

#include "PathUtils.h"

#include <ctime>
#include <sys/utsname.h>

namespace Tavro::platform
{
juce::String formatKernelVersion (const juce::String& release)
{
    int fields[3] = { 0, 0, 0 };
    auto p = release.getCharPointer();

    for (int i = 0; i < 3; ++i)
    {
        if (! p.isDigit())
            break;
        juce::int64 n = 0;
        while (p.isDigit())
        {
            // Clamped to the int maximum so a long run of digits cannot overflow: "99999999999"
            // gives 2147483647.
            n = juce::jmin<juce::int64> (n * 10 + (*p - '0'), 0x7fffffff);
            ++p;
        }
        fields[i] = (int) n;
        // Any character other than a dot ends the walk and leaves the later fields 0: "6.1-rc2"
        // gives "6.1.0".
        if (*p != '.')
            break;
        ++p;
    }
    return juce::String (fields[0]) + "." + juce::String (fields[1]) + "." + juce::String (fields[2]);
}

juce::String getKernelVersion()
{
    struct utsname u {};
    if (uname (&u) != 0)
        return "0.0.0";
    return formatKernelVersion (u.release);
}

bool isArm64Machine (const juce::String& unameMachine, const juce::String& cpuInfo)
{
    if (unameMachine == "aarch64" || unameMachine == "arm64" || unameMachine.startsWith ("armv8")
        || unameMachine.startsWith ("armv9"))
        return true;

    // ARM processors describe themselves with "CPU architecture: 8" (or later); x86 ones never do.
    for (auto& line : juce::StringArray::fromLines (cpuInfo))
        if (line.upToFirstOccurrenceOf (":", false, false).trim() == "CPU architecture")
            if (line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue() >= 8)
                return true;
    return false;
}

bool isArm64Host()
{
    struct utsname u {};
    // When uname fails the machine name is empty, so only the processor description decides.
    const juce::String machine = uname (&u) == 0 ? juce::String (u.machine) : juce::String();
    const auto cpuInfo = readSmallFile ("/proc/cpuinfo", 4 * 1024 * 1024);
    return isArm64Machine (machine, cpuInfo ? juce::String::fromUTF8 (cpuInfo->data(), (int) cpuInfo->size())
                                            : juce::String());
}

juce::uint64 getUptimeMs()
{
    struct timespec ts {};
    // CLOCK_MONOTONIC, the fallback, leaves out suspended time; 0 when both clocks fail.
    if (clock_gettime (CLOCK_BOOTTIME, &ts) != 0 && clock_gettime (CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    // For example, 5 s and 250000000 ns give 5250 ms.
    return (juce::uint64) ts.tv_sec * 1000u + (juce::uint64) ts.tv_nsec / 1000000u;
}
} // namespace Tavro::platform
