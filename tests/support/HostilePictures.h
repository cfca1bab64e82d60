#pragma once

// Pictures and SVG documents made to cost a decoder far more than they show, and the small real
// pictures they are made from. Shared by the picture tests and the pictures benchmark; everything is
// made on the fly, nothing is stored.

#include <pictures/ImageLoading.h>
#include <pictures/PictureProcess.h>

#include <juce_events/juce_events.h>

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace tavrotest
{
using Bytes = std::vector<juce::uint8>;

// The loader's decode hook for a scope: removed again however the scope ends (removing it waits for
// a call under way), so no later decode calls into a finished test.
class ScopedDecodeHook
{
public:
    explicit ScopedDecodeHook (std::function<void (const Tavro::testing::DecodeEvent&)> hook)
    {
        Tavro::testing::setDecodeHookForTesting (std::move (hook));
    }

    ~ScopedDecodeHook() { Tavro::testing::setDecodeHookForTesting ({}); }

    ScopedDecodeHook (const ScopedDecodeHook&) = delete;
    ScopedDecodeHook& operator= (const ScopedDecodeHook&) = delete;
};

/** Holds a decode at an event of the given kind (of a JPEG scan: at that scan) until its thread is asked
    to stop (60 s at most), then lets it go on: `reached` is signalled there; `events` counts the events of
    that kind, and `lastScan` tells how far a JPEG decode got. */
class HeldDecode
{
public:
    explicit HeldDecode (Tavro::testing::DecodeEvent::Kind kind, int scanToHold = 0)
        : hook ([this, kind, scanToHold] (const Tavro::testing::DecodeEvent& e)
          {
              if (e.kind != kind)
                  return;

              ++events;
              lastScan = e.scan;

              if (kind != Tavro::testing::DecodeEvent::jpegScan || e.scan == scanToHold)
              {
                  reached.signal();

                  for (int waited = 0; waited < 60000 && ! juce::Thread::currentThreadShouldExit(); ++waited)
                      juce::Thread::sleep (1);
              }
          })
    {
    }

    juce::WaitableEvent reached;
    std::atomic<int> events { 0 }, lastScan { 0 };

private:
    ScopedDecodeHook hook;
};

// The picture process's request hook for a scope, removed again however the scope ends.
class ScopedRequestHook
{
public:
    explicit ScopedRequestHook (std::function<void (Tavro::PictureRequest&)> hook)
    {
        Tavro::testing::setPictureRequestHookForTesting (std::move (hook));
    }

    ~ScopedRequestHook() { Tavro::testing::setPictureRequestHookForTesting ({}); }

    ScopedRequestHook (const ScopedRequestHook&) = delete;
    ScopedRequestHook& operator= (const ScopedRequestHook&) = delete;
};

/** Holds the first request sent to a picture process until its thread is told to exit or goOn is
    signalled (60 s at most): `reached` is signalled there. With `hang`, every request becomes the
    test-only one that never ends in the process. `requests` counts them; `onMessageThread` tells whether
    any was made on the message thread. */
class HeldRequest
{
public:
    explicit HeldRequest (bool hang = false)
        : hook ([this, hang] (Tavro::PictureRequest& request)
          {
              if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
                  onMessageThread = true;

              if (hang)
                  request.kind = Tavro::PictureRequest::Kind::hangForTesting;

              if (++requests > 1)
                  return;

              reached.signal();

              for (int waited = 0; waited < 60000 && ! juce::Thread::currentThreadShouldExit() && ! goOn.wait (0); ++waited)
                  juce::Thread::sleep (1);
          })
    {
    }

    juce::WaitableEvent reached, goOn { true };
    std::atomic<int> requests { 0 };
    std::atomic<bool> onMessageThread { false };

private:
    ScopedRequestHook hook;
};

// Both valid, of one size and format, and equal pixel for pixel.
inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
        return false;

    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < pa.height; ++y)
        if (std::memcmp (pa.getLinePointer (y), pb.getLinePointer (y), (size_t) (pa.width * pa.pixelStride)) != 0)
            return false;

    return true;
}

// The framework's own drawing of an SVG document, straight from its text, centred in a square: the
// reference that pictures drawn through the picture process are held against. Empty when it reads none.
inline juce::Image frameworkDrawing (const juce::String& svg, int size)
{
    const auto xml = juce::XmlDocument::parse (svg);

    if (xml == nullptr)
        return {};

    const auto drawable = juce::Drawable::createFromSVG (*xml);

    if (drawable == nullptr)
        return {};

    juce::Image image (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    drawable->drawWithin (g, { (float) size, (float) size }, juce::RectanglePlacement::centred, 1.0f);
    return image;
}

inline Bytes bytesOf (const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const juce::uint8*> (block.getData());
    return Bytes (p, p + block.getSize());
}

inline Bytes concatBytes (std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());
    return all;
}

