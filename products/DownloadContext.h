#pragma once

#include "Catalogue.h"
#include "DownloadQueue.h"
#include "FamilyFolders.h"
#include "Verification.h"

#include <functional>

namespace Tavro { class ServerLogin; }

namespace product
{
// What a download asks of product management beyond its parts. Any thread unless said otherwise.
class DownloadServices
{
public:
    virtual ~DownloadServices() = default;

    // Listeners hear on the message thread.
    virtual void sendQueueSizeChange (int count) = 0;
    virtual void sendStateUpdate (int id) = 0;
    virtual void sendError (const juce::String& message) = 0;
    // An action string for the application ("flash:...", "permission_error:...").
    virtual void announce (const juce::String& action) = 0;
    // The product's progress values, reported when due.
    virtual void updateProductProgress (Instance& product, const DownloadProgress& progress) = 0;

    // Installs a parsed file list on the record (the download reads its list once); false when the
    // answer is not a file list. refusedEntries, when given, receives how many entries the parser left out.
    virtual bool updateFileList (Instance& product, const juce::var& root, int* refusedEntries) = 0;
    // False (and the user told why) when the drives the product's files go to lack room for them and
    // the other queued downloads, or do not answer within their bound.
    virtual bool checkFreeSpace (int id) = 0;
    // Clears a killed run's temporaries from the folders the files go to, before anything is written.
    virtual void beforeDownloadWrites (const Instance& product, const FileList& files) = 0;
    // A cancelled download, before it deletes anything or ends: the states reach the disk with the
    // cancel, and, given the folders it made, with the deletion of what it wrote, which a start after a
    // crash finishes.
    virtual void saveCancelledDownload (const Instance& product, const juce::StringArray* madeFolders) = 0;
    // That deletion is done: the next save leaves its mark out.
    virtual void forgetCancelledDeletion (int id) = 0;
    // Tells the user, in one message, the files that a cancel's deletion left where they are, since its
    // download did not write them (each shown through names::shown).
    virtual void tellKeptFiles (const juce::String& displayName, const juce::StringArray& shownPaths) = 0;
    // A shallow check of the product's files without reports: sets each file's flags. A file that a
    // deep check found wrong stays wrong whatever its size and date (Instance::getFilesFoundWrong).
    virtual VerifyResult checkFilesQuietly (Instance& product, std::function<bool()> shouldStop) = 0;
    // The product's status from what is on disk, once its download has ended. lastCheck, when given, is
    // the shallow check just made of the same files with nothing written since: it stands for the check
    // instead of reading every file's details again.
    virtual void verifyAfterDownload (Instance& product, std::function<bool()> shouldStop, const VerifyResult* lastCheck) = 0;
    // Hands a written and committed installer on to be run.
    virtual void queueInstaller (juce::String path, int id) = 0;
    // An errno that tests make the file's writes fail with; 0 normally.
    virtual int writeErrorFor (const juce::File& target) = 0;
    // An errno that tests make a cancel's deletion of the file fail with; 0 normally.
    virtual int deleteErrorFor (const juce::File& target) = 0;
    // True when the library's set-up told the user that this path stands where a library folder goes:
    // a download stopped by it is not told again.
    virtual bool wasToldInTheWay (const std::string& /*path*/) { return false; }
    // How many download jobs the download pool holds (this one included while it runs).
    virtual int getNumDownloadJobs() const = 0;

    // Message thread, posted through DownloadContext::post.
    // filesLeft: a cancel's deletion could not remove every file it wrote.
    virtual void finishDownload (int id, bool cancelled, bool filesLeft) = 0;
    virtual void cancelDownload (int id, bool deleteFiles) = 0;
};

// Everything a download job reaches: the catalogue to look records up, the family folders to place
// files, the queue for its entry, batch and client, the session for its cookie, and the services.
struct DownloadContext
{
    Catalogue& catalogue;
    FamilyFolders& folders;
    DownloadQueue& queue;
    Tavro::ServerLogin& session;
    DownloadServices& services;

    // Runs the call later on the message thread, with the services, when they still exist then. Safe
    // to call after the services are gone (from a job's destructor, say): it then does nothing.
    std::function<void (std::function<void (DownloadServices&)>)> post;
};
} // namespace product
