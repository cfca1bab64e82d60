#pragma once

#include "BatchClient.h"
#include "Catalogue.h"
#include "CancelMarks.h"
#include "CoalescedSaver.h"
#include "DownloadContext.h"
#include "DownloadQueue.h"
#include "FamilyFolders.h"
#include "FileListJob.h"
#include "FileListParser.h"
#include "FirstRunContext.h"
#include "FolderJobContext.h"

#include <core/DiskNames.h>
#include "InstallerContext.h"
#include "FolderProbes.h"
#include "JobRunner.h"
#include "OrderedListenerList.h"
#include "PathChecks.h"
#include "PluginQuestion.h"
#include "ProductRecords.h"
#include "StoredPaths.h"
#include "TaskState.h"
#include "VerifyContext.h"
#include "Verification.h"

#include <TestHooks.h>

#include <core/GlobalNotifications.h>
#include <core/QuitDeadline.h>
#include <core/JsonFile.h>
#include <Network/DownloadManager.h>
#include <Network/MultiplexedCurl.h>
#include <Network/ServerLogin.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

class ElevatedFileCopy;

namespace product
{
class StartInstallerJob;
class DeleteFilesJob;
class FirstRunProgress;
class MoveContentFolderJob;
} // namespace product

// Keeps the signed-in account's products in step with the disk. The state lives in parts with locks of
// their own, which this class owns and forwards to: product::Catalogue (records and families),
// product::FamilyFolders (placeholders and family settings), product::DownloadQueue (entries, batch,
// HTTP/2 client) and product::JobRunner (pools, held jobs, drains, pending work). No job is nested here:
// each reaches the parts it reads and the manager as a narrow services interface, through its context
// (DownloadContext.h, VerifyContext.h, InstallerContext.h, FirstRunContext.h, FolderJobContext.h,
// FileListJob.h; the flagship clean-up reads the queue and the runner). ProductManagerJobs.cpp hands
// them out.
class ProductManager : public juce::ActionBroadcaster,
                       private juce::AsyncUpdater,
                       private product::DownloadServices,
                       private product::VerifyServices,
                       private product::InstallerServices,
                       private product::FirstRunServices,
                       private product::FolderJobServices,
                       private product::FileListServices
{
public:
    // Every callback runs on the message thread.
    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void familyUpdated (const juce::String& family) {}
        virtual void foldersChanged() {}
        virtual void productsUpdated() {}
        virtual void stateUpdate (int id) {}
        virtual void fileListUpdated (int id) {}
        virtual void progressUpdate (int id) {}
        virtual void queueSizeChanged (int count) {}
        virtual void errorOccurred (const juce::String& message) {}
        virtual void taskStateChanged (Task task, State state, float fraction) {}
    };

    struct FolderCheck
    {
        bool ok = true;
        juce::StringArray items;            // known gone: the folder missing, or its drive no longer mounted
        juce::StringArray notAnswering;     // no answer within the bound yet (or about another folder)
    };

    ProductManager (Tavro::ServerLogin& session, Tavro::JsonFile& applicationSettings);
    ~ProductManager() override;

    //==============================================================================
    // Catalogue lookups.
    product::Instance& getProduct (int id)                       { return catalogue.getProduct (id); }
    bool hasProduct (int id) const                               { return catalogue.hasProduct (id); }
    // The record with shared ownership, for jobs and views: it stays valid even when the catalogue is
    // cleared while it is held. Null for an id the catalogue does not hold.
    std::shared_ptr<product::Instance> findProduct (int id) const { return catalogue.findProduct (id); }
    const std::vector<int>& getProductIds() const                { return catalogue.getProductIds(); }      // message thread
    const std::vector<juce::String>& getFamilies() const         { return catalogue.getFamilies(); }        // message thread
    juce::int64 getInstalledSize (juce::String family) const     { return catalogue.getInstalledSize (family); }
    bool canUninstall (int id) const                             { return catalogue.canUninstall (id); }

    // Queue queries (any thread).
    int getQueueSize() const                                     { return downloads.size(); }
    int getQueuePosition (int id) const                          { return downloads.positionOf (id); }
    bool isQueuedForVerify (int id) const                        { return downloads.isQueuedForVerify (id); }

    void pause()            { paused = true; }
    void resume()           { paused = false; }
    bool isPaused() const   { return paused; }

    void applyFilter (juce::String search, int filter)           { catalogue.applyFilter (search, filter); }

    void clearProducts();
    void stopAll();

    //==============================================================================
    // Listeners.
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    //==============================================================================
    // Catalogue.
    void refreshProducts();

    //==============================================================================
    // File lists.
    void loadCachedFileList (product::Instance& product);

    //==============================================================================
    // Family folders (product::FamilyFolders).
    juce::String getContentFolder (juce::String family) const        { return folders.getContentFolder (family); }
    static juce::File getLibraryFolder (juce::String family)         { return product::FamilyFolders::getLibraryFolder (family); }
    void setLibraryFolder (juce::String family, juce::File folder, bool create);
    // Never beside another family's library that did not answer its check (message thread).
    juce::File getDefaultLibraryFolder (juce::String family, bool besideOtherFamilies) const;
    static bool checkLibraryFolderAccess (juce::File folder)         { return product::FamilyFolders::checkLibraryFolderAccess (folder); }
    // The families whose library folder is not ready (not there, not a folder, not writable), in the
    // families' order. Each folder is asked on a thread of its own within the path checks' bound; one
    // that did not answer its last check, or does not answer now, is not ready. done follows on the
    // message thread, unless the manager has gone by then.
    void askLibraryFoldersReady (std::function<void (juce::StringArray notReady)> done);
    // Only a folder that answered its check is asked, but it is asked here: never on the message thread.
    bool isLibraryFolderReady (juce::String family) const
    {
        return getLibraryAnswer (family) == LibraryAnswer::available && folders.isLibraryFolderReady (family);
    }
    // Makes and probes every content folder on the disk worker, each within the path checks' bound. Those
    // that could not be made go to a job that makes them elevated and ends with "verifycontent:" (creating),
    // unless a folder did not answer or a family's library did not (notAvailable: nothing goes to the
    // helper). done follows on the message thread, unless the manager or its catalogue has gone by then.
    enum class ContentFolders { ready, creating, notAvailable };
    void createContentFolders (std::function<void (ContentFolders outcome)> done);
    // The families whose library folder is known gone or did not answer its check: the last answers of
    // checkLibraryFolder (one still being checked is not listed), and whether the mount each answer
    // found is still in the mount table; never a path on a drive. ok when neither list has any.
    FolderCheck findUnavailableLibraryFolders() const;
    // Whether the family's library is known gone or does not answer (message thread, no path touched):
    // nothing is made or written there.
    bool isLibraryOutOfReach (const juce::String& family) const;
    // The mount the family's last available answer found for its stored folder, if any (any thread).
    std::optional<Tavro::platform::MountOf> getLibraryMount (const juce::String& family) const;

    // What the last check of a family's library folder found. The check runs on a worker within the
    // path checks' bound, for the folder may be on a drive that does not answer (a share gone away):
    // until then the family is being checked; a folder on no present drive is unavailable, and one that
    // did not answer in time unanswered, which counts as a missing drive too (any thread).
    enum class LibraryAnswer { checking, available, unavailable, unanswered };
    LibraryAnswer getLibraryAnswer (const juce::String& family) const;
    // Whether the family's library did not answer its check or a question about the folder is still out
    // past its bound: not available, and never asked from here (any thread).
    bool isLibraryUnanswered (const juce::String& family, const juce::File& folder) const;

    // Questions about paths the program did not make, off the message thread (message thread).
    product::PathChecks& getPathChecks() noexcept                  { return pathChecks; }
    void moveContentFolder (juce::String family, juce::File newFolder);

    //==============================================================================
    // Copies of application settings that the settings views push.
    void setAutoUpdate (bool shouldUpdate)         { autoUpdate = shouldUpdate; }
    bool isAutoUpdating() const noexcept           { return autoUpdate; }
    void setNotifications (bool shouldNotify)      { notifications = shouldNotify; }
    void setUserFolder (juce::File folder, bool moveExisting);

    //==============================================================================
    // Verification, first runs and automatic updates (VerifyJob.cpp, FirstRun.cpp).
    // A check the program starts on its own: a product the user cancelled is never repaired by it.
    void verifyProduct (int id, bool deep, bool autoUpdate)      { verifyProductOf (id, deep, autoUpdate, false); }
    // The user's own verify (the product's menu or card, verify-all): the user's decision, as a download
    // is, so a product the user cancelled is repaired too.
    void verifyByUser (int id)                                   { verifyProductOf (id, true, true, true); }
    void startFirstRunOrAutoUpdate();

    //==============================================================================
    // Download queue and download jobs (message thread unless said otherwise).
    // Queues the product's download (status 2 or 4, not queued yet, enough free space), then its
    // requirements, or with withExpansions the family's missing expansions. True when it was queued.
    // The user's request: a product the user cancelled before is theirs to ask for again.
    bool queueDownload (int id, bool withExpansions)             { return queueDownloadOf (id, withExpansions, true); }
    // The expansions that queueDownload (id, true) would add: {count, their total bytes}.
    std::pair<int, juce::int64> countMissingExpansions (int id) const;
    // Both return at once: the jobs are asked to stop, and each reports its end when it has stopped.
    void cancelDownload (int id, bool deleteFiles) override;
    void cancelAll (bool deleteFiles);
    bool uninstallProduct (int id);

    // Any thread.
    double getDownloadSpeed() const                { return downloads.getSpeed(); }
    bool hasQueuedDownloads() const                { return downloads.hasDownloads(); }
    bool hasQueuedInstaller() const                { return downloads.hasInstaller(); }
    juce::int64 getBatchBytesTotal() const         { return downloads.batchFigures().bytesTotal; }
    juce::int64 getBatchBytesDone() const          { return downloads.batchFigures().bytesDone; }
    int getBatchFileCount() const                  { return downloads.batchFigures().fileCount; }
    int getBatchFilesDone() const                  { return downloads.batchFigures().filesDone; }
    product::VerificationProgress getQueuedVerifications() const { return downloads.verificationFigures(); }
    // When the current download batch began.
    juce::Time getBatchStart() const               { return downloads.getBatchStart(); }