inline Bytes bigEndian32 (juce::uint32 v)
{
    return { (juce::uint8) (v >> 24), (juce::uint8) (v >> 16), (juce::uint8) (v >> 8), (juce::uint8) v };
}

inline juce::uint32 crc32Of (const juce::uint8* data, size_t size)
{
    juce::uint32 crc = 0xffffffff;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Opaque red at the left, half-transparent blue at the right.
inline juce::Image twoColourPicture (int width = 40, int height = 30)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xffff0000));
    g.fillRect (0, 0, width / 2, height);
    g.setColour (juce::Colour (0x800000ff));
    g.fillRect (width / 2, 0, width - width / 2, height);
    return image;
}

inline Bytes pngOf (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return bytesOf (out.getMemoryBlock());
}

// A real PNG whose IHDR (with a correct checksum) announces another size.
inline Bytes pngAnnouncing (juce::uint32 width, juce::uint32 height)
{
    auto bytes = pngOf (twoColourPicture());
    const auto w = bigEndian32 (width), h = bigEndian32 (height);
    std::copy (w.begin(), w.end(), bytes.begin() + 16);
    std::copy (h.begin(), h.end(), bytes.begin() + 20);
    const auto crc = bigEndian32 (crc32Of (bytes.data() + 12, 17));
    std::copy (crc.begin(), crc.end(), bytes.begin() + 29);
    return bytes;
}

// One scan of a progressive JPEG: components, spectral band, successive approximation.
struct JpegScan
{
    int component;      // its index, or -1 for all of them (an interleaved DC scan)
    int first, last;    // Ss, Se
    int high, low;      // Ah, Al
};

// A JPEG of a grey gradient written by libjpeg with the given scans (progressive when any scan is
// progressive), quality 90, 4:4:4 when it has three components.
inline Bytes jpegWithScans (int width, int height, int components, const std::vector<JpegScan>& scans)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error (&errors);
    jpeg_create_compress (&info);

    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest (&info, &buffer, &size);
    info.image_width = (JDIMENSION) width;
    info.image_height = (JDIMENSION) height;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults (&info);
    jpeg_set_quality (&info, 90, TRUE);

    for (int c = 0; c < info.num_components; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;

    std::vector<jpeg_scan_info> script;
    for (const auto& s : scans)
    {
        jpeg_scan_info scan {};
        scan.comps_in_scan = s.component < 0 ? components : 1;
        for (int c = 0; c < scan.comps_in_scan; ++c)
            scan.component_index[c] = s.component < 0 ? c : s.component;
        scan.Ss = s.first;
        scan.Se = s.last;
        scan.Ah = s.high;
        scan.Al = s.low;
        script.push_back (scan);
    }

    if (! script.empty())
    {
        info.scan_info = script.data();
        info.num_scans = (int) script.size();
    }

    jpeg_start_compress (&info, TRUE);
    std::vector<JSAMPLE> row ((size_t) width * (size_t) components);

    while (info.next_scanline < info.image_height)
    {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                row[(size_t) (x * components + c)] = (JSAMPLE) ((x * 255 / juce::jmax (1, width - 1) + (int) info.next_scanline + c * 60) & 0xff);

        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines (&info, rows, 1);
    }

    jpeg_finish_compress (&info);
    Bytes result (buffer, buffer + size);
    jpeg_destroy_compress (&info);
    std::free (buffer);
    return result;
}

// A grey progressive JPEG: its DC scan, then its AC coefficients in `acScans` bands of (about) equal
// width, every scan at full precision (no refinement scans).
inline Bytes progressiveGreyJpeg (int width, int height, int acScans)
{
    std::vector<JpegScan> scans { { -1, 0, 0, 0, 0 } };
    for (int i = 0; i < acScans; ++i)
        scans.push_back ({ 0, 1 + 63 * i / acScans, 63 * (i + 1) / acScans, 0, 0 });
    return jpegWithScans (width, height, 1, scans);
}

// The file with its last scan (the last SOS segment with its data, up to EOI) repeated `times` more.
inline Bytes withLastScanRepeated (const Bytes& jpeg, int times)
{
    size_t lastScan = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda)
            lastScan = i;

    const size_t end = jpeg.size() - 2; // EOI
    const Bytes scan (jpeg.begin() + (long) lastScan, jpeg.begin() + (long) end);
    Bytes result (jpeg.begin(), jpeg.begin() + (long) end);
    for (int i = 0; i < times; ++i)
        result.insert (result.end(), scan.begin(), scan.end());
    result.insert (result.end(), jpeg.begin() + (long) end, jpeg.end());
    return result;
}

