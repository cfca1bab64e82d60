// Pictures from the service, as the program meets them: each decoded and drawn in the picture process.
// Every hostile case is measured for the time until it is resolved (shown or missing), the memory it
// adds to this process (the picture process's own is not ours), and the longest the message thread was
// kept from its queue meanwhile; a quit during a hanging decode is timed; then the icons of the views
// benchmark are decoded through the process and, as before, in this process, side by side.
//
//   bench_pictures [ROUNDS [IMAGES]]   the table, the quit, and the icons in the folder IMAGES
//   bench_pictures themes DIR...       scalable icons of icon themes: shown and pixel-identical through
//                                      the process against the framework drawing them directly
//   bench_pictures stages              where the time of the largest pictures goes
//   bench_pictures endless-png MB FILE a 1 x 1 PNG with MB megabytes of compressed stream, written to FILE
//   bench_pictures home HOME SERVICE   a signed-in home (SignedInHome.h) for the application's quit
//                                      during a hanging decode, which bench/pictures.sh measures
//
// Last line: "pictures ratio X" (the icons' time in this process over their time through the process).

#include "BenchSupport.h"
#include "SignedInHome.h"
#include <pictures/PictureProcess.h>

#include <app/views/IconImages.h>
#include <pictures/ImageLoading.h>
#include <pictures/SvgDrawing.h>
#include <core/Logging.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/HostilePictures.h"
#include "support/PictureTestRequests.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <map>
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
    svgIcon,
    screenshot, // a plug-in header's, kept at 1000 x 276
    crash,      // the process crashes on purpose
    hang        // the process spins for ever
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

// The request the program makes for a picture of this kind.
Tavro::PictureRequest requestFor (Kind kind, const std::string& name)
{
    using K = Tavro::PictureRequest::Kind;
    Tavro::PictureRequest request;
    request.name = name;
    request.kind = kind == Kind::svgIcon ? K::svg : kind == Kind::crash ? K::crashForTesting : kind == Kind::hang ? K::hangForTesting : K::raster;
    request.keepWidth = request.keepHeight = kind == Kind::svgIcon ? iconimages::svgSize : kind == Kind::avatar ? 256 : 250;

    if (kind == Kind::screenshot)
    {
        request.keepWidth = 1000;
        request.keepHeight = 276;
        request.trimToProportions = true;
    }

    if (kind == Kind::avatar)
    {
        request.fitWithin = false;
        request.maxPixels = (juce::int64) 2048 * 2048;
    }

    return request;
}

// What the icon thread does with one file, on a juce::Thread of its own.
struct IconJob : juce::Thread
{
    IconJob (const Case& c, Tavro::PictureProcess& p) : juce::Thread ("bench icon"), job (c), pictures (p) {}

    void run() override
    {
        const auto stop = [this] { return threadShouldExit(); };
        const auto start = Clock::now();
        const auto cpuStart = threadCpuMs();
        picture = pictures.decode (job.data.getData(), job.data.getSize(), requestFor (job.kind, job.name), this);
        decodeMs = millisecondsSince (start);

        if (job.kind != Kind::avatar && job.kind != Kind::screenshot)
            iconimages::makeIconImages (iconimages::fitWithin (picture, 250), stop);

        cpuMs = threadCpuMs() - cpuStart;
        done = true;
    }

