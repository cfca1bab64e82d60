#pragma once

#include "JobPool.h"
#include "PathChecks.h"
#include "StoredPaths.h"

#include <core/platform/Drives.h>

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace product
{
// Answers of the write probe (Tavro::isFolderWritable writes and syncs a file and makes a folder, which
// on a busy disk takes many milliseconds) and of the library-folder check built on it, each taken at
// the folder's first question only. One set serves the checks of one catalogue answer. Any thread.
class FolderProbes
{
public:
    bool isWritable (const juce::File& folder);
    // FamilyFolders::checkLibraryFolderAccess, its probes taken through isWritable.
    bool isLibraryFolderWritable (const juce::File& folder);

    // Forgets every answer: the folders have changed (an elevated helper made some).
    void forget();
    // Forgets the refusals only: a folder that was writable a moment ago is taken to be so still, one
    // that was not is asked again (it may have been made or mended since).
    void forgetRefusals();

    // When the set was made (Time::getMillisecondCounterHiRes).
    const double madeAtMs = juce::Time::getMillisecondCounterHiRes();

private:
    bool ask (std::map<juce::String, bool>& answers, const juce::File& folder,
              const std::function<bool (const juce::File&)>& question);

    std::mutex lock;
    std::map<juce::String, bool> writable, libraryWritable;
};

// What making the library folders came to.
struct LibraryFolderOutcome
{
    bool elevated = false;      // some could not be made or written and went to the elevated helper
    bool unanswered = false;    // some did not answer within the path checks' bound: not available, left alone
    juce::String error;         // after it: the message about the first folder still missing or not writable
    juce::File inTheWay;        // what that message names as standing where a library folder goes, if so
};

// The disk side of ProductManager::createLibraryFolder, on any thread but the message thread: every
// library folder on a present drive is made and checked (FamilyFolders::checkLibraryFolderAccess); those
// that fail go to the elevated helper in one batch, after which every folder of the table must exist and
// pass the check. Each folder's questions are asked through the checks, within their bound: a folder
// without an answer is never waited for longer, nor taken to the helper. Logs the elevation request; the
// caller tells the listeners.
// knownMounts: the mount each folder was last found on, by path; a missing folder is made only where
// its drive is known to be there (FamilyFolders::findLibraryPresence).
using KnownMounts = std::map<juce::String, Tavro::platform::MountOf>;
LibraryFolderOutcome prepareLibraryFolders (const std::vector<juce::File>& libraryFolders, const KnownMounts& knownMounts,
                                            const PlaceholderTable::Entries& table, const std::shared_ptr<FolderProbes>& probes,
                                            PathChecks& checks);

// What making the content folders came to.
struct ContentFolderOutcome
{
    juce::Array<juce::File> missing;    // could not be made or written: for the elevated helper
    bool unanswered = false;            // some did not answer within the path checks' bound
};

// The disk side of ProductManager::createContentFolders, on any thread but the message thread: every
// folder of the table is made and probed, each within the checks' bound.
ContentFolderOutcome makeContentFolders (const PlaceholderTable::Entries& table, const std::shared_ptr<FolderProbes>& probes,
                                         PathChecks& checks);

// The content-folder check's own work ahead of it (the window runs it after every answer whose library
// folders are all on present drives): makeContentFolders, so that the check finds its answers ready.
void probeContentFolders (const std::vector<juce::File>& libraryFolders, const KnownMounts& knownMounts,
                          const PlaceholderTable::Entries& table, const std::shared_ptr<FolderProbes>& probes, PathChecks& checks);

// The disk work of catalogue answers (making and probing library folders, writing automatic downloads)
// on a thread of its own, one piece after another in the order handed in, so that the message thread
// never waits for the disk. The pieces that make and probe folders ask each through the path checks,
// which leave a folder without an answer and let a piece that is asked to stop go at once.
class CatalogueDiskWork
{
public:
    // Runs on the worker; any thread may hand work in.
    void run (std::function<void()> work)       { pool.addJob (std::move (work)); }

    // Drops what has not started, asks the piece under way to stop and waits for it, at most timeoutMs
    // (-1: without a bound). False when it still runs then: it is left to the process's end.
    bool end (int timeoutMs)                    { return pool.join (timeoutMs); }

    // The probes of the last catalogue answer (message thread). While the answer is finished, its checks
    // take every answer from here. Afterwards only the writable folders stay, for the checks that follow
    // the same load (the automatic updates' library check, the content-folder check of the next clearing)
    // and for at most reuseMs: a folder is not taken to be writable on an old answer.
    void setProbes (std::shared_ptr<FolderProbes> answerProbes)  { probes = std::move (answerProbes); }
    void answerFinished();
    // The probes while they may still be used, else nullptr.
    std::shared_ptr<FolderProbes> recentProbes();

    static constexpr double reuseMs = 60000.0;

private:
    std::shared_ptr<FolderProbes> probes;
    JobPool pool;
};
} // namespace product
