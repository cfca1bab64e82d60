/*
 * Keeps per-folder answers to the write probe and the library-folder check, and uses them to make
 * and check library and content folders off the message thread. Each folder's disk work goes
 * through PathChecks::askAndWait, which may come back empty when the folder does not answer in
 * time; such a folder is marked unanswered and is never retried or sent to the helper. Library
 * folders that exist on a present drive but cannot be made writable go to one ElevatedFileCopy
 * batch. After that batch runs, the cached answers are dropped and every folder of the placeholder
 * table is checked again. CatalogueDiskWork holds the last answer's probes, keeps only the
 * positive answers once that answer finishes, and stops handing them out after reuseMs.
 */
#include "FolderProbes.h"
#include "FamilyFolders.h"
#include "JobSupport.h"

#include <core/DiskNames.h>
#include <core/ElevatedFileCopy.h>
#include <core/Logging.h>
#include <core/SystemInfo.h>
#include <core/DiskNames.h>

namespace product
{
// The map is looked up under the lock, the probe runs without it, and the result is stored under
// the lock again. If two threads probe the same folder at once, emplace keeps whichever answer was
// stored first and both callers return that one, so they agree.
bool FolderProbes::ask (std::map<juce::String, bool>& answers, const juce::File& folder,
                        const std::function<bool (const juce::File&)>& question)
{
    const auto key = folder.getFullPathName();

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (const auto found = answers.find (key); found != answers.end())
            return found->second;
    }

    // Asked outside the lock: another folder's probe need not wait for this one.
    const auto answer = question (folder);

    const std::lock_guard<std::mutex> guard (lock);
    return answers.emplace (key, answer).first->second;
}

bool FolderProbes::isWritable (const juce::File& folder)
{
    return ask (writable, folder, [] (const juce::File& f) { return Tavro::isFolderWritable (f); });
}

bool FolderProbes::isLibraryFolderWritable (const juce::File& folder)
{
    return ask (libraryWritable, folder, [this] (const juce::File& f)
    {
        // The inner probes go through isWritable, so they fill and reuse the writable map rather
        // than probing again.
        return FamilyFolders::checkLibraryFolderAccess (f, [this] (const juce::File& g) { return isWritable (g); });
    });
}

void FolderProbes::forget()
{
    const std::lock_guard<std::mutex> guard (lock);
    writable.clear();
    libraryWritable.clear();
}

void FolderProbes::forgetRefusals()
{
    const std::lock_guard<std::mutex> guard (lock);

    // erase returns the next iterator, so only refusals are removed: {a: true, b: false} becomes
    // {a: true}.
    for (auto* answers : { &writable, &libraryWritable })
        for (auto it = answers->begin(); it != answers->end();)
            it = it->second ? std::next (it) : answers->erase (it);
}

//==============================================================================
namespace
{
// A library folder made and checked on a question's own thread.
struct MadeLibraryFolder
{
    bool onDrive = false, ready = false;
    juce::File refusing;            // FamilyFolders::findRefusingSubfolder, when not ready
    bool refusingIsFolder = false;
};

enum class FolderFound { missing, refused, ready };
} // namespace

namespace
{
// Empty when the path was never recorded in knownMounts.
std::optional<Tavro::platform::MountOf> knownMountOf (const KnownMounts& knownMounts, const juce::File& folder)
{
    const auto found = knownMounts.find (folder.getFullPathName());
    return found != knownMounts.end() ? std::optional<Tavro::platform::MountOf> (found->second) : std::nullopt;
}
} // namespace

