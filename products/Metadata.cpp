#include "Metadata.h"
#include <core/platform/CrashDump.h>
#include "FileListJob.h"
#include "FileListParser.h"
#include "IconCacheName.h"
#include "ProductManagerSupport.h"

#include <core/AtomicFileWriter.h>
#include <core/JsonParse.h>
#include <core/QuitDeadline.h>
#include <core/StoredFile.h>
#include <Network/AnswerLimits.h>
#include <Network/CurlCommon.h>
#include <Network/MultiplexedCurl.h>

#include <cstring>
#include <utility>
#include <core/DiskNames.h>

using namespace product::support;

namespace
{
// An icon the service does not have.
bool isMissing (int httpStatus) { return httpStatus == 404 || httpStatus == 410; }
} // namespace

// One batch of requests of one kind, fetched over one multiplexed client on a thread of its own. The
// thread writes the files; what the requesters hear is posted to the message thread, so no lock is held
// here. Asked to stop, it drops its transfers at once.
class Metadata::RequestThread : public juce::Thread
{
public:
    enum class Kind
    {
        icons,
        details
    };

    RequestThread (Kind kindToFetch, Metadata& owner, juce::Array<Request> requests)
        : juce::Thread (kindToFetch == Kind::icons ? "IconRequestThread" : "JsonRequestThread"),
          kind (kindToFetch),
          weakOwner (&owner),
          manager (owner.manager),
          serverLogin (owner.serverLogin),
          batch (std::move (requests))
    {
    }

    ~RequestThread() override
    {
        askToStop();
        Tavro::stopThreadWithinQuit (*this, -1, "A metadata request");    // never killed: a stop is answered at once
    }

    // Ends a running batch without waiting for it.
    void askToStop()
    {
        signalThreadShouldExit();

        const std::lock_guard<std::mutex> guard (clientLock);

        if (client != nullptr)
            client->wakeUp();
    }

    void run() override
    {
        Tavro::platform::prepareThreadForCrashes();
        Tavro::MultiplexedCurl curl (30);

        if (kind == Kind::icons)
        {
            curl.userAgent = juce::String ("pellar/") + applicationVersion;
            curl.onHttpError = [] (int status) { return isMissing (status); };   // not there: no retry
        }

        curl.shouldCancel = [this] { return threadShouldExit(); };

        {
            const std::lock_guard<std::mutex> guard (clientLock);
            client = &curl;
        }

        if (! threadShouldExit())
        {
            for (const auto& request : batch)
            {
                const auto headers = kind == Kind::details ? serverLogin.getCookieHeader() : juce::String();

                // An icon goes to its cache file as it arrives, never whole into memory: it may be 32 MB,
                // and a batch fetches many at once.
                auto icon = kind == Kind::icons ? std::make_shared<IconWrite> (request.file) : nullptr;
                Tavro::MultiplexedCurl::Transfer::Sink sink;

                if (icon != nullptr)
                    sink = [this, icon] (Tavro::MultiplexedCurl::Transfer& transfer, const char* data, size_t size)
                    {
                        // After a stop nothing more is written: the transfer is dropped anyway. An error
                        // page is not stored.
                        if (! threadShouldExit() && transfer.httpStatus == 200)
                            icon->write (data, size);

                        return true;
                    };

                curl.addTransfer (request.url, [this, request, icon] (Tavro::MultiplexedCurl::Transfer& transfer)
                {
                    if (icon != nullptr && transfer.restarting)
                        icon->restart();

                    // The client calls for every chunk and retry as well. Answers that came in before a
                    // stop are dropped like those still on their way: putting them in place (each synced)
                    // would hold up the quit, and the next run fetches them again.
                    if (! transfer.finished || threadShouldExit())
                        return;

                    if (kind == Kind::icons)
                        iconFinished (request, transfer, *icon);
                    else
                        detailsFinished (request, transfer);
                }, headers, std::move (sink), kind == Kind::icons ? Tavro::answerLimits::icon : Tavro::answerLimits::details);
            }

            curl.perform();
        }

        {
            const std::lock_guard<std::mutex> guard (clientLock);
            client = nullptr;
        }

        // Requests whose transfers were dropped give their pending work back now.
        batch.clear();
    }

private:
    // One icon's cache file while its answer arrives: a temporary beside it, put in place once the whole
    // answer is there, removed otherwise. A failed write is logged once and the rest of the answer let go.
    class IconWrite
    {
    public:
        explicit IconWrite (juce::File target) : file (std::move (target)) {}

        void write (const char* data, size_t size)
        {
            if (open() && ! writer.write (data, size))
                fail();
        }

        void restart()
        {
            if (writer.isOpen() && ! writer.restart())
                fail();
        }

        // After the whole answer came.
        void commit()
        {
            if (open() && ! writer.commit())
                fail();
        }

