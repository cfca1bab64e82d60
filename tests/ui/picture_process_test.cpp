// The picture process: ordinary pictures come back as they are drawn in this process, hostile ones end
// as missing pictures (one log line each) with this process alive and its message thread free, the
// process is started again for the next picture, a stop ends a hanging decode at once, calls made inside
// it after its filter (as a taken-over decoder would make them) are refused, it reaches no display and
// holds only the descriptors it lists (or refuses to serve, saying why), answers beyond what the
// request allows are refused, a picture's deadline is the process's own processor time, a process
// ended from outside while it waited costs no picture, and text is drawn in the family it names.
#include "laf_support.h"

#include "support/HostilePictures.h"
#include "support/PictureTestRequests.h"
#include "support/Process.h"
#include "support/TestEnvironment.h"

#include <core/DiskNames.h>
#include <core/Logging.h>
#include <pictures/ImageLoading.h>
#include <pictures/PictureFitting.h>
#include <pictures/PictureProcess.h>
#include <pictures/PictureProtocol.h>
#include <pictures/PictureSandbox.h>
#include <pictures/SvgDrawing.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

extern char** environ;

using namespace tavrotest;

namespace
{
using PictureKind = Tavro::PictureRequest::Kind;

juce::MemoryBlock blockOf (const Bytes& bytes)
{
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

juce::MemoryBlock blockOf (const juce::String& text)
{
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

Tavro::PictureRequest requestFor (PictureKind kind, int keepWidth, int keepHeight, const juce::String& name, bool fit = true)
{
    Tavro::PictureRequest request;
    request.kind = kind;
    request.keepWidth = keepWidth;
    request.keepHeight = keepHeight;
    request.fitWithin = fit;
    request.name = name;
    return request;
}

// The decode on a thread of its own while the message thread turns; the longest the message thread
// went without a turn meanwhile comes back in `longestGapMs`.
juce::Image decodeWhilePumping (Tavro::PictureProcess& pictures, const juce::MemoryBlock& data,
                                const Tavro::PictureRequest& request, double* longestGapMs = nullptr,
                                Tavro::PictureFailure* failure = nullptr)
{
    juce::Image result;
    std::atomic<bool> done { false };
    std::thread worker ([&] { result = pictures.decode (data.getData(), data.getSize(), request, nullptr, failure); done = true; });

    double last = juce::Time::getMillisecondCounterHiRes(), longest = 0;
    const bool finished = pumpUntil ([&]
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        longest = juce::jmax (longest, now - last);
        last = now;
        return done.load();
    }, 120000);
    worker.join();
    EXPECT_TRUE (finished);

    if (longestGapMs != nullptr)
        *longestGapMs = longest;

    return result;
}

juce::String logSince (int first)
{
    juce::StringArray lines;
    const auto entries = Tavro::Logging::getInstance()->getEntries();

    for (int i = first; i < entries.size(); ++i)
        lines.add (entries[i].text);

    return lines.joinIntoString ("\n");
}

int logSize()
{
    return Tavro::Logging::getInstance()->getEntries().size();
}

// An endless loop on these cores in a session of its own, which ends with this process however this
// process ends (a crash, a ctest time-out), never outliving it.
pid_t startBusyLoop (const cpu_set_t& cores)
{
    const auto parent = ::getpid();
    const auto pid = ::fork();

    if (pid != 0)
        return pid;

    // Up to the exec, only calls that are safe in the child of a program with threads.
    ::setsid();
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);

    if (::getppid() != parent)
        ::_exit (0);

    ::sched_setaffinity (0, sizeof (cores), &cores);
    const char* const argv[] = { "/bin/sh", "-c", "while :; do :; done", nullptr };
    ::execve (argv[0], const_cast<char* const*> (argv), environ);
    ::_exit (127);
}

const juce::String iconSvg = svgDocument ("<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"#f00\"/>"
                                          "<stop offset=\"1\" stop-color=\"#00f\"/></linearGradient></defs>"
                                          "<circle cx=\"50\" cy=\"50\" r=\"40\" fill=\"url(#g)\" stroke=\"#333\" stroke-width=\"4\"/>");
} // namespace