private:
    // Behind the calls above: for product management itself and, through ProductManagerTestAccess, its
    // tests.
    friend struct ProductManagerTestAccess;
    // Holds pending work for each of its requests.
    friend class Metadata;

    std::vector<int> getProductIdsCopy() const                   { return catalogue.getProductIdsCopy(); }  // any thread
    // Adds a record with the state the previous run remembered for it.
    product::Instance& addProduct (product::Instance&& record);

    // The send functions may be called from any thread.
    void sendProgressUpdate (int id);
    void sendStateUpdate (int id) override;
    void sendFileListUpdated (int id);
    void sendQueueSizeChange (int count) override;
    void sendError (const juce::String& message) override;
    void sendTaskState (Task task, State state, float fraction);

    void parseCatalogue (Tavro::DownloadManager::DownloadResult result);
    void setupFamily (juce::String family);
    // A family without a library folder: the default is chosen off the message thread, then used.
    void chooseDefaultLibraryFolder (const juce::String& family);
    void useDefaultLibraryFolder (const juce::String& family, int check, const juce::File& folder, bool withAnswer);
    // Defaults chosen for the catalogue answer being handled, taken by its disk work (disk worker).
    struct ChosenDefaults
    {
        std::mutex lock;
        std::map<juce::String, juce::File> folders;
    };
    std::shared_ptr<ChosenDefaults> chosenDefaults = std::make_shared<ChosenDefaults>();
    // Asks on a worker whether the family's library folder is on a present drive (and logs its access);
    // the answer lands in libraryAnswers, and the waiters of whenLibrariesAnswered run once no family is
    // being checked (message thread).
    void checkLibraryFolder (const juce::String& family, const juce::File& library);
    // A question past its bound has returned at last: the families whose library did not answer within
    // it are checked again, and one that answers now is used at once (message thread).
    void takeLateAnswer (const juce::String& path);
    // A question about the family's available library went past its bound: it is not answering (message thread).
    void markLibraryUnanswered (const juce::String& family, const juce::File& folder);
    // Where a family's library stands, from its last answer and the mount table alone.
    enum class Reach { usable, notAnswering, gone };
    Reach reachOf (const juce::String& family) const;
    void whenLibrariesAnswered (std::function<void()> then);
    // No family's library check waits for its answer.
    bool librariesAnswered() const;
    // Makes a family's user folder on a worker: it may be on a drive that does not answer.
    void makeUserFolder (const juce::File& folder);

    struct LibraryCheck
    {
        LibraryAnswer answer = LibraryAnswer::checking;
        int check = 0;
        std::optional<Tavro::platform::MountOf> mount;  // available: the mount that held it
        juce::File folder;          // the folder checked
    };
    std::map<juce::String, LibraryCheck> libraryAnswers;          // changed on the message thread only
    mutable std::mutex libraryAnswerLock;                          // held to read from another thread or change
    // What a catalogue answer's disk worker found of each family's library folder, asked within the
    // bound before it touched any, and whether the user folder answered.
    struct FolderAnswers
    {
        std::vector<std::tuple<juce::String, int, LibraryAnswer, std::optional<Tavro::platform::MountOf>>> libraries;   // family, its check, answer, mount
        bool userFolderAnswered = false;
        // Products whose remembered preset or sample folder answered as gone: not installed after all.
        std::vector<int> goneProducts;
    };
    void applyFolderAnswers (const FolderAnswers& answers);
    std::vector<std::function<void()>> afterLibraryChecks;         // message thread
    int libraryCheckCount = 0;
    static juce::File getUserFolder (juce::String family)            { return product::FamilyFolders::getUserFolder (family); }
    // The flagship's migrations and the rename list (Migrations.cpp, RenameList.cpp). A rename
    // entry is read here (message thread); the returned work moves the files and rewrites the user lists
    // on the disk worker. Empty when the entry names no place here.
    std::function<void()> moveContentAndFixUserLists (juce::String oldPath, juce::String newPath);
    void moveVintrelUserContent (int id);
    void mergeContentFolders (int id);
    void renameFxPresets (int id);
    void renameTrancegatePresets (int id);
    // False (and the user told why) when the family's library is not known or its drive has not
    // answered; from memory alone (message thread).
    bool checkLibraryKnown (int id);
    // False (and the user told why) when the family's library lacks room for it and the queued work, or
    // its drives do not answer within the bound. Asks the drives: never on the message thread.
    bool checkFreeSpace (int id) override;

    // How long an installer may run before it counts as hung (terminated, then killed).
    static constexpr int defaultInstallerTimeoutMs = 30 * 60 * 1000;

