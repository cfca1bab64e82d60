#pragma once

#include "ProductManager.h"

#include <Network/ServerLogin.h>

#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Keeps the product views' two disk caches in the data folder up to date: the product icons
// ("cache/images/") and each product's details file ("cache/products/<id>.json", the cached file list).
// A request answered from a fresh cache does nothing; the others are collected and, once per turn of the
// message loop, handed to one request thread per kind that fetches its whole batch over one multiplexed
// client. The files are written on that thread, an icon's while it arrives; what callers hear (icon
// callbacks, the details' file list and verification) arrives on the message thread.
class Metadata : private juce::AsyncUpdater
{
public:
    Metadata (ProductManager& productManager, Tavro::ServerLogin& session);
    ~Metadata() override;

    // Message thread. An empty or refused address does nothing. When the cached icon is at least as new
    // as the stamp in the address's name, nothing happens and onReady is not called: the caller reads
    // the cached file itself. Otherwise the icon is fetched, and after a successful download (whether or
    // not writing the file then succeeded) onReady runs once on the message thread; after a failed one
    // it does not. An address already on its way is not fetched twice: onReady joins its callers. An
    // icon the service does not have (404, 410) is asked for once in a run; after another failure it is
    // tried once more. Each address's failure is logged once.
    void requestIcon (const std::string& address, std::function<void()> onReady);

    // Message thread. True when the cached details carry the product's modification date: the caller
    // then applies them itself (ProductManager::loadCachedFileList, then verifyProduct (id, false, false)).
    // False when a request was queued: after the download the details are cached and this class does the
    // same two calls itself; the callback is kept with the request and never called. Each queued request
    // holds one unit of the manager's pending work until it is answered or dropped.
    bool requestProductJson (product::Instance& product, std::function<void()> callback);

    // The cache files of an icon address (File() when its name is refused) and of a product's details.
    static juce::File iconCacheFile (const juce::String& address);
    static juce::File detailsCacheFile (int productId);

    // The "last_modification" text of cached details bytes, found by a plain byte search: the bytes
    // between the first two double quotes after the key and the byte that follows it; empty when the key
    // or a quote is missing.
    static std::string findLastModification (const juce::MemoryBlock& bytes);

    // Request threads that have not ended yet, and all that are still kept (message thread). Finished
    // threads are let go at the next batch or answer.
    int getRunningThreadCount() const;
    int getThreadCount() const                      { return requestThreads.size(); }

private:
    struct Request
    {
        int productId = 0;                                   // 0 for an icon
        juce::URL url;
        juce::String address;                                 // icons: the address as the catalogue names it
        juce::File file;
        std::function<void()> callback;
        std::shared_ptr<ProductManager::PendingWork> pending; // details only
    };

    class RequestThread;

    // Tries of one icon address in a run after failures other than a missing icon: the first and one more.
    static constexpr int maxIconAttempts = 2;

    void handleAsyncUpdate() override;
    void reapFinishedThreads();

    // The ends of requests, on the message thread.
    void iconArrived (const Request& request);
    void iconFailed (const Request& request, const juce::String& error, bool missing);
    void detailsArrived (const Request& request, bool written);

    ProductManager& manager;
    Tavro::ServerLogin& serverLogin;
    juce::Array<Request> pendingIcons;

    // Icon addresses on their way with everyone waiting for them, and failures per address in this run.
    std::map<juce::String, std::vector<std::function<void()>>> iconWaiters;
    std::map<juce::String, int> iconFailures;
    juce::Array<Request> pendingDetails;
    juce::OwnedArray<RequestThread> requestThreads;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Metadata)
    JUCE_DECLARE_NON_COPYABLE (Metadata)
};