TEST (PictureProcess, OrdinaryPicturesComeBackAsTheyAreDrawnHere)
{
    Tavro::PictureProcess pictures;
    pictures.startInBackground();

    const auto keptRaster = [] (const Bytes& bytes, int w, int h)
    {
        Tavro::ImageLimits limits;
        limits.keepWidth = w;
        limits.keepHeight = h;
        return Tavro::fitPictureWithinBox (Tavro::loadImage (bytes.data(), bytes.size(), limits), w, h);
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        Tavro::PictureRequest request;
        juce::Image expected;
    };

    const auto png = pngOf (twoColourPicture (40, 30));
    const auto largePng = pngOf (twoColourPicture (900, 600));
    const auto jpeg = progressiveGreyJpeg (640, 480, 6);
    const auto webp = solidLosslessWebP (50, 40, juce::Colour (0xff208040));
    const auto wide = svgDocument ("<rect x=\"0\" y=\"0\" width=\"400\" height=\"80\" fill=\"#4a8\"/>", "viewBox=\"0 0 400 80\"");

    const Case cases[] = {
        { "small PNG at its own size", blockOf (png), requestFor (PictureKind::raster, 0, 0, "png", false),
          Tavro::loadImage (png.data(), png.size()) },
        { "large PNG fitted", blockOf (largePng), requestFor (PictureKind::raster, 250, 250, "large png"), keptRaster (largePng, 250, 250) },
        { "JPEG reduced and fitted", blockOf (jpeg), requestFor (PictureKind::raster, 100, 100, "jpeg"), keptRaster (jpeg, 100, 100) },
        { "WebP", blockOf (webp), requestFor (PictureKind::raster, 250, 250, "webp"), keptRaster (webp, 250, 250) },
        { "SVG icon", blockOf (iconSvg), requestFor (PictureKind::svg, 216, 216, "svg"), Tavro::renderSvgToImage (iconSvg, 216, 216) },
        { "SVG logo trimmed", blockOf (wide), [&] { auto r = requestFor (PictureKind::svg, 800, 60, "logo"); r.trimToProportions = true; return r; }(),
          Tavro::renderSvgToImage (wide, 800, 60, nullptr, true) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (c.expected.isValid());
        const auto image = decodeWhilePumping (pictures, c.data, c.request);
        EXPECT_TRUE (tavrotest::samePixels (image, c.expected));
    }

    EXPECT_EQ (pictures.getStartCount(), 1) << "one process serves them all";
}

TEST (PictureProcess, OrdinaryPicturesTheOldCheckRefusedShowAsTheFrameworkDrawsThem)
{
    Tavro::PictureProcess pictures;
    const juce::String body = "<rect x=\"4\" y=\"4\" width=\"92\" height=\"92\" rx=\"14\" fill=\"#3a7bd5\"/>"
                              "<circle cx=\"50\" cy=\"50\" r=\"26\" fill=\"#e0e0e8\"/>";
    const juce::String doctype = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                                 "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n";
    const juce::String namespaceEntities = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                                           "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
                                           "\t<!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n"
                                           "\t<!ENTITY ns_xlink \"http://www.w3.org/1999/xlink\">\n]>\n"
                                           "<svg version=\"1.1\" xmlns=\"&ns_svg;\" xmlns:xlink=\"&ns_xlink;\" viewBox=\"0 0 100 100\">"
                                           + body + "</svg>";
    const auto dashed = svgDocument ("<circle cx=\"50\" cy=\"50\" r=\"40\" fill=\"none\" stroke=\"#000\" stroke-width=\"3\" "
                                     "stroke-dasharray=\"2,1\"/><path d=\"M10 90 C30 10 70 10 90 90\" fill=\"none\" stroke=\"#c00\" "
                                     "stroke-dasharray=\"0.5 0.5\" stroke-width=\"0.5\"/>");

    struct Case
    {
        const char* what;
        juce::String text;          // as sent
        juce::String reference;     // as the framework reads it
    };

    const Case cases[] = {
        { "a DOCTYPE", doctype + svgDocument (body), doctype + svgDocument (body) },
        { "namespace entities", namespaceEntities, namespaceEntities },
        { "a byte-order mark", juce::String::fromUTF8 ("\xef\xbb\xbf") + svgDocument (body), svgDocument (body) },
        { "dashed strokes", dashed, dashed },
        // Fonts are files the process may not open once it serves: its own preloaded ones stand in.
        { "text", svgDocument ("<text x=\"10\" y=\"50\" font-size=\"20\" font-weight=\"bold\">Ab</text>" + body),
          svgDocument ("<text x=\"10\" y=\"50\" font-size=\"20\" font-weight=\"bold\">Ab</text>" + body) },
        { "text of a family not installed", svgDocument ("<text x=\"10\" y=\"50\" font-family=\"No Such Family\">Ab</text>" + body),
          svgDocument ("<text x=\"10\" y=\"50\" font-family=\"No Such Family\">Ab</text>" + body) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto reference = tavrotest::frameworkDrawing (c.reference, 216);
        ASSERT_TRUE (reference.isValid());
        const auto image = decodeWhilePumping (pictures, blockOf (c.text), requestFor (PictureKind::svg, 216, 216, c.what));
        EXPECT_TRUE (tavrotest::samePixels (image, reference));
    }

    // A screenshot of 8000 x 8000 decodes reduced in the process and comes back at the header's size,
    // as the same decode here gives it.
    const auto screenshot = jpegWithScans (8000, 8000, 3, {});
    Tavro::ImageLimits kept;
    kept.keepWidth = 1000;
    kept.keepHeight = 276;
    const auto expected = Tavro::fitPictureWithinBox (Tavro::loadImage (screenshot.data(), screenshot.size(), kept), 1000, 276);
    ASSERT_TRUE (expected.isValid());
    const auto shot = decodeWhilePumping (pictures, blockOf (screenshot), requestFor (PictureKind::raster, 1000, 276, "screenshot"));
    EXPECT_EQ (shot.getBounds(), juce::Rectangle<int> (276, 276));
    EXPECT_TRUE (tavrotest::samePixels (shot, expected));
}

TEST (PictureProcess, TextInAnyInstalledFamilyIsDrawnAsTheFrameworkDrawsIt)
{
    // Families of several kinds and styles: a face of the style asked for, a family without it (DejaVu
    // Sans has no "Italic", only "Oblique"), a family that is not installed, and one named in other
    // letters than its own. A row whose family this machine lacks is left out; Inter is installed with
    // the project.
    struct Case
    {
        const char* family;
        const char* style;      // attributes of the text element
    };

    const Case cases[] = {
        { "DejaVu Serif", "" },
        { "DejaVu Serif", "font-weight=\"bold\" font-style=\"italic\"" },
        { "Inter", "" },
        { "Inter", "font-weight=\"bold\"" },
        { "URW Gothic", "" },
        { "Nimbus Sans", "font-style=\"italic\"" },
        { "DejaVu Sans", "font-style=\"italic\"" },
        { "DejaVu Sans Mono", "font-weight=\"bold\"" },
        { "No Such Family", "" },
        { "dejavu serif", "" },
    };

    const auto installed = juce::Font::findAllTypefaceNames();
    ASSERT_TRUE (installed.contains ("Inter"));
    const juce::StringArray notInstalledOnPurpose { "No Such Family", "dejavu serif" };
    Tavro::PictureProcess pictures;

    for (const auto& c : cases)
    {
        const juce::String what = juce::String (c.family) + " " + c.style;
        SCOPED_TRACE (what);

        if (! installed.contains (c.family) && ! notInstalledOnPurpose.contains (c.family))
        {
            std::printf ("%s is not installed here\n", c.family);
            continue;
        }

        const auto svg = svgDocument ("<text x=\"4\" y=\"60\" font-size=\"34\" font-family=\"" + juce::String (c.family) + "\" "
                                      + c.style + ">Rag&amp;7</text>");
        const auto reference = tavrotest::frameworkDrawing (svg, 216);
        ASSERT_TRUE (reference.isValid());
        const auto image = decodeWhilePumping (pictures, blockOf (svg), requestFor (PictureKind::svg, 216, 216, what));
        EXPECT_TRUE (tavrotest::samePixels (image, reference));
    }

    EXPECT_EQ (pictures.getStartCount(), 1);
}

TEST (PictureProcess, HostilePicturesEndMissingWithTheProgramAliveAndTheMessageThreadFree)
{
    Tavro::PictureProcessLimits limits;
    limits.maxMemoryBytes = (juce::int64) 512 * 1024 * 1024;
    Tavro::PictureProcess pictures (limits);
    pictures.startInBackground();

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        PictureKind kind;
    };

    const auto ordinary = pngOf (twoColourPicture (40, 30));
    const Case cases[] = {
        { "crash on purpose", blockOf (ordinary), PictureKind::crashForTesting },
        { "endless decode", blockOf (ordinary), PictureKind::hangForTesting },
        { "endless compressed stream", blockOf (endlessCompressedPng (48)), PictureKind::raster },
        { "decoy use loop", blockOf (svgDecoyUseLoop()), PictureKind::svg },
        { "tiny dash", blockOf (svgTinyDash()), PictureKind::svg },
        { "dash memory bomb", blockOf (svgDashMemoryBomb()), PictureKind::svg },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = logSize();
        double longestGap = 0;
        auto failure = Tavro::PictureFailure::none;
        const auto image = decodeWhilePumping (pictures, c.data, requestFor (c.kind, 216, 216, c.name), &longestGap, &failure);
        EXPECT_FALSE (image.isValid());
        EXPECT_EQ (failure, Tavro::PictureFailure::picture) << "the same bytes fail again";

        const auto log = logSince (before);
        EXPECT_EQ (juce::StringArray::fromLines (log).size(), 1) << log;
        EXPECT_TRUE (log.startsWith ("Picture " + juce::String (c.name) + " not shown: ")) << log;

        // The message thread turned all along (a generous bound: the machine may be busy).
        EXPECT_LT (longestGap, 1000.0);

        // The next picture shows: from the same process, or a new one after a crash or a limit.
        const auto next = decodeWhilePumping (pictures, blockOf (ordinary), requestFor (PictureKind::raster, 0, 0, "after", false));
        EXPECT_TRUE (tavrotest::samePixels (next, Tavro::loadImage (ordinary.data(), ordinary.size())));
    }

    EXPECT_GE (pictures.getStartCount(), 3) << "a crash and a hang each end a process";
}

TEST (PictureProcess, ACancelEndsAHangingDecodeAtOnceAndKillsTheProcess)
{
    Tavro::PictureProcessLimits limits;
    limits.deadlineMs = 600000;     // only the cancel can end it
    const auto ordinary = blockOf (pngOf (twoColourPicture (40, 30)));

    // The killed process's closed socket and the cancel reach the decode in either order: a few rounds.
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE (round);
        Tavro::PictureProcess pictures (limits);
        HeldRequest hanging (true);
        hanging.goOn.signal();

        std::atomic<bool> done { false };
        juce::Image result;
        auto failure = Tavro::PictureFailure::none;
        std::thread worker ([&]
        {
            result = pictures.decode (ordinary.getData(), ordinary.getSize(), requestFor (PictureKind::raster, 0, 0, "hang"), nullptr, &failure);
            done = true;
        });

        ASSERT_TRUE (hanging.reached.wait (60000));
        ASSERT_TRUE (pumpUntil ([&] { return pictures.getProcessId() > 0; }, 60000));
        const auto pid = pictures.getProcessId();
        const auto before = logSize();
        pictures.cancel();
        EXPECT_TRUE (pumpUntil ([&] { return done.load(); }, 60000));
        worker.join();
        EXPECT_FALSE (result.isValid());
        EXPECT_EQ (failure, Tavro::PictureFailure::passing);
        EXPECT_EQ (logSince (before), "") << "the program's own stop is no crash";
        EXPECT_EQ (pictures.getProcessId(), 0);
        EXPECT_NE (::kill (pid, 0), 0) << "the process was reaped";

        // Cancelled for good: nothing more is decoded.
        EXPECT_FALSE (pictures.decode (ordinary.getData(), ordinary.getSize(), requestFor (PictureKind::raster, 0, 0, "later")).isValid());
    }
}

