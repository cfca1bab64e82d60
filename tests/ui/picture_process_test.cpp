// The picture process: ordinary pictures come back as they are drawn in this process, hostile ones end
// as missing pictures (one log line each) with this process alive and its message thread free, the
// process is started again for the next picture, a stop ends a hanging decode at once, and the kernel
// keeps the process from opening files, sockets or signalling the program.
#include "laf_support.h"

#include "support/HostilePictures.h"

#include <core/Logging.h>
#include <ui/ImageEffects.h>
#include <ui/ImageLoading.h>
#include <ui/PictureProcess.h>

#include <atomic>
#include <csignal>
#include <thread>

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
                                const Tavro::PictureRequest& request, double* longestGapMs = nullptr)
{
    juce::Image result;
    std::atomic<bool> done { false };
    std::thread worker ([&] { result = pictures.decode (data.getData(), data.getSize(), request); done = true; });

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
        const auto image = decodeWhilePumping (pictures, c.data, requestFor (c.kind, 216, 216, c.name), &longestGap);
        EXPECT_FALSE (image.isValid());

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
    Tavro::PictureProcess pictures (limits);
    const auto ordinary = pngOf (twoColourPicture (40, 30));
    HeldRequest hanging (true);
    hanging.goOn.signal();

    std::atomic<bool> done { false };
    juce::Image result;
    std::thread worker ([&]
    {
        const auto data = blockOf (ordinary);
        result = pictures.decode (data.getData(), data.getSize(), requestFor (PictureKind::raster, 0, 0, "hang"));
        done = true;
    });

    ASSERT_TRUE (hanging.reached.wait (60000));
    ASSERT_TRUE (pumpUntil ([&] { return pictures.getProcessId() > 0; }, 60000));
    const auto pid = pictures.getProcessId();
    pictures.cancel();
    EXPECT_TRUE (pumpUntil ([&] { return done.load(); }, 60000));
    worker.join();
    EXPECT_FALSE (result.isValid());
    EXPECT_EQ (pictures.getProcessId(), 0);
    EXPECT_NE (::kill (pid, 0), 0) << "the process was reaped";

    // Cancelled for good: nothing more is decoded.
    const auto data = blockOf (ordinary);
    EXPECT_FALSE (pictures.decode (data.getData(), data.getSize(), requestFor (PictureKind::raster, 0, 0, "later")).isValid());
}

TEST (PictureProcess, TheKernelKeepsTheProcessFromFilesSocketsAndTheProgram)
{
    Tavro::PictureProcess pictures;
    const auto before = logSize();
    const auto image = decodeWhilePumping (pictures, blockOf (Bytes { 1 }), requestFor (PictureKind::probeForTesting, 1, 1, "probe"));
    EXPECT_FALSE (image.isValid());
    const auto log = logSince (before);
    EXPECT_TRUE (log.contains ("open: Permission denied")) << log;
    EXPECT_TRUE (log.contains ("socket: Permission denied")) << log;
    EXPECT_TRUE (log.contains ("signal: Permission denied")) << log;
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
