#pragma once

#include "ProductStates.h"

#include <core/DiskNames.h>

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// The records of one product of the signed-in account. Job threads and the message thread share them:
// every scalar that changes after the catalogue load is atomic, and the file list and the address map
// are published as immutable snapshots, so a job that walks one keeps it alive while the message thread
// installs the next.
namespace product
{
namespace Filesystem
{
// One entry of a file list. What the list says about the file is fixed once the entry is published;
// what the jobs find out about it (bytes verified, ok, progress, batch) is atomic and mutable even in
// a const list, because a job marks files while other threads read the same snapshot.
struct File
{
    File() = default;
    File (const File& other);
    File& operator= (const File& other);

    std::string path;                                   // may begin with a placeholder ("$vintrel$/...")
    juce::int64 size = 0;
    mutable std::atomic<juce::int64> bytesVerified { 0 };
    uint32_t crc32c = 0;
    juce::int64 mtime = 0;                              // ms since 1970; 0 when the list gives none
    mutable std::atomic<bool> ok { false };
    mutable std::atomic<juce::int64> bytesDownloaded { 0 };
    mutable std::atomic<int> batch { 0 };
};
} // namespace Filesystem

using FileList = std::vector<Filesystem::File>;
using UrlMap   = std::unordered_map<int, std::string>; // CRC-32C (its 32 bits as a signed int) -> address

// The catalogue fields; filled once by the catalogue parser and only read afterwards.
struct Info
{
    int id = 0;
    std::string family;
    std::string category;
    juce::String displayName;             // escaped for people where it entered
    std::string version;                  // byte for byte: it goes back to the service and to the plug-in
    std::string minWin;
    bool inDevelopment = false;
    bool free = false;
    std::string logo;
    juce::Colour primaryColor { 0x00000000 };
    std::string lastModification;
    std::string paymentDate;
    std::string releaseDate;
    std::string pellarLogo;
    std::string pellarScreenshot;
    std::string pellarDescription;
    std::vector<int> requirements;
    std::vector<int> parents;

    // The version for people.
    juce::String shownVersion() const { return Tavro::names::shown (version); }
};

struct Instance
{
    Instance() = default;
    Instance (Instance&& other) noexcept;
    Instance& operator= (Instance&& other) noexcept;
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool isIdle() const noexcept { return activity.load() == Activity::idle; }

    // The current file list and address map. A caller keeps the returned pointer for as long as it
    // walks the list; a newer list installed meanwhile does not free it.
    std::shared_ptr<const FileList> getFiles() const;
    std::shared_ptr<const UrlMap> getUrls() const;
    void setFiles (std::shared_ptr<const FileList> newFiles);
    void setUrls (std::shared_ptr<const UrlMap> newUrls);

    // Stored paths of the files that a deep check found present but wrong. Their size and date may well
    // be right, so a shallow check takes them as wrong until a download writes them or a deep check finds
    // them right; "lastKnownState.json" keeps them across runs. Any thread.
    std::set<std::string> getFilesFoundWrong() const;
    void setFilesFoundWrong (std::set<std::string> paths);
    // A verdict on one file; true when the set changed.
    bool setFoundWrong (const std::string& path, bool wrong);
    // Forgets what was found of files the list does not name (an empty list, one not loaded yet, names
    // none and changes nothing); true when the set changed.
    bool keepFoundWrongListed (const FileList& files);

    // The folder whose drive a running check has waited on past the notice time, as the card names it;
    // empty while the drive answers. Any thread.
    juce::String getWaitingOn() const;
    void setWaitingOn (const juce::String& folder);

    std::atomic<int> status { Status::unknown };
    std::atomic<int> activity { Activity::idle };
    std::atomic<double> completion { 0.0 };
    std::atomic<double> verifyProgress { 0.0 };
    std::atomic<double> fileProgress { 0.0 };          // share of the files completely received (downloads)
    std::atomic<bool> visible { true };
    std::atomic<juce::Time> lastProgressTime { juce::Time() };
    Info info;

private:
    std::shared_ptr<const FileList> files = std::make_shared<const FileList>();

public:
    std::atomic<juce::int64> totalLength { 0 };
    std::atomic<bool> busy { false };

private:
    std::shared_ptr<const UrlMap> urls = std::make_shared<const UrlMap>();

public:
    std::atomic<bool> iconRequested { false };

private:
    mutable std::mutex foundWrongLock;
    std::set<std::string> foundWrong;

    mutable std::mutex waitingLock;
    juce::String waitingOn;
};
} // namespace product

// What the previous run remembered of one product.
struct LastKnownState
{
    int status = product::Status::unknown;
    double completion = 0.0;
    juce::File presetFolder;
    juce::File sampleFolder;
    bool downloading = false;   // its download was running when that run ended without a clean exit
    std::set<std::string> brokenFiles;  // stored paths a deep check found wrong (Instance::getFilesFoundWrong)
    bool deleting = false;      // a cancelled download was deleting what it wrote when that run ended
    juce::StringArray madeFolders;  // with deleting: the folders that download made, removed once empty
    bool cancelled = false;     // the user cancelled it (a second record of the cancel's own mark)
    bool cancelledFirstInstall = false;
};