TEST (PictureProcess, AProcessEndedFromOutsideWhileItWaitedCostsTheNextPictureNothing)
{
    const auto png = pngOf (twoColourPicture (40, 30));
    const auto expected = Tavro::loadImage (png.data(), png.size());
    // Noise: a picture of more bytes than the socket takes at once.
    juce::Image noise (juce::Image::RGB, 600, 600, false, juce::SoftwareImageType());
    juce::Random random (42);

    for (int y = 0; y < noise.getHeight(); ++y)
        for (int x = 0; x < noise.getWidth(); ++x)
            noise.setPixelAt (x, y, juce::Colour ((juce::uint32) random.nextInt() | 0xff000000u));

    const auto large = pngOf (noise);
    ASSERT_GT (large.size(), (size_t) 1 << 20);
    const auto expectedLarge = Tavro::loadImage (large.data(), large.size());

    // What the out-of-memory killer sends, and what a user's kill sends by default.
    struct Case
    {
        int signal;
        const char* name;
        const Bytes* next;
        const juce::Image* expected;
    };

    const Case cases[] = {
        { SIGKILL, "SIGKILL", &png, &expected },
        { SIGTERM, "SIGTERM", &png, &expected },
        { SIGKILL, "SIGKILL", &large, &expectedLarge },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Tavro::PictureProcess pictures;
        ASSERT_TRUE (tavrotest::samePixels (decodeWhilePumping (pictures, blockOf (png), requestFor (PictureKind::raster, 0, 0, "first", false)),
                                            expected));
        const auto pid = pictures.getProcessId();
        ASSERT_EQ (::kill (pid, c.signal), 0);

        // Ended, and not reaped yet: the program has not looked.
        ASSERT_TRUE (pumpUntil ([pid]
        {
            const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
            return stat.fromLastOccurrenceOf (") ", false, false).startsWith ("Z");
        }, 60000));

        const auto before = logSize();
        auto failure = Tavro::PictureFailure::picture;
        const auto image = decodeWhilePumping (pictures, blockOf (*c.next), requestFor (PictureKind::raster, 0, 0, "next", false), nullptr,
                                               &failure);
        EXPECT_TRUE (tavrotest::samePixels (image, *c.expected));
        EXPECT_EQ (failure, Tavro::PictureFailure::none);
        EXPECT_EQ (logSince (before), "The picture process had ended (" + juce::String (c.name) + ") before next reached it: a new one is started");
        EXPECT_EQ (pictures.getStartCount(), 2);
    }
}

