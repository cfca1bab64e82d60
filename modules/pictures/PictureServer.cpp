// The picture process's side: limits itself, shuts the ways out, then decodes one picture after another.

#include <pictures/PictureProcess.h>
#include <pictures/PictureProtocol.h>
#include <pictures/PictureSandbox.h>
#include <pictures/TestHookSlot.h>

#include <pictures/ImageLoading.h>
#include <pictures/PictureFitting.h>
#include <pictures/SvgDrawing.h>

#include <core/platform/PathUtils.h>

#include <juce_graphics/juce_graphics.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define TAVRO_PICTURES_SANITIZED 1
#else
 #define TAVRO_PICTURES_SANITIZED 0
#endif

namespace juce
{
// Where the framework looks up a typeface for a font; every look-and-feel it makes points it at the
// desktop's default one.
extern Typeface::Ptr (*juce_getTypefaceForFont) (const Font&);
} // namespace juce

namespace Tavro
{
namespace
{
namespace proto = pictureprotocol;

// The next request usually follows at once: a short spin before sleeping spares the wake-up from an
// idle core, which costs more than a small picture's decode.
bool readFully (int fd, void* buffer, size_t size)
{
    auto* p = static_cast<char*> (buffer);
    auto spinUntil = juce::Time::getHighResolutionTicks() + juce::Time::secondsToHighResolutionTicks (0.0003);

    while (size > 0)
    {
        auto got = ::recv (fd, p, size, MSG_DONTWAIT);

        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (juce::Time::getHighResolutionTicks() < spinUntil)
                continue;

            got = ::recv (fd, p, size, 0);
        }

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            return false;

        p += got;
        size -= (size_t) got;
        spinUntil = juce::Time::getHighResolutionTicks() + juce::Time::secondsToHighResolutionTicks (0.0003);
    }

    return true;
}

void limit (int resource, rlim_t value)
{
    const rlimit r { value, value };
    ::setrlimit (resource, &r);
}

// Text in SVG documents: the framework opens a font's file the first time a typeface is asked for,
// and crashes when it cannot. The default sans-serif, serif and monospaced typefaces in their four
// styles are opened while the process may still open files. Later a font of an installed family gets
// the one of these nearest to it, and a font of a family that is not installed gets a typeface without
// glyphs, as the framework's own lookup gives it.
class PreloadedFonts
{
public:
    PreloadedFonts()
    {
        for (const auto& family : juce::Font::findAllTypefaceNames())
            installed.set (family, 0);

        for (int family = 0; family < 3; ++family)
            for (int style = 0; style < 4; ++style)
            {
                const juce::Font font (placeholders()[family], 12.0f, style);
                faces[family][style] = juce::Font::getDefaultTypefaceForFont (font);

                if (faces[family][style] != nullptr)
                    installed.set (faces[family][style]->getName(), family);
            }
    }

    juce::Typeface::Ptr typefaceFor (const juce::Font& font) const
    {
        const auto name = font.getTypefaceName();
        int family = -1;

        for (int i = 0; i < 3; ++i)
            if (name == placeholders()[i])
                family = i;

        if (family < 0 && ! installed.contains (name))
            return new juce::CustomTypeface();

        if (family < 0)
            family = installed[name];

        const int style = (font.isBold() ? juce::Font::bold : 0) | (font.isItalic() ? juce::Font::italic : 0);

        for (const int tryStyle : { style, style & juce::Font::bold, 0 })
            if (auto face = faces[family][tryStyle])
                return face;

        return faces[0][0];
    }

private:
    static const juce::String* placeholders()
    {
        static const juce::String names[] = { juce::Font::getDefaultSansSerifFontName(), juce::Font::getDefaultSerifFontName(),
                                              juce::Font::getDefaultMonospacedFontName() };
        return names;
    }

