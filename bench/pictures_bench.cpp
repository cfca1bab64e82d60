// Pictures from the service: every hostile case of the pictures issue as the icon thread meets it
// (decode, reduction, the six icon images), each measured for its time, the memory it adds above the
// process's own, and the longest the message thread was kept from its queue meanwhile; then ordinary
// pictures through our loading and through the framework's own decoders, side by side.
//
//   bench_pictures [ROUNDS]       the table and the comparison (default 20 rounds)
//   bench_pictures calibrate      the SVG build-cost estimate against the framework's build time
//   bench_pictures stages         where the time of the largest allowed pictures goes
//
// Last line: "pictures ratio X" (the framework's time over ours for the ordinary pictures).

#include "BenchSupport.h"
#include <ui/PictureProcess.h>

#include <app/views/IconImages.h>
#include <ui/ImageEffects.h>
#include <ui/ImageLoading.h>
#include <ui/SvgCheck.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/HostilePictures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace tavrotest;

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

// The calling thread's own processor time: on a busy machine its wall time says more about the others.
double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

long long statusKb (const char* key)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (key, 0) == 0)
            return std::stoll (line.substr (std::strlen (key)));

    return -1;
}

// The peak (VmHWM) starts again from the present size.
void resetPeakMemory()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

enum class Kind
{
    icon,       // kept at 250 (SVG: 216), then the six icon images
    avatar,     // kept at 256, at most 2048 x 2048
    svgIcon
};

struct Case
{
    std::string name;
    Kind kind;
    juce::MemoryBlock data;
};

