// The product page at catalogue scale, under a real display: the 4,000-card family page built from
// productsUpdated to its first complete paint, a search keystroke, a notification to one card, a burst
// of 5,000 state changes, a 200 px scroll step, and memory after every row was seen and over reloads.
// A plain-JUCE reference (a viewport of as many juce::TextButtons, each with one child, flowed by the
// same layout) is measured in the same run, turn about with ours.
//
//   bench_views CATALOGUE.json IMAGES_DIR [REPETITIONS [RELOADS]]    (defaults 5 and 10)
//
// CATALOGUE.json is what the service answers for the catalogue (generate.js --catalogue); IMAGES_DIR
// holds its pictures under their address's file name (generate.js --images), copied into the icon
// cache under the names the application gives them. Runs in a private HOME that is removed at the end.
// Paints are the window's whole content painted into an image, as the peer paints it, without the blit.

#include "BenchSupport.h"
#include <pictures/PictureProcess.h>
#include "ViewsPage.h"

#include <app/GUI_LookAndFeel.h>
#include <app/views/PageModel.h>

#include <products/IconCacheName.h>
#include <products/ProductManager.h>

#include <core/Constants.h>
#include <core/JsonFile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "support/ProductManagerTestAccess.h"

namespace
{
using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;

    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

double percentile95 (std::vector<double> v)
{
    if (v.empty())
        return 0.0;

    std::sort (v.begin(), v.end());
    return v[std::min (v.size() - 1, (size_t) ((double) v.size() * 0.95))];
}

long long residentKb()
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stoll (line.substr (6));

    return -1;
}