    juce::Typeface::Ptr faces[3][4];
    juce::HashMap<juce::String, int> installed;     // family name: the preloaded family nearest to it
};

#if TAVRO_TEST_HOOKS
TestHookSlot<const testing::TestRequest&>& testRequests()
{
    static TestHookSlot<const testing::TestRequest&> instance;
    return instance;
}
#endif

bool isPictureKind (juce::uint32 kind)
{
    return kind == (juce::uint32) PictureRequest::Kind::raster || kind == (juce::uint32) PictureRequest::Kind::svg;
}

juce::Image decodeRequest (const proto::Request& request, const std::vector<juce::uint8>& bytes)
{
    const auto kind = (PictureRequest::Kind) request.kind;

    if (kind == PictureRequest::Kind::svg)
    {
        juce::MemoryBlock text (bytes.data(), bytes.size());
        return renderSvgToImage (text, request.keepWidth, request.keepHeight, nullptr,
                                 (request.flags & proto::trimToProportions) != 0);
    }

    ImageLimits limits;
    limits.keepWidth = request.keepWidth;
    limits.keepHeight = request.keepHeight;

    if (request.maxPixels > 0)
        limits.maxPixels = request.maxPixels;

    auto image = loadImage (bytes.data(), bytes.size(), limits);

    if (image.isValid() && (request.flags & proto::fitWithin) != 0 && request.keepWidth > 0 && request.keepHeight > 0)
        image = fitPictureWithinBox (image, request.keepWidth, request.keepHeight);

    return image;
}

bool sendAnswer (uint32_t id, const juce::Image& decoded, const juce::String& refusal, bool retiring)
{
    proto::Answer answer;
    answer.id = id;
    answer.retiring = retiring ? 1 : 0;
    auto image = decoded;

    if (image.isValid() && image.getFormat() != juce::Image::ARGB && image.getFormat() != juce::Image::RGB)
        image = image.convertedToFormat (juce::Image::ARGB);

    const auto message = image.isValid() ? std::string() : refusal.toStdString().substr (0, proto::maxMessageBytes);
    answer.messageBytes = (uint32_t) message.size();

    if (image.isValid())
    {
        answer.shown = 1;
        answer.width = image.getWidth();
        answer.height = image.getHeight();
        answer.pixelFormat = (uint32_t) image.getFormat();
    }

    if (! platform::writeAll (STDOUT_FILENO, &answer, sizeof (answer)) || ! platform::writeAll (STDOUT_FILENO, message.data(), message.size()))
        return false;

    if (! image.isValid())
        return true;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto rowBytes = (size_t) pixels.width * (size_t) pixels.pixelStride;

    if (pixels.lineStride == (int) rowBytes)
        return platform::writeAll (STDOUT_FILENO, pixels.data, rowBytes * (size_t) pixels.height);

    for (int y = 0; y < pixels.height; ++y)
        if (! platform::writeAll (STDOUT_FILENO, pixels.getLinePointer (y), rowBytes))
            return false;

    return true;
}

bool cpuTimeMostlyUsed (int cpuSeconds)
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    const double used = (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
                      + ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) / 1e6;
    return used > cpuSeconds / 2.0;
}

int servePictures (pid_t parent, juce::int64 memoryBytes, int cpuSeconds, juce::int64 maxBytes)
{
    // Ends with the program: its socket closes then, and a decode under way ends within the processor
    // time limit. (The parent-death signal would come when the thread that started it ends.)
    if (::getppid() != parent)
        return 0;

    ::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    limit (RLIMIT_CORE, 0);
    limit (RLIMIT_CPU, (rlim_t) cpuSeconds);
#if ! TAVRO_PICTURES_SANITIZED
    // A sanitizer reserves terabytes of address space for itself; there only the program's watch on
    // the resident memory holds.
    limit (RLIMIT_AS, (rlim_t) memoryBytes);
#endif

    // Fonts are files, opened before the filter; text in SVG documents takes them from here. The
    // framework would ask its default look-and-feel, which belongs to its desktop, and the desktop
    // connects to a display (display 0 when none is named): nothing here makes one, and the drawables
    // need no message loop either, so the process reaches no display, bus or service at any time.
    static const PreloadedFonts fonts;
    juce::juce_getTypefaceForFont = [] (const juce::Font& font) { return fonts.typefaceFor (font); };

    juce::String refusal;
    setPictureRefusalSink ([&refusal] (const juce::String& text) { refusal = text; });

    // No child: where the kernel does not enforce this (a privileged user), the filter refuses it.
    limit (RLIMIT_NPROC, 0);

    if (! picturesandbox::lockDown())
        return 4;

    const proto::Ready ready;

    if (! platform::writeAll (STDOUT_FILENO, &ready, sizeof (ready)))
        return 0;

    for (;;)
    {
        proto::Request request;

        if (! readFully (STDIN_FILENO, &request, sizeof (request)))
            return 0;

        if (request.magic != proto::requestMagic || request.size > (uint64_t) maxBytes)
            return 3;

        std::vector<juce::uint8> bytes ((size_t) request.size);

        if (! readFully (STDIN_FILENO, bytes.data(), bytes.size()))
            return 0;

        // Only a test program serves other kinds: it answers them itself.
        if (! isPictureKind (request.kind))
        {
#if TAVRO_TEST_HOOKS
            bool answered = false;
            testRequests().call ({ request.kind, request.id, bytes, STDOUT_FILENO, answered });

            if (answered)
                continue;
#endif
            return 3;
        }

        refusal.clear();
        const auto image = decodeRequest (request, bytes);
        bytes = {};
        const bool retiring = cpuTimeMostlyUsed (cpuSeconds);

        if (! sendAnswer (request.id, image, refusal, retiring) || retiring)
            return 0;
    }
}
} // namespace

#if TAVRO_TEST_HOOKS
namespace testing
{
void setPictureTestRequestsForTesting (std::function<void (const TestRequest&)> serve)
{
    testRequests().set (std::move (serve));
}
} // namespace testing
#endif

void runPictureProcessIfAsked (int argc, const char* const* argv)
{
    if (argc < 2 || std::strcmp (argv[1], pictureProcessOption) != 0)
        return;

    const auto number = [&] (int index, juce::int64 fallback)
    {
        return argc > index ? juce::String (argv[index]).getLargeIntValue() : fallback;
    };

    const auto code = servePictures ((pid_t) number (2, 0), number (3, (juce::int64) 1 << 30), (int) number (4, 20),
                                     number (5, (juce::int64) 64 << 20));
    // Nothing of the framework's shutdown or the sanitizers' exit checks: they would open files.
    ::_exit (code);
}
} // namespace Tavro