    private:
        bool open()
        {
            if (failed || writer.isOpen())
                return ! failed;

            file.getParentDirectory().createDirectory();

            // Cache files are synced as settings are. The cache is the program's own: a link that came into
            // an icon's place since the request was made is refused, never written through.
            Tavro::AtomicFileWriter::Options options;
            options.existing = Tavro::ExistingTarget::replace;
            options.sync = true;
            options.followLinks = false;

            if (! writer.open (file, options))
                fail();

            return ! failed;
        }

        void fail()
        {
            writer.abort();

            if (! std::exchange (failed, true))
                logError ("Write failed: " + Tavro::names::shown (file));
        }

        const juce::File file;
        Tavro::AtomicFileWriter writer;
        bool failed = false;
    };

    void iconFinished (const Request& request, Tavro::MultiplexedCurl::Transfer& transfer, IconWrite& icon)
    {
        if (! transfer.ok)
        {
            // Logged on the message thread, once per address. What was written of it goes with the writer.
            const auto error = transfer.error;
            const auto missing = isMissing (transfer.httpStatus);
            deliver (request, [error, missing] (Metadata& owner, const Request& r) { owner.iconFailed (r, error, missing); });
            return;
        }

        icon.commit();
        deliver (request, [] (Metadata& owner, const Request& r) { owner.iconArrived (r); });
    }

    void detailsFinished (const Request& request, Tavro::MultiplexedCurl::Transfer& transfer)
    {
        bool written = false;

        // A product that left the catalogue meanwhile gets nothing written and nothing logged.
        if (const auto product = manager.findProduct (request.productId))
        {
            const auto text = transfer.ok ? Tavro::textFromUtf8 (transfer.body.data(), transfer.body.size()) : juce::String();
            const auto root = text.isNotEmpty() ? Tavro::parseJson (text) : juce::var();

            // Only real details replace the cache: an error answer (a 401's JSON, a proxy's page) would
            // otherwise become the product's file list.
            if (! product::isFileList (root))
            {
                logError ("Failed to download json for: " + product->info.displayName
                          + (transfer.ok ? " (not a file list: " + describeUnexpectedAnswer (root) + ")" : juce::String()));
            }
            else
            {
                request.file.getParentDirectory().createDirectory();

                // The old cache is never replaced unseen: one that cannot be read is kept aside and logged,
                // and nothing is written through a link or pipe that could not be.
                product::readCachedFileList (request.file);

                if (! Tavro::keepAsideUnlessFile (request.file) || ! writeFileInPlace (request.file, transfer.body.data(), transfer.body.size()))
                    logError ("Write failed: " + Tavro::names::shown (request.file));

                written = true;
            }
        }

        deliver (request, [written] (Metadata& owner, const Request& r) { owner.detailsArrived (r, written); });
    }

    template <typename Step>
    void deliver (const Request& request, Step step)
    {
        // Dropped when the owner is gone; the request's pending work then goes with the posted call.
        juce::MessageManager::callAsync ([owner = weakOwner, request, step]
        {
            if (auto* metadata = owner.get())
                step (*metadata, request);
        });
    }

    const Kind kind;
    const juce::WeakReference<Metadata> weakOwner;
    ProductManager& manager;
    Tavro::ServerLogin& serverLogin;
    juce::Array<Request> batch;

    std::mutex clientLock;
    Tavro::MultiplexedCurl* client = nullptr;
};

//==============================================================================
Metadata::Metadata (ProductManager& productManager, Tavro::ServerLogin& session)
    : manager (productManager),
      serverLogin (session)
{
}

Metadata::~Metadata()
{
    cancelPendingUpdate();

    // Every batch is told at once, so the waits below do not add up.
    for (auto* thread : requestThreads)
        thread->askToStop();

    for (int i = requestThreads.size(); --i >= 0;)
        requestThreads.remove (i);

    pendingIcons.clear();
    pendingDetails.clear();
    masterReference.clear();
}

juce::File Metadata::iconCacheFile (const juce::String& address)
{
    const auto name = iconCacheFileName (address);

    if (name.isEmpty())
        return {};

    return getDataFolder().getChildFile ("cache/images").getChildFile (name);
}

juce::File Metadata::detailsCacheFile (int productId)
{
    return getDataFolder().getChildFile ("cache/products/" + juce::String (productId) + ".json");
}

std::string Metadata::findLastModification (const juce::MemoryBlock& bytes)
{
    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    const std::string key ("last_modification");
    const auto at = text.find (key);

    if (at == std::string::npos)
        return {};

    const auto open = text.find ('"', at + key.size() + 1);

    if (open == std::string::npos)
        return {};

    const auto close = text.find ('"', open + 1);

    if (close == std::string::npos)
        return {};

    return text.substr (open + 1, close - open - 1);
}