#if TAVRO_TEST_HOOKS
    // What tests put in place of the outside world, in one place. Each manager starts without any, so
    // nothing carries over from one test case to the next. Set before the work they concern starts.
    // Only builds that run tests, the demo's harness or the benchmarks have them: a shipped build
    // reaches the outside world itself.
    struct TestHooks
    {
        // Takes every installer handed on in place of the installer pool.
        std::function<void (const juce::String& path, int id)> installerHandedOn;
        // Fails the download's file writes: an errno to fail with, or 0.
        std::function<int (const juce::File& target)> writeError;
        // Fails a cancel's deletion of a file it wrote: an errno to fail with, or 0.
        std::function<int (const juce::File& target)> deleteError;
        // Runs an uninstall's plug-in deletions in place of the elevated batch; an ElevatedFileCopy result.
        std::function<int (ElevatedFileCopy& batch)> pluginBatch;
        // Runs on the move's thread before each top-level entry of a content move.
        std::function<void()> contentMoveStep;
        // Shows the end of a batch's toast in place of the desktop.
        std::function<void (const juce::String& appName, const juce::String& title, const juce::String& text)> presentToast;
        // The installer time-out, shortened.
        std::atomic<int> installerTimeoutMs { defaultInstallerTimeoutMs };
        // Runs on the coalescing saver's thread before each of its saves.
        std::function<void()> beforeCoalescedSave;
        // The quit's wait for the running jobs, shortened.
        std::atomic<int> quitWaitMs { defaultQuitWaitMs };
    };

    TestHooks testHooks;
