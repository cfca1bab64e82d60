#pragma once

// Internal to the product manager's sources and its jobs: the few services of the lower layers they use,
// named once. Without the manager itself, so that a job that includes only this and its context cannot
// reach the manager.

#include "FamilyFolders.h"
#include "StoredPaths.h"

#include <core/Constants.h>
#include <core/Logging.h>
#include <core/SafeFiles.h>
#include <core/SystemInfo.h>
#include <core/Toasts.h>
#include <core/platform/Drives.h>
#include <core/platform/Folders.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace product::support
{
inline void logInfo (const juce::String& text)    { Tavro::Logging::logMessage (text, Tavro::LogLevel::info); }
inline void logWarning (const juce::String& text) { Tavro::Logging::logMessage (text, Tavro::LogLevel::warning); }
inline void logError (const juce::String& text)   { Tavro::Logging::logMessage (text, Tavro::LogLevel::error); }

inline juce::File getDataFolder()                 { return ::dataFolder.get(); }
inline juce::File temporaryFolder()               { return Tavro::platform::temporaryFolder(); }

// "$app$": the maker's folder under the machine-wide application data.
inline juce::File commonApplicationDataFolder()   { return Tavro::platform::commonApplicationDataFolder().getChildFile ("Tavro"); }

// The maker's folder under the public documents, which holds the family settings.
inline juce::File makerDocumentsFolder()          { return Tavro::platform::documentsFolder().getChildFile ("Tavro"); }

inline void clearAllToasts()                      { clearToasts(); }

// For the log line of an answer that is not what was asked for: the service's own "message" (else its
// "status"), printable and cut short.
inline juce::String describeUnexpectedAnswer (const juce::var& root)
{
    // (A JUCE array counts as an object too.)
    if (root.getDynamicObject() == nullptr)
        return "not a JSON object";

    auto text = root["message"].toString();

    if (text.isEmpty())
        text = root["status"].toString();

    if (text.isEmpty())
        return "no message";

    return product::printableForLog (text.substring (0, 200));
}

inline juce::String fromUtf8 (const std::string& text) { return juce::String::fromUTF8 (text.c_str(), (int) text.size()); }

// Whether a progress report is due: at the end, or when the shown fraction would grow by 0.1 % and
// 50 ms have passed since the last report; a due report's time is taken as the last one's.
inline bool progressReportDue (double shown, std::atomic<juce::Time>& lastReport, double fraction)
{
    const auto now = juce::Time::getCurrentTime();

    if (fraction >= 0.999 || (fraction - shown >= 0.001 && (now - lastReport.load()).inSeconds() >= 0.05))
    {
        lastReport = now;
        return true;
    }

    return false;
}

using product::familySettingsLock;

// Runs the function on the message thread and waits for it (on the message thread: at once). The wait
// gives up, false, when shouldStop says so or the message loop is ending; the function may still run
// later then, so it holds only what it captured by value.
bool runOnMessageThread (std::function<void()> function, const std::function<bool()>& shouldStop);

// Whether the calling pool job or thread has been asked to stop; never for other threads.
bool callerShouldStop();

// A real folder, not a link to one: content is never moved out of a place a link leads to.
inline bool isRealFolder (const juce::File& folder)
{
    struct stat st {};
    return ::lstat (folder.getFullPathName().toRawUTF8(), &st) == 0 && S_ISDIR (st.st_mode);
}

// A folder a sweep of temporaries reaches from a root without following links: the root and the
// components below it (none: the root itself).
using SweptFolder = std::pair<juce::String, std::vector<std::string>>;

// The folder that holds root/parts (a listed file's), as a sweep reaches it.
inline SweptFolder folderHolding (const juce::String& root, const juce::StringArray& parts)
{
    std::vector<std::string> folder;

    for (int i = 0; i + 1 < parts.size(); ++i)
        folder.push_back (parts[i].toStdString());

    return { root, std::move (folder) };
}

// Each folder once: a writer's lock tells a killed run's temporary from one that is being written.
inline void sweepDownloadFolders (const juce::String& displayName, const std::set<SweptFolder>& folders)
{
    int removed = 0;
    juce::int64 bytes = 0;

    for (const auto& [root, parts] : folders)
        removed += Tavro::removeStaleTemporariesIn (juce::File (root), parts, &bytes);

    if (removed > 0)
        logWarning (displayName + ": removed " + juce::String (removed) + " temporary files (" + juce::String (bytes)
                    + " bytes) that an interrupted download left");
}
} // namespace product::support
