// The icon service: the six images (sizes, grey before the tint, the shadow's spread), a 4000 px icon
// reduced before the effects, SVG icons, missing and refused files, one request per catalogue load with
// separate flags for card and header, a re-decode when the file arrives, the memory cap, and stopping:
// a loader or a page destroyed while icons decode stores nothing, calls no one, does not hang and kills
// no thread (a kill asserts, which fails the test).
#include "app_support.h"

#include "products/ProductTestSupport.h"

#include <app/views/GUI_IconLoader.h>
#include <ui/ImageEffects.h>
#include <pictures/ImageLoading.h>

#include "support/HostilePictures.h"

#include "support/Files.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "support/ProductManagerTestAccess.h"

namespace
{
struct RecordingListener : GUI_IconLoader::Listener
{
    void iconLoaded (int id) override         { icons.push_back (id); }
    void headerMediaLoaded (int id) override  { headers.push_back (id); }
    std::vector<int> icons, headers;
};

class IconLoaderTest : public producttest::ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        makeManager();
        cache = producttest::home().getChildFile ("icon-cache");
        cache.deleteRecursively();
        cache.createDirectory();
    }

    void TearDown() override
    {
        loader.reset();
        tavrotest::drainPostedCalls();
        ManagerTest::TearDown();
        Tavro::Logging::deleteInstance();
    }

    product::Instance& add (int id, const std::string& logo, const std::string& category = "exp")
    {
        product::Instance record;
        record.info.id = id;
        record.info.family = "VINTREL";
        record.info.category = category;
        record.info.displayName = "Product " + juce::String (id);
        record.info.logo = logo;
        record.info.pellarLogo = "media/" + std::to_string (id) + "_logo.png";
        record.info.pellarScreenshot = "media/" + std::to_string (id) + "_shot.png";
        return testAccess (*manager).addProduct (std::move (record));
    }

    // Stand-in for the shared name rule: the address's last part, refused when it begins with "bad".
    GUI_IconLoader::Sources sources()
    {
        GUI_IconLoader::Sources s;
        s.cacheFile = [this] (const std::string& address)
        {
            const auto name = juce::String (address).fromLastOccurrenceOf ("/", false, false);
            return name.startsWith ("bad") ? juce::File() : cache.getChildFile (name);
        };
        s.requestIcon = [this] (const std::string& address, std::function<void()> onReady)
        {
            iconRequests.add (address);
            onReadyCallbacks.push_back (std::move (onReady));
        };
        s.requestProductJson = [this] (product::Instance& record, std::function<void()>)
        {
            detailRequests.push_back (record.info.id);
            return false;
        };
        return s;
    }

    GUI_IconLoader& makeLoader (GUI_IconLoader::Limits limits = {})
    {
        loader = std::make_unique<GUI_IconLoader> (*manager, sources(), limits);
        loader->addListener (&listener);
        return *loader;
    }

    void writePng (const juce::String& name, const juce::Image& image)
    {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        ASSERT_TRUE (cache.getChildFile (name).replaceWithData (out.getData(), out.getDataSize()));
    }

    static juce::Image halfRed (int w, int h)
    {
        // Left half opaque mid red, right half transparent.
        juce::Image image (juce::Image::ARGB, w, h, true);
        image.clear ({ 0, 0, w / 2, h }, juce::Colour (0xffc04040));
        return image;
    }

    const IconImages* waitForImages (int id)
    {
        pumpUntilTrue ([&] { return loader->getImages (id) != nullptr; });
        return loader->getImages (id);
    }

    static void pumpUntilTrue (const std::function<bool()>& condition)
    {
        ASSERT_TRUE (tavrotest::pumpUntil (condition, 60000));
    }

    juce::File cache;
    std::unique_ptr<GUI_IconLoader> loader;
    RecordingListener listener;
    juce::StringArray iconRequests;
    std::vector<std::function<void()>> onReadyCallbacks;
    std::vector<int> detailRequests;
};
} // namespace