    const Case& job;
    Tavro::PictureProcess& pictures;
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
Measure measure (const Case& c, Tavro::PictureProcess& pictures)
{
    Measure m;
    resetPeakMemory();
    const auto before = statusKb ("VmRSS:");
    IconJob job (c, pictures);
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

// Every hostile case, or with smokeOnly the small set of CI's smoke run: one of each way a picture ends
// (a crash, the processor deadline, a refusal before and by a decoder, shown), each kind of picture
// once. A case's data is made only when it runs: the large ones take long in a sanitized build.
std::vector<Case> hostileCases (bool smokeOnly)
{
    std::vector<Case> cases;
    constexpr bool inSmoke = true, fullOnly = false;
    const auto add = [&] (bool smoke, std::string name, Kind kind, const std::function<juce::MemoryBlock()>& make)
    {
        if (smoke || ! smokeOnly)
            cases.push_back ({ std::move (name), kind, make() });
    };
    const auto svgWithPicture = [] (const char* mime, const Bytes& picture, const juce::String& attributes = "width=\"100\" height=\"100\"")
    {
        return blockOf (svgDocument (svgImage (dataUri (mime, picture), attributes)));
    };

    const auto png = pngOf (twoColourPicture (64, 64));
    juce::Image onePixel (juce::Image::ARGB, 1, 1, true);
    const auto tinyPng = pngOf (onePixel);

    add (inSmoke, "process: crashes on purpose", Kind::crash, [&] { return blockOf (png); });
    add (inSmoke, "process: spins for ever", Kind::hang, [&] { return blockOf (png); });
    add (fullOnly, "svg: truncated PNG inside", Kind::svgIcon, [&] { return svgWithPicture ("image/png", Bytes (png.begin(), png.begin() + (long) png.size() / 2)); });
    add (fullOnly, "svg: PNG of 60000 x 60000 inside", Kind::svgIcon, [&] { return svgWithPicture ("image/png", pngAnnouncing (60000, 60000)); });
    add (fullOnly, "svg: PNG of 8192 x 8192 inside", Kind::svgIcon, [&] { return svgWithPicture ("image/png", pngAnnouncing (8192, 8192)); });
    add (fullOnly, "svg: 1 x 1 PNG declared 60000 x 60000", Kind::svgIcon, [&] { return svgWithPicture ("image/png", tinyPng, "width=\"60000\" height=\"60000\""); });
    add (inSmoke, "svg: 1 x 1 PNG declared 16384 x 16384", Kind::svgIcon, [&] { return svgWithPicture ("image/png", tinyPng, "width=\"16384\" height=\"16384\""); });
    add (fullOnly, "svg: JPEG declaring 20000 x 20000 inside", Kind::svgIcon,
         [&] { return svgWithPicture ("image/jpeg", jpegAnnouncingSize (jpegWithScans (256, 256, 3, {}), 20000, 20000)); });
    add (fullOnly, "svg: GIF labelled PNG inside", Kind::svgIcon, [&] { return svgWithPicture ("image/png", smallestGif()); });
    add (inSmoke, "svg: a picture at /etc/hostname", Kind::svgIcon, [] { return blockOf (svgDocument (svgImage ("/etc/hostname"))); });
    add (fullOnly, "svg: uses of each other behind decoy hrefs", Kind::svgIcon, [] { return blockOf (svgDecoyUseLoop()); });
    add (fullOnly, "svg: a dash of 0.000000001", Kind::svgIcon, [] { return blockOf (svgTinyDash()); });
    add (fullOnly, "svg: a dash hidden in style, 20,000 units", Kind::svgIcon, [] { return blockOf (svgDocument (
             "<path d=\"M0 0 L20000 0\" stroke=\"black\" style=\"stroke-dasharray;x:0.001\"/>", "viewBox=\"0 0 20000 10\"")); });
    add (fullOnly, "svg: a dash hidden in style, 40,000 units", Kind::svgIcon, [] { return blockOf (svgDocument (
             "<path d=\"M0 0 L40000 0\" stroke=\"black\" style=\"stroke-dasharray;x:0.001\"/>", "viewBox=\"0 0 40000 10\"")); });
    add (fullOnly, "svg: a dash behind a CSS comment", Kind::svgIcon, [] { return blockOf (svgDocument (
             "<path d=\"M0 0 L40000 0\" stroke=\"black\" style=\"stroke-dasharray/* x */:0.001\"/>", "viewBox=\"0 0 40000 10\"")); });
    add (fullOnly, "svg: a dashed line of millions of dashes", Kind::svgIcon, [] { return blockOf (svgDashMemoryBomb()); });

    for (const int uses : { 25, 200 })
        add (fullOnly, "svg: a 1000 x 1000 picture through " + std::to_string (uses) + " uses with decoy hrefs", Kind::svgIcon, [uses]
        {
            const auto big = pngOf (twoColourPicture (1000, 1000));
            juce::String body = "<defs>" + svgImage (dataUri ("image/png", big), "id=\"p\" width=\"1000\" height=\"1000\"") + "</defs>";
            for (int i = 0; i < uses; ++i)
                body << "<use href=\"#z\" xlink:href=\"#p\"/>";
            return blockOf (svgDocument (body, "viewBox=\"0 0 1000 1000\""));
        });

    add (fullOnly, "svg: a round-joined zigzag of 20,000 segments", Kind::svgIcon, []
    {
        juce::String zigzag = "M0 0";
        for (int i = 0; i < 20000; ++i)
            zigzag << " L" << (i % 2 == 0 ? 100000 : 0) << " " << i;
        return blockOf (svgDocument ("<path d=\"" + zigzag + "\" fill=\"none\" stroke=\"black\" stroke-width=\"40\" stroke-linejoin=\"round\"/>"));
    });
    add (inSmoke, "svg: arcs of NaN radius", Kind::svgIcon, [] { return blockOf (svgDocument (juce::String::repeatedString (
             "<path d=\"M0 0 A NaN NaN 0 1 1 100 100 A 1e300 1e300 0 1 1 0 0\" stroke=\"black\"/>", 200))); });
    add (fullOnly, "svg: 10,000 nested groups", Kind::svgIcon, [] { return blockOf (svgNestedGroups (10000)); });
    add (fullOnly, "svg: 100,000 nested groups", Kind::svgIcon, [] { return blockOf (svgNestedGroups (100000)); });
    add (fullOnly, "svg: 20,000 rectangles", Kind::svgIcon, [] { return blockOf (svgRectangles (20000)); });
    add (fullOnly, "svg: a path crossing one row 88,000 times", Kind::svgIcon, [] { return blockOf (svgZigzagPath (88000)); });
    add (fullOnly, "svg: 30,000 large curves", Kind::svgIcon, [] { return blockOf (svgSwingingCurves (30000)); });
    add (fullOnly, "svg: 24,000 curves swinging 9000 beyond", Kind::svgIcon, [] { return blockOf (svgSwingingCurves (24000, 9000)); });
    add (fullOnly, "svg: an attribute of 300,000 \"url\"", Kind::svgIcon, [] { return blockOf (svgDocument (
                                                          "<rect width=\"1\" height=\"1\" fill=\"" + juce::String::repeatedString ("url", 300000) + "\"/>")); });
    add (fullOnly, "svg: a line of 16384 dashed every 0.001", Kind::svgIcon,
         [] { return blockOf (svgDocument ("<path d=\"M0 0 L16384 0\" stroke=\"black\" stroke-dasharray=\"0.001\"/>", "viewBox=\"0 0 16384 10\"")); });
    add (inSmoke, "png: 1 x 1 with 1 MB of compressed stream", Kind::icon, [] { return blockOf (endlessCompressedPng (1)); });
    add (fullOnly, "png: 1 x 1 with 16 MB of compressed stream, as a screenshot", Kind::screenshot, [] { return blockOf (endlessCompressedPng (16)); });

    const auto repeatedScans = [] { return blockOf (withLastScanRepeated (progressiveGreyJpeg (8192, 8192, 4), 2000)); };
    add (fullOnly, "jpeg: 8192 x 8192 progressive, a scan repeated 2000 times", Kind::icon, repeatedScans);
    add (fullOnly, "jpeg: 4096 x 4096 grey progressive, 32 scans", Kind::icon, [] { return blockOf (progressiveGreyJpeg (4096, 4096, 31)); });
    add (inSmoke, "jpeg: 4096 x 4096 colour baseline", Kind::icon, [] { return blockOf (jpegWithScans (4096, 4096, 3, {})); });
    add (fullOnly, "webp: lossless 8192 x 8192 (a few bytes)", Kind::icon, [] { return blockOf (solidLosslessWebP (8192, 8192, juce::Colours::red)); });
    add (inSmoke, "webp: lossless 4000 x 4000", Kind::icon, [] { return blockOf (solidLosslessWebP (4000, 4000, juce::Colours::red)); });
    const auto png8192 = [] { return blockOf (pngOf (twoColourPicture (8192, 8192))); };
    add (fullOnly, "png: 8192 x 8192", Kind::icon, png8192);
    add (fullOnly, "png: 4000 x 4000 (the demo's huge icon)", Kind::icon, [] { return blockOf (pngOf (twoColourPicture (4000, 4000))); });
    add (inSmoke, "screenshot: jpeg 6000 x 4000", Kind::screenshot, [] { return blockOf (jpegWithScans (6000, 4000, 3, {})); });
    add (fullOnly, "screenshot: png 7680 x 4320", Kind::screenshot, [] { return blockOf (pngOf (twoColourPicture (7680, 4320))); });
    add (fullOnly, "screenshot: jpeg 8000 x 8000", Kind::screenshot, [] { return blockOf (jpegWithScans (8000, 8000, 3, {})); });
    add (fullOnly, "avatar: png 8192 x 8192", Kind::avatar, png8192);
    add (inSmoke, "avatar: png 2048 x 2048", Kind::avatar, [] { return blockOf (pngOf (twoColourPicture (2048, 2048))); });
    add (fullOnly, "avatar: jpeg 8192 x 8192 progressive, a scan repeated 2000 times", Kind::avatar, repeatedScans);
    return cases;
}

//==============================================================================
// A quit while the picture process spins: the client is cancelled and destroyed, its thread joined.
double quitDuringHangMs()
{
    juce::WaitableEvent sent;
    Tavro::testing::setPictureRequestHookForTesting ([&sent] (Tavro::PictureRequest&) { sent.signal(); });
    auto pictures = std::make_unique<Tavro::PictureProcess>();
    const auto png = pngOf (twoColourPicture (64, 64));
    std::thread decoding ([&]
    {
        auto request = requestFor (Kind::hang, "hang");
        pictures->decode (png.data(), png.size(), request);
    });
    sent.wait (10000);
    std::this_thread::sleep_for (std::chrono::milliseconds (200));      // well inside the spin
    const auto start = Clock::now();
    pictures->cancel();
    decoding.join();
    pictures.reset();
    const auto ms = millisecondsSince (start);
    Tavro::testing::setPictureRequestHookForTesting ({});
    return ms;
}

//==============================================================================
// The views benchmark's icons: as the loader decoded them in this process, and through the process.
std::vector<juce::File> iconFiles (const juce::File& folder, size_t atMost)
{
    std::vector<juce::File> files;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        files.push_back (entry.getFile());

    std::sort (files.begin(), files.end());

    if (files.size() > atMost)
        files.resize (atMost);

    return files;
}

juce::Image decodeInProcess (const juce::MemoryBlock& data, bool svg)
{
    if (svg)
        return iconimages::fitWithin (Tavro::renderSvgToImage (data, iconimages::svgSize, iconimages::svgSize), 250);

    Tavro::ImageLimits limits;
    limits.keepWidth = limits.keepHeight = 250;
    return iconimages::fitWithin (Tavro::loadImage (data.getData(), data.getSize(), limits), 250);
}

double ordinaryRatio (int rounds, const juce::File& folder)
{
    const bool smoke = rounds == 1;
    const auto files = iconFiles (folder, smoke ? 60 : 4000);

    if (files.empty())
    {
        std::printf ("ordinary: no icons in %s\n", folder.getFullPathName().toRawUTF8());
        return 0;
    }

    std::vector<juce::MemoryBlock> data (files.size());
    std::vector<bool> svg (files.size());

    for (size_t i = 0; i < files.size(); ++i)
    {
        files[i].loadFileAsData (data[i]);
        svg[i] = files[i].hasFileExtension ("svg");
    }

    Tavro::PictureProcess pictures;
    pictures.startInBackground();
    std::vector<double> here, there;
    std::map<juce::String, std::pair<double, double>> byKind;     // the last round's times by file kind
    int same = 0, shownHere = 0, shownThere = 0;

    for (int round = 0; round < std::max (rounds, 3); ++round)
    {
        std::vector<juce::Image> ours (files.size());
        auto start = Clock::now();

        byKind.clear();

        for (size_t i = 0; i < files.size(); ++i)
        {
            const auto one = Clock::now();
            ours[i] = decodeInProcess (data[i], svg[i]);
            byKind[files[i].getFileExtension()].first += millisecondsSince (one);
        }

        here.push_back (millisecondsSince (start));
        start = Clock::now();
        same = shownHere = shownThere = 0;

        for (size_t i = 0; i < files.size(); ++i)
        {
            const auto one = Clock::now();
            const auto request = requestFor (svg[i] ? Kind::svgIcon : Kind::icon, files[i].getFileName().toStdString());
            const auto image = iconimages::fitWithin (pictures.decode (data[i].getData(), data[i].getSize(), request), 250);
            byKind[files[i].getFileExtension()].second += millisecondsSince (one);
            shownThere += image.isValid() ? 1 : 0;
            shownHere += ours[i].isValid() ? 1 : 0;
            same += (! image.isValid() && ! ours[i].isValid()) || tavrotest::samePixels (image, ours[i]) ? 1 : 0;
        }

        there.push_back (millisecondsSince (start));

        if (smoke)
            break;
    }

    std::sort (here.begin(), here.end());
    std::sort (there.begin(), there.end());
    const auto hereMedian = here[here.size() / 2], thereMedian = there[there.size() / 2];
    std::printf ("ordinary: %zu icons of the views benchmark: in this process %.1f ms, through the picture process %.1f ms "
                 "(median of %zu rounds)\n", files.size(), hereMedian, thereMedian, here.size());
    for (const auto& [kind, times] : byKind)
        std::printf ("ordinary: %-6s in this process %7.1f ms, through the picture process %7.1f ms\n", kind.toRawUTF8(),
                     times.first, times.second);

    std::printf ("ordinary: shown here %d, shown through the process %d, pixel-identical %d of %zu; processes started %d\n",
                 shownHere, shownThere, same, files.size(), pictures.getStartCount());
    std::printf ("goal %s: through the process at least 0.8 times the speed in this process (%.2f)\n",
                 hereMedian / thereMedian >= 0.8 ? "met" : "NOT met", hereMedian / thereMedian);
    return hereMedian / thereMedian;
}

//==============================================================================
// Why a document the process shows may differ from the framework's own drawing, where it is known: the
// framework's path reader runs past the end of a path that ends with a bare line command (it draws from
// whatever follows), and text gets one of the default families preloaded before the process's filter.
std::string knownDifference (const juce::String& svg)
{
    const auto xml = juce::XmlDocument::parse (svg);
    std::vector<const juce::XmlElement*> stack;
    std::string why;

    if (xml != nullptr)
        stack.push_back (xml.get());

    while (! stack.empty())
    {
        const auto* e = stack.back();
        stack.pop_back();
        const auto tag = e->getTagNameWithoutNamespace();
        const auto d = e->getStringAttribute ("d").trimCharactersAtEnd (" ,\t\r\n");

        if (tag == "path" && d.isNotEmpty() && juce::String ("hHvV").containsChar (d.getLastCharacter())
            && why.find ("bare") == std::string::npos)
            why += "; a path ends with a bare line command, which the framework alone reads past";

        if (tag == "text" && why.find ("text") == std::string::npos)
            why += "; text, drawn with a family preloaded before the filter";

        for (auto* child : e->getChildIterator())
            stack.push_back (child);
    }

    return why;
}

// Scalable icons of icon themes, each through the picture process against the framework's own drawing
// of the same file (here, on this thread).
int themes (const std::vector<std::string>& folders)
{
    // Every distinct SVG file below the folders (links followed once), largest first.
    std::map<std::string, juce::File> byTarget;

    for (const auto& folder : folders)
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File (folder), true, "*.svg", juce::File::findFiles))
        {
            const auto file = entry.getFile();
            const auto target = file.isSymbolicLink() ? file.getLinkedTarget() : file;

            if (target.existsAsFile())
                byTarget.emplace (target.getFullPathName().toStdString(), target);
        }

