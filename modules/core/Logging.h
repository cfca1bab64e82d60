#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <deque>
#include <functional>
#include <memory>

namespace Tavro
{
// The level of a log entry; the program's own messages use info, warning and error.
enum class LogLevel
{
    debug = 0,
    log = 1,
    info = 2,
    warning = 3,
    error = 4
};

// The four-character label of a level: "DLOG", "LOG ", "INFO", "WARN", "ERR ".
const char* getLevelLabel (LogLevel level) noexcept;

// One logged message.
struct LogEntry
{
    juce::int64 time = 0; // whole seconds since 1970 (UTC)
    juce::String text;    // as passed in; line breaks are kept
    LogLevel level = LogLevel::info;

    // The local time of day ("09:05:03"), ": ", the label, " - " and the text.
    juce::String toString() const;
};

// The process-wide log. Any thread may log; every entry is kept in memory (the newest
// maxEntries of them), written as one line to the current log file and sent to the debug output, and
// the open log viewer is refreshed on the message thread. A line reaches the kernel before the call
// returns, so a crash keeps it; a thread of the log file syncs it to the disk right after, so that no
// log call waits for the disk.
class Logging : public juce::AsyncUpdater,
                public juce::DeletedAtShutdown,
                public juce::Logger
{
public:
    // The log viewer as the logger sees it. The UI kit implements it and hands it over with setWindow;
    // the logger owns it from then on and deletes it when the logger itself goes.
    class Window
    {
    public:
        virtual ~Window();

        // Message thread only: rebuild from getEntries, showing levels from viewerLevel up.
        virtual void refresh() = 0;
    };

    static constexpr int maxEntries = 10000;

    ~Logging() override;

    // The instance, created when there is none. A call made while the instance is being built or
    // deleted, on the thread doing that, gets nullptr.
    static Logging* getInstance();

    // Deletes the instance, once the log calls under way have finished with it; a later getInstance
    // makes a fresh, empty one. The destructor run by JUCE's shutdown does the same.
    static void deleteInstance();

    // Logs one entry; any thread, also while another deletes the logger. The first call builds the
    // logger. A call while there is none to log to (from inside its construction, or after a deletion
    // and before the next getInstance) writes the line to standard error instead, and never builds one.
    static void logMessage (const juce::String& text, LogLevel level);

    // juce::Logger's entry point: logs at info level.
    void logMessage (const juce::String& text) override;

    // Starts a new log file in the folder, after deleting all but the three newest of our log files
    // there. juce::File() closes the current file; later entries then stay in memory only, and the next
    // file opened begins with those still in memory (the lines of a start logged before its log file
    // opens are in that file too).
    void setLogFolder (const juce::File& folder);
    juce::File getLogFolder() const;

    // A copy of the entries in memory, oldest first.
    juce::Array<LogEntry> getEntries() const;

    // The system-information header of a support report.
    juce::String getSystemInfo() const;

    // The text of every log file in the folder but the newest, oldest first, each followed by the separator.
    juce::String readOldLogFiles() const;

    // The header, the older log files (while a log file is open) and every entry in memory.
    juce::String getSupportInfo() const;

    // Message thread: hands over the viewer window (an existing one is deleted first).
    void setWindow (std::unique_ptr<Window> newWindow);

    // Message thread: the viewer window, or nullptr while none is open.
    Window* getWindowIfOpen() const noexcept { return window.get(); }

    void handleAsyncUpdate() override;

    // The text of the header's "Creator:" line.
    juce::String creator;

    // The lowest level the viewer shows; set and read by the viewer, never used to filter here.
    int viewerLevel = 0;

private:
    Logging();

    static Logging* getOrBuild (bool forLogCall);

    void writeLine (const LogEntry& entry);

    class LogFile;

    juce::CriticalSection lock;
    std::deque<LogEntry> entries;
    juce::File logFolder;
    std::unique_ptr<LogFile> logFile;
    size_t entriesInNoFile = 0; // the newest entries, logged while no file was open
    std::unique_ptr<Window> window;

    JUCE_DECLARE_NON_COPYABLE (Logging)
};

// ---------------------------------------------------------------------------------------------------
// Pure helpers of the logger, open to tests.

// The log file name for a start time: the local time in basic ISO 8601 form with milliseconds and the
// UTC offset ("Z" for none), then ".txt": "20250131T140509.250+0100.txt".
juce::String makeLogFileName (juce::int64 utcMillis, int utcOffsetSeconds);

// True for a name (the bytes of a directory entry) that makeLogFileName could have made: the only files
// the log folder's pruning and the support report touch.
bool isLogFileName (const std::string& name);

// What the system-information header reports.
struct SystemFacts
{
    struct Display
    {
        juce::Rectangle<int> totalArea; // logical pixels
        double scale = 1.0;
    };

    juce::String creator, location, timestamp, computer, os, device, cpuVendor, cpuModel;
    bool admin = false;
    int cpuMHz = 0, physicalCores = 0, logicalCores = 0, memoryMB = 0;
    juce::Array<Display> displays;
};

// The header's text for the given facts; lines end with "\r\n" and close with the separator.
juce::String formatSystemInfo (const SystemFacts& facts);

// 78 dashes and an empty line.
juce::String logSeparator();

namespace testing
{
// The logger's clock: now in milliseconds since 1970, and the local zone's offset at a moment.
// Empty functions restore the system clock and zone.
void setLogClockForTesting (std::function<juce::int64()> nowMillis, std::function<int (juce::int64)> utcOffsetSeconds);

// Called from inside the logger's constructor, so a test can log from there.
void setLoggingConstructionHookForTesting (std::function<void()> hook);

// whileLogging runs inside a log call that holds the logger; whileDeleting runs in a deletion once the
// logger is out of reach of new calls, before it waits for the calls under way. Empty functions remove them.
void setLoggingLifetimeHooksForTesting (std::function<void()> whileLogging, std::function<void()> whileDeleting);

// Runs before each sync of the log file to the disk, on the thread that syncs; an empty function removes it.
// Setting it waits for a call of the old hook under way to end.
void setLogSyncHookForTesting (std::function<void()> beforeSync);
} // namespace testing
} // namespace Tavro