TEST_F (IconLoaderTest, SixImagesWithGreyBeforeTheTintAndSpreadShadows)
{
    add (1, "icons/1_one_1700.png");
    writePng ("1_one_1700.png", halfRed (64, 64));
    auto& l = makeLoader();
    l.requestImages (1);
    const auto* images = waitForImages (1);
    ASSERT_NE (images, nullptr);
    EXPECT_EQ (listener.icons, (std::vector<int> { 1 }));

    for (int i = 0; i < IconImages::count; ++i)
        ASSERT_TRUE ((*images)[i].isValid()) << i;

    // Sizes: the icon as decoded; shadows with a 60 px margin on every side.
    for (int i : { IconImages::colour, IconImages::colourHover, IconImages::grey, IconImages::greyHover })
        EXPECT_EQ ((*images)[i].getBounds(), juce::Rectangle<int> (64, 64)) << i;
    for (int i : { IconImages::colourShadow, IconImages::greyShadow })
        EXPECT_EQ ((*images)[i].getBounds(), juce::Rectangle<int> (184, 184)) << i;

    // Grey first, then the tint: the channels keep the tint's proportions (a tint before the grey would
    // leave them equal), and two thirds of the alpha remain.
    const auto grey = (*images)[IconImages::grey].getPixelAt (10, 32);
    EXPECT_NEAR (grey.getAlpha(), 168, 2);
    EXPECT_LT (grey.getRed(), grey.getGreen());
    EXPECT_LT (grey.getGreen(), grey.getBlue());
    const int luminance = juce::roundToInt (0.30 * 0xc0 + 0.59 * 0x40 + 0.11 * 0x40);
    EXPECT_NEAR (grey.getBlue(), luminance * 0xc2 / 255, 3);
    EXPECT_EQ ((*images)[IconImages::grey].getPixelAt (50, 32).getAlpha(), 0);

    // Hover variants: more contrast in colour, brighter in grey.
    const auto colour = (*images)[IconImages::colour].getPixelAt (10, 32);
    const auto colourHover = (*images)[IconImages::colourHover].getPixelAt (10, 32);
    EXPECT_GT (colourHover.getRed(), colour.getRed());
    EXPECT_LT (colourHover.getGreen(), colour.getGreen());
    auto expectedGreyHover = (*images)[IconImages::grey].createCopy();
    Tavro::applyBrightnessContrast (expectedGreyHover, 10.0f, 20.0f);
    EXPECT_EQ ((*images)[IconImages::greyHover].getPixelAt (10, 32), expectedGreyHover.getPixelAt (10, 32));
    EXPECT_NE ((*images)[IconImages::greyHover].getPixelAt (10, 32), grey);

    // The shadow spreads beyond the icon into its margin, fading with distance, and is weaker below the
    // transparent half.
    const auto& shadow = (*images)[IconImages::colourShadow];
    const int row = 60 + 32;
    const int inside = shadow.getPixelAt (60 + 10, row).getAlpha();
    const int margin = shadow.getPixelAt (30, row).getAlpha();
    const int farOut = shadow.getPixelAt (1, row).getAlpha();
    EXPECT_GT (margin, 0);
    EXPECT_GT (inside, margin);
    EXPECT_GE (margin, farOut);
    EXPECT_LT (shadow.getPixelAt (60 + 54, row).getAlpha(), inside);
    EXPECT_NEAR (shadow.getPixelAt (70, row - 40).getAlpha(), shadow.getPixelAt (70, row + 40).getAlpha(), 2);
    EXPECT_LT ((*images)[IconImages::greyShadow].getPixelAt (70, row).getAlpha(), inside);

    EXPECT_EQ (l.getMemoryUsed(), images->byteSize());
}