#endif

    // The end of a download batch.
    void handleAsyncUpdate() override;

    bool getAutoUpdate() const noexcept override                     { return autoUpdate; }
    bool getNotifications() const noexcept                           { return notifications; }

private:
    // Set when the destructor begins: work that ends from then on starts nothing new. Declared before the
    // runner, so that it outlives every callback the runner may still make.
    std::atomic<bool> stopping { false };

    // The pools, the jobs held back during a catalogue answer, the drains and the pending work. The pools
    // are joined by the destructor right after its drain, before the state their jobs use goes.
    product::JobRunner jobs;
    product::JobPool& generalPool = jobs.general;
    product::JobPool& downloadPool = jobs.download;
    product::JobPool& installerPool = jobs.installer;

    // Adds a job to one of the pools, deleted when finished. While a catalogue answer is handled the
    // job is held back and handed to its pool once the handling has ended, so no job reads the
    // catalogue while records are still being added.
    void addJob (product::JobPool& pool, juce::ThreadPoolJob* job);

    const bool silentInstall = true;
    std::atomic<bool> autoUpdate { true };
    std::atomic<bool> notifications { true };
    std::atomic<bool> paused { false };

public:

    // The VST2 and application-wide user folders that the settings views push.
    juce::File getVst2Folder() const                                 { return folders.getVst2Folder(); }
    juce::File getUserFolderSetting() const                          { return folders.getUserFolderSetting(); }

