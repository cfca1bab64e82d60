#include "FolderProbes.h"
#include "FamilyFolders.h"

#include <core/DiskNames.h>
#include <core/ElevatedFileCopy.h>
#include <core/Logging.h>
#include <core/SystemInfo.h>
#include <core/DiskNames.h>

namespace product
{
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

    for (auto* answers : { &writable, &libraryWritable })
        for (auto it = answers->begin(); it != answers->end();)
            it = it->second ? std::next (it) : answers->erase (it);
}

//==============================================================================
LibraryFolderOutcome prepareLibraryFolders (const std::vector<juce::File>& libraryFolders,
                                            const PlaceholderTable::Entries& table, FolderProbes& probes)
{
    LibraryFolderOutcome outcome;
    ElevatedFileCopy batch;

    for (const auto& folder : libraryFolders)
    {
        if (! FamilyFolders::isOnAvailableDrive (folder))
            continue;

        folder.createDirectory();

        if (! folder.isDirectory() || ! probes.isLibraryFolderWritable (folder))
        {
            // Told once, by its cause and name, and never taken to the elevated helper, which makes the
            // library folder and would change nothing.
            const auto refusing = FamilyFolders::findRefusingSubfolder (folder, [&probes] (const juce::File& f) { return probes.isWritable (f); });

            if (refusing != juce::File())
            {
                if (outcome.error.isEmpty())
                    outcome.error = refusing.isDirectory() ? "No write access to library folder: \n" + Tavro::names::shown (refusing)
                                                           : "Something other than a folder stands where a library folder goes: \n"
                                                                 + Tavro::names::shown (refusing) + "\n\nMove it away and try again.";
                continue;
            }

            Tavro::Logging::logMessage ("Requesting admin access to create " + Tavro::names::shown (folder), Tavro::LogLevel::warning);
            batch.createFolder (folder);
            outcome.elevated = true;
        }
    }

    if (! outcome.elevated)
        return outcome;

    batch.execute (true);
    probes.forget();

    for (const auto& [placeholder, path] : table)
    {
        const auto folder = folderFromText (path);

        if (! folder.isDirectory())
        {
            outcome.error = "Library folder not found: \n" + path;
            break;
        }

        if (! probes.isLibraryFolderWritable (folder))
        {
            outcome.error = "No write access to library folder: \n" + path;
            break;
        }
    }

    return outcome;
}

void probeContentFolders (const std::vector<juce::File>& libraryFolders, const PlaceholderTable::Entries& table,
                          FolderProbes& probes)
{
    // With a library on a missing drive the window asks to reconnect it instead of checking.
    for (const auto& folder : libraryFolders)
        if (! FamilyFolders::isOnAvailableDrive (folder))
            return;

    for (const auto& [placeholder, path] : table)
    {
        const auto folder = folderFromText (path);
        folder.createDirectory();

        if (folder.isDirectory())
            probes.isWritable (folder);
    }
}

//==============================================================================
void CatalogueDiskWork::answerFinished()
{
    if (probes != nullptr)
        probes->forgetRefusals();
}

std::shared_ptr<FolderProbes> CatalogueDiskWork::recentProbes()
{
    if (probes != nullptr && juce::Time::getMillisecondCounterHiRes() - probes->madeAtMs > reuseMs)
        probes.reset();

    return probes;
}

bool CatalogueDiskWork::isWritable (const juce::File& folder)
{
    if (auto recent = recentProbes())
        return recent->isWritable (folder);

    return Tavro::isFolderWritable (folder);
}
} // namespace product
