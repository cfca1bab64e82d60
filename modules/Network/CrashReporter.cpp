/*
 * Installs a crash handler that writes dumps into a crash folder, and later uploads each of this
 * version's dumps born after the last upload, posting one zip per dump to the upload URL. start
 * arms a timer, and the timer's callback starts the thread. The thread's run uploads the dumps one
 * by one and stops at the first failure. It then hands the success flag and the newest uploaded
 * birth time to onFinished on the message thread. The stream in flight is shared with the
 * destructor under streamLock, so destruction can cancel it at once.
 */
#include "CrashReporter.h"

#include "AnswerLimits.h"
#include "CurlInputStream.h"

#include <core/JsonParse.h>
#include <core/Logging.h>
#include <core/QuitDeadline.h>
#include <core/platform/CrashDump.h>
#include <core/platform/FileTimes.h>
#include <core/platform/Folders.h>

#include <cstdlib>
#include <unistd.h>
#include <core/DiskNames.h>

namespace Tavro
{
namespace
{
// A fresh file of this process in the private temporary folder, under a name no one can guess.
juce::File makeTemporaryZip (const juce::String& stem)
{
    // An empty folder means there is no private temporary folder; the caller logs and fails.
    const auto folder = platform::temporaryFolder();
    if (folder == juce::File())
        return {};

    // mkstemps fills in the six X's, keeps the four-character ".zip" suffix and creates the file
    // itself; the descriptor is closed at once because only the name is used.
    auto pattern = folder.getChildFile (stem + "-XXXXXX.zip").getFullPathName().toStdString();
    const int fd = ::mkstemps (pattern.data(), 4);
    if (fd < 0)
        return {};

    ::close (fd);
    return juce::File (juce::String::fromUTF8 (pattern.c_str()));
}
} // namespace

CrashReporter::CrashReporter()
    : juce::Thread ("CrashReporter")
{
}

CrashReporter::~CrashReporter()
{
    // The exit flag is set before the stream is checked under the lock, so uploadDump either sees
    // the flag and never connects or has registered its stream and is cancelled here.
    stopTimer();
    signalThreadShouldExit();

    {
        const std::lock_guard<std::mutex> l (streamLock);
        if (currentStream != nullptr)
            currentStream->cancel();
    }

    // The cancelled request ends at once; the wait never kills the thread, and at the quit ends at its end.
    stopThreadWithinQuit (*this, -1, "A crash upload");
}

void CrashReporter::init (const juce::String& product, const juce::String& display, const juce::String& ver,
                          const juce::File& crashFolder, int user, const juce::String& url)
{
    productName = product;
    displayName = display;
    version = ver;
    userId = user;
    uploadUrl = url;
    // Each call adds its folder to those searched for dumps; an empty File() stops here, with no
    // dump name and no handler.
    crashFolders.add (crashFolder);

    if (crashFolder == juce::File())
        return;

    crashFolder.createDirectory();
    dumpFile = platform::nextDumpFile (crashFolder, displayName, version);

    const auto module = platform::executableFile().getFileName();
    // A failed install is only logged; uploading dumps that already exist still goes ahead.
    if (! platform::installCrashHandler (dumpFile, version, module))
        Logging::logMessage ("Crash dumps are off: cannot use " + names::shown (dumpFile), LogLevel::error);
}

void CrashReporter::start (int delayMs, juce::int64 lastUpload, std::function<void (bool, juce::Time)> callback)
{
    jassert (callback != nullptr);
    lastUploadTime = lastUpload;
    onFinished = std::move (callback);
    // The timer fires once, since timerCallback stops it before starting the thread.
    startTimer (delayMs);
}

void CrashReporter::timerCallback()
{
    stopTimer();
    startThread (juce::Thread::Priority::low);
}

juce::Array<juce::File> CrashReporter::findOwnDumps() const
{
    return platform::findDumpsOfVersion (crashFolders, version);
}

void CrashReporter::run()
{
    platform::prepareThreadForCrashes();

    // newest starts at lastUploadTime, so a run that uploads nothing reports that value unchanged.
    auto newest = lastUploadTime;
    bool success = true;

    for (const auto& dump : findOwnDumps())
    {
        if (threadShouldExit())
            return;

        const auto born = platform::getCreationTime (dump).toMilliseconds();
        // E.g. with lastUpload 1000 and dumps born 900 and 1500, only the 1500 one is uploaded and
        // newest becomes 1500.
        if (born <= lastUploadTime)
            continue;

        // The first failed upload ends the loop; newest keeps the last successful birth time and
        // later dumps are not tried in this run.
        if (! uploadDump (dump))
        {
            success = false;
            break;
        }

        newest = juce::jmax (newest, born);
    }

    if (threadShouldExit())
        return;

    // The reporter may be gone by the time the call runs; its destructor has then stopped this thread
    // already, so only a reporter that still exists reports.
    juce::WeakReference<CrashReporter> self (this);

    juce::MessageManager::callAsync ([self, success, newest]
    {
        if (auto* reporter = self.get())
            if (reporter->onFinished != nullptr)
                reporter->onFinished (success, juce::Time (newest));
    });
}

bool CrashReporter::uploadDump (const juce::File& dump)
{
    // Without a user id nothing is sent and the run counts as failed.
    if (userId == 0)
        return false;

    Logging::logMessage ("Uploading crash log: " + names::shown (dump), LogLevel::info);

    const auto stem = dump.getFileNameWithoutExtension();
    const auto zip = makeTemporaryZip (stem);

    if (zip == juce::File())
    {
        Logging::logMessage ("Could not create temp file: " + names::shown (platform::temporaryFolder().getChildFile (stem + ".zip")),
                             LogLevel::error);
        return false;
    }

    juce::MemoryBlock zipData;

    {
        juce::ZipFile::Builder builder;
        builder.addFile (dump, 9, dump.getFileName());

        juce::FileOutputStream out (zip, 16384);

        if (! out.openedOk())
        {
            Logging::logMessage ("Could not create temp file: " + names::shown (zip), LogLevel::error);
            zip.deleteFile();
            return false;
        }

        out.setPosition (0);
        out.truncate();

        // The comma operator flushes only after the earlier checks pass, then tests the status
        // again, so a failure in the final write is caught too.
        if (! builder.writeToStream (out, nullptr) || ! out.getStatus().wasOk() || (out.flush(), ! out.getStatus().wasOk()))
        {
            Logging::logMessage ("Could not write to temp file: " + names::shown (zip), LogLevel::error);
            zip.deleteFile();
            return false;
        }
    }

    const bool read = zip.loadFileAsData (zipData);
    // Deleted whether or not it loaded, so the zip exists on disk only during this call.
    zip.deleteFile();

    if (! read)
    {
        Logging::logMessage ("Could not write to temp file: " + names::shown (zip), LogLevel::error);
        return false;
    }

    const auto url = juce::URL (uploadUrl)
                         .withParameter ("product", productName)
                         .withParameter ("platform", "win")
                         .withParameter ("version", version)
                         .withParameter ("userID", juce::String (userId))
                         .withDataToUpload ("files", stem + ".zip", zipData, "application/zip");

    CurlInputStream stream (url, true);
    stream.withConnectionTimeout (5000).withAnswerCap (answerLimits::crashReportAnswer);

    {
        // A destructor that came first has cancelled nothing yet: leave before any request.
        const std::lock_guard<std::mutex> l (streamLock);
        if (threadShouldExit())
            return false;
        // Registered under the lock so the destructor can cancel it, and cleared again before the
        // stream leaves scope at the end of this function.
        currentStream = &stream;
    }

    juce::MemoryBlock answer;
    bool withinCap = true;
    if (stream.connect (nullptr))
        withinCap = readBodyWithin (stream, answer);

    {
        const std::lock_guard<std::mutex> l (streamLock);
        currentStream = nullptr;
    }

    // A cancel from the destructor ends here as a plain failure, without the too-large message.
    if (threadShouldExit())
        return false;

    // The answer is read no further; without a line the failed upload would leave no trace.
    if (! withinCap || stream.wentPastCap())
    {
        Logging::logMessage ("Crash log upload failed: " + answerLimits::tooLongText (stream.getAnswerCap()), LogLevel::error);
        return false;
    }

    if (! stream.hasFinishedCleanly())
        return false;

    const auto json = parseJson (textFromUtf8 (answer));
    // Success needs the body to parse as a JSON object whose "status" is exactly "success".
    return json.isObject() && json.getProperty ("status", {}).toString() == "success";
}
} // namespace Tavro