    std::vector<juce::File> all;
    for (const auto& [path, file] : byTarget)
        all.push_back (file);

    std::sort (all.begin(), all.end(), [] (const juce::File& a, const juce::File& b) { return a.getSize() > b.getSize(); });

    // The 300 largest, then an even spread of the rest, up to TAVRO_BENCH_THEME_ICONS (default 3000).
    const auto* wanted = std::getenv ("TAVRO_BENCH_THEME_ICONS");
    const size_t count = std::min (all.size(), (size_t) (wanted != nullptr ? std::atoi (wanted) : 3000));
    std::vector<juce::File> chosen (all.begin(), all.begin() + (long) std::min (count, (size_t) 300));

    if (count > chosen.size())
    {
        const double step = (double) (all.size() - chosen.size()) / (double) (count - chosen.size());
        for (size_t k = 0; chosen.size() < count; ++k)
            chosen.push_back (all[chosen.size() == 300 && k == 0 ? 300 : 300 + (size_t) ((double) k * step)]);
    }

    Tavro::PictureProcess pictures;
    pictures.startInBackground();
    int shown = 0, identical = 0, frameworkNothing = 0;
    std::vector<std::string> rest;

    for (const auto& file : chosen)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        const auto path = file.getFullPathName().toStdString();
        const auto before = Tavro::Logging::getInstance()->getEntries().size();
        auto request = requestFor (Kind::svgIcon, path);
        const auto ours = pictures.decode (data.getData(), data.getSize(), request);
        const auto entries = Tavro::Logging::getInstance()->getEntries();
        const auto why = entries.size() > before ? entries.getLast().text : juce::String ("no log line");
        const auto theirs = tavrotest::frameworkDrawing (juce::String::fromUTF8 ((const char*) data.getData(), (int) data.getSize()), 216);