juce::MemoryBlock blockOf (const Bytes& bytes)
{
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

juce::MemoryBlock blockOf (const juce::String& text)
{
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// What the icon thread does with one file, on a juce::Thread of its own.
struct IconJob : juce::Thread
{
    IconJob (const Case& c) : juce::Thread ("bench icon"), job (c) {}

    void run() override
    {
        const auto stop = [this] { return threadShouldExit(); };
        const auto start = Clock::now();
        const auto cpuStart = threadCpuMs();
        Tavro::ImageLimits limits;
        limits.shouldStop = stop;

        if (job.kind == Kind::svgIcon)
        {
            picture = Tavro::renderSvgToImage (job.data, iconimages::svgSize, iconimages::svgSize, this);
        }
        else
        {
            const int side = job.kind == Kind::avatar ? 256 : 250;
            limits.keepWidth = limits.keepHeight = side;

            if (job.kind == Kind::avatar)
                limits.maxPixels = (juce::int64) 2048 * 2048;

            picture = Tavro::loadImage (job.data.getData(), job.data.getSize(), limits);
        }

        decodeMs = millisecondsSince (start);

        if (job.kind != Kind::avatar)
            iconimages::makeIconImages (iconimages::fitWithin (picture, 250), stop);

        cpuMs = threadCpuMs() - cpuStart;
        done = true;
    }

    const Case& job;
    juce::Image picture;
    double decodeMs = 0, cpuMs = 0;
    std::atomic<bool> done { false };
};

struct Measure
{
    bool shown = false;
    double ms = 0, decodeMs = 0, cpuMs = 0, addedMb = 0, longestWaitMs = 0;
};

// Runs the job on a worker while the message thread serves a call posted every millisecond; the
// longest a posted call waited is how long the message thread was held.
Measure measure (const Case& c)
{
    Measure m;
    resetPeakMemory();
    const auto before = statusKb ("VmRSS:");
    IconJob job (c);
    std::atomic<bool> pinging { true };
    std::atomic<double> longest { 0 };

    std::thread pinger ([&]
    {
        while (pinging)
        {
            const auto sent = Clock::now();
            juce::MessageManager::callAsync ([sent, &longest]
            {
                const auto waited = millisecondsSince (sent);
                if (waited > longest.load())
                    longest = waited;
            });
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    const auto start = Clock::now();
    job.startThread();

    while (! job.done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    m.ms = millisecondsSince (start);
    job.stopThread (-1);
    pinging = false;
    pinger.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    m.shown = job.picture.isValid();
    m.decodeMs = job.decodeMs;
    m.cpuMs = job.cpuMs;
    m.addedMb = (double) (statusKb ("VmHWM:") - before) / 1024.0;
    m.longestWaitMs = longest;
    return m;
}

std::vector<Case> hostileCases()
{
    std::vector<Case> cases;
    const auto add = [&cases] (std::string name, Kind kind, juce::MemoryBlock data) { cases.push_back ({ std::move (name), kind, std::move (data) }); };
    const auto svgWithPicture = [] (const char* mime, const Bytes& picture, const juce::String& attributes = "width=\"100\" height=\"100\"")
    {
        return blockOf (svgDocument (svgImage (dataUri (mime, picture), attributes)));
    };

    const auto png = pngOf (twoColourPicture (64, 64));
    juce::Image onePixel (juce::Image::ARGB, 1, 1, true);
    const auto tinyPng = pngOf (onePixel);

    add ("svg: truncated PNG inside", Kind::svgIcon, svgWithPicture ("image/png", Bytes (png.begin(), png.begin() + (long) png.size() / 2)));
    add ("svg: PNG of 60000 x 60000 inside", Kind::svgIcon, svgWithPicture ("image/png", pngAnnouncing (60000, 60000)));
    add ("svg: PNG of 8192 x 8192 inside", Kind::svgIcon, svgWithPicture ("image/png", pngAnnouncing (8192, 8192)));
    add ("svg: 1 x 1 PNG declared 60000 x 60000", Kind::svgIcon, svgWithPicture ("image/png", tinyPng, "width=\"60000\" height=\"60000\""));
    add ("svg: 1 x 1 PNG declared 16384 x 16384", Kind::svgIcon, svgWithPicture ("image/png", tinyPng, "width=\"16384\" height=\"16384\""));
    add ("svg: JPEG declaring 20000 x 20000 inside", Kind::svgIcon,
         svgWithPicture ("image/jpeg", jpegAnnouncingSize (jpegWithScans (256, 256, 3, {}), 20000, 20000)));
    add ("svg: GIF labelled PNG inside", Kind::svgIcon, svgWithPicture ("image/png", smallestGif()));
    add ("svg: a picture at /etc/hostname", Kind::svgIcon, blockOf (svgDocument (svgImage ("/etc/hostname"))));
    add ("svg: 10,000 nested groups", Kind::svgIcon, blockOf (svgNestedGroups (10000)));
    add ("svg: 20,000 nested groups", Kind::svgIcon, blockOf (svgNestedGroups (20000)));
    add ("svg: 100,000 nested groups", Kind::svgIcon, blockOf (svgNestedGroups (100000)));
    add ("svg: 20,000 rectangles", Kind::svgIcon, blockOf (svgRectangles (20000)));
    add ("svg: 30 nested groups (the most allowed)", Kind::svgIcon, blockOf (svgNestedGroups (30)));
    add ("svg: 4,000 rectangles side by side", Kind::svgIcon, blockOf (svgRectangles (4000)));
    add ("svg: 2,000 rectangles side by side", Kind::svgIcon, blockOf (svgRectangles (2000)));
    add ("svg: 4,900 rectangles in groups of 10", Kind::svgIcon, blockOf (svgDocument (juce::String::repeatedString (
                                                         "<g>" + juce::String::repeatedString ("<rect width=\"1\" height=\"1\"/>", 9) + "</g>", 490))));
    add ("svg: 5,000 rectangles", Kind::svgIcon, blockOf (svgRectangles (5000)));
    add ("svg: a path crossing one row 80,000 times", Kind::svgIcon, blockOf (svgZigzagPath (80000)));
    add ("svg: a path crossing one row 88,000 times (the build limit)", Kind::svgIcon, blockOf (svgZigzagPath (88000)));
    add ("svg: a path of 6,000 large curves across every row", Kind::svgIcon, blockOf (svgSwingingCurves (6000)));
    add ("svg: 30,000 large curves (the build limit)", Kind::svgIcon, blockOf (svgSwingingCurves (30000)));
    add ("svg: 24,000 curves swinging 9000 beyond", Kind::svgIcon, blockOf (svgSwingingCurves (24000, 9000)));
    add ("svg: an attribute of 300,000 \"url\"", Kind::svgIcon, blockOf (svgDocument (
                                                          "<rect width=\"1\" height=\"1\" fill=\"" + juce::String::repeatedString ("url", 300000) + "\"/>")));
    add ("svg: a style sheet naming stroke-dasharray 30,000 times", Kind::svgIcon, blockOf (svgDocument (
                                                          "<style>" + juce::String::repeatedString ("stroke-dasharray:1 ", 30000) + "</style>")));
    add ("svg: a line of 16384 dashed every 0.001", Kind::svgIcon,
         blockOf (svgDocument ("<path d=\"M0 0 L16384 0\" stroke=\"black\" stroke-dasharray=\"0.001\"/>", "viewBox=\"0 0 16384 10\"")));

    const auto repeatedScans = blockOf (withLastScanRepeated (progressiveGreyJpeg (8192, 8192, 4), 2000));
    add ("jpeg: 8192 x 8192 progressive, a scan repeated 2000 times", Kind::icon, repeatedScans);
    add ("jpeg: 4096 x 4096 grey progressive, 32 scans", Kind::icon, blockOf (progressiveGreyJpeg (4096, 4096, 31)));
    add ("jpeg: 4096 x 4096 colour baseline", Kind::icon, blockOf (jpegWithScans (4096, 4096, 3, {})));
    add ("webp: lossless 8192 x 8192 (a few bytes)", Kind::icon, blockOf (solidLosslessWebP (8192, 8192, juce::Colours::red)));
    add ("webp: lossless 4000 x 4000", Kind::icon, blockOf (solidLosslessWebP (4000, 4000, juce::Colours::red)));
    const auto png8192 = blockOf (pngOf (twoColourPicture (8192, 8192)));
    add ("png: 8192 x 8192", Kind::icon, png8192);
    add ("png: 4000 x 4000 (the demo's huge icon)", Kind::icon, blockOf (pngOf (twoColourPicture (4000, 4000))));
    add ("avatar: png 8192 x 8192", Kind::avatar, png8192);
    add ("avatar: png 2048 x 2048", Kind::avatar, blockOf (pngOf (twoColourPicture (2048, 2048))));
    add ("avatar: jpeg 8192 x 8192 progressive, a scan repeated 2000 times", Kind::avatar, repeatedScans);
    return cases;
}

//==============================================================================
// Ordinary pictures, ours against the framework's decoders (and its SVG reader, unchecked).
double ordinaryRatio (int rounds)
{
    struct Ordinary
    {
        const char* name;
        juce::MemoryBlock data;
        bool svg;
    };

    const std::vector<Ordinary> ordinary {
        { "PNG 256 x 256", blockOf (pngOf (twoColourPicture (256, 256))), false },
        { "JPEG 1024 x 768", blockOf (jpegWithScans (1024, 768, 3, {})), false },
        { "product icon SVG", blockOf (juce::String ("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"216\" height=\"216\" viewBox=\"0 0 100 100\">"
                                                     "<rect x=\"4\" y=\"4\" width=\"92\" height=\"92\" rx=\"14\" fill=\"#3a7bd5\"/>"
                                                     "<circle cx=\"50\" cy=\"50\" r=\"26\" fill=\"#e0e0e8\" fill-opacity=\"0.85\"/>"
                                                     "<path d=\"M30 70 L50 30 L70 70 Z\" fill=\"#3a7bd5\"/></svg>")), true },
        { "SVG of 500 shapes", blockOf (svgRectangles (500)), true },
    };

    double oursTotal = 0, theirsTotal = 0;

    for (const auto& o : ordinary)
    {
        std::vector<double> ours, theirs;

        for (int r = 0; r < rounds; ++r)
        {
            auto start = Clock::now();
            const auto a = o.svg ? Tavro::renderSvgToImage (o.data, 216, 216)
                                 : Tavro::loadImage (o.data.getData(), o.data.getSize());
            ours.push_back (millisecondsSince (start));

            start = Clock::now();
            juce::Image b;

            if (o.svg)
            {
                const auto xml = juce::XmlDocument::parse (o.data.toString());
                const auto drawable = juce::Drawable::createFromSVG (*xml);
                b = juce::Image (juce::Image::ARGB, 216, 216, true, juce::SoftwareImageType());
                juce::Graphics g (b);
                drawable->drawWithin (g, { 216.0f, 216.0f }, juce::RectanglePlacement::centred, 1.0f);
            }
            else
            {
                b = juce::ImageFileFormat::loadFrom (o.data.getData(), o.data.getSize());
            }

            theirs.push_back (millisecondsSince (start));

            if (! a.isValid() || ! b.isValid())
                std::printf ("  %s did not decode\n", o.name);
        }

        std::sort (ours.begin(), ours.end());
        std::sort (theirs.begin(), theirs.end());
        const auto oursMedian = ours[ours.size() / 2], theirsMedian = theirs[theirs.size() / 2];
        std::printf ("ordinary: %-20s ours %8.3f ms   framework %8.3f ms\n", o.name, oursMedian, theirsMedian);
        oursTotal += oursMedian;
        theirsTotal += theirsMedian;
    }

    return theirsTotal / oursTotal;
}

} // namespace

int main (int argc, char** argv)
{
    // Started as this program's picture process: serve pictures and end, before anything else runs.
    Tavro::runPictureProcessIfAsked (argc, (const char* const*) argv);

    juce::ScopedJuceInitialiser_GUI gui;
    const std::string mode = argc > 1 ? argv[1] : "";

    if (mode == "stages")   // where the time of the largest allowed pictures goes
    {
        const auto png = pngOf (twoColourPicture (4000, 4000));
        const auto webp = solidLosslessWebP (4000, 4000, juce::Colours::red);
        for (int round = 0; round < 3; ++round)
        {
            auto start = Clock::now();
            auto a = Tavro::loadImage (png.data(), png.size());
            std::printf ("png 4000: ours %.1f ms, ", millisecondsSince (start));
            start = Clock::now();
            auto b = juce::ImageFileFormat::loadFrom (png.data(), png.size());
            std::printf ("framework %.1f ms, ", millisecondsSince (start));
            start = Clock::now();
            auto c = iconimages::fitWithin (a, 250);
            std::printf ("fit %.1f ms; ", millisecondsSince (start));
            Tavro::ImageLimits keep;
            keep.keepWidth = keep.keepHeight = 250;
            start = Clock::now();
            auto d = Tavro::loadImage (webp.data(), webp.size(), keep);
            std::printf ("webp 4000 kept at 250: %.1f ms\n", millisecondsSince (start));
        }
        return 0;
    }

    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 20;
    std::printf ("load average at the start: ");
    std::fflush (stdout);
    std::system ("cut -d' ' -f1-3 /proc/loadavg");

    bool allMet = true;

    for (const auto& c : hostileCases())
    {
        // The best of three for the times (a busy machine only adds to them), the worst for memory.
        auto m = measure (c);

        for (int round = 1; round < 3; ++round)
        {
            const auto again = measure (c);
            m.ms = std::min (m.ms, again.ms);
            m.decodeMs = std::min (m.decodeMs, again.decodeMs);
            m.cpuMs = std::min (m.cpuMs, again.cpuMs);
            m.longestWaitMs = std::min (m.longestWaitMs, again.longestWaitMs);
            m.addedMb = std::max (m.addedMb, again.addedMb);
        }

        const bool met = m.ms <= 1000 && m.addedMb <= 100 && m.longestWaitMs <= 50;
        allMet = allMet && met;
        std::printf ("case: %-62s %-7s %7.1f ms (decode %7.1f, worker cpu %7.1f) %6.1f MB added, message thread held %5.1f ms%s\n",
                     c.name.c_str(), m.shown ? "shown" : "refused", m.ms, m.decodeMs, m.cpuMs, m.addedMb, m.longestWaitMs,
                     met ? "" : "   <- over a goal");
    }

    std::printf ("goal %s: every case within 1 s, 100 MB above the process and 50 ms of the message thread\n", allMet ? "met" : "NOT met");
    std::printf ("peak memory (VmHWM since the last case) %lld MB\n", bench::peakMemoryKb() / 1024);
    const auto ratio = ordinaryRatio (rounds);
    std::printf ("pictures ratio %.2f\n", ratio);
    return 0;
}
