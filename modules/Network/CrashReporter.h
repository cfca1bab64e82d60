#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <mutex>

namespace Tavro
{
class CurlInputStream;

// Makes sure a crash leaves a dump behind (the handler of core/platform/CrashDump) and sends the dumps
// of this program version, one zip each, to the content service a little after start. The owner hears
// the outcome on the message thread.
class CrashReporter : public juce::Thread,
                      public juce::Timer
{
public:
    CrashReporter();

    // Stops the timer and the thread: a running upload is cancelled and awaited (never killed), and
    // nothing is reported afterwards.
    ~CrashReporter() override;

    // Stores the values and, for a real folder, creates it, picks the day's dump name in it and installs
    // the crash handler. Message thread, once.
    void init (const juce::String& productName, const juce::String& displayName, const juce::String& version,
               const juce::File& crashFolder, int userId, const juce::String& uploadUrl);

    // delayMs after this, uploads every own dump born after lastUploadTime (ms since 1970) on the
    // reporter's thread, then calls onFinished (success, the newest uploaded dump's birth time or
    // lastUploadTime) on the message thread. onFinished must not be empty.
    void start (int delayMs, juce::int64 lastUploadTime, std::function<void (bool, juce::Time)> onFinished);

    void timerCallback() override;

    // The dumps of this program version in the crash folders.
    juce::Array<juce::File> findOwnDumps() const;

    // Zips one dump and posts it; true only when the service answered {"status":"success"}.
    bool uploadDump (const juce::File& dump);

    // The dump file the handler will write, or File() before init.
    juce::File getDumpFile() const { return dumpFile; }

private:
    void run() override;

    std::function<void (bool, juce::Time)> onFinished;
    juce::int64 lastUploadTime = 0;
    juce::String productName, displayName, version, uploadUrl;
    int userId = 0;
    juce::Array<juce::File> crashFolders;
    juce::File dumpFile;

    // The upload in flight, so that the destructor can end it at once.
    std::mutex streamLock;
    CurlInputStream* currentStream = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CrashReporter)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrashReporter)
};
} // namespace Tavro