// Killed just before the next picture is sent, the process may still look alive and take the picture
// into its socket: it ends while "drawing" a picture it was not started for, which therefore is not that
// picture's doing. The picture is drawn by a process of its own.
TEST (PictureProcess, AProcessKilledFromOutsideJustBeforeAPictureIsSentCostsThatPictureNothing)
{
    const auto png = pngOf (twoColourPicture (40, 30));
    const auto expected = Tavro::loadImage (png.data(), png.size());

    for (const int delayUs : { 0, 0, 0, 200, 500, 1000, 1500, 2000 })
    {
        SCOPED_TRACE (delayUs);
        Tavro::PictureProcess pictures;
        ASSERT_TRUE (tavrotest::samePixels (decodeWhilePumping (pictures, blockOf (png), requestFor (PictureKind::raster, 0, 0, "first", false)),
                                            expected));
        const auto pid = pictures.getProcessId();
        std::atomic<bool> killed { false };

        const ScopedRequestHook killFirst ([&] (Tavro::PictureRequest&)
        {
            if (killed.exchange (true))
                return;

            ::kill (pid, SIGKILL);

            // The time between the kill and the send is what this case is about.
            const auto until = juce::Time::getHighResolutionTicks() + juce::Time::secondsToHighResolutionTicks (delayUs / 1.0e6);
            while (juce::Time::getHighResolutionTicks() < until) {}
        });

        const auto before = logSize();
        auto failure = Tavro::PictureFailure::picture;
        const auto image = decodeWhilePumping (pictures, blockOf (png), requestFor (PictureKind::raster, 0, 0, "next", false), nullptr, &failure);
        EXPECT_TRUE (killed.load());
        EXPECT_TRUE (tavrotest::samePixels (image, expected));
        EXPECT_EQ (failure, Tavro::PictureFailure::none);
        EXPECT_EQ (pictures.getStartCount(), 2);

        // Whichever the process was found to be in, one line says so; none blames the picture.
        const auto log = logSince (before);
        EXPECT_EQ (juce::StringArray::fromLines (log).size(), 1) << log;
        EXPECT_TRUE (log.startsWith ("The picture process had ended (SIGKILL) before next reached it")
                     || log.startsWith ("The picture process ended (SIGKILL) while drawing next")) << log;
        EXPECT_FALSE (log.contains ("not shown")) << log;
    }
}

TEST (PictureProcess, AProcessThatDoesNotStartInTimeFailsForNowNotForThePicture)
{
    // A machine so busy that no process is ever ready in time.
    Tavro::PictureProcessLimits limits;
    limits.startDeadlineMs = 0;
    Tavro::PictureProcess pictures (limits);
    const auto before = logSize();
    auto failure = Tavro::PictureFailure::none;
    const auto png = pngOf (twoColourPicture (40, 30));
    EXPECT_FALSE (decodeWhilePumping (pictures, blockOf (png), requestFor (PictureKind::raster, 0, 0, "slow"), nullptr, &failure).isValid());
    EXPECT_EQ (logSince (before), "Picture slow not shown: the picture process did not start in time");
    EXPECT_EQ (failure, Tavro::PictureFailure::passing);

    // A decoder's refusal, by contrast, is the picture's.
    Tavro::PictureProcess ready;
    const auto damaged = Bytes (png.begin(), png.begin() + (long) png.size() / 2);
    EXPECT_FALSE (decodeWhilePumping (ready, blockOf (damaged), requestFor (PictureKind::raster, 0, 0, "damaged"), nullptr, &failure).isValid());
    EXPECT_EQ (failure, Tavro::PictureFailure::picture);
}

