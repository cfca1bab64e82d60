#include "ProductManager.h"
#include <core/platform/CrashDump.h>
#include "LastKnownStateFile.h"
#include "ProductManagerSupport.h"
#include <core/DiskNames.h>

using namespace product::support;

ProductManager::ProductManager (Tavro::ServerLogin& session, Tavro::JsonFile& applicationSettings)
    : serverLogin (session),
      settings (applicationSettings)
{
    // The shared part of the weak reference exists before any job can run, so job threads that take
    // weak references only ever count it up.
    masterReference.getSharedPointer (this);

    // Told on the message thread, where this manager goes: a listener still set there has its manager.
    pathChecks.setLateAnswerListener ([this] (const juce::String& path) { takeLateAnswer (path); });

    moveOldUserFiles ("VINTREL");
    moveOldUserFiles ("TORVANE");

    recoverInterruptedMoves();
    recoverUserFolderMove();
    readLastKnownStates();
    stateSaver = std::make_unique<product::CoalescedSaver> ([this] { saveCoalescedStates(); }, 500);
    markSaver = std::make_unique<product::CoalescedSaver> ([this] { saveStatesWhileRunning(); }, 0, juce::Thread::Priority::normal);

    // A writer left holding the state file's lock (it never waits on a path while it does) is not waited
    // for: the states it writes are as new.
    quitFinalStep = std::make_unique<Tavro::QuitFinalStep> ([this]
    {
        if (stateFileLock.try_lock())
        {
            stateFileLock.unlock();
            writeLastKnownStates();
        }
    });

    // The last unit of pending work that ends as it should lets the first runs or the automatic
    // updates be considered again.
    jobs.setOnPendingWorkDone ([this]
    {
        if (! stopping)
            startFirstRunOrAutoUpdate();
    });

    // Each pool has one thread for its whole life: its first job gives it an alternate signal stack, so
    // a stack overflow in a job still leaves a dump.
    for (auto* pool : { &generalPool, &downloadPool, &installerPool })
        pool->addJob ([] { Tavro::platform::prepareThreadForCrashes(); });
}

ProductManager::~ProductManager()
{
    // From here on a unit of pending work that ends (a job stopped below, a listener of the stop) must
    // not queue first runs or automatic updates into the pools being drained.
    stopping = true;
    beginQuit();

    // Every wait below ends at the quit's one end. Whatever is still running then is logged and left to
    // the process's end, which comes here, before this manager and what its jobs use are freed: the
    // journals and marks let the next start finish or undo what it was doing.
    for (auto* saver : { stateSaver.get(), markSaver.get() })
    {
        if (! saver->stop (jobs.boundedWait (-1)))
        {
            logError ("A state save did not stop and is left to end with the program: StateSaver");
            Tavro::endProcessWithWorkLeft();
        }
    }

    writeLastKnownStates();
    clearAllToasts();
    stopAll();

    if (! jobs.endAll())
        Tavro::endProcessWithWorkLeft();

    // Its folder questions go when asked to stop; a piece held by anything else (an elevation, a write)
    // is left at the quit's end like a job.
    if (! diskWork.end (jobs.boundedWait (-1)))
    {
        logError ("A job did not stop and is left to end with the program: CatalogueDiskWork");
        Tavro::endProcessWithWorkLeft();
    }

    quitFinalStep = nullptr;
    masterReference.clear();
}

//==============================================================================
void ProductManager::readLastKnownStates()
{
    lastKnownStates = product::readLastKnownStates (getDataFolder().getChildFile ("lastKnownState.json"));

    for (const auto& [id, state] : lastKnownStates)
    {
        if (state.downloading)
            interruptedDownloads.insert (id);

        // Saved on until the deletion is finished, so that another crash does not lose it.
        if (state.deleting)
        {
            interruptedDeletions[id] = state.madeFolders;
            cancelledDeletions[id] = state.madeFolders;
        }
    }

    readCancelMarks();
}

