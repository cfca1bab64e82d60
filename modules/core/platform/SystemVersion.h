#pragma once

#include <juce_core/juce_core.h>

// What the machine is: the kernel version standing for the Windows version, the processor kind, and the
// time since boot.
namespace Tavro::platform
{
/** "major.minor.patch" from a kernel release text ("6.1.0-18-amd64" gives "6.1.0"; missing fields are 0;
    "0.0.0" when the text does not start with a number). */
juce::String formatKernelVersion (const juce::String& release);

/** The running kernel's version from uname, in the form above. */
juce::String getKernelVersion();

/** True for an ARM64 machine: uname says so, or the processor description is an ARMv8 or later one (an
    x86-64 build running under emulation sees the emulated machine name but the real processor). */
bool isArm64Machine (const juce::String& unameMachine, const juce::String& cpuInfo);

/** isArm64Machine for this machine (uname and /proc/cpuinfo). */
bool isArm64Host();

/** Milliseconds since the system started, suspended time included (CLOCK_BOOTTIME). */
juce::uint64 getUptimeMs();
} // namespace Tavro::platform
