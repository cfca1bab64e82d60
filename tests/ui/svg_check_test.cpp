// SVG documents from outside: what the check refuses (each a missing picture with a log line), that
// ordinary documents still draw as the framework alone draws them, and embedded pictures in their boxes.
#include "laf_support.h"

#include "support/HostilePictures.h"
#include "support/TestEnvironment.h"

#include <core/Logging.h>
#include <pictures/ImageLoading.h>
#include <pictures/SvgCheck.h>
#include <pictures/SvgDrawing.h>

#include <atomic>

using namespace tavrotest;

namespace
{
juce::MemoryBlock utf8Of (const juce::String& text)
{
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::String lastLogLine()
{
    const auto entries = Tavro::Logging::getInstance()->getEntries();
    return entries.isEmpty() ? juce::String() : entries.getLast().text;
}

// Everything logged since the last "marker" line.
juce::String logSinceMarker()
{
    juce::StringArray lines;
    for (const auto& entry : Tavro::Logging::getInstance()->getEntries())
    {
        if (entry.text == "marker")
            lines.clear();
        else
            lines.add (entry.text);
    }
    return lines.joinIntoString ("\n");
}

Bytes redPng (int width = 10, int height = 10)
{
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds(), juce::Colour (0xffff0000));
    return pngOf (image);
}

juce::String pictureAt (const juce::String& uri, int x, int y, int w, int h, const juce::String& more = {})
{
    return "<image x=\"" + juce::String (x) + "\" y=\"" + juce::String (y) + "\" width=\"" + juce::String (w) + "\" height=\""
         + juce::String (h) + "\"" + more + " xlink:href=\"" + uri + "\"/>";
}

Tavro::ImageLimits keptAt (int side)
{
    Tavro::ImageLimits limits;
    limits.keepWidth = limits.keepHeight = side;
    return limits;
}

int differingPixels (const juce::Image& a, const juce::Image& b, int tolerance)
{
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (! coloursClose (a.getPixelAt (x, y), b.getPixelAt (x, y), tolerance))
                ++differing;
    return differing;
}
} // namespace