// The first three fields of /proc/loadavg.
std::string loadAverage()
{
    std::ifstream file ("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Runs the message loop until everything posted before the call (and what that posted in turn, up to a
// few generations) has run.
void drain (int generations = 3)
{
    for (int g = 0; g < generations; ++g)
    {
        bool reached = false;
        juce::MessageManager::callAsync ([&reached] { reached = true; });

        while (! reached)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
}

void pumpFor (int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds (ms);

    while (Clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

// Paints what the window's peer still has to paint: its pending repaints, and once its last blit is
// done (a paint waits for it) whatever was left.
void flushPeer (juce::Component& window)
{
    window.getPeer()->performAnyPendingRepaintsNow();
    pumpFor (20);
    window.getPeer()->performAnyPendingRepaintsNow();
}

// What the peer does for a paint of the whole window, without the blit.
void paintWindow (juce::Component& window)
{
    juce::Image image (juce::Image::ARGB, window.getWidth(), window.getHeight(), false);
    juce::Graphics g (image);
    window.paintEntireComponent (g, true);
}

//==============================================================================
// The reference: plain buttons with one child each, two plain header components, the same flow.
class ReferencePage : public juce::Component
{
public:
    ReferencePage (int cards, const juce::StringArray& names)
    {
        addAndMakeVisible (viewport);
        viewport.setViewedComponent (&content, false);
        viewport.setScrollBarsShown (true, false);

        for (auto* header : { &pluginHeader, &expansionsHeader })
            content.addAndMakeVisible (*header);

        pluginHeader.setSize (600, 330);
        expansionsHeader.setSize (600, 96);

        for (int i = 0; i < cards; ++i)
        {
            auto* button = buttons.add (new juce::TextButton (names[i % names.size()]));
            auto* child = children.add (new juce::TextButton ("..."));
            button->addAndMakeVisible (child);
            button->setSize (137, 197);
            child->setBounds (105, 165, 24, 24);
            content.addAndMakeVisible (button);
        }
    }

    ~ReferencePage() override { viewport.setViewedComponent (nullptr, false); }

    void resized() override
    {
        viewport.setBounds (getLocalBounds());
        layout();
    }

    void layout()
    {
        const int available = viewport.getWidth() - viewport.getScrollBarThickness();
        const int headerWidth = pagemodel::headerWidth (viewport.getWidth(), viewport.getScrollBarThickness());
        std::vector<pagemodel::LayoutBox> boxes;
        std::vector<juce::Component*> shown;

        boxes.push_back ({ headerWidth, pluginHeader.getHeight(), false, false });
        shown.push_back (&pluginHeader);
        boxes.push_back ({ headerWidth, expansionsHeader.getHeight(), false, true });
        shown.push_back (&expansionsHeader);

        for (auto* b : buttons)
            if (b->isVisible())
            {
                boxes.push_back ({ b->getWidth(), b->getHeight(), true, false });
                shown.push_back (b);
            }

        const auto laid = pagemodel::layoutItems (boxes, available, true);

        for (size_t i = 0; i < shown.size(); ++i)
            shown[i]->setBounds (laid.bounds[i]);

        const auto size = pagemodel::contentSize (laid.bounds, getHeight(), true);
        content.setSize (size.x, size.y);
    }

    // The search rule over the names, the matching buttons shown, the flow again.
    void search (const juce::String& text)
    {
        for (auto* b : buttons)
            b->setVisible (pagemodel::matchesSearch (b->getButtonText(), text));

        layout();
    }

    juce::Viewport viewport;
    juce::Component content, pluginHeader, expansionsHeader;
    juce::OwnedArray<juce::TextButton> buttons, children;
};

struct NoOp : public ProductManager::Listener
{
    void stateUpdate (int id) override { sum += id; }
    long long sum = 0;
};

Tavro::DownloadManager::DownloadResult answerOf (const juce::MemoryBlock& body)
{
    Tavro::DownloadManager::DownloadResult result;
    result.ok = true;
    result.httpCode = 200;
    result.data = body;
    return result;
}

void report (const char* what, double value, const char* unit, const char* goal)
{
    std::printf ("%-58s %10.3f %s   (goal %s)\n", what, value, unit, goal);
    std::fflush (stdout);
}
} // namespace

int main (int argc, char** argv)
{
    // Started as this program's picture process: serve pictures and end, before anything else runs.
    Tavro::runPictureProcessIfAsked (argc, (const char* const*) argv);

    if (argc < 3)
    {
        std::fprintf (stderr, "usage: bench_views CATALOGUE.json IMAGES_DIR [REPETITIONS [RELOADS]]\n");
        return 2;
    }

    const juce::File catalogueFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File imagesFolder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    const int repetitions = argc > 3 ? std::max (1, std::atoi (argv[3])) : 5;
    const int reloads = argc > 4 ? std::max (2, std::atoi (argv[4])) : 10;
    const juce::String family = "VINTREL";

    const auto home = bench::makePrivateHome ("views");
    setenv ("HOME", home.c_str(), 1);

    for (const auto* variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        unsetenv (variable);

    int status = 0;

    {
        juce::ScopedJuceInitialiser_GUI messageLoop;
        const juce::File data (dataFolder.get());
        data.createDirectory();

        // The icon cache as the application names it.
        const auto cache = data.getChildFile ("cache/images");
        cache.createDirectory();
        int copied = 0;

        for (const auto& entry : juce::RangedDirectoryIterator (imagesFolder, false, "*", juce::File::findFiles))
        {
            const auto name = iconCacheFileName ("/images/" + entry.getFile().getFileName());

            if (name.isNotEmpty() && entry.getFile().copyFileTo (cache.getChildFile (name)))
                ++copied;
        }

        juce::MemoryBlock catalogue;

        if (! catalogueFile.loadFileAsData (catalogue) || catalogue.getSize() == 0)
        {
            std::fprintf (stderr, "cannot read %s\n", argv[1]);
            return 2;
        }

        GUI_LookAndFeel lookAndFeel;
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        Tavro::ServerLogin session (data, "pellar", "https://127.0.0.1:9");
        Tavro::JsonFile settings;
        auto manager = std::make_unique<ProductManager> (session, settings);
        ProgressFormatter formatter (*manager);
        NoUserActions actions;

        GUI_IconLoader::Sources sources;
        sources.requestIcon = [] (const std::string&, std::function<void()> onReady) { onReady(); };   // cached
        sources.cacheFile = [cache] (const std::string& address)
        {
            const auto name = iconCacheFileName (juce::String (address));
            return name.isEmpty() ? juce::File() : cache.getChildFile (name);
        };
        auto loader = std::make_unique<GUI_IconLoader> (*manager, sources);

        bench::BenchWindow window ("bench views");
        auto& holder = window.holder;
        std::unique_ptr<bench::ViewsPage> page;

        // What the main component does on productsUpdated: every product's icon asked for, the page rebuilt.
        struct Builder : public ProductManager::Listener
        {
            std::function<void()> onUpdated;
            bool armed = false;
            Clock::time_point start, built;

            void productsUpdated() override
            {
                if (! armed)
                    return;

                armed = false;
                start = Clock::now();
                onUpdated();
            }
        } builder;

        builder.onUpdated = [&]
        {
            loader->loadAllAsync();
            page = bench::makeViewsPage (*manager, actions, *loader, formatter, family);
            holder.addAndMakeVisible (page->getComponent());
            page->getComponent().setBounds (holder.getLocalBounds());
            builder.built = Clock::now();
        };
        manager->addListener (&builder);
        std::vector<double> constructMs, pendingMs, paintMs;   // the parts of our page build

        // One catalogue load with our page: productsUpdated to the first complete paint.
        auto loadOurs = [&]() -> double
        {
            page.reset();
            manager->clearProducts();
            drain();
            builder.armed = true;
            testAccess (*manager).parseCatalogue (answerOf (catalogue));

            // The answer's last steps come back from the disk worker; the page is built on productsUpdated.
            if (! bench::pumpUntil ([&] { return ! builder.armed; }, 120000) || page == nullptr)
            {
                std::fprintf (stderr, "bench_views: no productsUpdated within 120 s of the catalogue answer\n");
                std::exit (1);
            }

            drain();
            const auto drained = Clock::now();
            paintWindow (window);
            const auto ms = std::chrono::duration<double, std::milli> (Clock::now() - builder.start).count();
            constructMs.push_back (std::chrono::duration<double, std::milli> (builder.built - builder.start).count());
            pendingMs.push_back (std::chrono::duration<double, std::milli> (drained - builder.built).count());
            paintMs.push_back (msSince (drained));
            window.getPeer()->performAnyPendingRepaintsNow();
            return ms;
        };

        loadOurs();   // warm-up: fonts, the look and feel's images, the cache's pages
        constructMs.clear();
        pendingMs.clear();
        paintMs.clear();

        std::vector<int> cardIds;
        juce::StringArray names;

        for (const int id : manager->getProductIds())
            if (const auto record = manager->findProduct (id); record != nullptr && record->info.family == family.toStdString()
                                                                && record->info.category != "main")
            {
                cardIds.push_back (id);
                names.add (record->info.displayName);
            }

        const int cards = (int) cardIds.size();
        std::printf ("catalogue: %d products, page %s: %d cards, %d icons in the cache\n",
                     (int) manager->getProductIds().size(), family.toRawUTF8(), cards, copied);
        std::printf ("page: %s; window %d x %d, paints are of the whole window\n", page->describe(),
                     window.getWidth(), window.getHeight());

        std::unique_ptr<ReferencePage> reference;
        auto buildReference = [&]() -> double
        {
            reference.reset();
            drain();
            const auto start = Clock::now();
            reference = std::make_unique<ReferencePage> (cards, names);
            holder.addAndMakeVisible (*reference);
            reference->setBounds (holder.getLocalBounds());
            drain();
            paintWindow (window);
            const auto ms = msSince (start);
            window.getPeer()->performAnyPendingRepaintsNow();
            return ms;
        };

        //==========================================================================
        // Page build, turn about.
        std::vector<double> oursBuild, referenceBuild;

        for (int r = 0; r < repetitions; ++r)
        {
            if (r % 2 == 0)
            {
                reference.reset();
                oursBuild.push_back (loadOurs());
                page->getComponent().setVisible (false);
                referenceBuild.push_back (buildReference());
            }
            else
            {
                referenceBuild.push_back (buildReference());
                reference.reset();
                oursBuild.push_back (loadOurs());
            }

            std::printf ("build round %d: ours %.1f ms, reference %.1f ms\n", r + 1, oursBuild.back(), referenceBuild.back());
        }

        reference.reset();
        const auto constructMedian = median (constructMs), pendingMedian = median (pendingMs), paintMedian = median (paintMs);

        if (page == nullptr || ! page->getComponent().isVisible())
            loadOurs();

        std::printf ("cards alive on our page: %d\n", page->getNumCards());

        // The reference stays built, hidden behind ours, for the turns below.
        reference = std::make_unique<ReferencePage> (cards, names);
        holder.addChildComponent (*reference);
        reference->setBounds (holder.getLocalBounds());

        auto showOurs = [&] (bool ours)
        {
            reference->setVisible (! ours);
            page->getComponent().setVisible (ours);
            drain();
            window.getPeer()->performAnyPendingRepaintsNow();
        };

        //==========================================================================
        // Search keystrokes: the text grows a character at a time, then is cleared. A keystroke is its
        // work and one paint of the window: ours runs its posted work, during which the peer's refresh
        // timer may paint what the keystroke repainted; that paint is the keystroke's frame, and the window
        // is painted here only when the peer has not. What a keystroke left to the peer is painted before
        // the next one starts, outside the timing.
        const juce::StringArray typed { "e", "ex", "exp", "expa", "expansion", "expansion ", "expansion 1", "expansion 12",
                                        "expansion 123", "expansion 12", "expansion 1", "" };
        std::vector<double> oursSearch, referenceSearch;
        std::map<juce::String, std::vector<double>> oursByText;
        int paintedByPeer = 0;

        for (int r = 0; r < repetitions; ++r)
        {
            for (int side = 0; side < 2; ++side)
            {
                const bool ours = (side + r) % 2 == 0;
                showOurs (ours);

                for (const auto& text : typed)
                {
                    const auto start = Clock::now();
                    const auto paintsBefore = window.paints;

                    if (ours)
                    {
                        page->setSearch (text);
                        drain();
                    }
                    else
                    {
                        reference->search (text);
                    }

                    if (window.paints == paintsBefore)
                        paintWindow (window);
                    else
                        ++paintedByPeer;

                    const auto ms = msSince (start);
                    (ours ? oursSearch : referenceSearch).push_back (ms);

                    if (ours)
                        oursByText[text].push_back (ms);

                    drain (1);
                    flushPeer (window);
                }
            }
        }

        //==========================================================================
        // A 200 px scroll step and its paint.
        std::vector<double> oursScroll, referenceScroll;

        for (int r = 0; r < std::min (2, repetitions); ++r)
        {
            for (int side = 0; side < 2; ++side)
            {
                const bool ours = (side + r) % 2 == 0;
                showOurs (ours);
                auto* viewport = ours ? page->getViewport() : &reference->viewport;
                viewport->setViewPosition (0, 0);
                drain();

                for (int step = 0; step < 40; ++step)
                {
                    const auto start = Clock::now();
                    const auto before = viewport->getViewPositionY();
                    viewport->setViewPosition (0, before + 200);

                    if (viewport->getViewPositionY() == before)
                        break;   // the end of a small page

                    paintWindow (window);
                    (ours ? oursScroll : referenceScroll).push_back (msSince (start));
                    drain (1);
                    window.getPeer()->performAnyPendingRepaintsNow();
                }
            }
        }

        showOurs (true);
        page->getViewport()->setViewPosition (0, 0);
        drain();

        //==========================================================================
        // One notification with the page alive, against juce::ListenerList over as many no-op listeners.
        std::vector<double> oursNotify, referenceNotify;
        std::vector<NoOp> noOps ((size_t) cards);
        juce::ListenerList<ProductManager::Listener> juceList;

        for (auto& n : noOps)
            juceList.add (&n);

        for (int r = 0; r < repetitions; ++r)
        {
            for (int i = 0; i < 200; ++i)
            {
                const int id = cardIds[(size_t) ((i * 97 + r * 31) % cards)];
                auto start = Clock::now();
                testAccess (*manager).sendStateUpdate (id);
                oursNotify.push_back (msSince (start));

                start = Clock::now();
                juceList.call ([id] (ProductManager::Listener& l) { l.stateUpdate (id); });
                referenceNotify.push_back (msSince (start));
            }

            drain();
        }

        //==========================================================================
        // A burst: 5,000 state changes posted from another thread at once, the "Installed" filter picked.
        const bool filtered = page->setFilter (pagemodel::installed);
        drain();
        window.getPeer()->performAnyPendingRepaintsNow();
        std::vector<double> burst;

        for (int r = 0; r < repetitions; ++r)
        {
            const auto ids = manager->getProductIds();
            std::thread poster ([&] { for (const int id : ids) testAccess (*manager).sendStateUpdate (id); });
            poster.join();

            const auto start = Clock::now();
            drain();
            paintWindow (window);
            burst.push_back (msSince (start));
            window.getPeer()->performAnyPendingRepaintsNow();
        }

        page->setFilter (pagemodel::owned);
        drain();

        //==========================================================================
        // Memory: every row scrolled through, the icons of what was seen decoded.
        {
            auto* viewport = page->getViewport();
            const int total = viewport->getViewedComponent()->getHeight();

            for (int y = 0; y < total; y += viewport->getHeight() / 2)
            {
                viewport->setViewPosition (0, y);
                drain();
                pumpFor (15);
                window.getPeer()->performAnyPendingRepaintsNow();
            }

            pumpFor (500);
        }

        const auto peakAfterScroll = bench::peakMemoryKb();
        const auto decodes = loader->getDecodeCount();
        const auto iconMemory = loader->getMemoryUsed();

        // Catalogue reloads: what stays resident after the first and after the last.
        long long afterFirst = 0, afterLast = 0;

        for (int i = 0; i < reloads; ++i)
        {
            loadOurs();
            pumpFor (200);

            if (i == 0)
                afterFirst = residentKb();
        }

        afterLast = residentKb();

        //==========================================================================
        const auto oursBuildMs = median (oursBuild), referenceBuildMs = median (referenceBuild);
        std::printf ("\n");
        report ("page build, productsUpdated to first paint: ours", oursBuildMs, "ms", "<= 200 ms");
        report ("  of which: page constructed and laid out", constructMedian, "ms", "-");
        report ("  of which: posted work run (icon requests, refreshes)", pendingMedian, "ms", "-");
        report ("  of which: the first paint", paintMedian, "ms", "-");
        report ("page build: reference", referenceBuildMs, "ms", "-");
        report ("search keystroke (filter, layout, paint): ours, median", median (oursSearch), "ms", "-");
        report ("search keystroke: ours, p95", percentile95 (oursSearch), "ms", "<= 16 ms");
        std::printf ("  keystrokes of ours whose paint the peer made during their posted work: %d of %d\n", paintedByPeer,
                     (int) oursSearch.size());
        for (const auto& [text, times] : oursByText)
            std::printf ("  ours, the search becoming \"%s\": median %.3f ms\n", text.toRawUTF8(), median (times));

        report ("search keystroke: reference, median", median (referenceSearch), "ms", "-");
        report ("notification to one card: ours, median", median (oursNotify), "ms", "<= 0.05 ms");
        report ("notification: juce::ListenerList, no-op listeners, median", median (referenceNotify), "ms", "-");

        if (filtered)
            report ("5,000 state changes posted at once, \"Installed\": median", median (burst), "ms", "<= 1000 ms");
        else
            report ("5,000 state changes posted at once, \"Owned\" (no filter call): median", median (burst), "ms", "<= 1000 ms");

        report ("200 px scroll step and its paint: ours, median", median (oursScroll), "ms", "<= 16 ms");
        report ("200 px scroll step and its paint: reference, median", median (referenceScroll), "ms", "-");
        std::printf ("%-58s %10lld MB   (goal <= 300 MB; icons decoded %d, holding %.1f MB)\n",
                     "peak memory after every row was seen (VmHWM)", peakAfterScroll / 1024, decodes,
                     (double) iconMemory / (1024.0 * 1024.0));
        std::printf ("%-58s %10.1f MB   (goal <= 10 MB; resident %.1f MB after the first, %.1f MB after the last)\n",
                     ("growth over " + std::to_string (reloads) + " reloads (VmRSS)").c_str(), (double) (afterLast - afterFirst) / 1024.0,
                     (double) afterFirst / 1024.0, (double) afterLast / 1024.0);
        std::printf ("%-58s %10lld MB\n", "peak memory at the end (VmHWM)", bench::peakMemoryKb() / 1024);
        std::printf ("load average: %s\n", loadAverage().c_str());
        std::printf ("views ratio %.2f\n", referenceBuildMs / std::max (oursBuildMs, 1e-3));
        std::fflush (stdout);

        reference.reset();
        page.reset();
        manager->removeListener (&builder);
        loader->stop();
        loader.reset();
        manager->stopAll();   // the manager goes at the end of the scope, after the formatter listening to it
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);
    return status;
}
