/*
 * Tests Linux system queries: kernel release formatting, the ARM64 check that also reads cpuinfo,
 * uptime, file creation times and PE file versions. Creation times come from the birth time, and
 * the file version is read from a Windows PE image. The pure functions get fixed inputs from
 * tables, then are checked once against the running machine through uname, /proc and statx. PE
 * images come from makeTinyPe, changed one option or byte at a time so that one part of the file
 * is broken in each case.
 */
#include <gtest/gtest.h>

#include <core/platform/FileTimes.h>
#include <core/platform/PeVersion.h>
#include <core/platform/SystemVersion.h>

#include "core/fixtures/platform/TestHelpers.h"
#include "core/fixtures/platform/TinyPe.h"
#include "support/TestEnvironment.h"

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>

using namespace Tavro::platform;

namespace
{
using platformtest::home;

juce::File writeBytes (const juce::String& name, const std::vector<uint8_t>& bytes)
{
    // Each name in the table gets its own file under the test home.
    auto f = home().getChildFile (name);
    f.replaceWithData (bytes.data(), bytes.size());
    return f;
}
} // namespace

TEST (PlatformSystem, KernelReleaseBecomesThreeNumbers)
{
    const std::pair<const char*, const char*> cases[] = {
        { "6.1.0-18-amd64", "6.1.0" },
        { "6.18.44-fc-v1607", "6.18.44" },
        { "5.10", "5.10.0" },
        { "4.19.0.1", "4.19.0" },
        { "6", "6.0.0" },
        { "", "0.0.0" },
        { "generic", "0.0.0" },
        { "99999999999.1.2", "2147483647.1.2" },
    };
    for (auto& [release, expected] : cases)
        EXPECT_EQ (formatKernelVersion (release), expected) << release;

    struct utsname u {};
    ASSERT_EQ (uname (&u), 0);
    // The live check applies the same formatting to uname's release, so it holds on any kernel.
    EXPECT_EQ (getKernelVersion(), formatKernelVersion (u.release));
}

TEST (PlatformSystem, ArmCheckSeesThroughEmulation)
{
    const juce::String intel = "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Some CPU\nflags\t\t: fpu sse2\n";
    const juce::String arm = "processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\nCPU architecture: 8\n";
    const juce::String oldArm = "processor\t: 0\nCPU architecture: 7\n";

    // An aarch64 or arm64 machine name is enough. Under an x86_64 name, cpuinfo showing CPU
    // architecture 8 must still count as ARM64, while architecture 7 on armv7l must not.
    const struct
    {
        const char* machine;
        juce::String cpuInfo;
        bool expected;
    } cases[] = {
        { "x86_64", intel, false },
        { "aarch64", arm, true },
        { "arm64", "", true },
        { "x86_64", arm, true }, // an x86-64 build under emulation on an ARM64 machine
        { "armv7l", oldArm, false },
        { "", "", false },
    };
    for (auto& c : cases)
        EXPECT_EQ (isArm64Machine (c.machine, c.cpuInfo), c.expected) << c.machine;

    struct utsname u {};
    ASSERT_EQ (uname (&u), 0);
    // isArm64Host is checked only on an x86-64 machine whose cpuinfo shows no ARM64, where it must
    // be false. On any other host no claim is made.
    if (juce::String (u.machine) == "x86_64" && ! isArm64Machine ("x86_64", platformtest::readText ("/proc/cpuinfo")))
    {
        EXPECT_FALSE (isArm64Host());
    }
}

TEST (PlatformSystem, UptimeCountsFromBoot)
{
    const auto first = getUptimeMs();
    // /proc/uptime is read between two calls. The first call must lie within five seconds of it,
    // and the second must not be smaller.
    const auto procUptime = std::stod (platformtest::readText ("/proc/uptime"));
    const auto second = getUptimeMs();

    EXPECT_GT (first, 0u);
    EXPECT_GE (second, first);
    EXPECT_NEAR ((double) first, procUptime * 1000.0, 5000.0);
}