TEST_F (IconLoaderTest, LargeIconsAreReducedBeforeTheEffects)
{
    add (1, "icons/1_huge_1.png");
    add (2, "icons/2_vector_1.svg");
    // Eight times the largest side kept: the sanitized build's decode of a larger one can pass the
    // picture's processor-time limit on a busy machine, which is not what this case is about.
    writePng ("1_huge_1.png", halfRed (2000, 2000));
    ASSERT_TRUE (cache.getChildFile ("2_vector_1.svg").replaceWithText (
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"10\" fill=\"#ff0000\"/></svg>"));

    auto& l = makeLoader();
    l.requestImages (1);
    l.requestImages (2);

    const auto* huge = waitForImages (1);
    ASSERT_NE (huge, nullptr);
    EXPECT_EQ ((*huge)[IconImages::colour].getBounds(), juce::Rectangle<int> (250, 250));
    EXPECT_EQ ((*huge)[IconImages::colourShadow].getBounds(), juce::Rectangle<int> (370, 370));
    EXPECT_EQ ((*huge)[IconImages::colour].getPixelAt (60, 125), juce::Colour (0xffc04040));   // still the picture
    EXPECT_EQ ((*huge)[IconImages::colour].getPixelAt (200, 125).getAlpha(), 0);

    const auto* vector = waitForImages (2);
    ASSERT_NE (vector, nullptr);
    EXPECT_EQ ((*vector)[IconImages::colour].getBounds(), juce::Rectangle<int> (216, 216));
}

TEST_F (IconLoaderTest, MissingBrokenAndRefusedFilesGiveNoImage)
{
    add (1, "icons/1_missing_1.png");
    add (2, "icons/2_broken_1.png");
    add (3, "icons/bad_name.png");
    add (4, "");
    ASSERT_TRUE (cache.getChildFile ("2_broken_1.png").replaceWithText ("not a picture"));
    ASSERT_TRUE (cache.getChildFile ("bad_name.png").existsAsFile() == false);

    auto& l = makeLoader();
    for (int id : { 1, 2, 3, 4 })
        l.requestImages (id);

    for (int id : { 1, 2, 3, 4 })
    {
        const auto* images = waitForImages (id);
        ASSERT_NE (images, nullptr) << id;
        EXPECT_FALSE (images->isValid()) << id;
    }

    EXPECT_EQ (l.getMemoryUsed(), 0u);

    // Asking again decodes nothing more; an unknown id is ignored.
    const int decodes = l.getDecodeCount();
    for (int id : { 1, 2, 3, 4, 99 })
        l.requestImages (id);
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (l.getDecodeCount(), decodes);
    EXPECT_EQ (l.getImages (99), nullptr);
}