private:
    template <typename Callback>
    void callListeners (Callback&& callback);
    template <typename Callback>
    void deliver (Callback&& callback);

    void readLastKnownStates();
    // markDownloads: a running download is remembered as such, so that the next start resumes it;
    // only the saves made while the program runs mark them.
    void writeLastKnownStates (bool markDownloads = false);

    // After a crash (CrashRecovery.cpp): library moves that a journal shows unfinished are finished or
    // undone at construction, and the user is told; the remembered states are saved whenever they
    // change; a download sweeps its folders for a killed run's temporaries before it writes.
    void recoverInterruptedMoves();
    // Logs what a start found and tells the user once the message loop runs.
    void tellAtStart (const juce::String& text, bool failed);
    // The user-folder move's journal: the (from, to) folder pairs, recorded before its first file moves
    // and forgotten after its last; a start that finds it moves the rest.
    bool recordUserFolderMove (const std::vector<std::pair<juce::File, juce::File>>& moves) override;
    void forgetUserFolderMove() override;
    void recoverUserFolderMove();
    void requestStateSave();
    void saveStatesWhileRunning();
    // The coalescing saver's save.
    void saveCoalescedStates();
    void beforeDownloadWrites (const product::Instance& product, const product::FileList& files) override;
    void saveCancelledDownload (const product::Instance& product, const juce::StringArray* madeFolders) override;
    void forgetCancelledDeletion (int id) override;
    // A cancel's save, handed to the mark saver's thread at once: the message thread never waits for
    // the disk, nor for a worker's write of the same file.
    void saveCancelSoon();
    // Whether a cancelled download's files are still to be deleted, here or by a start after a crash.
    bool isDeletionPending (int id);

    // The user's cancels (ProductManagerCancels.cpp, CancelMarks.h). Marks the products whose downloads
    // are cancelled and writes the mark file, synced, before anything the cancel lets happen (message
    // thread); a running first install's download makes no more folders from here on.
    void markCancelled (const std::vector<int>& ids);
    // The user asks for the product again: the decision is undone (message thread).
    // One synced write for all of them.
    void unmarkCancelled (const std::vector<int>& ids);
    // Its deletion is over: the mark stays, without it (any thread).
    void settleCancelledDeletion (int id);
    std::optional<product::CancelMark> findCancelMark (int id) override;
    std::optional<bool> findLibraryFolder (const product::Instance& product) override;
    // The marks as they are now, written whole by one writer at a time; false (logged) when it failed.
    bool writeCancelMarksNow();
    // At construction: the marks the last run left, folded into the states read.
    void readCancelMarks();
    // Marks whose file is gone or could not be read, from the state file's record; when it could not be
    // read, every product not installed is held as cancelled.
    void recoverCancelMarks (bool unreadable);
    // The one message that names the files a cancel's deletion left since they are not what its download
    // wrote.
    void tellKeptFiles (const juce::String& displayName, const juce::StringArray& shownPaths) override;
    // True while verifications are queued or running: the automatic updates wait for their statuses.
    bool verificationsPending() const;
    // Products whose download a crash interrupted: shown outdated when nothing of them is installed, so
    // that the automatic updates take them up again; and products whose cancelled download a crash
    // stopped while it deleted what it wrote: that deletion is finished (message thread).
    void markInterruptedDownloads();
    void finishInterruptedDeletions();

    void addAutoDownload (juce::String name, juce::String address);
    void runAutoDownload (juce::String name, juce::String address);
    void finishAutoDownload (const juce::String& name, const Tavro::DownloadManager::DownloadResult& result);
    // The catalogue answer's steps after its library folders were made on the disk worker, and its last
    // steps after the rename list's moves, which run there too.
    void finishCatalogue (const juce::var& root, bool loaded, int generation, const product::LibraryFolderOutcome& outcome,
                          std::shared_ptr<product::FolderProbes> probes, const FolderAnswers& answers);
    void endCatalogue (bool loaded, int generation, std::shared_ptr<product::FolderProbes> probes);

    bool updateFileList (product::Instance& product, const juce::var& root, int* refusedEntries) override;
    void applyFileList (int id, std::weak_ptr<product::Instance> asked, std::shared_ptr<const product::ParsedFileList> list);

    // The jobs behind user folders, first runs, deletion lists, the flagship clean-up and content
    // folders (UserFolders.cpp, FirstRun.cpp, InstallerJobs.cpp, VintrelCleanup.cpp, ContentFolderJobs.cpp).
    void moveOldUserFiles (juce::String family);
    void queueFirstRunJob (juce::String family);
    void queueDeleteFiles (juce::StringArray paths);
    void queueVintrelCleanup (juce::String presetsFolder);
    void queueVerifyContentFolder (std::unique_ptr<ElevatedFileCopy> batch);
    void queueContentFolderMove (juce::String family, juce::File newFolder);
    // prepareLibraryFolders on the disk worker, each folder within the path checks' bound; on the message
    // thread the listeners hear of an elevation and the error is told, then done hears whether every
    // library folder is ready, unless the manager or its catalogue has gone by then.
    void createLibraryFolder (std::function<void (bool ready)> done);
    // Folders being made on the disk worker whose outcome has not come back yet.
    product::DueWork foldersDue;
    // A library folder's problem, told once while it lasts: the catalogue's check and the automatic
    // updates' check after it find the same (message thread). Empty: none now.
    void tellLibraryFolderError (const juce::String& error, const juce::File& inTheWay, bool someUnanswered);
    juce::String toldLibraryFolderError;
    // What that problem named as standing where a library folder goes: a download stopped by it tells
    // nothing more (guarded by toldLock).
    std::mutex toldLock;
    std::string toldInTheWay;
    bool wasToldInTheWay (const std::string& path) override;
    void finishBatch();

    // Download queue internals.
    bool isDownloadPoolIdle();
    // cancelDownload without its save of the states: true when a running download was told to stop, so
    // that the state file's mark of it is out of date.
    // found, when given, is set when a download job of the product was told to stop.
    bool cancelWithoutSaving (int id, bool deleteFiles, bool* found = nullptr);
    // queueDownload; without byUser (an automatic update, a repair) a product the user cancelled is
    // not queued. What a download brings along (requirements, expansions) is asked for as it was.
    bool queueDownloadOf (int id, bool withExpansions, bool byUser);
    bool queueRepair (int id, bool byUser) override              { return queueDownloadOf (id, false, byUser); }
    // verifyProduct; byUser as in queueDownloadOf, for the repairs the check queues.
    void verifyProductOf (int id, bool deep, bool autoUpdate, bool byUser);
    // Drops the deep verification jobs of the product (all when ticket is 0, else the one with that
    // ticket) from the general pool and the held jobs; a running one is told to stop. No wait.
    void removeVerifyJobs (int id, std::uint64_t ticket);
    void dropBatchClient();
    // The update check that opens a batch, and the uninstall job (InstallerJobs.cpp).
    void queueSelfUpdateCheck();
    bool queueDeleteProductJob (int id);
    // The status of a product whose download has ended, from what is on disk (download thread).
    void verifyAfterDownload (product::Instance& product, std::function<bool()> shouldStop, const VerifyResult* lastCheck) override;

    // The end of one download, posted by its job.
    void finishDownload (int id, bool cancelled, bool filesLeft) override;
    // Running totals of one product's download (download thread).
    void updateProductProgress (product::Instance& product, const product::DownloadProgress& progress) override;
    // Hands a written and committed installer on to be run (download thread).
    void queueInstaller (juce::String path, int id) override;

    // What a download job reaches (DownloadContext.h): the parts, and the manager as its services.
    product::DownloadContext makeDownloadContext();
    void announce (const juce::String& action) override             { sendActionMessage (action); }
    VerifyResult checkFilesQuietly (product::Instance& product, std::function<bool()> shouldStop) override;
    int writeErrorFor (const juce::File& target) override;
    int deleteErrorFor (const juce::File& target) override;
    int getNumDownloadJobs() const override                         { return downloadPool.getNumJobs(); }
    // What a verification job reaches (VerifyContext.h).
    product::VerifyContext makeVerifyContext();
    // A job context's post: the call runs later on the message thread with the manager as the job's
    // services, when the manager still exists then; the job keeps only a weak reference.
    template <typename Services>
    std::function<void (std::function<void (Services&)>)> makeWeakPost();
    // The same, run at once on the message thread: true when the manager still exists and it ran.
    template <typename Services>
    std::function<bool (std::function<void (Services&)>)> makeWeakCall();

    //==============================================================================
    product::OrderedListenerList<Listener> listeners;

    product::Catalogue catalogue;
    std::atomic<bool> catalogueLoaded { false };
    juce::String catalogueFailure;

    product::FamilyFolders folders;
    product::DownloadQueue downloads { catalogue, 8 };
    std::vector<std::pair<juce::String, juce::String>> autoDownloads;
    // Before the disk worker, which asks through it: it outlives the worker's last piece.
    product::PathChecks pathChecks;
    product::CatalogueDiskWork diskWork;

    Tavro::DownloadManager downloadManager { 30000, 30000 };
    Tavro::ServerLogin& serverLogin;
    Tavro::JsonFile& settings;