TEST (PlatformSystem, CreationTimeIsTheBirthTimeNotTheChangeTime)
{
    const auto file = home().getChildFile ("born.txt");
    ASSERT_TRUE (file.replaceWithText ("first"));
    const auto path = file.getFullPathName().toStdString();

    struct statx before {};
    // statx is asked for the birth time. A filesystem without one leaves STATX_BTIME out of
    // stx_mask.
    ASSERT_EQ (statx (AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &before), 0);
    const auto born = getCreationTime (file);

    // Later writes and mode changes move st_ctime (which JUCE calls the creation time), not the birth.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out.writeText ("more", false, false, nullptr);
    }
    chmod (path.c_str(), 0600);

    EXPECT_EQ (getCreationTime (file), born);

    struct statx after {};
    ASSERT_EQ (statx (AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_CTIME, &after), 0);
    // Seconds and nanoseconds become milliseconds: 12 s and 345678901 ns give 12345.
    const auto changed = (juce::int64) after.stx_ctime.tv_sec * 1000 + after.stx_ctime.tv_nsec / 1000000;
    // These comparisons run only where the filesystem reports a birth time.
    if ((before.stx_mask & STATX_BTIME) != 0)
    {
        EXPECT_EQ (born.toMilliseconds(), (juce::int64) before.stx_btime.tv_sec * 1000 + before.stx_btime.tv_nsec / 1000000);
        EXPECT_LT (born.toMilliseconds(), changed);
    }
    // A missing file gives a default juce::Time.
    EXPECT_EQ (getCreationTime (home().getChildFile ("missing.txt")), juce::Time());
}

TEST (PlatformSystem, CreationTimeFallsBackToTheModificationTime)
{
    // procfs keeps no birth time.
    const juce::File status ("/proc/self/status");
    struct statx stx {};
    ASSERT_EQ (statx (AT_FDCWD, "/proc/self/status", 0, STATX_BTIME | STATX_MTIME, &stx), 0);
    if ((stx.stx_mask & STATX_BTIME) != 0)
        GTEST_SKIP() << "this procfs reports a birth time";
    // With no birth time on procfs, the result must equal the modification time in milliseconds.
    EXPECT_EQ (getCreationTime (status).toMilliseconds(), (juce::int64) stx.stx_mtime.tv_sec * 1000 + stx.stx_mtime.tv_nsec / 1000000);
}

TEST (PlatformSystem, PeVersionFromTheResourceSection)
{
    using platformtest::TinyPeOptions;
    // Builds an image from the default options with one change applied by the given lambda.
    const auto with = [] (auto change)
    {
        TinyPeOptions o;
        change (o);
        return platformtest::makeTinyPe (o);
    };

    auto truncated = platformtest::makeTinyPe();
    truncated.resize (0x230); // the resource tree is cut short
    auto badOffset = platformtest::makeTinyPe();
    badOffset[0x3c] = 0xf0;    // the PE header would lie past the end
    badOffset[0x3d] = 0xff;

    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        // Each version number takes 16 bits. In "large", 65535 and 256 give 0xffff0100, and 40000
        // and 1 give 0x9c400001.
        std::optional<std::pair<juce::uint32, juce::uint32>> expected;
    } cases[] = {
        { "pe32plus", platformtest::makeTinyPe(), std::pair<juce::uint32, juce::uint32> { 0x00020005, 0x00010007 } },
        { "pe32", with ([] (TinyPeOptions& o) { o.pe32Plus = false; }), std::pair<juce::uint32, juce::uint32> { 0x00020005, 0x00010007 } },
        { "large", with ([] (TinyPeOptions& o) { o.version = { 65535, 256, 40000, 1 }; }),
          std::pair<juce::uint32, juce::uint32> { 0xffff0100, 0x9c400001 } },
        { "no-resources", with ([] (TinyPeOptions& o) { o.withResourceDirectory = false; }), std::nullopt },
        { "icon-only", with ([] (TinyPeOptions& o) { o.resourceType = 3; }), std::nullopt },
        { "bad-signature", with ([] (TinyPeOptions& o) { o.signature = 0xFEEF04BC; }), std::nullopt },
        { "data-outside", with ([] (TinyPeOptions& o) { o.dataRvaShift = 0x10000; }), std::nullopt },
        { "truncated", truncated, std::nullopt },
        { "bad-offset", badOffset, std::nullopt },
        { "not-pe", std::vector<uint8_t> { '#', '!', '/', 'b', 'i', 'n' }, std::nullopt },
        { "empty", {}, std::nullopt },
    };
    // Every broken image, and a non-PE or empty file, must give nullopt rather than a wrong
    // version.
    for (auto& c : cases)
    {
        const auto v = readPeFileVersion (writeBytes (juce::String (c.name) + ".dll", c.bytes));
        ASSERT_EQ (v.has_value(), c.expected.has_value()) << c.name;
        if (v)
        {
            EXPECT_EQ (v->fileVersionMS, c.expected->first) << c.name;
            EXPECT_EQ (v->fileVersionLS, c.expected->second) << c.name;
        }
    }
    // A missing file and a folder both yield no version.
    EXPECT_FALSE (readPeFileVersion (home().getChildFile ("missing.dll")).has_value());
    EXPECT_FALSE (readPeFileVersion (home()).has_value()); // a folder

    // A FIFO with nobody writing to it is refused at once, not waited on.
    const auto fifo = home().getChildFile ("fifo.dll");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (readPeFileVersion (fifo).has_value());
}