TEST (SvgCheck, HostileDocumentsShowAsAMissingPicture)
{
    // A picture of the user's that a document could name.
    const auto userFile = juce::File (homeFolder()).getChildFile ("private/photo.png");
    ASSERT_TRUE (userFile.getParentDirectory().createDirectory());
    const auto red = redPng();
    ASSERT_TRUE (userFile.replaceWithData (red.data(), red.size()));

    const auto png = pngOf (twoColourPicture (64, 64));

    // Eight levels of ten: a hundred million bytes from a few hundred.
    juce::String laughs = "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a0 \"aaaaaaaaaa\">";
    for (int level = 1; level <= 7; ++level)
        laughs << "<!ENTITY a" << level << " \"" << juce::String::repeatedString ("&a" + juce::String (level - 1) + ";", 10) << "\">";
    const auto billionLaughs = laughs + "]>" + svgDocument ("<text>&a7;</text>");

    juce::String deepEntities = "<!DOCTYPE svg [<!ENTITY e0 \"x\">";
    for (int level = 1; level <= 12; ++level)
        deepEntities << "<!ENTITY e" << level << " \"&e" << (level - 1) << ";\">";
    deepEntities << "]>" << svgDocument ("<text>&e12;</text>");

    juce::MemoryBlock notUtf8 = utf8Of (svgDocument ("<text>caf</text>"));
    static_cast<char*> (notUtf8.getData())[notUtf8.getSize() - 14] = (char) 0xe9;
    juce::MemoryBlock withNul = utf8Of (svgDocument ("<text>a</text>"));
    static_cast<char*> (withNul.getData())[withNul.getSize() - 14] = 0;

    struct Case
    {
        const char* what;
        juce::MemoryBlock document;
        const char* logged;
    };

    const Case cases[] = {
        // Embedded pictures the framework's PNG reader crashes on, and one it would stretch to 13 GB.
        { "a truncated PNG", utf8Of (svgDocument (svgImage (dataUri ("image/png", Bytes (png.begin(), png.begin() + (long) png.size() * 2 / 3))))),
          "could not be decoded" },
        { "a PNG announcing 60000 x 60000", utf8Of (svgDocument (svgImage (dataUri ("image/png", pngAnnouncing (60000, 60000))))),
          "could not be decoded" },
        { "a 1 x 1 picture declared 60000 x 60000",
          utf8Of (svgDocument (svgImage (dataUri ("image/png", redPng (1, 1)), "width=\"60000\" height=\"60000\""))), "declared larger than" },
        { "a GIF labelled PNG", utf8Of (svgDocument (svgImage (dataUri ("image/png", smallestGif())))), "not a base64 data URI of PNG" },
        { "an SVG picture inside", utf8Of (svgDocument (svgImage (dataUri ("image/svg+xml", Bytes (10, 'a'))))), "not a base64 data URI" },
        { "a data URI not in base64", utf8Of (svgDocument (svgImage ("data:image/png,%89PNG"))), "not a base64 data URI" },

        // Files of the user's: by absolute path, upwards, as a URL, and a picture naming an id.
        { "an absolute path", utf8Of (svgDocument (svgImage (userFile.getFullPathName()))), "outside the document" },
        { "a path upwards", utf8Of (svgDocument (svgImage ("../../../../../../../.." + userFile.getFullPathName()))), "outside the document" },
        { "a file URL", utf8Of (svgDocument (svgImage ("file://" + userFile.getFullPathName()))), "outside the document" },
        { "a picture naming an id", utf8Of (svgDocument (svgImage ("#photo"))), "not a base64 data URI" },
        { "a picture's plain href to a file", utf8Of (svgDocument ("<image width=\"5\" height=\"5\" href=\"" + userFile.getFullPathName() + "\"/>")),
          "outside the document" },

        // Other references outside the document, in any attribute and behind a harmless one.
        { "a use of another file", utf8Of (svgDocument ("<use xlink:href=\"other.svg#a\"/>")), "outside the document" },
        { "a decoy href before an xlink:href outside", utf8Of (svgDocument ("<use href=\"#a\" xlink:href=\"other.svg#a\"/>")),
          "outside the document" },
        { "a decoy xlink:href before an href outside", utf8Of (svgDocument ("<use xlink:href=\"#a\" href=\"other.svg#a\"/>")),
          "outside the document" },
        { "a plain href outside", utf8Of (svgDocument ("<a href=\"https://tavro.example/\"><rect width=\"5\" height=\"5\"/></a>")),
          "outside the document" },
        { "a fill from another file", utf8Of (svgDocument ("<rect width=\"5\" height=\"5\" fill=\"url(other.svg#g)\"/>")),
          "url() outside" },
        { "a second url() outside", utf8Of (svgDocument ("<rect width=\"5\" height=\"5\" style=\"fill: url(#g); stroke: url(x.svg#g)\"/>")),
          "url() outside" },
        { "a style attribute with a URL", utf8Of (svgDocument ("<rect width=\"5\" height=\"5\" style=\"fill: url('http://x/y#z')\"/>")),
          "url() outside" },
        { "a style sheet importing another", utf8Of (svgDocument ("<style>@import \"x.css\";</style>")), "style sheet" },
        { "a style sheet with a URL outside", utf8Of (svgDocument ("<style>.a { fill: url(#g) } .b { fill: url(/etc/x#g) }</style>")),
          "style sheet" },
        { "an external entity", utf8Of ("<!DOCTYPE svg [<!ENTITY x SYSTEM \"/etc/passwd\">]>" + svgDocument ("<text>&x;</text>")),
          "entity outside the document" },

        // Size, entities, text.
        { "more than a megabyte", utf8Of (svgDocument ("<!--" + juce::String::repeatedString ("x", 1024 * 1024) + "-->")), "larger than" },
        { "entities expanding a hundred million times", utf8Of (billionLaughs), "expand beyond" },
        { "entities nested twelve deep", utf8Of (deepEntities), "nested more than 8" },
        { "an undeclared entity", utf8Of (svgDocument ("<text>&nbsp;</text>")), "unknown entity" },
        { "a DOCTYPE that never ends", utf8Of ("<!DOCTYPE svg [ <!ENTITY a \"b\">" + svgDocument ("")), "DOCTYPE" },
        { "invalid UTF-8", notUtf8, "not UTF-8" },
        { "a NUL byte", withNul, "not UTF-8" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Tavro::Logging::logMessage ("marker", Tavro::LogLevel::info);
        EXPECT_FALSE (Tavro::renderSvgToImage (c.document, 216, 216).isValid());
        EXPECT_TRUE (lastLogLine().startsWith ("SVG picture not shown")) << lastLogLine();
        EXPECT_TRUE (lastLogLine().contains (c.logged)) << lastLogLine();
    }

}

TEST (SvgCheck, OrdinaryDocumentsDrawAsTheFrameworkDrawsThem)
{
    const auto red = dataUri ("image/png", redPng (8, 8));
    const juce::String gradient = "<defs><linearGradient id=\"stops\"><stop offset=\"0\" stop-color=\"#ff0000\"/>"
                                  "<stop offset=\"1\" stop-color=\"#0000ff\"/></linearGradient>"
                                  "<linearGradient id=\"g\" xlink:href=\"#stops\" x1=\"0\" x2=\"1\"/></defs>";

    const juce::String documents[] = {
        // The content service's icon and family logo.
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"216\" height=\"216\" "
        "viewBox=\"0 0 100 100\"><title>Product &amp; &lt;one&gt;</title><rect x=\"4\" y=\"4\" width=\"92\" height=\"92\" rx=\"14\" "
        "fill=\"#3a7bd5\"/><circle cx=\"50\" cy=\"50\" r=\"26\" fill=\"#e0e0e8\" fill-opacity=\"0.85\"/><path d=\"M30 70 L50 30 "
        "L70 70 Z\" fill=\"#3a7bd5\"/></svg>\n",
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"240\" height=\"60\" viewBox=\"0 0 240 60\"><rect x=\"0\" y=\"10\" "
        "width=\"40\" height=\"40\" rx=\"6\" fill=\"#e0e0e8\"/><rect x=\"52\" y=\"22\" width=\"180\" height=\"16\" rx=\"8\" fill=\"#e0e0e8\"/></svg>",
        // Local references: a gradient through another, a used path, classes, a clip path.
        svgDocument (gradient + "<rect width=\"100\" height=\"50\" fill=\"url(#g)\"/>"),
        svgDocument ("<defs><path id=\"p\" d=\"M0 0 L50 0 L50 50 Z\" fill=\"#00ff00\"/></defs><use xlink:href=\"#p\"/>"),
        svgDocument ("<style>.a { fill: #ff8800; }</style><rect class=\"a\" width=\"60\" height=\"60\"/>"),
        svgDocument ("<clipPath id=\"c\"><circle cx=\"50\" cy=\"50\" r=\"30\"/></clipPath>"
                     "<rect width=\"100\" height=\"100\" fill=\"#0000ff\" clip-path=\"url(#c)\"/>"),
        svgDocument ("<circle cx=\"50\" cy=\"50\" r=\"40\" fill=\"none\" stroke=\"#000000\" stroke-width=\"4\" stroke-dasharray=\"6 4\"/>"),
        // Embedded pictures: placed, transformed, nested in another viewport, used from the definitions.
        svgDocument (pictureAt (red, 50, 0, 50, 100)),
        svgDocument ("<g transform=\"translate(10 20) scale(0.5)\">" + pictureAt (red, 20, 20, 100, 60) + "</g>"),
        svgDocument ("<svg x=\"50\" y=\"50\" width=\"50\" height=\"50\" viewBox=\"0 0 10 10\">" + pictureAt (red, 0, 0, 5, 10) + "</svg>"),
        svgDocument ("<defs>" + pictureAt (red, 0, 0, 30, 30, " id=\"pic\"") + "</defs><use xlink:href=\"#pic\" x=\"60\" y=\"10\"/>"),
        svgDocument (pictureAt (red, 0, 0, 40, 40, " id=\"same\"") + pictureAt (dataUri ("image/jpeg", bytesOf ([] {
                         juce::Image blue (juce::Image::RGB, 8, 8, false);
                         blue.clear (blue.getBounds(), juce::Colour (0xff0000ff));
                         juce::MemoryOutputStream out;
                         juce::JPEGImageFormat().writeImageToStream (blue, out);
                         return out.getMemoryBlock();
                     }())),
                     50, 50, 40, 40, " id=\"same\"")),
    };

    for (const auto& svg : documents)
    {
        SCOPED_TRACE (svg.substring (0, 200));
        Tavro::Logging::logMessage ("marker", Tavro::LogLevel::info);
        const auto ours = Tavro::renderSvgToImage (svg, 100, 100);
        ASSERT_TRUE (ours.isValid()) << lastLogLine();
        const auto theirs = tavrotest::frameworkDrawing (svg, 100);
        EXPECT_LE (differingPixels (ours, theirs, 8), 100 * 4) << "pictures are drawn where the framework draws them";
        EXPECT_GT (countVisible (ours, ours.getBounds()), 0);
    }

    // Where a picture lands, by pixels: the framework fits what the document draws (a picture 50 wide
    // and 100 high) into the image, centred.
    const auto placed = Tavro::renderSvgToImage (svgDocument (pictureAt (red, 50, 0, 50, 100)), 100, 100);
    EXPECT_EQ (placed.getPixelAt (10, 50).getAlpha(), 0);
    EXPECT_TRUE (coloursClose (placed.getPixelAt (50, 50), juce::Colour (0xffff0000), 2));
    EXPECT_EQ (placed.getPixelAt (90, 50).getAlpha(), 0);

    // An empty box and a picture without a source draw nothing and do not fail.
    EXPECT_TRUE (Tavro::renderSvgToImage (svgDocument (pictureAt (red, 0, 0, 0, 40) + "<image width=\"5\" height=\"5\"/>"
                                                       + "<rect width=\"1\" height=\"1\"/>"), 50, 50).isValid());
}

TEST (SvgCheck, EmbeddedPicturesReachTheFrameworkAsOurOwnPicturesOfTheirDeclaredSize)
{
    // A JPEG of 1600 x 800 in a box of 100 x 100 decodes reduced (libjpeg's 1/8), and the framework gets
    // this program's PNG of 100 x 100 in its place: the size it would have stretched the picture to.
    std::vector<juce::Point<int>> decoded;
    const ScopedDecodeHook hook ([&decoded] (const Tavro::testing::DecodeEvent& e)
    {
        if (e.kind == Tavro::testing::DecodeEvent::started)
            decoded.push_back ({ e.width, e.height });
    });

    const auto jpeg = dataUri ("image/jpeg", jpegWithScans (1600, 800, 1, {}));
    const auto document = utf8Of (svgDocument (svgImage (jpeg)));
    const auto checked = Tavro::checkSvg (document.getData(), document.getSize(), keptAt (216));
    ASSERT_NE (checked.document, nullptr) << checked.refusal;
    EXPECT_EQ (decoded, (std::vector<juce::Point<int>> { { 200, 100 } }));

    const auto* image = checked.document->getChildByName ("image");
    ASSERT_NE (image, nullptr);
    EXPECT_EQ (image->getStringAttribute ("width"), "100");
    const auto uri = image->getStringAttribute ("xlink:href");
    ASSERT_TRUE (uri.startsWith ("data:image/png;base64,"));
    juce::MemoryOutputStream png;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (png, uri.fromFirstOccurrenceOf (",", false, false)));
    const auto header = Tavro::readImageHeader (png.getData(), png.getDataSize());
    EXPECT_EQ (header.format, Tavro::ImageFormat::png);
    EXPECT_EQ (juce::Point<juce::int64> (header.width, header.height), juce::Point<juce::int64> (100, 100));

    // The same picture in a box of 40 x 40 is far larger than it is shown; every use of a picture costs
    // the framework another decode of its box.
    Tavro::Logging::logMessage ("marker", Tavro::LogLevel::info);
    EXPECT_FALSE (Tavro::renderSvgToImage (svgDocument (svgImage (jpeg, "width=\"40\" height=\"40\"")), 216, 216).isValid());
    EXPECT_TRUE (logSinceMarker().contains ("far larger than it is shown (40 x 40)")) << logSinceMarker();

}