private:
    std::map<int, LastKnownState> lastKnownStates;
    std::set<int> interruptedDownloads;     // message thread
    std::map<int, juce::StringArray> interruptedDeletions;  // message thread: id -> the folders that download made
    std::mutex stateFileLock;               // one writer of the state file at a time
    // How long a save waits for the check of the listed files whose folders are remembered.
    static constexpr int stateCheckWaitMs = 2000;
    bool filesUnanswered = false;   // the last save's check had paths without an answer (stateFileLock)
    // What that check last found in this run (id -> preset and sample folder): a save whose check did
    // not answer keeps these rather than what the run began with. Guarded by stateFileLock.
    std::map<int, std::pair<juce::File, juce::File>> foundFolders;
    // Writes the states once more when the process ends with work left running.
    std::unique_ptr<Tavro::QuitFinalStep> quitFinalStep;
    // Read by every save; the lock is held only to look or change, never across a write.
    std::mutex markLock;
    std::set<int> cancelledDownloads;       // guarded by markLock: cancelled, their jobs not ended yet
    std::map<int, juce::StringArray> cancelledDeletions;   // guarded by markLock: deletions not done yet
    product::CancelMarks cancelMarks;       // guarded by markLock: the user's cancels, as on the disk
    std::mutex cancelMarkFileLock;          // one writer of the mark file at a time
    std::unique_ptr<product::CoalescedSaver> stateSaver;
    // A user's decision (a cancel) reaches the disk on a saver of its own: at once, at normal priority,
    // never behind the coalescing wait or a low-priority thread's turn.
    std::unique_ptr<product::CoalescedSaver> markSaver;
    std::atomic<std::uint64_t> cancelSaveTicket { 0 };
    Tavro::GlobalNotifications globalNotifications;

    //==============================================================================
    // Verification (product::VerifyJob sets a product's status from what this finds).
    // Checks every file of the product's current list (the snapshot taken at the start): presence,
    // size, date, and in a deep check the content, restoring dates. A deep check returns which files it
    // found wrong and which right, for the job to record with the status; a shallow check counts the
    // recorded ones as wrong. quiet: no progress reports and no pacing. shouldStop, when set, is asked before each
    // file and while a file is read.
    VerifyResult verifyFiles (product::Instance& product, bool deep, bool quiet, std::function<bool()> shouldStop) override;
    void recordVerification (product::Instance& product, const VerifyResult& result, bool complete, std::optional<int> status) override;

    // Deletes stale ".vxs" files from the product's sample folder (see VerifyJob.cpp).
    void deleteStaleSamples (const product::Instance& product, const product::FileList& files,
                             const product::PlaceholderTable::Entries& table);

    //==============================================================================
    // Plug-in running question (product::PluginQuestion)
    // Blocks the calling thread for about 150 ms; not on the message thread.
    bool isPluginRunning (const juce::String& family)   { return pluginQuestion.isRunning (family); }