TEST (PictureProcess, CallsOfATakenOverDecoderAreRefusedOrEndTheProcess)
{
    // A file of the user's, and the program's own limits, which no call of the process may change.
    const auto mine = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("mine.txt");
    ASSERT_TRUE (mine.replaceWithText ("mine"));
    ASSERT_EQ (::chmod (mine.getFullPathName().toRawUTF8(), 0600), 0);
    const juce::Time stamp (2020, 1, 2, 3, 4, 5);
    ASSERT_TRUE (mine.setLastModificationTime (stamp));
    rlimit cpuBefore {};
    ASSERT_EQ (::getrlimit (RLIMIT_CPU, &cpuBefore), 0);
    errno = 0;
    const int niceBefore = ::getpriority (PRIO_PROCESS, 0);
    ASSERT_EQ (errno, 0);

    Tavro::PictureProcess pictures;
    const auto path = mine.getFullPathName().toStdString();

    // A session of its own (no group signal of its reaches the program) and no child to make.
    const auto small = pngOf (twoColourPicture (40, 30));
    ASSERT_TRUE (decodeWhilePumping (pictures, blockOf (small), requestFor (PictureKind::raster, 0, 0, "first", false)).isValid());
    const auto pid = pictures.getProcessId();
    EXPECT_EQ (::getsid (pid), pid);
    EXPECT_NE (::getsid (pid), ::getsid (0));
    const auto limits = juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/limits").loadFileAsString());
    juce::StringArray processLimit;

    for (const auto& line : limits)
        if (line.startsWith ("Max processes"))
            processLimit = juce::StringArray::fromTokens (line, " ", "");

    processLimit.removeEmptyStrings();
    EXPECT_EQ (processLimit.joinIntoString (" "), "Max processes 0 0 processes");

    for (const auto& call : probedCalls())
    {
        SCOPED_TRACE (call.name);
        const auto before = logSize();
        const auto image = decodeWhilePumping (pictures, blockOf (juce::String (probeRequest (call.name, path))),
                                               requestFor (PictureKind::probeForTesting, 1, 1, "probe"));
        EXPECT_FALSE (image.isValid());

        const auto log = logSince (before);

        if (call.reach != nullptr)
        {
            EXPECT_EQ (log, "Picture probe not shown: " + juce::String (call.name) + ": " + juce::String (call.expected));
            continue;
        }

        // Refused by the filter inside the process, or the process ended by it: never made.
        const bool refused = log == "Picture probe not shown: " + juce::String (call.name) + ": " + juce::String (std::strerror (EACCES));
        const bool ended = log == "Picture probe not shown: the picture process crashed (SIGSYS)";
        EXPECT_TRUE (refused || ended) << log;
    }

    struct stat after {};
    ASSERT_EQ (::stat (path.c_str(), &after), 0);
    EXPECT_EQ (after.st_mode & 07777, 0600u);
    EXPECT_EQ (mine.getLastModificationTime(), stamp);
    rlimit cpuAfter {};
    ASSERT_EQ (::getrlimit (RLIMIT_CPU, &cpuAfter), 0);
    EXPECT_EQ (cpuAfter.rlim_cur, cpuBefore.rlim_cur);
    EXPECT_EQ (::getpriority (PRIO_PROCESS, 0), niceBefore);
}

// TAVRO_PICTURE_DISPLAY_CHILD set: this process runs in network and mount namespaces of its own, where
// display 0 is a listener on both of its sockets that accepts and never answers, as a hung X server or
// another user's squatter would. A picture process started as the program starts one draws a picture
// and a document with text; the lines printed say what became of each, how many connections reached the
// listener, and what the picture process holds.
bool runAsDisplayChild (int&)
{
    if (std::getenv ("TAVRO_PICTURE_DISPLAY_CHILD") == nullptr)
        return false;

    // Ends here, without the window-test environment's shutdown, which expects its cases to have run;
    // so the private HOME goes first.
    const auto end = [] (int code)
    {
        std::fflush (stdout);
        std::error_code ec;
        std::filesystem::remove_all (tavrotest::homeFolder(), ec);
        ::_exit (code);
    };

    const char* const folder = "/tmp/.X11-unix";
    ::mkdir (folder, 01777);

    if (::mount ("none", folder, "tmpfs", 0, "mode=1777") != 0)
    {
        std::printf ("display-child: no private %s: %s\n", folder, std::strerror (errno));
        end (1);
    }

    const auto listener = [] (const std::string& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy (address.sun_path, path.data(), path.size());
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + path.size() + (path[0] == '\0' ? 0 : 1));
        return fd >= 0 && ::bind (fd, (const sockaddr*) &address, length) == 0 && ::listen (fd, 16) == 0 ? fd : -1;
    };

    const int listeners[] = { listener ("/tmp/.X11-unix/X0"), listener (std::string ("\0/tmp/.X11-unix/X0", 19)) };

    if (listeners[0] < 0 || listeners[1] < 0)
    {
        std::printf ("display-child: no listener on display 0: %s\n", std::strerror (errno));
        end (1);
    }

    Tavro::PictureProcess pictures;
    const auto png = pngOf (twoColourPicture (40, 30));
    const auto picture = pictures.decode (png.data(), png.size(), requestFor (PictureKind::raster, 0, 0, "picture", false));
    const auto text = blockOf (svgDocument ("<text x=\"10\" y=\"50\" font-size=\"20\">Ab</text>"));
    const auto document = pictures.decode (text.getData(), text.getSize(), requestFor (PictureKind::svg, 100, 100, "text"));

    // This process is the program's side, whose framework may run helpers of the desktop's on display 0
    // when the test display is display 0 (a D-Bus autolaunch that asks the display for its bus): those
    // are named, not counted. A peer that runs this binary, or that has ended, counts: a picture process.
    const auto exeOf = [] (const std::string& pid)
    {
        char path[4096] {};
        return ::readlink (("/proc/" + pid + "/exe").c_str(), path, sizeof (path) - 1) > 0 ? std::string (path) : std::string();
    };

    const auto ownExe = exeOf ("self");
    int connections = 0;

    for (const int fd : listeners)
    {
        for (int connection; (connection = ::accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ::close (connection))
        {
            ucred peer {};
            socklen_t length = sizeof (peer);
            const auto exe = ::getsockopt (connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid > 0
                                 ? exeOf (std::to_string (peer.pid)) : std::string();

            if (peer.pid != ::getpid() && ! exe.empty() && exe != ownExe)
                std::printf ("display-child: other %s\n", exe.c_str());
            else if (peer.pid != ::getpid())
                ++connections;
        }
    }

    // What the process holds, by number, and what each is.
    std::map<int, std::string> held;
    const auto fdFolder = "/proc/" + std::to_string (pictures.getProcessId()) + "/fd";

    if (auto* dir = ::opendir (fdFolder.c_str()))
    {
        while (const auto* entry = ::readdir (dir))
        {
            char target[256] {};

            if (entry->d_name[0] != '.' && ::readlink ((fdFolder + "/" + entry->d_name).c_str(), target, sizeof (target) - 1) > 0)
                held[std::atoi (entry->d_name)] = std::strncmp (target, "socket:", 7) == 0 ? "socket" : target;
        }

        ::closedir (dir);
    }

    std::string descriptors;

    for (const auto& [fd, what] : held)
        descriptors += (descriptors.empty() ? "" : " ") + std::to_string (fd) + " " + what;

    std::printf ("display-child: connections %d\n", connections);
    std::printf ("display-child: picture %s\n", samePixels (picture, Tavro::loadImage (png.data(), png.size())) ? "shown" : "missing");
    std::printf ("display-child: document %s\n", document.isValid() ? "shown" : "missing");
    std::printf ("display-child: holds %s\n", descriptors.c_str());
    std::printf ("display-child: log %s\n", logSince (0).replace ("\n", " | ").toRawUTF8());   // for a failure's trace
    end (0);
    return true;
}

[[maybe_unused]] auto* const displayChild = ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runAsDisplayChild));

