#include "GUI_IconLoader.h"

#include <core/QuitDeadline.h>

#include <core/StoredFile.h>
#include <ui/ImageEffects.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

#include <malloc.h>
#include <sys/stat.h>

struct GUI_IconLoader::Job
{
    enum Kind
    {
        icon,
        header
    };

    Kind kind = icon;
    int productId = 0;
    std::string address;              // icon: the logo; header: the logo
    std::string secondAddress;        // header: the screenshot
    juce::File file, secondFile;
    Limits limits;
};

struct GUI_IconLoader::Result
{
    Job::Kind kind = Job::icon;
    int productId = 0;
    std::string address, secondAddress;
    IconImages images;
    HeaderMedia media;
};

// Named, not anonymous: the worker class keeps a set of these as a member.
namespace iconfiles
{
// A cache file as it is now: a new download replaces the file (a new inode), so the same identity
// means the same bytes.
struct FileIdentity
{
    dev_t device {};
    ino_t inode {};
    off_t size {};
    time_t seconds {};
    long nanoseconds {};

    bool operator< (const FileIdentity& o) const
    {
        return std::tie (device, inode, size, seconds, nanoseconds) < std::tie (o.device, o.inode, o.size, o.seconds, o.nanoseconds);
    }
};

std::optional<FileIdentity> identityOf (const juce::File& file)
{
    struct stat info {};

    if (file == juce::File() || ::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;

    return FileIdentity { info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec };
}
} // namespace iconfiles

namespace
{
bool isSvgName (const juce::File& file)
{
    return file.getFileName().endsWithIgnoreCase (".svg");
}


// The file's bytes, or nothing for a missing, empty or oversized file. The cache is the program's own:
// a link or pipe in a picture's place is kept aside, never followed or waited on.
bool readCapped (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data)
{
    if (file == juce::File())
        return false;

    auto stored = Tavro::readStoredBytes (file, Tavro::StoredLinks::refuse, maxBytes);

    if (stored.problem.isNotEmpty())
    {
        Tavro::keepAsideUnlessFile (file);
        return false;
    }

    data = std::move (stored.bytes);
    return data.getSize() > 0;
}

// The logo artwork's light grey becomes the page's text colour. Pixels are compared unpremultiplied, so
// the anti-aliased edges of a shape change with it.
void recolourLogo (juce::Image& image)
{
    const juce::Colour from (0xffe0e0e8), to (0xff94aac2);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
        {
            const auto pixel = data.getPixelColour (x, y);

            if (pixel.getAlpha() > 0 && std::abs (pixel.getRed() - from.getRed()) <= 2
                && std::abs (pixel.getGreen() - from.getGreen()) <= 2 && std::abs (pixel.getBlue() - from.getBlue()) <= 2)
                data.setPixelColour (x, y, to.withAlpha (pixel.getAlpha()));
        }
}

// How a picture is named in the log line of a missing one: its role and its cache file (never the
// address, whose query could carry a secret).
juce::String pictureName (const char* role, int productId, const juce::File& file)
{
    return juce::String (role) + " of product " + juce::String (productId) + " (" + file.getFileName() + ")";
}

// The request for a header picture kept at most at maxWidth x maxHeight, fitted in the picture process.
Tavro::PictureRequest headerRequest (const juce::File& file, int productId, int maxWidth, int maxHeight, bool isLogo)
{
    Tavro::PictureRequest request;
    request.kind = isSvgName (file) ? Tavro::PictureRequest::Kind::svg : Tavro::PictureRequest::Kind::raster;
    request.keepWidth = maxWidth;
    request.keepHeight = maxHeight;
    request.trimToProportions = true;
    request.name = pictureName (isLogo ? "logo" : "screenshot", productId, file);
    return request;
}
} // namespace

//==============================================================================
class GUI_IconLoader::Worker : public juce::Thread
{
public:
    Worker (juce::WeakReference<GUI_IconLoader> owner, Tavro::PictureProcess& process)
        : juce::Thread ("Icons"), weakOwner (std::move (owner)), pictures (process)
    {
        startThread (juce::Thread::Priority::low);
    }