public:
    // Returns at once; the callback gets the answer on the message thread.
    void isPluginRunning (const juce::String& family, std::function<void (bool running)> callback)
    {
        pluginQuestion.isRunning (family, std::move (callback));
    }

    // Asks every family in turn (the list as it is at the call; message thread). The callback runs once on
    // the message thread: the first family found running and true, or an empty text and false.
    void isAnyPluginRunning (std::function<void (const juce::String& family, bool running)> callback)
    {
        pluginQuestion.isAnyRunning (catalogue.getFamilies(), std::move (callback));
    }

private:
    // Declared after the notifications it asks through: its destruction waits for its questions first.
    product::PluginQuestion pluginQuestion { globalNotifications };

    //==============================================================================
    // Flagship user-content migrations and library clean-up (Migrations.cpp, VintrelCleanup.cpp)
#if TAVRO_TEST_HOOKS
    // Tests only: the clean-up's lists in place of those that come with the flagship's content.
    void setCleanupListsForTesting (juce::StringArray factoryPresets, juce::StringArray obsoleteSkins);
#endif

private:
    // The family's plug-in version on disk, else what the last install recorded; empty when neither.
    juce::String getInstalledFamilyVersion (const product::Instance& record) const;
    // The record when it is of the family (ignoring case) and its installed version is at least minVersion.
    std::shared_ptr<product::Instance> findMigratableProduct (int id, const char* family, const char* minVersion) const;
    // Markers in the application settings; false when the lock was given up (the job is stopping).
    bool readMigrationMarker (const juce::String& path, bool& isSet);
    void writeMigrationMarker (const juce::String& path);
    void renamePresetsOnce (int id, const char* minVersion, const char* markerGroup,
                            void (*pass) (const juce::File&, const juce::String&, Tavro::names::LeftFiles*));

#if TAVRO_TEST_HOOKS
    bool cleanupListsInjected = false;   // message thread
    juce::StringArray injectedFactoryPresets, injectedObsoleteSkins;
#endif

    // Content-folder moves and the user and plug-in folder settings
    // moveContentFolder, setUserFolder and setVst2Folder return at once when files must move: the plug-in
    // question, elevation, copying and moving run on the general pool, and the outcome comes back through
    // taskStateChanged, foldersChanged and errorOccurred.
public:
    using MoveContentFolderJob = product::MoveContentFolderJob;

    // With moveExisting, every family's VST2 plug-in moves from the old folder (elevated when needed)
    // before the folder is set; a refused or failed move keeps the old folder and reports an error.
    void setVst2Folder (const juce::File& folder, bool moveExisting);

private:
    // What the content-folder jobs and the user-folder and VST2-folder moves reach (FolderJobContext.h).
    product::FolderJobContext makeFolderJobContext();
    void sendFoldersChanged() override;
    std::function<void()> getContentMoveStep() const override;

    // The settings' own part, on the message thread: the copy, and for the user folder each family's
    // "/user_folder".
    void storeUserFolder (juce::File folder) override;
    void storeVst2Folder (juce::File folder) override;

    // Installers, uninstall, file deletions and the self-update job (InstallerJobs.h): they reach the
    // catalogue, the family folders and the manager as their services (InstallerContext.h).
public:
    using StartInstallerJob = product::StartInstallerJob;
    using DeleteFilesJob = product::DeleteFilesJob;

private:
    product::InstallerContext makeInstallerContext();
    void migrateAfterInstall (int id) override;
    int getInstallerTimeoutMs() const override;
    std::function<int (ElevatedFileCopy&)> getPluginBatchRunner() const override;

    // First run, automatic updates and quit
public:
    // Queues the quit job behind the general pool's jobs; it asks the application to quit 50 ms later on
    // the message thread. From here on no first run or automatic update is started (message thread).
    void queueQuit();

    // How long a quit waits for the running jobs (and the window for its own workers) before it leaves
    // them to the process's end.
    static constexpr int defaultQuitWaitMs = 10 * 1000;
    // The quit's bound: the default, or a test's.
    int getQuitWaitMs() const;

    // The program is ending: from here on no wait for the jobs or the savers lasts past the quit's bound
    // (nor past the program's quit, Tavro::programQuit), and the destructor ends the process when
    // something still runs then (it is logged), before freeing what that uses. Any thread.
    void beginQuit()                                     { jobs.beginQuit (getQuitWaitMs()); }