TEST (PictureProcess, TheProcessGetsOnlyTheFontSettingsOfTheProgramsEnvironment)
{
    // Settings of the loader, the allocator, the character converter, the display, the bus and the
    // language reach it no more than anything else; the home folder and the font settings do.
    const auto home = tavrotest::homeFolder();
    const std::vector<std::pair<std::string, std::string>> variables {
        { "LD_LIBRARY_PATH", "/nonexistent" },
        { "MALLOC_ARENA_MAX", "1" },
        { "GLIBC_TUNABLES", "glibc.malloc.arena_max=1" },
        { "GCONV_PATH", "/nonexistent" },
        { "DISPLAY", ":99" },
        { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent" },
        { "LANG", "C.UTF-8" },
        { "XDG_DATA_HOME", home + "/.local/share" },
        { "JUCE_FONT_PATH", "/usr/share/fonts" },
        { "FREETYPE_PROPERTIES", "truetype:interpreter-version=40" },
    };

    std::map<std::string, std::optional<std::string>> saved;

    for (const auto& [name, value] : variables)
    {
        const char* old = std::getenv (name.c_str());
        saved[name] = old != nullptr ? std::optional<std::string> (old) : std::nullopt;
        ::setenv (name.c_str(), value.c_str(), 1);
    }

    Tavro::PictureProcess pictures;
    const auto png = pngOf (twoColourPicture (40, 30));
    const bool shown = decodeWhilePumping (pictures, blockOf (png), requestFor (PictureKind::raster, 0, 0, "png", false)).isValid();
    juce::MemoryBlock environment;
    juce::File ("/proc/" + juce::String (pictures.getProcessId()) + "/environ").loadFileAsData (environment);

    for (const auto& [name, value] : saved)
        if (value.has_value())
            ::setenv (name.c_str(), value->c_str(), 1);
        else
            ::unsetenv (name.c_str());

    EXPECT_TRUE (shown);
    std::set<std::string> held;
    const auto* text = static_cast<const char*> (environment.getData());

    for (size_t at = 0; at < environment.getSize(); at += std::strlen (text + at) + 1)
        held.insert (text + at);

    const std::set<std::string> expected { "HOME=" + std::string (std::getenv ("HOME")), "XDG_DATA_HOME=" + home + "/.local/share",
                                           "JUCE_FONT_PATH=/usr/share/fonts", "FREETYPE_PROPERTIES=truetype:interpreter-version=40" };
    EXPECT_EQ (held, expected);
}

TEST (PictureProcess, NoPictureProcessReachesADisplayOrHoldsADescriptorItDoesNotList)
{
    const std::vector<std::string> unshare { "/usr/bin/unshare", "--net", "--mount", "--" };
    const auto env = tavrotest::currentEnvironment();
    auto probe = unshare;
    probe.push_back ("/bin/true");

    if (tavrotest::runProcess (probe, env).status != 0)
        GTEST_SKIP() << "needs network and mount namespaces of its own (unshare, as root)";

    auto args = unshare;
    const auto own = tavrotest::ownArguments();
    args.insert (args.end(), own.begin(), own.end());
    auto childEnv = env;
    childEnv.push_back ("TAVRO_PICTURE_DISPLAY_CHILD=1");
    const auto result = tavrotest::runProcess (args, childEnv);
    ASSERT_TRUE (result.started);
    ASSERT_TRUE (WIFEXITED (result.status) && WEXITSTATUS (result.status) == 0) << result.output;

    std::map<std::string, std::string> said;

    for (const auto& line : juce::StringArray::fromLines (juce::String (result.output)))
        if (line.startsWith ("display-child: "))
            said[line.fromFirstOccurrenceOf (": ", false, false).upToFirstOccurrenceOf (" ", false, false).toStdString()]
                = line.fromFirstOccurrenceOf (": ", false, false).fromFirstOccurrenceOf (" ", false, false).toStdString();

    std::string listed;

    for (const int fd : Tavro::picturesandbox::heldDescriptors)
        listed += (listed.empty() ? "" : " ") + std::to_string (fd) + (fd == STDERR_FILENO ? " /dev/null" : " socket");

    SCOPED_TRACE (result.output);
    EXPECT_EQ (said["connections"], "0");
    EXPECT_EQ (said["picture"], "shown");
    EXPECT_EQ (said["document"], "shown");
    EXPECT_EQ (said["holds"], listed);
}

TEST (PictureProcess, AProcessHoldingADescriptorItDoesNotListRefusesToServeAndSaysWhyOnceForTheRun)
{
    // Opened in the process before its filter, as a library might on the way: a file moved to a number
    // far above those the process keeps, and a path handle, which reads nothing and is still held.
    struct Case
    {
        const char* what;
        const char* startText;
        const char* why;
    };

    const Case cases[] = {
        { "a descriptor at a high number", "file /dev/null 50", "it holds descriptors it does not list: 50" },
        { "a path handle", "path /etc", "it holds descriptors it does not list: 3" },
    };

    const auto png = pngOf (twoColourPicture (40, 30));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Tavro::testing::setPictureStartTextForTesting (c.startText);
        Tavro::PictureProcess pictures;
        const auto before = logSize();
        auto failure = Tavro::PictureFailure::none;
        EXPECT_FALSE (decodeWhilePumping (pictures, blockOf (png), requestFor (PictureKind::raster, 0, 0, "first", false), nullptr, &failure).isValid());
        EXPECT_EQ (failure, Tavro::PictureFailure::passing);
        EXPECT_EQ (logSince (before), "The picture process refuses to serve (" + juce::String (c.why) + "): no picture from outside is "
                                      "shown in this run");

        // Remembered: no other process is started, and nothing more is logged.
        const auto later = logSize();
        pictures.startInBackground();
        EXPECT_FALSE (decodeWhilePumping (pictures, blockOf (png), requestFor (PictureKind::raster, 0, 0, "second", false), nullptr, &failure).isValid());
        EXPECT_EQ (failure, Tavro::PictureFailure::passing);
        EXPECT_EQ (logSince (later), "");
        EXPECT_EQ (pictures.getStartCount(), 1);
        Tavro::testing::setPictureStartTextForTesting ({});
    }

    // Without them, the same process serves.
    Tavro::PictureProcess pictures;
    EXPECT_TRUE (decodeWhilePumping (pictures, blockOf (png), requestFor (PictureKind::raster, 0, 0, "ordinary", false)).isValid());
}