    ~Worker() override
    {
        finish();
    }

    // Every wait of the thread is interruptible, a long decode asks for a stop as it goes and every
    // other step is bounded by the pictures' limits, so this returns soon; there is no time-out that
    // could end in killing the thread.
    void finish()
    {
        Tavro::stopThreadWithinQuit (*this, -1, "An icon load");
    }

    // Message thread. The newest request is taken first (see nextJob): it belongs to what the user looks at now.
    // Returns the kinds and ids of the oldest jobs dropped beyond the cap.
    std::vector<std::pair<Job::Kind, int>> add (Job job, size_t maxPending)
    {
        std::vector<std::pair<Job::Kind, int>> dropped;
        {
            const std::lock_guard<std::mutex> guard (lock);
            jobs.push_back (std::move (job));

            while (jobs.size() > juce::jmax ((size_t) 1, maxPending))
            {
                dropped.emplace_back (jobs.front().kind, jobs.front().productId);
                jobs.pop_front();
            }

            outstanding = (int) jobs.size() + (taken ? 1 : 0);
        }
        notify();
        return dropped;
    }

    std::atomic<int> decodesDone { 0 };
    // Jobs queued or taken; a taken one counts until its result is posted.
    std::atomic<int> outstanding { 0 };

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            Job job;
            bool have = false;
            {
                const std::lock_guard<std::mutex> guard (lock);

                if (! jobs.empty())
                {
                    const auto next = nextJob();
                    job = std::move (*next);
                    jobs.erase (next);
                    have = taken = true;
                }
            }

            if (! have)
            {
                wait (-1);
                continue;
            }

            Result result;

            if (decode (job, result) && ! threadShouldExit())
            {
                ++decodesDone;
                juce::MessageManager::callAsync ([weak = weakOwner, result = std::move (result)]
                {
                    if (auto* owner = weak.get())
                        owner->deliver (result);
                });
            }

