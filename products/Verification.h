#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

// What a check of a product's files found out.
struct VerifyResult
{
    juce::int64 okBytes = 0;    // listed sizes of the files found good
    int okFiles = 0;
    int brokenFiles = 0;        // present but wrong; a missing file counts in neither

    // The list that was checked (its snapshot): the count and the sum of its listed sizes, so that the
    // caller judges the result against the same list even when a newer one was installed meanwhile.
    int listedFiles = 0;
    juce::int64 listedBytes = 0;

    // A deep check's verdict on each file it read to the end (stored path, found wrong). They are
    // recorded with the status they lead to (VerifyServices::recordVerification), never before it.
    std::vector<std::pair<std::string, bool>> verdicts;

    // A read failed because the drive did (its server went, an I/O error): the check ended there, and
    // says nothing about the files; the drive is not available.
    bool driveFailed = false;
};

// Whether an errno of a read or stat says the drive failed, not the file.
bool isDriveFailure (int error);

// Why files were not good, counted over one check, for the log.
struct VerifyReasons
{
    int missing = 0;
    int sizeMismatch = 0;
    int dateMismatch = 0;
    int readFailed = 0;
    int contentMismatch = 0;
    int dateSetFailed = 0;

    // One error line per reason that counted: "<name>: Files missing: 3".
    void log (const juce::String& displayName) const;
};

// The version text the operating-system rule gives a system type. Every system without an entry of
// its own (this one included) is newer than all that products ask for: "12".
juce::String osVersionTextFor (juce::SystemStats::OperatingSystemType type);

// Whether a system of that version text is at least the product's minimum ("MIN_WIN").
bool isOsVersionAtLeast (const juce::String& minWin, const juce::String& osVersionText);

// The same for the running system.
bool isOsVersionAtLeast (const juce::String& minWin);
