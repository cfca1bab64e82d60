#include "ProductManager.h"
#include <core/platform/CrashDump.h>
#include "LastKnownStateFile.h"
#include "ProductManagerSupport.h"

using namespace product::support;

ProductManager::ProductManager (Tavro::ServerLogin& session, Tavro::JsonFile& applicationSettings)
    : serverLogin (session),
      settings (applicationSettings)
{
    // The shared part of the weak reference exists before any job can run, so job threads that take
    // weak references only ever count it up.
    masterReference.getSharedPointer (this);

    moveOldUserFiles ("VINTREL");
    moveOldUserFiles ("TORVANE");

    registerFixedPlaceholders();
    recoverInterruptedMoves();
    recoverUserFolderMove();
    readLastKnownStates();
    stateSaver = std::make_unique<product::CoalescedSaver> ([this] { saveStatesWhileRunning(); }, 500);

    // Each pool has one thread for its whole life: its first job gives it an alternate signal stack, so
    // a stack overflow in a job still leaves a dump.
    for (auto* pool : { &generalPool, &downloadPool, &installerPool })
        pool->addJob ([] { Tavro::platform::prepareThreadForCrashes(); });
}

ProductManager::~ProductManager()
{
    stateSaver->stop();
    writeLastKnownStates();
    clearAllToasts();
    stopAll();
    jobs.waitUntilEmpty();
    joinFinishedDrains (true);

    // A pool's thread may still be deleting a finished job that it already took off its list.
    jobs.join();

    masterReference.clear();
}

void ProductManager::registerFixedPlaceholders()
{
    placeholders.setFixed ("$tmp$", temporaryFolder().getFullPathName());
    placeholders.setFixed ("$app$", commonApplicationDataFolder().getFullPathName());
}

//==============================================================================
void ProductManager::readLastKnownStates()
{
    const auto file = getDataFolder().getChildFile ("lastKnownState.json");

    if (file.existsAsFile())
        lastKnownStates = product::parseLastKnownStates (file.loadFileAsString());

    for (const auto& [id, state] : lastKnownStates)
        if (state.downloading)
            interruptedDownloads.insert (id);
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

    const auto table = placeholders.snapshot();
    std::vector<product::RememberedProduct> remembered;

    // The first file of the list with the extension, when it exists: its folder.
    const auto folderOfFirst = [&table] (const product::FileList& files, const char* extension)
    {
        for (const auto& file : files)
        {
            const auto path = product::expandPlaceholders (juce::String::fromUTF8 (file.path.c_str()), *table);

            if (juce::File::isAbsolutePath (path) && juce::File (path).hasFileExtension (extension))
            {
                const juce::File found (path);
                return found.existsAsFile() ? found.getParentDirectory() : juce::File();
            }
        }

        return juce::File();
    };

    {
        const std::shared_lock<std::shared_mutex> guard (catalogueLock);

        for (const auto& [id, record] : products)
        {
            const auto files = record->getFiles();
            product::RememberedProduct entry;
            entry.id = id;
            entry.status = record->status;
            entry.completion = record->completion;
            entry.presetFolder = folderOfFirst (*files, ".fxp");
            entry.sampleFolder = folderOfFirst (*files, ".vxs");
            entry.downloading = markDownloads && record->activity == product::downloading;
            remembered.push_back (entry);
        }
    }

    // A save while running that finds the catalogue already cleared has nothing better to say.
    if (markDownloads && remembered.empty())
        return;

    // The next catalogue load of this run starts from these too: the states read at start-up are
    // older than what this catalogue found out (a product updated since is no longer outdated). Only
    // the message thread's saves (a clear, the end) do so; saves while running come from jobs.
    if (! markDownloads)
        for (const auto& entry : remembered)
            lastKnownStates[entry.id] = LastKnownState { entry.status, entry.completion, entry.presetFolder, entry.sampleFolder };

    const auto stateFile = getDataFolder().getChildFile ("lastKnownState.json");

    // The next start would restore older states: say so rather than lose them silently.
    if (! writeFileInPlace (stateFile, product::formatLastKnownStates (remembered)))
        logError ("Could not write " + stateFile.getFullPathName());
}

//==============================================================================
product::Instance& ProductManager::getProduct (int id)
{
    {
        const std::shared_lock<std::shared_mutex> guard (catalogueLock);

        if (const auto it = products.find (id); it != products.end())
            return *it->second;
    }

    logError ("Unknown product id: " + juce::String (id));

    static product::Instance emptyProduct;
    return emptyProduct;
}

bool ProductManager::hasProduct (int id) const
{
    const std::shared_lock<std::shared_mutex> guard (catalogueLock);
    return products.find (id) != products.end();
}

std::shared_ptr<product::Instance> ProductManager::findProduct (int id) const
{
    const std::shared_lock<std::shared_mutex> guard (catalogueLock);

    if (const auto it = products.find (id); it != products.end())
        return it->second;

    return nullptr;
}

std::vector<int> ProductManager::getProductIdsCopy() const
{
    const std::shared_lock<std::shared_mutex> guard (catalogueLock);
    return productIds;
}

juce::int64 ProductManager::getInstalledSize (juce::String family) const
{
    const std::shared_lock<std::shared_mutex> guard (catalogueLock);
    juce::int64 total = 0;

    for (const auto& [id, record] : products)
        if (family.equalsIgnoreCase (juce::String::fromUTF8 (record->info.family.c_str())))
            total += (juce::int64) ((double) record->totalLength.load() * record->completion.load());

    return total;
}