//==============================================================================
void Metadata::requestIcon (const std::string& address, std::function<void()> onReady)
{
    if (address.empty())
        return;

    const auto text = fromUtf8 (address);
    const auto file = iconCacheFile (text);

    if (file == juce::File())
    {
        logError ("Refused icon name: " + product::printableForLog (Tavro::curlcommon::urlForLog (text)));
        return;
    }

    // A link or pipe in the cache is kept aside, never read or written through; while one stays there,
    // nothing is fetched for it. A missing file is never fresh, whatever the stamp says (a name without a
    // stamp would otherwise never be fetched).
    if (! Tavro::keepAsideUnlessFile (file))
        return;

    if (file.existsAsFile() && file.getLastModificationTime().toMilliseconds() / 1000 >= iconCacheStamp (text))
        return;

    // A missing icon would otherwise be asked for again at every layout of its card.
    if (const auto failed = iconFailures.find (text); failed != iconFailures.end() && failed->second >= maxIconAttempts)
        return;

    if (const auto waiting = iconWaiters.find (text); waiting != iconWaiters.end())
    {
        if (onReady)
            waiting->second.push_back (std::move (onReady));
        return;
    }

    auto& waiters = iconWaiters[text];
    if (onReady)
        waiters.push_back (std::move (onReady));

    Request request;
    request.url = juce::URL (text.startsWithChar ('/') ? baseUrl + text : text);
    request.address = text;
    request.file = file;
    pendingIcons.add (std::move (request));
    triggerAsyncUpdate();
}

bool Metadata::requestProductJson (product::Instance& product, std::function<void()> callback)
{
    const auto id = product.info.id;
    const auto file = detailsCacheFile (id);

    // Message thread: the cache is read without following a link or waiting on a pipe, and one that
    // cannot be read at all is kept aside now; its text is judged on the worker before it is replaced.
    auto stored = Tavro::readStoredBytes (file, Tavro::StoredLinks::refuse, Tavro::maxStoredFileBytes);

    if (stored.problem.isNotEmpty())
        Tavro::keepStoredFileAside (file, stored.bytes, stored.problem);

    if (const auto cached = findLastModification (stored.bytes); ! cached.empty() && cached == product.info.lastModification)
        return true;

    Request request;
    request.productId = id;
    request.url = juce::URL (baseUrl + "/products/list/" + platformName + "/" + juce::String (id) + ".json");
    request.file = file;
    request.callback = std::move (callback);
    request.pending = std::make_shared<ProductManager::PendingWork> (manager.holdPendingWork());
    pendingDetails.add (std::move (request));
    triggerAsyncUpdate();
    return false;
}

int Metadata::getRunningThreadCount() const
{
    int running = 0;

    for (auto* thread : requestThreads)
        running += thread->isThreadRunning() ? 1 : 0;

    return running;
}

//==============================================================================
void Metadata::handleAsyncUpdate()
{
    reapFinishedThreads();

    const auto start = [this] (RequestThread::Kind kind, juce::Array<Request>& pending)
    {
        if (pending.isEmpty())
            return;

        auto* thread = requestThreads.add (new RequestThread (kind, *this, pending));
        pending.clear();
        thread->startThread (juce::Thread::Priority::low);
    };

    start (RequestThread::Kind::icons, pendingIcons);
    start (RequestThread::Kind::details, pendingDetails);
}

void Metadata::reapFinishedThreads()
{
    for (int i = requestThreads.size(); --i >= 0;)
        if (! requestThreads.getUnchecked (i)->isThreadRunning())
            requestThreads.remove (i);
}

void Metadata::iconArrived (const Request& request)
{
    std::vector<std::function<void()>> waiters;

    if (const auto waiting = iconWaiters.find (request.address); waiting != iconWaiters.end())
    {
        waiters = std::move (waiting->second);
        iconWaiters.erase (waiting);
    }

    iconFailures.erase (request.address);

    for (auto& callback : waiters)
        callback();

    reapFinishedThreads();
}

void Metadata::iconFailed (const Request& request, const juce::String& error, bool missing)
{
    iconWaiters.erase (request.address);

    // A missing icon stays missing for this run; another failure (a time-out) gets one more try.
    auto& failures = iconFailures[request.address];
    const bool first = failures == 0;
    failures = missing ? maxIconAttempts : failures + 1;

    if (first)
        logError ("Failed to download: " + error + " " + Tavro::curlcommon::urlForLog (request.url));

    reapFinishedThreads();
}

void Metadata::detailsArrived (const Request& request, bool written)
{
    if (written)
    {
        if (const auto product = manager.findProduct (request.productId))
        {
            manager.loadCachedFileList (*product);
            manager.verifyProduct (request.productId, false, false);
        }
    }

    if (request.pending != nullptr)
        request.pending->finish();

    reapFinishedThreads();
}