// The file with the size in its frame header (SOF0 or SOF2) replaced.
inline Bytes jpegAnnouncingSize (Bytes bytes, juce::uint16 width, juce::uint16 height)
{
    for (size_t i = 0; i + 9 < bytes.size(); ++i)
    {
        if (bytes[i] == 0xff && (bytes[i + 1] == 0xc0 || bytes[i + 1] == 0xc2))
        {
            bytes[i + 5] = (juce::uint8) (height >> 8);
            bytes[i + 6] = (juce::uint8) height;
            bytes[i + 7] = (juce::uint8) (width >> 8);
            bytes[i + 8] = (juce::uint8) width;
            break;
        }
    }
    return bytes;
}

// A lossless WebP of one colour at any size up to 16384 x 16384, a few dozen bytes.
inline Bytes solidLosslessWebP (int width, int height, juce::Colour colour)
{
    struct BitWriter
    {
        Bytes bytes;
        juce::uint32 acc = 0;
        int n = 0;

        void put (juce::uint32 value, int bits)
        {
            for (int i = 0; i < bits; ++i)
            {
                acc |= ((value >> i) & 1u) << n;
                if (++n == 8)
                {
                    bytes.push_back ((juce::uint8) acc);
                    acc = 0;
                    n = 0;
                }
            }
        }
    } w;

    w.put (0x2f, 8);
    w.put ((juce::uint32) width - 1, 14);
    w.put ((juce::uint32) height - 1, 14);
    w.put (colour.getAlpha() != 255 ? 1 : 0, 1);
    w.put (0, 3); // version
    w.put (0, 1); // no transform
    w.put (0, 1); // no colour cache
    w.put (0, 1); // no meta prefix codes

    for (const juce::uint8 symbol : { colour.getGreen(), colour.getRed(), colour.getBlue(), colour.getAlpha(), (juce::uint8) 0 })
    {
        w.put (1, 1); // simple code
        w.put (0, 1); // one symbol
        w.put (1, 1); // 8-bit symbol
        w.put (symbol, 8);
    }

    if (w.n > 0)
        w.bytes.push_back ((juce::uint8) w.acc);

    auto vp8l = w.bytes;
    const auto payloadSize = (juce::uint32) vp8l.size();
    if (vp8l.size() % 2 != 0)
        vp8l.push_back (0);

    const auto le32 = [] (juce::uint32 v) { return Bytes { (juce::uint8) v, (juce::uint8) (v >> 8), (juce::uint8) (v >> 16), (juce::uint8) (v >> 24) }; };
    return concatBytes ({ { 'R', 'I', 'F', 'F' }, le32 (4 + 8 + (juce::uint32) vp8l.size()), { 'W', 'E', 'B', 'P' },
                          { 'V', 'P', '8', 'L' }, le32 (payloadSize), vp8l });
}

// The smallest GIF: 1 x 1, a two-colour table, one image block.
inline Bytes smallestGif()
{
    return { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x2c, 0, 0, 0,
             0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3b };
}

//==============================================================================
inline juce::String dataUri (const char* mime, const Bytes& bytes)
{
    return juce::String ("data:") + mime + ";base64," + juce::Base64::toBase64 (bytes.data(), bytes.size());
}

inline juce::String svgDocument (const juce::String& body, const juce::String& rootAttributes = "viewBox=\"0 0 100 100\"")
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " + rootAttributes + ">"
         + body + "</svg>";
}

inline juce::String svgImage (const juce::String& href, const juce::String& attributes = "x=\"0\" y=\"0\" width=\"100\" height=\"100\"")
{
    return "<image " + attributes + " xlink:href=\"" + href + "\"/>";
}

// The document, `depth` groups inside it and a rectangle inside them: depth + 2 levels.
inline juce::String svgNestedGroups (int depth)
{
    return svgDocument (juce::String::repeatedString ("<g>", depth) + "<rect width=\"10\" height=\"10\"/>"
                        + juce::String::repeatedString ("</g>", depth));
}

inline juce::String svgRectangles (int count, const juce::String& extra = {})
{
    juce::MemoryOutputStream body; // juce::String grows by copying: quadratic for long texts
    for (int i = 0; i < count; ++i)
        body << "<rect x=\"" << (i % 100) << "\" y=\"" << (i / 100 % 100) << "\" width=\"1\" height=\"1\"" << extra << "/>";
    return svgDocument (body.toString());
}