TEST (PictureProcess, AnswersAreTakenWithinTheRequestsOwnLimitsAndNoFurther)
{
    Tavro::PictureProcess pictures;
    const auto ordinary = pngOf (twoColourPicture (40, 30));

    // A shown answer of this size with its pixels (a pattern of the position), and what follows it.
    const auto shownAnswer = [] (int width, int height, size_t pixelBytes, const Bytes& extra = {})
    {
        Tavro::pictureprotocol::Answer answer;
        answer.shown = 1;
        answer.width = width;
        answer.height = height;
        answer.pixelFormat = (juce::uint32) juce::Image::ARGB;
        auto bytes = bytesOfRecord (answer);

        for (size_t i = 0; i < pixelBytes; ++i)
            bytes.push_back ((juce::uint8) (i % 4 == 3 ? 255 : i % 251));

        bytes.insert (bytes.end(), extra.begin(), extra.end());
        return bytes;
    };

    auto avatar = requestFor (PictureKind::answerForTesting, 256, 256, "avatar", false);
    avatar.maxPixels = (juce::int64) 2048 * 2048;
    const auto icon = requestFor (PictureKind::answerForTesting, 16, 16, "icon");
    const auto ownSize = requestFor (PictureKind::answerForTesting, 0, 0, "own size", false);
    const std::string controls = "cannot read \x1b]0;owned\x07\x1b[2J\xe2\x80\xae gnp.exe";
    auto outOfTurn = refusalAnswer ("not this");
    outOfTurn[0] ^= 0xff;

    // The same answer naming a request it was not sent for.
    const auto naming = [] (Bytes answer, juce::uint32 id)
    {
        Tavro::pictureprotocol::Answer record;
        std::memcpy (&record, answer.data(), sizeof (record));
        record.id = id;
        std::memcpy (answer.data(), &record, sizeof (record));
        return answer;
    };

    struct Case
    {
        const char* what;
        Bytes answer;
        Tavro::PictureRequest request;
        const char* logged;     // nullptr: shown
    };

    const Case cases[] = {
        { "a long strip within the avatar's pixel cap", shownAnswer (60000, 1, 60000 * 4), avatar, nullptr },
        { "the same strip without a cap of its own", shownAnswer (60000, 1, 60000 * 4), ownSize, nullptr },
        { "more pixels than the avatar's cap", shownAnswer (2049, 2048, 0), avatar, "answered out of turn" },
        { "more pixels than the decoders' cap", shownAnswer (8193, 8192, 0), ownSize, "answered out of turn" },
        { "wider than the icon's kept size", shownAnswer (17, 16, 0), icon, "answered out of turn" },
        { "no pixels", shownAnswer (0, 16, 0), icon, "answered out of turn" },
        { "a record longer than announced", shownAnswer (2, 2, 16, refusalAnswer ("next")), ownSize, "answered more than it announced" },
        { "a refusal followed by more", [&] { auto b = refusalAnswer ("no"); b.push_back (0); return b; }(), icon,
          "answered more than it announced" },
        { "an answer out of turn", outOfTurn, icon, "answered out of turn" },
        { "a picture naming another request", naming (shownAnswer (16, 16, 16 * 16 * 4), 0xffffffff), icon, "answered out of turn" },
        { "a refusal naming another request", refusalAnswer ("not yours", 0xffffffff), icon, "answered out of turn" },
        { "a refusal longer than its cap", refusalAnswer (std::string (2000, 'x')), icon, "answered out of turn" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = logSize();
        const auto starts = pictures.getStartCount();
        const auto image = decodeWhilePumping (pictures, blockOf (c.answer), c.request);
        const auto log = logSince (before);

        if (c.logged == nullptr)
        {
            EXPECT_TRUE (log.isEmpty()) << log;

            if (image.isValid())
            {
                EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (60000, 1));
                const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
                EXPECT_EQ (std::memcmp (pixels.data, c.answer.data() + sizeof (Tavro::pictureprotocol::Answer), 60000 * 4), 0);
            }
            else
            {
                ADD_FAILURE() << "not shown";
            }

            continue;
        }

        EXPECT_FALSE (image.isValid());
        EXPECT_EQ (log, "Picture " + c.request.name + " not shown: the picture process " + c.logged);

        // That process is gone; the next picture comes from a new one, with nothing left over.
        const auto next = decodeWhilePumping (pictures, blockOf (ordinary), requestFor (PictureKind::raster, 0, 0, "after", false));
        EXPECT_TRUE (tavrotest::samePixels (next, Tavro::loadImage (ordinary.data(), ordinary.size())));
        EXPECT_EQ (pictures.getStartCount(), starts + 1);
    }

    // The process's own words reach the log as names on disk do, every control escaped.
    const auto before = logSize();
    EXPECT_FALSE (decodeWhilePumping (pictures, blockOf (refusalAnswer (controls)), icon).isValid());
    const auto log = logSince (before);
    EXPECT_EQ (log, "Picture icon not shown: " + Tavro::names::shown (controls));
    EXPECT_FALSE (log.containsChar (0x1b)) << log;
}