// The icon cache is the program's own: a link or a pipe in place of an icon is neither read through nor
// waited on; the entry itself is kept aside and what a link points at stays as it is.
TEST_F (IconLoaderTest, ALinkOrAPipeInPlaceOfAnIconIsNeitherReadNorWaitedOn)
{
    namespace fs = std::filesystem;
    const auto outsideFolder = producttest::home().getChildFile ("outside-icons");
    outsideFolder.deleteRecursively();
    ASSERT_TRUE (outsideFolder.createDirectory());
    const auto outside = outsideFolder.getChildFile ("icon.png"), pipe = outsideFolder.getChildFile ("pipe");
    juce::MemoryOutputStream png;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (halfRed (64, 64), png));
    ASSERT_TRUE (outside.replaceWithData (png.getData(), png.getDataSize()));
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    add (5, "icons/5_link_1.png");
    add (6, "icons/6_linkpipe_1.png");
    add (7, "icons/7_pipe_1.png");
    const auto path = [this] (const char* name) { return cache.getChildFile (name).getFullPathName().toStdString(); };
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), path ("5_link_1.png").c_str()), 0);
    ASSERT_EQ (::symlink (pipe.getFullPathName().toRawUTF8(), path ("6_linkpipe_1.png").c_str()), 0);
    ASSERT_EQ (::mkfifo (path ("7_pipe_1.png").c_str(), 0600), 0);

    tavrotest::PipeWatch watch ({ path ("7_pipe_1.png"), pipe.getFullPathName().toStdString() });
    auto& l = makeLoader();
    for (int id : { 5, 6, 7 })
        l.requestImages (id);

    for (int id : { 5, 6, 7 })
    {
        const auto* images = waitForImages (id);
        ASSERT_NE (images, nullptr) << id;
        EXPECT_FALSE (images->isValid()) << id;
    }

    ASSERT_TRUE (watch.finish()) << "a read waited on a pipe";

    // Each entry was kept aside as itself.
    std::map<std::string, fs::file_type> kept;
    for (const auto& entry : fs::directory_iterator (cache.getFullPathName().toStdString()))
        kept[entry.path().filename().string().substr (0, 6)] = fs::symlink_status (entry.path()).type();

    EXPECT_EQ (kept.size(), 3u);
    EXPECT_EQ (kept["5_link"], fs::file_type::symlink);
    EXPECT_EQ (kept["6_link"], fs::file_type::symlink);
    EXPECT_EQ (kept["7_pipe"], fs::file_type::fifo);
    for (const auto& entry : fs::directory_iterator (cache.getFullPathName().toStdString()))
        EXPECT_TRUE (entry.path().filename().string().find (".bad") != std::string::npos) << entry.path();

    EXPECT_EQ (tavrotest::bytesOf (outside), std::string ((const char*) png.getData(), png.getDataSize()));
    EXPECT_EQ (outsideFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

TEST_F (IconLoaderTest, CardAndHeaderRequestOncePerLoadWithFlagsOfTheirOwn)
{
    auto& plugin = add (1, "icons/1_plugin_1.png", "main");
    auto& l = makeLoader();

    // The header runs first; the card still asks for its icon afterwards.
    l.loadHeaderAsync (1);
    EXPECT_EQ (iconRequests, juce::StringArray ("media/1_logo.png", "media/1_shot.png"));
    EXPECT_FALSE (plugin.iconRequested.load());
    l.loadIconAsync (1);
    EXPECT_TRUE (plugin.iconRequested.load());
    EXPECT_EQ (iconRequests.size(), 3);
    EXPECT_EQ (iconRequests[2], "icons/1_plugin_1.png");
    EXPECT_EQ (detailRequests, (std::vector<int> { 1, 1 }));

    // Once per load: a second bind or header update asks nothing.
    l.loadIconAsync (1);
    l.loadHeaderAsync (1);
    EXPECT_EQ (iconRequests.size(), 3);
    EXPECT_EQ (detailRequests.size(), 2u);

    // An unknown id asks nothing and marks no shared record.
    l.loadIconAsync (999);
    l.loadHeaderAsync (999);
    EXPECT_EQ (iconRequests.size(), 3);
    EXPECT_EQ (manager->findProduct (999), nullptr);

    // The whole catalogue at each load: products not asked for yet are asked for now, once.
    add (2, "icons/2_more_1.png");
    add (3, "");
    l.loadAllAsync();
    l.loadAllAsync();
    EXPECT_EQ (iconRequests.size(), 4);
    EXPECT_EQ (iconRequests[3], "icons/2_more_1.png");      // an empty address asks for no file
    EXPECT_EQ (detailRequests, (std::vector<int> { 1, 1, 2, 3 }));

    // Binding cards decodes nothing: only cards near the view do.
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (l.getImages (1), nullptr);
}

TEST_F (IconLoaderTest, AnArrivingFileIsDecodedAgain)
{
    auto& record = add (1, "icons/1_late_5.png");
    auto& l = makeLoader();
    l.loadIconAsync (1);
    l.requestImages (1);

    // Nothing cached yet: a decode with no image.
    const auto* first = waitForImages (1);
    ASSERT_NE (first, nullptr);
    EXPECT_FALSE (first->isValid());

    // The metadata service fetched the file and calls back from its own thread.
    writePng ("1_late_5.png", halfRed (32, 32));
    ASSERT_EQ (onReadyCallbacks.size(), 1u);
    std::thread requestThread (onReadyCallbacks[0]);
    requestThread.join();

    pumpUntilTrue ([&] { return loader->getImages (1) != nullptr && loader->getImages (1)->isValid(); });
    EXPECT_EQ ((*loader->getImages (1))[IconImages::colour].getWidth(), 32);
    EXPECT_FALSE (record.iconRequested.load());
    EXPECT_EQ (listener.icons, (std::vector<int> { 1, 1 }));
}

TEST_F (IconLoaderTest, LeastRecentlyWantedImagesGoBeyondTheMemoryCap)
{
    for (int id = 1; id <= 6; ++id)
    {
        add (id, "icons/" + std::to_string (id) + "_i_1.png");
        writePng (juce::String (id) + "_i_1.png", halfRed (40, 40));
    }

    // 40 px: 4 x 1600 + 2 x 160 x 160 pixels, 4 bytes each.
    const size_t perProduct = (4 * 40 * 40 + 2 * 160 * 160) * 4;
    GUI_IconLoader::Limits limits;
    limits.memoryCap = 3 * perProduct;
    auto& l = makeLoader (limits);

    for (int id = 1; id <= 6; ++id)
    {
        l.requestImages (id);
        ASSERT_NE (waitForImages (id), nullptr) << id;
        EXPECT_LE (l.getMemoryUsed(), limits.memoryCap);
        l.requestImages (1);     // the first stays in view
    }

    EXPECT_NE (l.getImages (1), nullptr);
    EXPECT_NE (l.getImages (6), nullptr);
    EXPECT_NE (l.getImages (5), nullptr);
    EXPECT_EQ (l.getImages (2), nullptr);
    EXPECT_EQ (l.getImages (3), nullptr);
    EXPECT_EQ (l.getMemoryUsed(), limits.memoryCap);

    // An evicted product decodes again when it comes back into view.
    l.requestImages (2);
    EXPECT_NE (waitForImages (2), nullptr);
}

TEST_F (IconLoaderTest, APageDestroyedWhileItsIconsDecodeIsNotCalled)
{
    for (int id = 1; id <= 8; ++id)
    {
        add (id, "icons/" + std::to_string (id) + "_p_1.png");
        writePng (juce::String (id) + "_p_1.png", halfRed (1500, 1500));
    }

    auto& l = makeLoader();
    auto page = std::make_unique<RecordingListener>();
    l.addListener (page.get());

    for (int id = 1; id <= 8; ++id)
        l.requestImages (id);

    // The page goes while its icons decode; the service keeps working for the others.
    l.removeListener (page.get());
    page.reset();

    pumpUntilTrue ([&] { return listener.icons.size() == 8; });
    EXPECT_NE (l.getImages (8), nullptr);
}

TEST_F (IconLoaderTest, ALoaderDestroyedWhileDecodingStoresNothingAndKillsNoThread)
{
    for (int id = 1; id <= 8; ++id)
    {
        add (id, "icons/" + std::to_string (id) + "_d_1.png");
        writePng (juce::String (id) + "_d_1.png", halfRed (3000, 3000));
    }

    // The first decode is held at its sending until the stop is asked, so the stop always lands inside a
    // decode, however the threads are scheduled.
    tavrotest::HeldRequest held;

    auto& l = makeLoader();

    for (int id = 1; id <= 8; ++id)
        l.requestImages (id);

    // Once the thread is inside a decode (without running the message loop, so nothing is delivered
    // yet), destroy: the destructor returns once the thread has stopped after its current step (a kill
    // would assert), and nothing it made is delivered.
    ASSERT_TRUE (held.reached.wait (60000));
    loader.reset();
    EXPECT_EQ (held.requests.load(), 1) << "the thread went on to another decode";

    // The thread has ended, so whatever it posted is queued already.
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_TRUE (listener.icons.empty());

    // Stopping first makes later requests do nothing.
    auto& second = makeLoader();
    second.stop();
    second.requestImages (1);
    second.loadIconAsync (1);
    // The stop ended the thread: nothing can decode later, and the calls queued nothing to wait for.
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (second.getImages (1), nullptr);
    EXPECT_TRUE (iconRequests.isEmpty());
}

TEST_F (IconLoaderTest, HeaderMediaAreDecodedOffTheMessageThread)
{
    add (1, "icons/1_plugin_1.png", "main");
    juce::Image logo (juce::Image::ARGB, 300, 60, true);
    logo.clear (logo.getBounds(), juce::Colour (0xffe0e0e8));
    writePng ("1_logo.png", logo);
    writePng ("1_shot.png", halfRed (640, 360));

    auto& l = makeLoader();
    l.loadHeaderAsync (1);
    pumpUntilTrue ([&] { return loader->getHeaderMedia (1) != nullptr; });

    const auto* media = l.getHeaderMedia (1);
    EXPECT_EQ (listener.headers, (std::vector<int> { 1 }));
    EXPECT_EQ (media->logo.getHeight(), 60);
    EXPECT_EQ (media->logo.getPixelAt (10, 10), juce::Colour (0xff94aac2));    // the artwork's grey recoloured
    EXPECT_EQ (media->screenshot.getHeight(), 276);                             // reduced to twice the drawn height
    EXPECT_EQ (media->screenshot.getWidth(), 491);
}

TEST_F (IconLoaderTest, ANewIconAddressReplacesImagesEvenWhileTheOldOneDecodes)
{
    auto& record = add (1, "icons/1_old_1.png");
    writePng ("1_old_1.png", halfRed (3000, 3000));
    writePng ("1_new_2.png", halfRed (20, 20));

    auto& l = makeLoader();
    l.requestImages (1);

    // A newer catalogue names another file while the old one is still being decoded.
    record.info.logo = "icons/1_new_2.png";
    l.requestImages (1);

    pumpUntilTrue ([&] { return loader->getImages (1) != nullptr; });
    EXPECT_EQ ((*loader->getImages (1))[IconImages::colour].getWidth(), 20);

    // Both decodes have ended and posted what they made: the old one's images arrive and are dropped.
    pumpUntilTrue ([&] { return l.getDecodeCount() == 2; });
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ ((*loader->getImages (1))[IconImages::colour].getWidth(), 20);
    EXPECT_EQ (l.getMemoryUsed(), loader->getImages (1)->byteSize());
}

TEST_F (IconLoaderTest, RequestsDroppedFromALongQueueAreAskedForAgain)
{
    for (int id = 1; id <= 6; ++id)
    {
        add (id, "icons/" + std::to_string (id) + "_q_1.png");
        writePng (juce::String (id) + "_q_1.png", halfRed (600, 600));
    }

    GUI_IconLoader::Limits limits;
    limits.maxPendingJobs = 2;
    auto& l = makeLoader (limits);

    // Scrolling fast: the newest requests win, the oldest waiting ones are dropped.
    for (int id = 1; id <= 6; ++id)
        l.requestImages (id);

    pumpUntilTrue ([&] { return loader->getImages (6) != nullptr && loader->getImages (5) != nullptr; });
    EXPECT_LT (l.getDecodeCount(), 6);

    // The page asks again at each layout while they are in view; nothing stays marked as on its way
    // for ever, so all of them arrive.
    pumpUntilTrue ([&]
    {
        bool all = true;

        for (int id = 1; id <= 6; ++id)
            if (loader->getImages (id) == nullptr)
            {
                loader->requestImages (id);
                all = false;
            }

        return all;
    });
}

TEST_F (IconLoaderTest, AStopEndsAHangingDecodeAtOnce)
{
    add (1, "icons/1_slow_1.png");
    writePng ("1_slow_1.png", halfRed (64, 64));

    // The picture process spins for ever on the request: destroying the loader kills it, never waits.
    tavrotest::HeldRequest hanging (true);
    hanging.goOn.signal();

    makeLoader().requestImages (1);
    ASSERT_TRUE (hanging.reached.wait (60000));
    loader.reset();

    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_TRUE (listener.icons.empty());
}

// A page whose PNG icons all end the picture process (here: it crashes on each) still shows its SVG
// icons after one such picture at most, and a picture refused in this run is not sent again when its
// file is announced anew (a later catalogue load, another page visit) while the file stays the same.
TEST_F (IconLoaderTest, HostilePicturesHoldUpOrdinaryOnesByOneAtMostAndAreNotSentAgain)
{
    const juce::String svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"10\" fill=\"#00ff00\"/></svg>";

    for (int id = 1; id <= 3; ++id)
    {
        add (id, "icons/" + std::to_string (id) + "_vec_1.svg");
        ASSERT_TRUE (cache.getChildFile (juce::String (id) + "_vec_1.svg").replaceWithText (svg));
    }

    for (int id = 4; id <= 6; ++id)
    {
        add (id, "icons/" + std::to_string (id) + "_bad_1.png");
        writePng (juce::String (id) + "_bad_1.png", halfRed (32, 32));
    }

    std::mutex sentLock;
    juce::StringArray sent;     // "svg" or "png", in the order the requests reach the process
    const tavrotest::ScopedRequestHook hook ([&] (Tavro::PictureRequest& request)
    {
        const bool raster = request.kind == Tavro::PictureRequest::Kind::raster;

        if (raster)
            request.kind = Tavro::PictureRequest::Kind::crashForTesting;

        const std::lock_guard<std::mutex> guard (sentLock);
        sent.add (raster ? "png" : "svg");
    });
    const auto sentNow = [&]
    {
        const std::lock_guard<std::mutex> guard (sentLock);
        return sent;
    };

    // The PNGs are asked for last, so the newest-first order meets them first.
    auto& l = makeLoader();
    for (int id = 1; id <= 6; ++id)
    {
        l.loadIconAsync (id);
        l.requestImages (id);
    }

    pumpUntilTrue ([&]
    {
        for (int id = 1; id <= 6; ++id)
            if (loader->getImages (id) == nullptr)
                return false;
        return true;
    });

    for (int id = 1; id <= 3; ++id)
        EXPECT_TRUE (loader->getImages (id)->isValid()) << id;
    for (int id = 4; id <= 6; ++id)
        EXPECT_FALSE (loader->getImages (id)->isValid()) << id;

    const auto first = sentNow();
    int pngsBeforeLastSvg = 0, pngsSoFar = 0;
    for (const auto& kind : first)
    {
        if (kind == "svg")
            pngsBeforeLastSvg = pngsSoFar;
        else
            ++pngsSoFar;
    }
    EXPECT_LE (pngsBeforeLastSvg, 1) << first.joinIntoString (" ").toStdString();
    EXPECT_EQ (first.size(), 6) << first.joinIntoString (" ").toStdString();

    // Every file is announced again, as after a new download or the next catalogue load: the SVG
    // icons are drawn again, the refused PNGs are not sent again.
    ASSERT_EQ (onReadyCallbacks.size(), 6u);
    for (auto& ready : onReadyCallbacks)
        ready();
    pumpUntilTrue ([&] { return sentNow().size() >= 9 && l.getDecodesOutstanding() == 0; });
    ASSERT_TRUE (tavrotest::drainPostedCalls());

    const auto second = sentNow();
    EXPECT_EQ (second.size(), 9) << second.joinIntoString (" ").toStdString();
    int pngs = 0;
    for (const auto& kind : second)
        pngs += kind == "png" ? 1 : 0;
    EXPECT_EQ (pngs, 3) << "refused PNGs were sent again: " << second.joinIntoString (" ").toStdString();

    // A new file under the same name is a new picture and is decoded again.
    writePng ("4_bad_1.png", halfRed (40, 40));
    l.loadIconAsync (4);
    ASSERT_EQ (onReadyCallbacks.size(), 7u);
    onReadyCallbacks.back()();
    pumpUntilTrue ([&] { return sentNow().size() == 10 && l.getDecodesOutstanding() == 0; });
    EXPECT_EQ (sentNow()[9], "png");
}