// A filled path that runs across the picture and back `times` times, each run a hair lower than the
// last, so that every run crosses the same row of pixels.
inline juce::String svgZigzagPath (int times)
{
    juce::MemoryOutputStream d;
    d << "M0 0";
    for (int i = 0; i < times / 2; ++i)
        d << " L100 " << (i % 2) * 0.01 << " L0 " << (i % 2) * 0.01 + 0.005;
    return svgDocument ("<path d=\"" + d.toString() + " Z\" fill=\"black\"/>");
}

// A filled path of `count` curves whose control points lie `reach` units above and below the picture
// (100 units high), so that each swings through every row of the picture several times.
inline juce::String svgSwingingCurves (int count, int reach = 1000)
{
    juce::MemoryOutputStream d;
    d << "M0 50";
    for (int i = 0; i < count / 2; ++i)
        d << " C0 " << -reach << " 100 " << reach << " 100 50 C100 " << reach << " 0 " << -reach << " 0 50";
    return svgDocument ("<path d=\"" + d.toString() + "\" fill=\"black\"/>");
}
//==============================================================================
// Pictures that cost a decoder or the framework's drawing without bound, for the picture process.

// A 1 x 1 grey PNG whose compressed stream goes on for about `megabytes`: fixed-code deflate blocks of
// 258-byte copies, about 160 bytes of data for every byte of the file.
inline Bytes endlessCompressedPng (int megabytes)
{
    struct Bits
    {
        Bytes out;
        juce::uint32 acc = 0;
        int count = 0;

        void put (juce::uint32 value, int bits)
        {
            for (int i = 0; i < bits; ++i)
                push ((value >> i) & 1u);
        }

        void code (juce::uint32 value, int bits)        // Huffman codes go most significant bit first
        {
            for (int i = bits - 1; i >= 0; --i)
                push ((value >> i) & 1u);
        }

        void push (juce::uint32 bit)
        {
            acc |= bit << count;

            if (++count == 8)
            {
                out.push_back ((juce::uint8) acc);
                acc = 0;
                count = 0;
            }
        }

        void copy258()      // length 258 (symbol 285), distance 1 (code 0)
        {
            code (0xc5, 8);
            code (0, 5);
        }
    };

    Bits head;
    head.out = { 0x78, 0x01 };
    head.put (0, 1);         // not the last block
    head.put (1, 2);         // fixed codes
    head.code (0x30, 8);     // literal 0
    head.copy258();          // byte-aligned from here: 24 bits so far

    Bits eight;
    for (int i = 0; i < 8; ++i)
        eight.copy258();     // 104 bits: 13 bytes

    auto stream = head.out;
    const auto repeats = (size_t) megabytes * 1024 * 1024 / eight.out.size();
    stream.reserve (stream.size() + repeats * eight.out.size() + 16);

    for (size_t i = 0; i < repeats; ++i)
        stream.insert (stream.end(), eight.out.begin(), eight.out.end());

    Bits tail;
    tail.code (0, 7);        // end of block
    tail.put (1, 1);         // the last block: empty
    tail.put (1, 2);
    tail.code (0, 7);
    tail.put (0, 7);
    stream.insert (stream.end(), tail.out.begin(), tail.out.end());
    stream.insert (stream.end(), { 0, 0, 0, 1 });

    const auto chunk = [] (const char* type, const Bytes& data)
    {
        Bytes body (type, type + 4);
        body.insert (body.end(), data.begin(), data.end());
        return concatBytes ({ bigEndian32 ((juce::uint32) data.size()), body, bigEndian32 (crc32Of (body.data(), body.size())) });
    };

    const Bytes signature { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    const Bytes header { 0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0 };
    return concatBytes ({ signature, chunk ("IHDR", header), chunk ("IDAT", stream), chunk ("IEND", {}) });
}

// Two <use> elements naming each other through xlink:href, each with a decoy href at a harmless target.
inline juce::String svgDecoyUseLoop()
{
    return svgDocument ("<defs><circle id=\"dot\" r=\"1\"/>"
                        "<use id=\"a\" href=\"#dot\" xlink:href=\"#b\"/><use id=\"b\" href=\"#dot\" xlink:href=\"#a\"/></defs>"
                        "<use href=\"#dot\" xlink:href=\"#a\"/>");
}

// A stroke of dashes far below any pixel: the framework's dash builder never finishes it.
inline juce::String svgTinyDash()
{
    return svgDocument ("<path d=\"M0 0 L100 100\" stroke=\"black\" stroke-width=\"1\" stroke-dasharray=\"0.000000001\"/>");
}

// A stroke of millions of small dashes, one shape each: memory without bound.
inline juce::String svgDashMemoryBomb()
{
    return svgDocument ("<path d=\"M0 50 L400000 50\" stroke=\"black\" stroke-width=\"1\" style=\"stroke-dasharray:0.001\"/>");
}
} // namespace tavrotest