            const std::lock_guard<std::mutex> guard (lock);
            taken = false;
            outstanding = (int) jobs.size();
        }
    }

    // The newest job first, but behind every other one when it holds a kind of picture that has ended
    // the picture process in this run (a deadline, a crash, its memory): a page of such pictures then
    // holds up its ordinary ones by one picture's limit at most. Called under the lock.
    std::deque<Job>::iterator nextJob()
    {
        const auto suspect = [this] (const Job& j)
        {
            return (j.file != juce::File() && processEnders[kindOf (j.file)])
                || (j.secondFile != juce::File() && processEnders[kindOf (j.secondFile)]);
        };

        for (auto it = jobs.end(); it != jobs.begin();)
            if (! suspect (*--it))
                return it;

        return std::prev (jobs.end());
    }

    static size_t kindOf (const juce::File& file) { return isSvgName (file) ? 1 : 0; }

    static constexpr size_t largeBytes = 1024 * 1024;

    // The picture of the file, or nothing. A picture refused in this run is not sent again while its
    // cache file stays the same: a hostile one would otherwise cost its limit at every page visit.
    juce::Image decodeFile (const juce::File& file, const Tavro::PictureRequest& request, juce::int64 maxBytes)
    {
        const auto identity = iconfiles::identityOf (file);

        if (identity.has_value() && refused.count (*identity) > 0)
            return {};

        juce::Image image;
        bool large = false;
        auto failure = Tavro::PictureFailure::none;
        {
            juce::MemoryBlock data;

            if (! readCapped (file, maxBytes, data) || threadShouldExit())
                return {};

            large = data.getSize() >= largeBytes;
            image = pictures.decode (data.getData(), data.getSize(), request, this, &failure);
        }

        // A large picture's bytes go back to the system now: the allocator would keep them for a later
        // one and, its heap split by smaller blocks meanwhile, hold that one beside them.
        if (large)
            ::malloc_trim (0);

        // A process that could not start in time on a busy machine hides nothing for the rest of the run.
        if (failure == Tavro::PictureFailure::picture && identity.has_value())
        {
            refused.insert (*identity);

            // Ended rather than refused by the decoder: its kind goes behind the others from now on.
            if (pictures.getProcessId() == 0)
                processEnders[kindOf (file)] = true;
        }

        return image;
    }

    // False when told to stop part-way; the partial result is thrown away.
    bool decode (const Job& job, Result& result)
    {
        const auto stop = [this] { return threadShouldExit(); };
        result.kind = job.kind;
        result.productId = job.productId;
        result.address = job.address;
        result.secondAddress = job.secondAddress;

        if (job.kind == Job::icon)
        {
            // SVG documents are drawn at their own size; other pictures are kept at the icon side.
            const bool svg = isSvgName (job.file);
            Tavro::PictureRequest request;
            request.kind = svg ? Tavro::PictureRequest::Kind::svg : Tavro::PictureRequest::Kind::raster;
            request.keepWidth = request.keepHeight = svg ? iconimages::svgSize : job.limits.maxIconSide;
            request.name = pictureName ("icon", job.productId, job.file);
            auto icon = decodeFile (job.file, request, job.limits.maxFileBytes);

            if (stop())
                return false;

            // Anything larger than needed is reduced before the effects, which cost by the pixel.
            icon = iconimages::fitWithin (icon, job.limits.maxIconSide);

            if (stop())
                return false;

            result.images = iconimages::makeIconImages (icon, stop);
            return ! stop();
        }

        auto logo = decodeFile (job.file, headerRequest (job.file, job.productId, job.limits.maxLogoWidth, job.limits.maxLogoHeight, true),
                                job.limits.maxFileBytes);

        if (logo.isValid())
            recolourLogo (logo);

        result.media.logo = logo;

        if (stop())
            return false;

        result.media.screenshot = decodeFile (job.secondFile,
                                              headerRequest (job.secondFile, job.productId, job.limits.maxScreenshotWidth,
                                                             job.limits.maxScreenshotHeight, false),
                                              job.limits.maxFileBytes);
        return ! stop();
    }

    const juce::WeakReference<GUI_IconLoader> weakOwner;
    Tavro::PictureProcess& pictures;
    std::mutex lock;
    std::deque<Job> jobs;
    bool taken = false;

    // The worker's own: refused pictures of this run, and the kinds (raster, SVG) that ended the process.
    std::set<iconfiles::FileIdentity> refused;
    std::array<bool, 2> processEnders {};
};

//==============================================================================
GUI_IconLoader::GUI_IconLoader (ProductManager& manager, Sources s)
    : GUI_IconLoader (manager, std::move (s), Limits())
{
}

GUI_IconLoader::GUI_IconLoader (ProductManager& manager, Sources s, Limits l)
    : productManager (manager), sources (std::move (s)), limits (l)
{
    // The picture process starts now, in the background: the first icons find it ready.
    pictures.startInBackground();
    worker = std::make_unique<Worker> (juce::WeakReference<GUI_IconLoader> (this), pictures);
}

GUI_IconLoader::~GUI_IconLoader()
{
    stop();
    masterReference.clear();
}

void GUI_IconLoader::stop()
{
    stopped = true;

    // A decode under way ends now, whatever the picture process is doing.
    pictures.cancel();

    if (worker != nullptr)
        worker->finish();
}

int GUI_IconLoader::getDecodeCount() const noexcept
{
    return worker != nullptr ? worker->decodesDone.load() : 0;
}

int GUI_IconLoader::getDecodesOutstanding() const noexcept
{
    return worker != nullptr ? worker->outstanding.load() : 0;
}

std::function<void()> GUI_IconLoader::postToSelf (std::function<void (GUI_IconLoader&)> call)
{
    // Metadata may call back on one of its threads: move to the message thread, where a loader that has
    // gone meanwhile is found missing through the weak reference.
    return [weak = juce::WeakReference<GUI_IconLoader> (this), call = std::move (call)]
    {
        juce::MessageManager::callAsync ([weak, call]
        {
            if (auto* self = weak.get())
                if (! self->stopped)
                    call (*self);
        });
    };
}

