#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <TestHooks.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

// Pictures from outside are decoded and drawn in a process of their own, never in the program's: a
// decoder that crashes, loops or swells costs a missing picture, not the program. The process is this
// program's own executable started with pictureProcessOption (every entry point hands that over to
// runPictureProcessIfAsked first). It is started in the background, in a session of its own, serves one
// picture after another, and runs under limits the kernel enforces: an address-space limit, a
// processor-time limit, no core file, no child process, no new privileges, and a seccomp filter that
// allows only what decoding needs (PictureSandbox.h). The client adds a deadline per picture on the
// process's own processor clock (with a long wall-clock backstop for one that sleeps) and a watch on its
// resident memory; a process that passes one, crashes or answers beyond the request is killed through
// its process handle, the picture is missing with one log line naming it and why, and the next picture
// starts a new process. One found ended before a picture reached it (killed from outside while it
// waited) costs nothing: a new one is started and sent the picture. So does one that ends while drawing
// a picture it was not started for (killed a moment before the picture was sent, or spent on others):
// a picture is blamed for an end only when the process was started for it alone. One that will not
// serve (it cannot build its wall) says why, which is logged once; no process is started again for the
// run.
namespace Tavro
{
constexpr const char* pictureProcessOption = "--picture-process";

// Called first thing in main: when the command line asks for the picture process, serves pictures on
// standard input and output until the input closes, then ends the process (never returns); otherwise
// returns at once.
void runPictureProcessIfAsked (int argc, const char* const* argv);

struct PictureRequest
{
    enum class Kind : juce::uint32
    {
        raster = 1,     // PNG, JPEG or WebP, told by its signature
        svg = 2,
#if TAVRO_TEST_HOOKS
        // Served only by a test program's process (testing::setPictureTestRequestsForTesting); any
        // other ends at them.
        crashForTesting = 100,
        hangForTesting = 101,
        probeForTesting = 102,      // refused, naming what became of the system calls its bytes name
        answerForTesting = 103      // its bytes are the whole answer, naming this request where it names none
#endif
    };

    Kind kind = Kind::raster;
    // The size the picture is kept at. A raster picture is decoded reduced as far as that allows and,
    // with fitWithin, made to fit it (proportions kept, never enlarged); an SVG document is drawn into it.
    int keepWidth = 0, keepHeight = 0;
    bool fitWithin = true;
    // SVG only: an image of the document's own proportions rather than the whole kept size.
    bool trimToProportions = false;
    // Raster pictures announcing more pixels are refused (0: the decoder's own cap).
    juce::int64 maxPixels = 0;
    // Names the picture in the log line of a missing one.
    juce::String name;
};

struct PictureProcessLimits
{
    juce::int64 maxBytes = (juce::int64) 64 * 1024 * 1024;      // larger files are not sent
    juce::int64 maxMemoryBytes = (juce::int64) 1024 * 1024 * 1024;   // address space beyond its fonts, and resident memory
    int cpuSeconds = 20;            // per process; it retires itself past half of it
    int deadlineMs = 2000;          // per picture: the process's processor time from its sending to its last pixel
    int wallDeadlineMs = 30000;     // per picture, by the clock, for a process that waits instead of working
    int startDeadlineMs = 20000;    // for a new process to be ready (a busy machine, a sanitized build)
};

// Why a decode gave no picture.
enum class PictureFailure
{
    none,
    picture,    // the picture's own: a decoder refused it, or it passed a limit or ended the process
    passing     // the process could not be started or did not start in time, or the decode was stopped
};

class PictureProcess
{
public:
    explicit PictureProcess (PictureProcessLimits limits = {});
    ~PictureProcess();

    // Starts the process now, without waiting for it, so the first picture finds it ready.
    void startInBackground();

    // The picture at its kept size, or an invalid image (logged) when it is refused, fails or passes a
    // limit, with the kind of failure in `failure` when one is given. Blocks the calling thread (never
    // the message thread's business) for at most the deadline; returns at once, with nothing and no log
    // line, when `caller` is told to exit or cancel() is called. One picture at a time: calls from
    // several threads take turns.
    juce::Image decode (const void* data, size_t size, const PictureRequest& request, juce::Thread* caller = nullptr,
                        PictureFailure* failure = nullptr);

    // Ends the process and every decode, now and later: for quitting, which never waits for a decode.
    void cancel();

    // Processes started so far (a restart after a crash or limit counts), and the one now running (0: none).
    int getStartCount() const noexcept { return starts.load(); }
    int getProcessId() const noexcept { return childPid.load(); }

private:
    struct Child;
    // endedBefore: what a process that this picture was drawn again after had ended by, to be logged.
    juce::Image decodeInProcess (const void* data, size_t size, PictureRequest request, juce::Thread* caller, PictureFailure& failure,
                                 juce::String& endedBefore);
    bool ensureStarted (const juce::String& name);
    void endChild (Child&);
    int reap (Child&, int& status, int options);

    const PictureProcessLimits limits;
    std::mutex callLock;
    std::unique_ptr<Child> child;   // guarded by callLock
    std::atomic<int> childPid { 0 }, starts { 0 };
    std::mutex reapLock;            // guards the handle below against its closing while cancel() signals
    int childHandle = -1;           // the running process's pidfd
    std::atomic<bool> cancelled { false };
    int wakeFd = -1;                // an eventfd: cancel() wakes a decode's wait
    juce::String refusal;           // guarded by callLock: why the process would not serve, for the run

    JUCE_DECLARE_NON_COPYABLE (PictureProcess)
};

#if TAVRO_TEST_HOOKS
namespace testing
{
// In a test program's picture process, after its filter, a request of a kind that is not a picture.
// The hook answers it on answerFd and sets answered, or leaves it unanswered: the process then ends.
struct TestRequest
{
    juce::uint32 kind;
    juce::uint32 id;        // what its answer names
    const std::vector<juce::uint8>& bytes;
    int answerFd;
    bool& answered;
};

// Set by a test program first thing in main, before runPictureProcessIfAsked.
void setPictureTestRequestsForTesting (std::function<void (const TestRequest&)> serve);

// Set the same way: in a test program's picture process, after it closed every descriptor but its own
// and before its limits and filter, called with the text setPictureStartTextForTesting gave the
// program that started it.
void setPictureProcessStartForTesting (std::function<void (const juce::String& text)> hook);

// What every picture process started from now on hands its start hook (empty: nothing).
void setPictureStartTextForTesting (const juce::String& text);

// Called on the decoding thread with each request before it is sent: a test may hold it there or turn
// it into one of the test-only kinds. Setting it waits for a call of the old one under way to end.
void setPictureRequestHookForTesting (std::function<void (PictureRequest&)> hook);
} // namespace testing
#endif
} // namespace Tavro