void ProductManager::writeLastKnownStates (bool markDownloads)
{
    // One writer at a time, from its look at the catalogue to its rename: the last to write saw the
    // latest catalogue.
    const std::lock_guard<std::mutex> guard (stateFileLock);

    // Only a catalogue that was loaded in this run knows better than the file: an offline start or a
    // failed load keeps what the previous run remembered.
    if (! catalogueLoaded)
        return;

    const auto table = folders.snapshot();
    std::vector<product::RememberedProduct> remembered;
    std::set<int> cancelled;
    std::map<int, juce::StringArray> deletions;
    product::CancelMarks decided;

    {
        const std::lock_guard<std::mutex> marks (markLock);
        cancelled = cancelledDownloads;
        deletions = cancelledDeletions;
        decided = cancelMarks;
    }

    // The first file of the list with the extension: its folder is remembered when it exists.
    const auto firstWith = [&table] (const product::FileList& files, const char* extension)
    {
        for (const auto& file : files)
        {
            const auto path = product::expandPlaceholders (juce::String::fromUTF8 (file.path.c_str()), *table);

            if (juce::File::isAbsolutePath (path) && juce::File (path).hasFileExtension (extension))
                return juce::File (path);
        }

        return juce::File();
    };

    const auto records = catalogue.getAllProducts();
    std::vector<juce::File> firstFiles;

    for (const auto& record : records)
    {
        const auto files = record->getFiles();
        firstFiles.push_back (firstWith (*files, ".fxp"));
        firstFiles.push_back (firstWith (*files, ".vxs"));
    }

    // Asked through the path questions and within a bound: a drive that stops answering holds up neither
    // the save nor the quit behind it. A product whose files did not answer keeps the folders known
    // before. The message thread waits for none outside the quit (a sign-out's save): the saver's next
    // round asks again.
    const auto mayWait = stopping || ! juce::MessageManager::existsAndIsCurrentThread();
    std::vector<juce::String> firstPaths;

    for (const auto& file : firstFiles)
        firstPaths.push_back (file.getFullPathName());

    const auto found = pathChecks.askEachAndWait<bool> (firstPaths, [] (const juce::String& path)
    {
        return path.isNotEmpty() && juce::File (path).existsAsFile();
    }, mayWait ? jobs.boundedWait (stateCheckWaitMs) : 0);

    // Told once for a run of saves without the answer, not at every round of the saver.
    if (mayWait)
    {
        const auto unanswered = std::any_of (found.begin(), found.end(), [] (const auto& answer) { return ! answer.has_value(); });

        if (unanswered && ! filesUnanswered)
            Tavro::Logging::logMessage ("A check of listed files did not answer: those products keep the folders known before",
                                        Tavro::LogLevel::warning);

        filesUnanswered = unanswered;
    }

    const auto folderOf = [&] (size_t index) { return *found[index] ? firstFiles[index].getParentDirectory() : juce::File(); };

    for (size_t i = 0; i < records.size(); ++i)
    {
        const auto& record = records[i];
        const auto before = lastKnownStates.find (record->info.id);
        const auto* known = before != lastKnownStates.end() ? &before->second : nullptr;
        product::RememberedProduct entry;
        entry.id = record->info.id;
        entry.status = record->status;
        entry.completion = record->completion;

        // Without an answer, the folders last found in this run stay, else those remembered before.
        if (found[2 * i].has_value() && found[2 * i + 1].has_value())
        {
            entry.presetFolder = folderOf (2 * i);
            entry.sampleFolder = folderOf (2 * i + 1);
            foundFolders[entry.id] = { entry.presetFolder, entry.sampleFolder };
        }
        else if (const auto earlier = foundFolders.find (entry.id); earlier != foundFolders.end())
        {
            std::tie (entry.presetFolder, entry.sampleFolder) = earlier->second;
        }
        else if (known != nullptr)
        {
            entry.presetFolder = known->presetFolder;
            entry.sampleFolder = known->sampleFolder;
        }

        // A cancelled download is not taken up again, even while its job is still winding down.
        entry.downloading = markDownloads && record->activity == product::downloading && cancelled.count (entry.id) == 0;
        entry.brokenFiles = record->getFilesFoundWrong();

        if (const auto deletion = deletions.find (entry.id); deletion != deletions.end())
        {
            entry.deleting = true;
            entry.madeFolders = deletion->second;
        }

        // The user's cancels a second time, should their own file be lost.
        if (const auto mark = decided.find (entry.id); mark != decided.end())
        {
            entry.cancelled = true;
            entry.cancelledFirstInstall = mark->second.firstInstall;
        }

        remembered.push_back (entry);
    }

    // A save while running that finds the catalogue already cleared has nothing better to say.
    if (markDownloads && remembered.empty())
        return;

    // The next catalogue load of this run starts from these too: the states read at start-up are
    // older than what this catalogue found out (a product updated since is no longer outdated). Only
    // the message thread's saves (a clear, the end) do so; saves while running come from jobs.
    if (! markDownloads)
        for (const auto& entry : remembered)
            lastKnownStates[entry.id] = LastKnownState { entry.status, entry.completion, entry.presetFolder, entry.sampleFolder, false, entry.brokenFiles, false, {}, entry.cancelled, entry.cancelledFirstInstall };

    const auto stateFile = getDataFolder().getChildFile ("lastKnownState.json");

    // The next start would restore older states: say so rather than lose them silently.
    if (! Tavro::writeStoredFile (stateFile, product::formatLastKnownStates (remembered), product::lastKnownStateWrite()))
        logError ("Could not write " + Tavro::names::shown (stateFile));
}