        if (ours.isValid())
            ++shown;

        if (! theirs.isValid())
            ++frameworkNothing;

        if (tavrotest::samePixels (ours, theirs))
            ++identical;
        else
            rest.push_back (path + " (" + std::to_string (data.getSize()) + " bytes): "
                            + (! ours.isValid() ? "missing: " + why.toStdString()
                               : ! theirs.isValid() ? "shown; the framework alone draws nothing from it"
                                                    : "shown, pixels differ from the framework's drawing"
                                                          + knownDifference (juce::String::fromUTF8 ((const char*) data.getData(), (int) data.getSize()))));
    }

    std::printf ("themes: %zu distinct scalable icons found, %zu measured (the largest %lld bytes)\n", all.size(), chosen.size(),
                 chosen.empty() ? 0LL : (long long) chosen.front().getSize());
    for (const auto& line : rest)
        std::printf ("themes: %s\n", line.c_str());
    const double shownShare = chosen.empty() ? 0 : 100.0 * shown / (double) chosen.size();
    const double identicalShare = chosen.empty() ? 0 : 100.0 * identical / (double) chosen.size();
    std::printf ("themes: shown %d (%.2f %%), pixel-identical to the framework's drawing %d (%.2f %%), "
                 "the framework alone drew nothing for %d; processes started %d\n",
                 shown, shownShare, identical, identicalShare, frameworkNothing, pictures.getStartCount());
    std::printf ("goal %s: at least 99.9 %% shown and identical\n", identicalShare >= 99.9 ? "met" : "NOT met");
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Started as this program's picture process: serve pictures (and the crash and hang it measures)
    // and end, before anything else runs.
    tavrotest::serveTestPictureRequests();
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

    if (mode == "endless-png" && argc == 4)
    {
        const auto png = endlessCompressedPng (std::max (1, std::atoi (argv[2])));
        return juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]).replaceWithData (png.data(), png.size()) ? 0 : 1;
    }

    if (mode == "home" && argc == 4)
    {
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        return bench::prepareSignedInHome (cwd.getChildFile (juce::String::fromUTF8 (argv[2])), cwd.getChildFile (juce::String::fromUTF8 (argv[3])));
    }

    if (mode == "themes")
    {
        std::vector<std::string> folders (argv + 2, argv + argc);
        return themes (folders);
    }

    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 20;
    const juce::File images (argc > 2 ? juce::String (argv[2]) : juce::String());
    std::printf ("load average at the start: ");
    std::fflush (stdout);
    std::system ("cut -d' ' -f1-3 /proc/loadavg");

    // One process serves every case, as the icon loader's does; it starts before the first.
    Tavro::PictureProcess pictures;
    pictures.startInBackground();
    bool allMet = true;

    for (const auto& c : hostileCases (rounds == 1))
    {
        // The best of three for the times (a busy machine only adds to them), the worst for memory;
        // once in a smoke run.
        auto m = measure (c, pictures);

        for (int round = 1; round < (rounds == 1 ? 1 : 3); ++round)
        {
            const auto again = measure (c, pictures);
            m.ms = std::min (m.ms, again.ms);
            m.decodeMs = std::min (m.decodeMs, again.decodeMs);
            m.cpuMs = std::min (m.cpuMs, again.cpuMs);
            m.longestWaitMs = std::min (m.longestWaitMs, again.longestWaitMs);
            m.addedMb = std::max (m.addedMb, again.addedMb);
        }

        const bool met = m.ms <= 2500 && m.addedMb <= 20 && m.longestWaitMs <= 50;
        allMet = allMet && met;
        std::printf ("case: %-66s %-7s %7.1f ms (decode %7.1f, worker cpu %6.1f) %6.1f MB added, message thread held %5.1f ms%s\n",
                     c.name.c_str(), m.shown ? "shown" : "missing", m.ms, m.decodeMs, m.cpuMs, m.addedMb, m.longestWaitMs,
                     met ? "" : "   <- over a goal");
    }

    std::printf ("goal %s: every case resolved within 2.5 s, at most 20 MB added here, 50 ms of the message thread; "
                 "picture processes started %d\n", allMet ? "met" : "NOT met", pictures.getStartCount());

    double worstQuit = 0;
    for (int round = 0; round < (rounds == 1 ? 1 : 5); ++round)
        worstQuit = std::max (worstQuit, quitDuringHangMs());
    std::printf ("quit during a hanging decode: %.1f ms at worst\ngoal %s: within 500 ms\n", worstQuit, worstQuit <= 500 ? "met" : "NOT met");

    std::printf ("peak memory (VmHWM since the last case) %lld MB\n", bench::peakMemoryKb() / 1024);
    const auto ratio = ordinaryRatio (rounds, images);
    std::printf ("pictures ratio %.2f\n", ratio);
    return 0;
}