// Pictures the framework never draws (inside a mask, a filter, a pattern) are checked as references
// but not decoded: a document whose masks held nine large pictures cost seconds in the check against
// a millisecond of drawing. A picture there that a <use> names by its id is drawn, so it is decoded.
TEST (SvgCheck, PicturesTheFrameworkNeverDrawsAreNotDecoded)
{
    const auto big = dataUri ("image/png", redPng (1024, 800));
    const auto masked = [&] (const juce::String& container, const juce::String& extra)
    {
        return "<" + container + " id=\"m\">" + pictureAt (big, 0, 0, 1024, 800, extra) + "</" + container + ">";
    };
    const juce::String shape = "<rect x=\"10\" y=\"10\" width=\"50\" height=\"30\" fill=\"#2e3436\"/>";

    struct Case
    {
        juce::String document;
        int decodes;
    };

    const Case cases[] = {
        { svgDocument (masked ("mask", {}) + masked ("filter", {}) + masked ("pattern", {}) + shape), 0 },
        { svgDocument ("<mask id=\"b\"><g filter=\"url(#a)\">" + pictureAt (big, 0, 0, 1024, 800) + "</g></mask>"
                       "<g mask=\"url(#b)\">" + shape + "</g>"), 0 },
        { svgDocument (masked ("mask", " id=\"pic\"") + "<use xlink:href=\"#pic\"/>" + shape), 1 },
        { svgDocument ("<defs><g>" + pictureAt (big, 0, 0, 100, 100) + "</g></defs>" + shape), 1 },
        { svgDocument ("<mask id=\"b\"><clipPath id=\"c\">" + pictureAt (dataUri ("image/png", redPng (50, 50)), 0, 0, 50, 50) + "</clipPath></mask>"
                       "<rect width=\"100\" height=\"100\" fill=\"#00ff00\" clip-path=\"url(#c)\"/>"), 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.document.substring (0, 120));
        std::atomic<int> decodes { 0 };
        const ScopedDecodeHook hook ([&] (const Tavro::testing::DecodeEvent& e)
        {
            if (e.kind == Tavro::testing::DecodeEvent::started)
                ++decodes;
        });

        const auto ours = Tavro::renderSvgToImage (c.document, 100, 100);
        ASSERT_TRUE (ours.isValid()) << lastLogLine();
        EXPECT_EQ (decodes.load(), c.decodes);
        EXPECT_EQ (differingPixels (ours, tavrotest::frameworkDrawing (c.document, 100), 8), 0);
    }

    // Unread or not, such a picture must still be one of ours.
    EXPECT_FALSE (Tavro::renderSvgToImage (svgDocument (masked ("mask", {}).replace ("data:image/png", "data:image/gif") + shape), 100, 100)
                      .isValid());
}

// A path whose text ends with a line command that has no coordinate ("h", "V ,"): the framework's
// reader steps past the end of the text and draws from whatever follows it. Here it ends where the
// text ends, as the framework draws the same path without that last letter.
TEST (SvgCheck, APathEndingWithABareLineCommandEndsThere)
{
    for (const juce::String ending : { "h", "h ", "V ,", "v\n", "H 2 v" })
    {
        const auto d = "M 19,3 3,19 h 11 v -3 l 1,-1 v -2 l 1,-1 1,-1 " + ending;
        const auto document = [&] (const juce::String& path)
        {
            return svgDocument ("<path d=\"" + path + "\" fill=\"#31363b\"/>", "width=\"22\" height=\"22\"");
        };

        SCOPED_TRACE (ending);
        const auto ours = Tavro::renderSvgToImage (document (d), 66, 66);
        ASSERT_TRUE (ours.isValid()) << lastLogLine();
        const auto withoutTheLetter = d.trimCharactersAtEnd (" ,\n").dropLastCharacters (1);
        EXPECT_TRUE (samePixels (ours, tavrotest::frameworkDrawing (document (withoutTheLetter), 66)));
    }
}
