#pragma once

#include "IconImages.h"

#include <products/ProductManager.h>
#include <pictures/PictureProcess.h>

#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

// Turns product icon files into the images the cards and plug-in headers draw. One service for the
// whole window, owned by the main component, so its thread and its decoded images outlive the pages
// that are rebuilt with every catalogue load.
//
// Product details and icon files are requested for every product bound to a view (once per catalogue
// load); decoding happens only for products whose card is near the visible area (requestImages), on one
// low-priority thread, capped at twice the drawn size, and the least recently wanted images are dropped
// beyond a memory cap. Every picture is decoded and drawn at its kept size in the loader's picture
// process (Tavro::PictureProcess), never in this one. The thread never reads the catalogue: the message
// thread hands each job the file to read. It is asked to stop between the steps of a decode, a stop
// ends a decode under way at once (the process is killed), and the thread is never killed. A picture
// refused in this run is not sent to the process again while its cache file stays the same, and once a
// kind of picture (raster or SVG) has ended the process, pictures of that kind wait behind the others.
class GUI_IconLoader
{
public:
    // What the loader uses of the metadata service and of the shared icon-cache name rule; the owner
    // binds them. Callbacks may arrive on any thread; the loader moves them to the message thread.
    struct Sources
    {
        std::function<void (const std::string& address, std::function<void()> onReady)> requestIcon;
        std::function<bool (product::Instance& record, std::function<void()> onDetails)> requestProductJson;
        // The cache file of an address; juce::File() when the address is refused or empty.
        std::function<juce::File (const std::string& address)> cacheFile;
    };

    struct Limits
    {
        int maxIconSide = 250;                        // about twice a grid card's drawn icon
        int maxScreenshotWidth = 1000, maxScreenshotHeight = 276;
        int maxLogoWidth = 800, maxLogoHeight = 60;
        // About 95 products' images at the largest icon side: what is near a large window's view fits,
        // and the window's peak stays under 300 MB.
        size_t memoryCap = (size_t) 200 * 1024 * 1024;
        size_t maxPendingJobs = 256;                  // older requests beyond this are dropped
        juce::int64 maxFileBytes = 64 * 1024 * 1024;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void iconLoaded (int productId) {}
        virtual void headerMediaLoaded (int productId) {}
    };

    struct HeaderMedia
    {
        juce::Image logo, screenshot;
    };

    GUI_IconLoader (ProductManager& manager, Sources sources);
    GUI_IconLoader (ProductManager& manager, Sources sources, Limits limits);
    ~GUI_IconLoader();

    void addListener (Listener* listener)      { listeners.add (listener); }
    void removeListener (Listener* listener)   { listeners.remove (listener); }

    // A card was bound to the product: ask once per catalogue load for its icon file and details (the
    // record's iconRequested flag). Unknown ids are ignored. Decodes nothing.
    void loadIconAsync (int productId);

    // The same for every product of the catalogue: the owner calls it on each productsUpdated, so that
    // every product's details (file lists, verification, automatic updates) are asked for at each load
    // whether or not a page ever binds a card to it.
    void loadAllAsync();

    // A plug-in header shows the product: ask once per catalogue load for its logo, screenshot and
    // details (a flag of the header's own, so the card's request is not suppressed), and decode the two.
    void loadHeaderAsync (int productId);

    // The product's card is near the visible area: decode its icon unless it is ready or on its way.
    // Also marks it as recently wanted for the memory cap.
    void requestImages (int productId);

    // Ready images; null while none are decoded. Never decodes.
    const IconImages* getImages (int productId) const;
    const HeaderMedia* getHeaderMedia (int productId) const;

    // Stops the thread (after its current step) and ignores everything later. Idempotent.
    void stop();

    size_t getMemoryUsed() const noexcept  { return memoryUsed; }
    int getDecodeCount() const noexcept;                      // decodes finished by the thread
    int getDecodesOutstanding() const noexcept;               // queued or running; counted until posted

private:
    struct Job;
    struct Result;
    class Worker;

    struct IconEntry
    {
        std::string address;
        IconImages images;
        bool ready = false, pending = false, stale = false;
        uint64_t lastWanted = 0;
    };

    struct HeaderEntry
    {
        std::weak_ptr<product::Instance> requestedFor;   // the record of the load it was requested for
        std::string logo, screenshot;
        HeaderMedia media;
        bool ready = false, pending = false, stale = false;
    };

    void requestDetails (const std::shared_ptr<product::Instance>& record);
    void iconFileArrived (int productId);
    void headerFileArrived (int productId);
    void queueIconDecode (int productId, IconEntry& entry);
    void queueHeaderDecode (int productId, HeaderEntry& entry);
    void addJob (Job job);
    void deliver (const Result& result);
    void evictBeyondCap (int keepId);
    std::function<void()> postToSelf (std::function<void (GUI_IconLoader&)> call);

    ProductManager& productManager;
    Sources sources;
    Limits limits;
    juce::ListenerList<Listener> listeners;
    std::unordered_map<int, IconEntry> icons;
    std::unordered_map<int, HeaderEntry> headers;
    size_t memoryUsed = 0;
    uint64_t wantCounter = 0;
    bool stopped = false;
    Tavro::PictureProcess pictures;
    std::unique_ptr<Worker> worker;

    JUCE_DECLARE_WEAK_REFERENCEABLE (GUI_IconLoader)
    JUCE_DECLARE_NON_COPYABLE (GUI_IconLoader)
};