private:
    // One unit of pending work (product::JobRunner::PendingWork): while any is held the automatic
    // updates wait.
    using PendingWork = product::JobRunner::PendingWork;
    PendingWork holdPendingWork()                        { return jobs.holdPendingWork(); }

    // Queues every outdated installed product that is not in development for download, in display-name
    // order (message thread; posted by the automatic-update job).
    void autoUpdateInstalled();
    // Hands the automatic-update job to the general pool; the sweep counts as due until it has run.
    void queueAutoUpdateSweep();
    bool isQuitting() const                              { return quitting.load(); }

private:
    // What the first-run and automatic-update jobs reach (FirstRunContext.h).
    product::FirstRunContext makeFirstRunContext();

    // startFirstRunOrAutoUpdate on the message thread, later.
    void postStartFirstRunOrAutoUpdate();
    // The first-run dialog's reports: begun with the products being verified, ended (message thread).
    void beginFirstRunProgress (std::vector<std::shared_ptr<product::Instance>> products) override;
    void endFirstRunProgress() override;

    std::atomic<bool> quitting { false };

    // Brings the automatic updates back while an installer is still to run. A member, so a retry still
    // pending when the manager or the message loop goes is dropped with it (message thread).
    struct RetryTimer : public juce::Timer
    {
        std::function<void()> callback;
        void timerCallback() override   { stopTimer(); if (callback) callback(); }
    };
    RetryTimer autoUpdateRetry;
    // A sweep waits for the library checks still out; one waiter covers every sweep asked meanwhile.
    bool sweepAwaitsLibraries = false;
    // Automatic-update sweeps queued or posted that have not run yet; tests wait for none before they
    // look at what the sweeps did.
    product::DueWork sweepsDue;
    // Installers handed on whose check after the install is not queued yet: until it is, their product
    // reads outdated, and a sweep would download it again beside them.
    product::DueWork installsDue;
    std::mutex firstRunLock;
    std::vector<juce::String> queuedFirstRuns;              // families whose first run waits to start
    // A family's first run started, or went unrun: a later request may queue the family again.
    void leaveFirstRunQueue (const juce::String& family) override;
    std::shared_ptr<product::FirstRunProgress> firstRunProgress;     // message thread

    // Main window: the empty-catalogue flag and the clear and stop that never waits on the message thread
public:
    // True when the last catalogue loaded held no family; false after construction and after a clear.
    bool hasNoProducts() const noexcept { return noProducts; }

    // True once a catalogue answer was a catalogue; false after construction, a clear and a failed load.
    bool hasCatalogue() const noexcept { return catalogueLoaded; }
    // The service's message when the last load failed with one (printable, cut short); empty otherwise.
    juce::String getCatalogueFailure() const { return catalogueFailure; }

    // Stops all work and clears the catalogue without waiting on the message thread. At once: downloads
    // and session requests are cancelled, queued jobs dropped and running ones told to stop. A worker
    // waits for the running jobs to end; then, on the message thread, the catalogue is cleared
    // (productsUpdated), the queue emptied (queueSizeChanged 0) and onDone called. A later call
    // supersedes one still under way, whose onDone is then never called; so does destroying the
    // manager. Message thread.
    void clearAndStopAsync (std::function<void()> onDone);

private:
    bool isClearing() const noexcept { return clearPending; }
    void startPoolDrain (int generation);
    void finishClearAndStop (int generation);

    bool noProducts = false;
    bool clearPending = false;
    int clearGeneration = 0;
    std::function<void()> onClearDone;

    // Main window: the stop before a family is pointed at another library folder
public:
    // As clearAndStopAsync, but the catalogue stays: only the work stops (stopAll without the waits on
    // the message thread), then onDone runs on the message thread. Message thread.
    void stopAllAsync (std::function<void()> onDone);

private:
    bool clearWhenStopped = true;       // false while the running drain is a stopAllAsync

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProductManager)
    JUCE_DECLARE_NON_COPYABLE (ProductManager)
};

//==============================================================================
// First run, automatic updates and quit: helpers of the settings views and the automatic updates.

// The bytes of every file below the folder, hidden ones included; links are not followed and count
// nothing. shouldStop, when set, is asked between entries, as is the calling thread or pool job, and
// ends the walk early with what was counted so far. 0 for a missing or empty folder.
juce::int64 getFolderSize (const juce::File& folder, const std::function<bool()>& shouldStop = {});

// Natural order of two display names, ignoring case, with every no-break space read as a blank: "Pack 2"
// comes before "Pack 10". Negative, 0 or positive, as juce::String::compare.
int compareDisplayNames (const juce::String& a, const juce::String& b);