LibraryFolderOutcome prepareLibraryFolders (const std::vector<juce::File>& libraryFolders, const KnownMounts& knownMounts,
                                            const PlaceholderTable::Entries& table, const std::shared_ptr<FolderProbes>& probes,
                                            PathChecks& checks)
{
    LibraryFolderOutcome outcome;
    ElevatedFileCopy batch;

    for (const auto& folder : libraryFolders)
    {
        // Asked to stop (a quit): the folders left are not asked.
        if (support::callerShouldStop())
        {
            outcome.unanswered = true;
            return outcome;
        }

        // The question may outlive this call: it holds its own copies.
        const auto made = checks.askAndWait<MadeLibraryFolder> (folder.getFullPathName(), [folder, probes, known = knownMountOf (knownMounts, folder)]
        {
            MadeLibraryFolder found;
            found.onDrive = FamilyFolders::findLibraryPresence (folder, known).found != FamilyFolders::LibraryPresence::Found::gone;

            // A library whose drive is gone is left alone: nothing is created on whatever is
            // mounted there now.
            if (! found.onDrive)
                return found;

            // The return value is not checked; isDirectory and the probe decide whether the folder
            // is ready.
            folder.createDirectory();
            found.ready = folder.isDirectory() && probes->isLibraryFolderWritable (folder);

            if (! found.ready)
            {
                found.refusing = FamilyFolders::findRefusingSubfolder (folder, [&probes] (const juce::File& f) { return probes->isWritable (f); });
                found.refusingIsFolder = found.refusing.isDirectory();
            }

            return found;
        });

        // An unanswered folder is skipped, so it is neither reported nor added to the elevated
        // batch.
        if (! made)
        {
            outcome.unanswered = true;
            continue;
        }

        if (! made->onDrive || made->ready)
            continue;

        // Told once, by its cause and name, and never taken to the elevated helper, which makes the
        // library folder and would change nothing.
        if (made->refusing != juce::File())
        {
            // Only the first refusal is reported. inTheWay is set only when the thing in the way
            // is not a folder, so the caller can point at it.
            if (outcome.error.isEmpty())
            {
                outcome.error = made->refusingIsFolder ? "No write access to library folder: \n" + Tavro::names::shown (made->refusing)
                                                       : "Something other than a folder stands where a library folder goes: \n"
                                                             + Tavro::names::shown (made->refusing) + "\n\nMove it away and try again.";
                outcome.inTheWay = made->refusingIsFolder ? juce::File() : made->refusing;
            }
            continue;
        }

        Tavro::Logging::logMessage ("Requesting admin access to create " + Tavro::names::shown (folder), Tavro::LogLevel::warning);
        // Reached only when no refusing subfolder was found, so elevated creation may succeed.
        batch.createFolder (folder);
        outcome.elevated = true;
    }

    if (! outcome.elevated)
        return outcome;

    batch.execute (true);
    // The helper has just created folders, so cached refusals are stale and would make the
    // re-check below fail.
    probes->forget();

    // Every entry of the table is checked here, not just the library folders passed in. The first
    // missing or refused folder sets the error and ends the loop.
    for (const auto& [placeholder, path] : table)
    {
        const auto folder = folderFromText (path);
        // Once the caller is asked to stop, the remaining entries are not asked at all and count
        // as unanswered.
        const auto found = support::callerShouldStop()
                               ? std::optional<FolderFound>()
                               : checks.askAndWait<FolderFound> (folder.getFullPathName(), [folder, probes]
                                 {
                                     if (! folder.isDirectory())
                                         return FolderFound::missing;

                                     return probes->isLibraryFolderWritable (folder) ? FolderFound::ready : FolderFound::refused;
                                 });

        // The others are still checked: one without an answer says nothing about them.
        if (! found)
        {
            outcome.unanswered = true;
            continue;
        }

        if (*found == FolderFound::missing)
        {
            outcome.error = "Library folder not found: \n" + path;
            break;
        }

        if (*found == FolderFound::refused)
        {
            outcome.error = "No write access to library folder: \n" + path;
            break;
        }
    }

    return outcome;
}

ContentFolderOutcome makeContentFolders (const PlaceholderTable::Entries& table, const std::shared_ptr<FolderProbes>& probes,
                                         PathChecks& checks)
{
    ContentFolderOutcome outcome;

    for (const auto& [placeholder, path] : table)
    {
        if (support::callerShouldStop())
        {
            outcome.unanswered = true;
            break;
        }

        const auto folder = folderFromText (path);
        const auto made = checks.askAndWait<bool> (folder.getFullPathName(), [folder, probes]
        {
            folder.createDirectory();
            return folder.isDirectory() && probes->isWritable (folder);
        });

        // An empty result means no answer and only sets unanswered; false means the folder could
        // not be made or written, so it goes to missing.
        if (! made)
            outcome.unanswered = true;
        else if (! *made)
            outcome.missing.add (folder);
    }

    return outcome;
}

void probeContentFolders (const std::vector<juce::File>& libraryFolders, const KnownMounts& knownMounts,
                          const PlaceholderTable::Entries& table, const std::shared_ptr<FolderProbes>& probes, PathChecks& checks)
{
    // With a library known gone the window asks to reconnect it instead of checking; one missing now
    // (its drive went since) is never made again here.
    for (const auto& folder : libraryFolders)
        if (! checks.askAndWait<bool> (folder.getFullPathName(), [folder, known = knownMountOf (knownMounts, folder)]
                                       {
                                           return FamilyFolders::findLibraryPresence (folder, known).found
                                                  == FamilyFolders::LibraryPresence::Found::present;
                                       }).value_or (false))
            return;

    makeContentFolders (table, probes, checks);
}

//==============================================================================
void CatalogueDiskWork::answerFinished()
{
    // Runs after a catalogue answer has been fully handled; see forgetRefusals for what is kept.
    if (probes != nullptr)
        probes->forgetRefusals();
}

std::shared_ptr<FolderProbes> CatalogueDiskWork::recentProbes()
{
    // Example: with madeAtMs 1000 and the counter at 62000, the age is 61000, which exceeds
    // reuseMs (60000), so the probes are dropped. They stay null until setProbes is called again.
    if (probes != nullptr && juce::Time::getMillisecondCounterHiRes() - probes->madeAtMs > reuseMs)
        probes.reset();

    return probes;
}
} // namespace product