bool ProductManager::canUninstall (int id) const
{
    const auto isInstalled = [] (int status) { return status == product::installed || status == product::outdated; };
    const std::shared_lock<std::shared_mutex> guard (catalogueLock);
    const auto it = products.find (id);

    if (it == products.end() || ! isInstalled (it->second->status))
        return false;

    for (const auto parent : it->second->info.parents)
        if (const auto p = products.find (parent); p != products.end() && isInstalled (p->second->status))
            return false;

    return true;
}

product::Instance& ProductManager::addProduct (product::Instance&& record)
{
    const auto id = record.info.id;
    record.status = product::unknown;
    record.completion = 0.0;

    if (const auto remembered = lastKnownStates.find (id); remembered != lastKnownStates.end())
    {
        const auto& state = remembered->second;
        const auto gone = [] (const juce::File& folder) { return folder != juce::File() && ! folder.isDirectory(); };

        if (gone (state.presetFolder) || gone (state.sampleFolder))
        {
            record.status = product::notInstalled;
        }
        else
        {
            record.status = state.status;
            record.completion = state.completion;
        }
    }

    auto stored = std::make_shared<product::Instance> (std::move (record));
    const std::unique_lock<std::shared_mutex> guard (catalogueLock);
    productIds.push_back (id);
    products[id] = stored;
    return *stored;
}

//==============================================================================
int ProductManager::getQueueSize() const
{
    const juce::ScopedLock guard (queueLock);
    return queue.size();
}

int ProductManager::getQueuePosition (int id) const
{
    const juce::ScopedLock guard (queueLock);

    for (int i = 0; i < queue.size(); ++i)
        if (queue.getReference (i).product != nullptr && queue.getReference (i).product->info.id == id)
            return i;

    return -1;
}

bool ProductManager::isQueuedForVerify (int id) const
{
    const juce::ScopedLock guard (queueLock);

    for (const auto& item : queue)
        if (item.product != nullptr && item.product->info.id == id)
            return item.verifyOnly;

    return false;
}

//==============================================================================
namespace
{
// Local midnight of a "YYYY-MM-DD..." date; false when the text does not hold one.
bool readPurchaseDate (const std::string& text, juce::Time& date)
{
    if (text.size() < 10)
        return false;

    const auto digits = [&text] (size_t from, size_t count, int& value)
    {
        value = 0;

        for (size_t i = from; i < from + count; ++i)
        {
            if (text[i] < '0' || text[i] > '9')
                return false;

            value = value * 10 + (text[i] - '0');
        }

        return true;
    };

    int year, month, day;

    if (! (digits (0, 4, year) && digits (5, 2, month) && digits (8, 2, day)) || month < 1 || month > 12 || day < 1 || day > 31)
        return false;

    date = juce::Time (year, month - 1, day, 0, 0, 0, 0, true);
    return true;
}
} // namespace

void ProductManager::applyFilter (juce::String search, int filter)
{
    const auto pattern = "*" + search.trimCharactersAtStart ("*") + "*";
    const auto now = juce::Time::getCurrentTime();
    const std::shared_lock<std::shared_mutex> guard (catalogueLock);

    for (auto& [id, record] : products)
    {
        const int status = record->status;
        const int activity = record->activity;
        bool visible = record->info.displayName.replaceCharacter ((juce::juce_wchar) 0xa0, ' ').matchesWildcard (pattern, true);

        if (visible)
        {
            switch (filter)
            {
                case 0:  break;
                case 1:  visible = status == product::installed || status == product::outdated; break;
                case 2:  visible = ! (status == product::installed || status == product::outdated); break;
                case 3:  visible = status == product::outdated; break;
                case 4:  visible = activity >= product::queued && activity <= product::verifying; break;
                case 5:  visible = record->info.free; break;
                case 6:
                {
                    juce::Time bought;
                    visible = readPurchaseDate (record->info.paymentDate, bought) && (now - bought).inDays() < 31.0;
                    break;
                }
                default: visible = false; break;
            }
        }

        record->visible = visible;
    }
}

//==============================================================================
void ProductManager::clearProducts()
{
    downloadManager.cancelAllDownloads();
    downloadSpeed = 0.0;
    jobs.removeAll (5000);

    // The catalogue is about to go: what it knows now is the latest state to remember.
    writeLastKnownStates();
    catalogueLoaded = false;
    noProducts = false;

    {
        const juce::ScopedLock guard (queueLock);
        finishedNames.clear();
    }

    dropBatchClient();
    autoDownloads.clear();
    families.clear();
    placeholders.clear();   // keeps the fixed ones

    {
        // Records that a job which did not stop in time still holds stay alive with that job.
        const std::unique_lock<std::shared_mutex> guard (catalogueLock);
        products.clear();
        productIds.clear();
    }

    registerFixedPlaceholders();    // only those that could not be registered before
    callListeners ([] (Listener& l) { l.productsUpdated(); });
}

void ProductManager::stopAll()
{
    downloadManager.cancelAllDownloads();
    serverLogin.stop();
    jobs.removeAll (5000);
    dropBatchClient();

    std::vector<int> idleAgain;

    {
        const juce::ScopedLock guard (queueLock);
        finishedNames.clear();

        // A verification's entry owns its product's activity; with the entry gone the product is idle
        // (a download's own end sets its product idle when it arrives).
        for (const auto& item : queue)
        {
            if (item.verifyOnly && item.product != nullptr)
            {
                item.product->activity = product::idle;

                if (findProduct (item.product->info.id) == item.product)
                    idleAgain.push_back (item.product->info.id);
            }
        }

        queue.clear();
    }

    sendQueueSizeChange (0);

    for (const auto id : idleAgain)
        sendStateUpdate (id);
}

void ProductManager::dropBatchClient()
{
    // Queued downloads keep sharing it; a running one holds its own reference anyway.
    if (downloadPool.getNumJobs() == 0)
        batchClient.drop();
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