void GUI_IconLoader::requestDetails (const std::shared_ptr<product::Instance>& record)
{
    const int id = record->info.id;

    if (sources.requestProductJson)
    {
        auto applyFileList = [id] (GUI_IconLoader& self)
        {
            if (auto current = self.productManager.findProduct (id))
            {
                self.productManager.loadCachedFileList (*current);
                self.productManager.verifyProduct (id, false, false);
            }
        };

        if (sources.requestProductJson (*record, postToSelf (applyFileList)))
        {
            productManager.loadCachedFileList (*record);
            productManager.verifyProduct (id, false, false);
        }
    }
}

void GUI_IconLoader::loadIconAsync (int productId)
{
    if (stopped)
        return;

    const auto record = productManager.findProduct (productId);

    // Unknown ids have no record of their own to mark.
    if (record == nullptr || record->iconRequested.exchange (true))
        return;

    if (sources.requestIcon && ! record->info.logo.empty())
        sources.requestIcon (record->info.logo, postToSelf ([productId] (GUI_IconLoader& self) { self.iconFileArrived (productId); }));

    requestDetails (record);
}

void GUI_IconLoader::loadAllAsync()
{
    for (const int id : std::vector<int> (productManager.getProductIds()))
        loadIconAsync (id);
}

void GUI_IconLoader::loadHeaderAsync (int productId)
{
    if (stopped)
        return;

    const auto record = productManager.findProduct (productId);

    if (record == nullptr)
        return;

    auto& entry = headers[productId];

    if (entry.requestedFor.lock() == record)
    {
        // Requested in this load already; only a decode dropped from a long queue is asked for again.
        if (! entry.ready && ! entry.pending)
            queueHeaderDecode (productId, entry);
        return;
    }

    entry.requestedFor = record;
    entry.logo = record->info.pellarLogo;
    entry.screenshot = record->info.pellarScreenshot;
    entry.ready = false;
    entry.stale = false;

    if (sources.requestIcon)
    {
        auto arrived = [productId] (GUI_IconLoader& self) { self.headerFileArrived (productId); };

        for (const auto* address : { &record->info.pellarLogo, &record->info.pellarScreenshot })
            if (! address->empty())
                sources.requestIcon (*address, postToSelf (arrived));
    }

    requestDetails (record);
    queueHeaderDecode (productId, entry);
}

void GUI_IconLoader::requestImages (int productId)
{
    if (stopped)
        return;

    const auto record = productManager.findProduct (productId);

    if (record == nullptr)
        return;

    auto& entry = icons[productId];
    entry.lastWanted = ++wantCounter;

    if (entry.address != record->info.logo)
    {
        // A new catalogue named another icon for the product: the old images are of no use.
        // A decode still running for the old address is dropped on delivery (its address differs).
        memoryUsed -= entry.images.byteSize();
        entry.images = {};
        entry.ready = entry.stale = entry.pending = false;
        entry.address = record->info.logo;
    }

    if ((entry.ready && ! entry.stale) || entry.pending)
        return;

    queueIconDecode (productId, entry);
}

const IconImages* GUI_IconLoader::getImages (int productId) const
{
    const auto it = icons.find (productId);
    return it != icons.end() && it->second.ready ? &it->second.images : nullptr;
}

const GUI_IconLoader::HeaderMedia* GUI_IconLoader::getHeaderMedia (int productId) const
{
    const auto it = headers.find (productId);
    return it != headers.end() && it->second.ready ? &it->second.media : nullptr;
}

void GUI_IconLoader::queueIconDecode (int productId, IconEntry& entry)
{
    Job job;
    job.kind = Job::icon;
    job.productId = productId;
    job.address = entry.address;
    job.file = entry.address.empty() || ! sources.cacheFile ? juce::File() : sources.cacheFile (entry.address);
    job.limits = limits;
    entry.pending = true;
    entry.stale = false;
    addJob (std::move (job));
}