TEST (PictureProcess, ALargePictureShowsWhileBusyWorkSharesTheProcessesCore)
{
    Tavro::PictureProcess pictures;
    const auto small = pngOf (twoColourPicture (40, 30));
    ASSERT_TRUE (decodeWhilePumping (pictures, blockOf (small), requestFor (PictureKind::raster, 0, 0, "ready", false)).isValid());

    const auto large = pngOf (twoColourPicture (3000, 3000));
    Tavro::ImageLimits kept;
    kept.keepWidth = kept.keepHeight = 250;
    const auto expected = Tavro::fitPictureWithinBox (Tavro::loadImage (large.data(), large.size(), kept), 250, 250);
    ASSERT_TRUE (expected.isValid());

    // One core of those this program may use, for the process and many busy programs of other sessions
    // (as other users' work would be): the process gets a small share of the clock's time, and all the
    // processor time it needs.
    cpu_set_t allowed, one;
    ASSERT_EQ (::sched_getaffinity (0, sizeof (allowed), &allowed), 0);
    int core = 0;

    while (! CPU_ISSET (core, &allowed))
        ++core;

    CPU_ZERO (&one);
    CPU_SET (core, &one);
    ASSERT_EQ (::sched_setaffinity (pictures.getProcessId(), sizeof (one), &one), 0);

    std::vector<pid_t> busy;

    for (int i = 0; i < 16; ++i)
        if (const auto pid = startBusyLoop (one); pid > 0)
            busy.push_back (pid);

    EXPECT_EQ (busy.size(), 16u);
    const auto image = decodeWhilePumping (pictures, blockOf (large), requestFor (PictureKind::raster, 250, 250, "large"));

    for (const auto pid : busy)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }

    EXPECT_TRUE (tavrotest::samePixels (image, expected));
    EXPECT_EQ (pictures.getStartCount(), 1);
}

TEST (PictureProcess, AProcessThatWaitsInsteadOfAnsweringMeetsTheClocksBackstop)
{
    Tavro::PictureProcessLimits limits;
    limits.deadlineMs = 100;
    limits.wallDeadlineMs = 500;
    Tavro::PictureProcess pictures (limits);

    // A first byte of an answer, then nothing: the process waits for its next request, costing no
    // processor time.
    const auto before = logSize();
    EXPECT_FALSE (decodeWhilePumping (pictures, blockOf (Bytes { 'P' }), requestFor (PictureKind::answerForTesting, 16, 16, "waits")).isValid());
    EXPECT_EQ (logSince (before), "Picture waits not shown: it took longer than 500 ms");
}

TEST (PictureProcess, FilesBeyondTheByteCapAreNotSent)
{
    Tavro::PictureProcessLimits limits;
    limits.maxBytes = 1000;
    Tavro::PictureProcess pictures (limits);
    const auto big = pngOf (twoColourPicture (400, 300));
    ASSERT_GT (big.size(), 1000u);
    const auto before = logSize();
    EXPECT_FALSE (decodeWhilePumping (pictures, blockOf (big), requestFor (PictureKind::raster, 0, 0, "big")).isValid());
    EXPECT_TRUE (logSince (before).startsWith ("Picture big not shown: ")) << logSince (before);
    EXPECT_EQ (pictures.getStartCount(), 0);
}
