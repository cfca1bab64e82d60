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
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <fcntl.h>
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
// and crashes when it cannot. So every face the framework could pick for a document's text is opened
// while the process may still open files, by the framework's own lookup: for each installed family,
// its face of each style a document can ask for (regular, bold, italic, bold italic), which is the face
// of that style's name when the family has one and its first, most regular face otherwise. The
// placeholder names of the default sans-serif, serif and monospaced typefaces stand for the families
// the framework puts in their place. A family that is not installed gets a typeface without glyphs, as
// the framework's own lookup gives it.
class PreloadedFonts
{
public:
    PreloadedFonts()
    {
        for (const auto& name : juce::Font::findAllTypefaceNames())
        {
            auto& family = families[name];
            family.styles = juce::Font::findAllTypefaceStyles (name);

            for (const int style : { (int) juce::Font::plain, (int) juce::Font::bold, (int) juce::Font::italic, juce::Font::bold | juce::Font::italic })
            {
                const juce::Font font (name, 12.0f, style);
                auto& face = family.faces[family.styleFor (font)];

                if (face == nullptr)
                    face = juce::Font::getDefaultTypefaceForFont (font);
            }
        }

        for (const auto& placeholder : { juce::Font::getDefaultSansSerifFontName(), juce::Font::getDefaultSerifFontName(),
                                         juce::Font::getDefaultMonospacedFontName() })
            if (const auto face = juce::Font::getDefaultTypefaceForFont (juce::Font (placeholder, 12.0f, juce::Font::plain)))
                realNames[placeholder] = face->getName();
    }

    juce::Typeface::Ptr typefaceFor (const juce::Font& font) const
    {
        auto name = font.getTypefaceName();

        if (const auto real = realNames.find (name); real != realNames.end())
            name = real->second;

        const auto family = families.find (name);

        if (family == families.end() || family->second.faces.empty())
            return new juce::CustomTypeface();

        const auto& faces = family->second.faces;
        const auto face = faces.find (family->second.styleFor (font));
        return face != faces.end() ? face->second : faces.begin()->second;
    }

private:
    struct Family
    {
        juce::StringArray styles;       // regular ones first
        std::map<juce::String, juce::Typeface::Ptr> faces;     // by style name

        // The framework's choice: the font's style where the family has it, else its first.
        juce::String styleFor (const juce::Font& font) const
        {
            return styles.contains (font.getTypefaceStyle()) ? font.getTypefaceStyle() : styles[0];
        }
    };

    std::map<juce::String, Family> families;
    std::map<juce::String, juce::String> realNames;     // placeholder: the family in its place
};

#if TAVRO_TEST_HOOKS
TestHookSlot<const testing::TestRequest&>& testRequests()
{
    static TestHookSlot<const testing::TestRequest&> instance;
    return instance;
}

TestHookSlot<const juce::String&>& testStart()
{
    static TestHookSlot<const juce::String&> instance;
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

#if ! TAVRO_PICTURES_SANITIZED
// The address space the process holds now; 0 when it cannot be read.
rlim_t addressSpaceInUse()
{
    char text[128] {};
    const int fd = ::open ("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    const auto got = fd >= 0 ? ::read (fd, text, sizeof (text) - 1) : -1;

    if (fd >= 0)
        ::close (fd);

    return got > 0 ? (rlim_t) std::strtoull (text, nullptr, 10) * (rlim_t) ::sysconf (_SC_PAGESIZE) : 0;
}
#endif

// Instead of being ready: why it will not serve, for the program's log.
void refuseToServe (const std::string& why)
{
    proto::Ready refused;
    refused.magic = proto::refusedMagic;
    const auto message = why.substr (0, proto::maxMessageBytes);
    refused.messageBytes = (uint32_t) message.size();

    if (platform::writeAll (STDOUT_FILENO, &refused, sizeof (refused)))
        platform::writeAll (STDOUT_FILENO, message.data(), message.size());
}

int servePictures (pid_t parent, juce::int64 memoryBytes, int cpuSeconds, juce::int64 maxBytes,
                   [[maybe_unused]] const juce::String& testStartText)
{
    // Ends with the program: its socket closes then, and a decode under way ends within the processor
    // time limit. (The parent-death signal would come when the thread that started it ends.)
    if (::getppid() != parent)
        return 0;

    ::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    limit (RLIMIT_CORE, 0);
    limit (RLIMIT_CPU, (rlim_t) cpuSeconds);

    // Fonts are files, opened before the filter; text in SVG documents takes them from here. The
    // framework would ask its default look-and-feel, which belongs to its desktop, and the desktop
    // connects to a display (display 0 when none is named): nothing here makes one, and the drawables
    // need no message loop either, so the process reaches no display, bus or service at any time.
    static const PreloadedFonts fonts;
    juce::juce_getTypefaceForFont = [] (const juce::Font& font) { return fonts.typefaceFor (font); };

#if ! TAVRO_PICTURES_SANITIZED
    // Each face maps its whole font file (a collection of CJK faces alone can take hundreds of
    // megabytes): files it only reads, no memory a decoder could take. So the limit is what the process
    // may add to what it holds once its fonts are loaded. A sanitizer reserves terabytes of address
    // space for itself; there only the program's watch on the resident memory holds.
    limit (RLIMIT_AS, addressSpaceInUse() + (rlim_t) memoryBytes);
#endif

    juce::String refusal;
    setPictureRefusalSink ([&refusal] (const juce::String& text) { refusal = text; });

    // No child: where the kernel does not enforce this (a privileged user), the filter refuses it.
    limit (RLIMIT_NPROC, 0);

    picturesandbox::closeOthers();

#if TAVRO_TEST_HOOKS
    testStart().call (testStartText);
#endif

    if (const auto why = picturesandbox::lockDown(); ! why.empty())
    {
        refuseToServe (why);
        return 4;
    }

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

void setPictureProcessStartForTesting (std::function<void (const juce::String&)> hook)
{
    testStart().set (std::move (hook));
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
                                     number (5, (juce::int64) 64 << 20), argc > 6 ? juce::String (argv[6]) : juce::String());
    // Nothing of the framework's shutdown or the sanitizers' exit checks: they would open files.
    ::_exit (code);
}
} // namespace Tavro