void GUI_IconLoader::queueHeaderDecode (int productId, HeaderEntry& entry)
{
    const auto fileOf = [this] (const std::string& address)
    {
        return address.empty() || ! sources.cacheFile ? juce::File() : sources.cacheFile (address);
    };

    Job job;
    job.kind = Job::header;
    job.productId = productId;
    job.address = entry.logo;
    job.secondAddress = entry.screenshot;
    job.file = fileOf (entry.logo);
    job.secondFile = fileOf (entry.screenshot);
    job.limits = limits;
    entry.pending = true;
    entry.stale = false;
    addJob (std::move (job));
}

void GUI_IconLoader::addJob (Job job)
{
    if (stopped || worker == nullptr)
        return;

    for (const auto& [kind, id] : worker->add (std::move (job), limits.maxPendingJobs))
    {
        // Asked for long ago and not decoded yet: the next request asks again.
        if (kind == Job::icon)
        {
            if (const auto it = icons.find (id); it != icons.end())
                it->second.pending = false;
        }
        else if (const auto it = headers.find (id); it != headers.end())
        {
            it->second.pending = false;
        }
    }
}

void GUI_IconLoader::iconFileArrived (int productId)
{
    // The file was fetched: a card bound to the product later asks again for its details, and
    // images made from the older file are made again if they were wanted.
    if (const auto record = productManager.findProduct (productId))
        record->iconRequested = false;

    const auto it = icons.find (productId);

    if (it == icons.end())
        return;

    auto& entry = it->second;

    if (entry.pending)
        entry.stale = true;
    else if (entry.ready)
        queueIconDecode (productId, entry);
}

void GUI_IconLoader::headerFileArrived (int productId)
{
    const auto it = headers.find (productId);

    if (it == headers.end())
        return;

    if (it->second.pending)
        it->second.stale = true;
    else
        queueHeaderDecode (productId, it->second);
}

void GUI_IconLoader::deliver (const Result& result)
{
    if (stopped)
        return;

    const int id = result.productId;

    if (result.kind == Job::header)
    {
        const auto it = headers.find (id);

        if (it == headers.end() || it->second.logo != result.address || it->second.screenshot != result.secondAddress)
            return;

        auto& entry = it->second;
        entry.pending = false;
        memoryUsed -= (size_t) entry.media.logo.getWidth() * entry.media.logo.getHeight() * 4
                    + (size_t) entry.media.screenshot.getWidth() * entry.media.screenshot.getHeight() * 4;
        entry.media = result.media;
        memoryUsed += (size_t) entry.media.logo.getWidth() * entry.media.logo.getHeight() * 4
                    + (size_t) entry.media.screenshot.getWidth() * entry.media.screenshot.getHeight() * 4;
        entry.ready = true;

        if (entry.stale)
            queueHeaderDecode (id, entry);

        listeners.call ([id] (Listener& l) { l.headerMediaLoaded (id); });
        return;
    }

    const auto it = icons.find (id);

    // Made for an address the product no longer has (a newer catalogue), or the product has gone.
    if (it == icons.end() || it->second.address != result.address)
        return;

    if (! productManager.hasProduct (id))
    {
        memoryUsed -= it->second.images.byteSize();
        icons.erase (it);
        return;
    }

    auto& entry = it->second;
    entry.pending = false;
    memoryUsed -= entry.images.byteSize();
    entry.images = result.images;
    memoryUsed += entry.images.byteSize();
    entry.ready = true;

    if (entry.stale)
        queueIconDecode (id, entry);

    evictBeyondCap (id);
    listeners.call ([id] (Listener& l) { l.iconLoaded (id); });
}

void GUI_IconLoader::evictBeyondCap (int keepId)
{
    while (memoryUsed > limits.memoryCap)
    {
        auto oldest = icons.end();

        for (auto it = icons.begin(); it != icons.end(); ++it)
            if (it->first != keepId && it->second.ready && (oldest == icons.end() || it->second.lastWanted < oldest->second.lastWanted))
                oldest = it;

        if (oldest == icons.end())
            return;

        memoryUsed -= oldest->second.images.byteSize();

        if (oldest->second.pending)
        {
            oldest->second.images = {};
            oldest->second.ready = false;
        }
        else
        {
            icons.erase (oldest);
        }
    }
}