//==============================================================================
product::Instance& ProductManager::addProduct (product::Instance&& record)
{
    const auto id = record.info.id;
    record.status = product::unknown;
    record.completion = 0.0;

    if (const auto remembered = lastKnownStates.find (id); remembered != lastKnownStates.end())
    {
        // Whether its remembered folders are still there is asked by the catalogue answer's disk work
        // (they may be on a drive that does not answer); until then it is what was remembered.
        const auto& state = remembered->second;
        record.setFilesFoundWrong (state.brokenFiles);
        record.status = state.status;
        record.completion = state.completion;
    }

    // What the paths of a cancelled first install hold is the user's, not the product.
    if (const auto mark = findCancelMark (id); mark.has_value() && mark->firstInstall)
    {
        record.status = product::notInstalled;
        record.completion = 0.0;
    }

    return catalogue.add (std::move (record));
}

//==============================================================================
void ProductManager::clearProducts()
{
    downloadManager.cancelAllDownloads();
    downloads.setSpeed (0.0);
    jobs.removeAll (5000);

    // The catalogue is about to go: what it knows now is the latest state to remember.
    writeLastKnownStates();
    catalogueLoaded = false;
    noProducts = false;

    downloads.forgetFinishedNames();
    dropBatchClient();
    autoDownloads.clear();
    folders.clearContentFolders();   // keeps the fixed ones
    catalogue.clear();
    callListeners ([] (Listener& l) { l.productsUpdated(); });
}

void ProductManager::stopAll()
{
    downloadManager.cancelAllDownloads();
    serverLogin.stop();
    jobs.removeAll (5000);
    dropBatchClient();

    // A verification's entry owns its product's activity; with the entry gone the product is idle (a
    // download's own end sets its product idle when it arrives).
    const auto idleAgain = downloads.clear();
    sendQueueSizeChange (0);

    for (const auto& record : idleAgain)
        if (findProduct (record->info.id) == record)
            sendStateUpdate (record->info.id);
}

void ProductManager::dropBatchClient()
{
    // Queued downloads keep sharing it; a running one holds its own reference anyway.
    if (downloadPool.getNumJobs() == 0)
        downloads.getBatchClient().drop();
}

//==============================================================================
void ProductManager::addJob (product::JobPool& pool, juce::ThreadPoolJob* job)
{
    jobs.add (pool, job);
}

void ProductManager::handleAsyncUpdate()
{
    finishBatch();
}
