#pragma once

#include <juce_core/juce_core.h>

#include <optional>

#include <signal.h>

// Crash dumps: a signal handler that leaves a minimal minidump behind, and the reader that recognises
// our own dumps. The dump holds the "MDMP" header, one module carrying the program's version and an
// exception stream (signal, fault address, thread id); no memory, no registers, so nothing that could
// hold a cookie or a password leaves the machine.
namespace Tavro::platform
{
/** The first free dump file in the folder: displayName + " " + version + " " + the date (%Y-%m-%d)
    + ".dmp", then the same with "(2)", "(3)" ... before the extension. */
juce::File nextDumpFile (const juce::File& folder, const juce::String& displayName, const juce::String& version,
                         juce::Time date = juce::Time::getCurrentTime());

/** Prepares everything the handler needs (the path as bytes, the whole dump image but the crash's own
    fields) and installs it for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate stack, and
    gives the calling thread an alternate stack. False, and nothing installed, when the path does not
    fit its buffer or the version is not three numbers below 65536 ("3.1.2"). Calling it again
    replaces the prepared dump. */
bool installCrashHandler (const juce::File& dumpFile, const juce::String& version, const juce::String& moduleName);

/** The handler itself (sigaction's SA_SIGINFO form): writes the prepared dump with the signal, the
    fault address and the thread id, restores the signal's default action and raises it again.
    Async-signal-safe: it allocates nothing and calls only open, write, close and signal functions. */
void writeMinidump (int signal, siginfo_t* info, void* context);

/** Gives the calling thread an alternate signal stack, so that a stack overflow on it still ends in a
    dump; freed when the thread ends. Nothing happens when the thread has one already (a sanitizer's,
    or an earlier call). Every thread the program starts calls it first; a thread started by a library
    (libcurl's resolver, GLib's) has none, and an overflow of its stack ends the process without a dump. */
void prepareThreadForCrashes();

/** What a dump says about its crash. */
struct DumpException
{
    juce::uint32 threadId = 0;
    juce::uint32 signal = 0;
    juce::uint64 address = 0;
};

/** Reading a dump's bytes. Every count and position is checked against the size in 64 bits, so a
    damaged or hostile file can only be rejected, never read past its end. */
namespace minidump
{
/** True when the dump is at least 32 bytes, starts with "MDMP" and has a module-list module whose file
    version (major.minor.build) is `version`. A module list that runs past the end rejects the file. */
bool hasModuleVersion (const void* data, size_t size, const juce::String& version);

/** The exception stream's thread, signal and address, when the dump has a readable one. */
std::optional<DumpException> readException (const void* data, size_t size);
} // namespace minidump

/** The "*.dmp" files of these folders (not recursive, in the order the folders list them) that carry a
    module of this version. Files of other versions and damaged files are left alone. */
juce::Array<juce::File> findDumpsOfVersion (const juce::Array<juce::File>& folders, const juce::String& version);
} // namespace Tavro::platform
