#pragma once

// The one way past ProductManager's calls: tests (and the benchmarks and the UI gallery, which drive the
// manager as tests do) reach its parts, its test hooks and the steps behind its calls only through here.
//     testAccess (pm).jobs().general.getNumJobs();
//     testAccess (pm).hooks().writeError = ...;
#include <products/ProductManager.h>

struct ProductManagerTestAccess
{
    ProductManager& manager;

    // The parts.
    product::Catalogue& catalogue() const noexcept         { return manager.catalogue; }
    product::FamilyFolders& folders() const noexcept       { return manager.folders; }
    product::DownloadQueue& queue() const noexcept         { return manager.downloads; }
    product::JobRunner& jobs() const noexcept              { return manager.jobs; }

    // What tests put in place of the outside world; each manager starts without any.
    auto& hooks() const noexcept                            { return manager.testHooks; }

    // Records and the catalogue answer.
    product::Instance& addProduct (product::Instance&& record) const         { return manager.addProduct (std::move (record)); }

    // An expansion of the family known by no more than its number and name.
    product::Instance& addExpansion (int id, const juce::String& displayName, const std::string& family = "VINTREL") const
    {
        product::Instance record;
        record.info.id = id;
        record.info.family = family;
        record.info.category = "exp";
        record.info.displayName = displayName;
        return manager.addProduct (std::move (record));
    }

    std::vector<int> getProductIdsCopy() const                                { return manager.getProductIdsCopy(); }
    void parseCatalogue (Tavro::DownloadManager::DownloadResult result) const { manager.parseCatalogue (std::move (result)); }
    void setupFamily (juce::String family) const                             { manager.setupFamily (std::move (family)); }
    static juce::File getUserFolder (juce::String family)                    { return ProductManager::getUserFolder (std::move (family)); }

    // The notifications (any thread).
    void sendProgressUpdate (int id) const                                    { manager.sendProgressUpdate (id); }
    void sendStateUpdate (int id) const                                       { manager.sendStateUpdate (id); }
    void sendFileListUpdated (int id) const                                   { manager.sendFileListUpdated (id); }
    void sendQueueSizeChange (int count) const                                { manager.sendQueueSizeChange (count); }
    void sendError (const juce::String& message) const                        { manager.sendError (message); }
    void sendTaskState (Task task, State state, float fraction) const         { manager.sendTaskState (task, state, fraction); }

    // The settings copies as the manager holds them.
    bool getAutoUpdate() const noexcept                                       { return manager.getAutoUpdate(); }
    bool getNotifications() const noexcept                                    { return manager.getNotifications(); }

    // Queue, verification and the end of a batch.
    bool checkFreeSpace (int id) const                                        { return manager.checkFreeSpace (id); }
    auto verifyFiles (product::Instance& product, bool deep, bool quiet, std::function<bool()> shouldStop) const
    {
        return manager.verifyFiles (product, deep, quiet, std::move (shouldStop));
    }
    void handleAsyncUpdate() const                                            { manager.handleAsyncUpdate(); }

    // The flagship's migrations, the rename list and the clean-up's lists.
    // Carried out at once, on the calling thread.
    void moveContentAndFixUserLists (juce::String oldPath, juce::String newPath) const
    {
        if (auto work = manager.moveContentAndFixUserLists (std::move (oldPath), std::move (newPath)))
            work();
    }
    void moveVintrelUserContent (int id) const                                { manager.moveVintrelUserContent (id); }
    void mergeContentFolders (int id) const                                   { manager.mergeContentFolders (id); }
    void renameFxPresets (int id) const                                       { manager.renameFxPresets (id); }
    void renameTrancegatePresets (int id) const                               { manager.renameTrancegatePresets (id); }
    void setCleanupLists (juce::StringArray factoryPresets, juce::StringArray obsoleteSkins) const
    {
        manager.setCleanupListsForTesting (std::move (factoryPresets), std::move (obsoleteSkins));
    }

    // Plug-in question, first runs, automatic updates, quit and clear.
    bool isPluginRunning (const juce::String& family) const                   { return manager.isPluginRunning (family); }
    using PendingWork = ProductManager::PendingWork;
    PendingWork holdPendingWork() const                                       { return manager.holdPendingWork(); }
    void autoUpdateInstalled() const                                          { manager.autoUpdateInstalled(); }
    void createLibraryFolder (std::function<void (bool ready)> done) const   { manager.createLibraryFolder (std::move (done)); }
    // No folders are being made whose outcome is still to come.
    bool foldersSettled() const                                               { return manager.foldersDue.count() == 0; }
    // Nothing left that product management would start by itself: no download queued, no job held,
    // queued or running, no pending work (whose end starts a sweep), no install's check on its way, no
    // sweep due and none waiting to come back, no folders being made whose outcome is still to come
    // (message thread).
    bool isSettled() const
    {
        return manager.getQueueSize() == 0 && ! manager.jobs.hasWork() && manager.jobs.getPendingWork() == 0
               && manager.installsDue.count() == 0 && manager.sweepsDue.count() == 0 && ! manager.autoUpdateRetry.isTimerRunning()
               && foldersSettled();
    }
    bool isQuitting() const                                                   { return manager.isQuitting(); }
    // No family's library check waits for its answer (message thread).
    bool librariesAnswered() const                                            { return manager.librariesAnswered(); }
    // A save of the states as the running program makes one (from a worker: it may wait for its check).
    void saveStatesWhileRunning() const                                       { manager.saveStatesWhileRunning(); }
    // The last cancel's save has been written (the saver's thread began it after the cancel).
    bool isCancelSaved() const                                                { return manager.markSaver->hasSaved (manager.cancelSaveTicket); }
    bool isClearing() const noexcept                                          { return manager.isClearing(); }
};

inline ProductManagerTestAccess testAccess (ProductManager& manager) { return { manager }; }
