// Thousands of small files from a healthy local HTTP/2 server (nghttpd, trusted through the emulator's
// CA): every transfer completes on its first try, none reaches the low-speed limit, and the client
// resets no stream (resets are what a stream stalled inside libcurl leaves behind, and servers close
// connections that reset too many).
#include <Network/MultiplexedCurl.h>

#include "NetworkTestSupport.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Tavro;
using Transfer = MultiplexedCurl::Transfer;

namespace
{
// nghttpd serving one folder with the emulator's certificate, on a free loopback port.
class LocalServer
{
public:
    // The emulator's state folder holds its CA and the server certificate that CA signed.
    LocalServer (const juce::File& root, const juce::File& state, const juce::File& frames)
        : frameLog (frames)
    {
        const auto key = state.getChildFile ("server.key");
        const auto cert = state.getChildFile ("server.pem");

        if (! key.existsAsFile() || ! cert.existsAsFile())
        {
            problem = "no server key or certificate in " + state.getFullPathName();
            return;
        }

        juce::File program ("/usr/sbin/nghttpd");
        if (! program.existsAsFile())
            program = "/usr/bin/nghttpd";

        for (int tries = 0; tries < 10 && pid < 0; ++tries)
        {
            port = nettest::closedPort();
            tavrotest::Redirections io;
            io.stdoutFile = frameLog.getFullPathName().toStdString();
            io.stderrToStdout = true;
            io.stdinFromNull = true;
            pid = tavrotest::startProcess ({ program.getFullPathName().toStdString(), "-v", "-a", "127.0.0.1", "-d", root.getFullPathName().toStdString(),
                                             std::to_string (port), key.getFullPathName().toStdString(),
                                             cert.getFullPathName().toStdString() },
                                           tavrotest::currentEnvironment(), io);

            if (pid >= 0 && ! waitUntilListening())
                tavrotest::stopProcess (pid);
        }

        if (pid < 0)
            problem = "nghttpd did not start";
    }

    ~LocalServer()
    {
        if (pid >= 0)
            tavrotest::stopProcess (pid);
    }

    bool isValid() const { return problem.isEmpty(); }
    juce::String error() const { return problem; }
    juce::String base() const { return "https://127.0.0.1:" + juce::String (port); }

    // Ends the server, then counts the frames of a kind it received ("RST_STREAM").
    int stopAndCountReceived (const juce::String& frame)
    {
        if (pid >= 0)
            tavrotest::stopProcess (pid);

        int count = 0;
        for (const auto& line : juce::StringArray::fromLines (frameLog.loadFileAsString()))
            count += line.contains ("recv " + frame + " frame") ? 1 : 0;
        return count;
    }

private:
    bool waitUntilListening()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (30);

        while (std::chrono::steady_clock::now() < until)
        {
            juce::StreamingSocket socket;

            if (socket.connect ("127.0.0.1", port, 200))
                return true;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        return false;
    }

    juce::File frameLog; // nghttpd -v: one line per frame sent or received
    pid_t pid = -1;
    int port = 0;
    juce::String problem;
};

struct Served
{
    juce::String path;
    juce::MemoryBlock bytes;
};

// Files of 4 to 40 KB, as a library of presets and samples has them.
std::vector<Served> makeSmallFiles (const juce::File& root, int count)
{
    std::vector<Served> files;
    juce::Random random (29);

    for (int i = 0; i < count; ++i)
    {
        Served f;
        f.path = "f/" + juce::String (i % 16) + "/File_" + juce::String (i) + ".bin";
        f.bytes.setSize ((size_t) (4096 + random.nextInt (36 * 1024 + 1)));

        auto* data = static_cast<juce::uint8*> (f.bytes.getData());
        for (size_t b = 0; b < f.bytes.getSize(); ++b)
            data[b] = (juce::uint8) random.nextInt (256);

        const auto file = root.getChildFile (f.path);
        file.getParentDirectory().createDirectory();
        file.replaceWithData (f.bytes.getData(), f.bytes.getSize());
        files.push_back (std::move (f));
    }

    return files;
}
} // namespace

TEST (LocalServerBatch, ThousandsOfSmallFilesArriveWholeOnTheirFirstTry)
{
    tavrotest::TestService service; // points the client's CA at the emulator's, which signed nghttpd's certificate
    ASSERT_TRUE (service.isValid()) << service.error();

    const auto root = juce::File::createTempFile ("www");
    ASSERT_TRUE (root.createDirectory());
    const auto files = makeSmallFiles (root, 2500);

    LocalServer server (root, service.caFile().getParentDirectory(), root.getSiblingFile (root.getFileName() + "-frames.txt"));
    ASSERT_TRUE (server.isValid()) << server.error();

    nettest::LogWatch log;
    MultiplexedCurl client (8);
    struct Outcome
    {
        bool done = false, ok = false;
        int attempts = 0;
        juce::MemoryBlock body;
    };
    std::vector<Outcome> outcomes (files.size());

    // One pass of the batch. A transfer that stalls fails at the low-speed limit, after 10 s without
    // bytes, and shows as a failed attempt.
    for (size_t i = 0; i < files.size(); ++i)
    {
        client.addTransfer (juce::URL (server.base() + "/" + files[i].path), [&o = outcomes[i]] (Transfer& t)
        {
            if (t.finished)
            {
                o.done = true;
                o.ok = t.ok;
                o.attempts = t.attempts;
            }
        }, {}, [&o = outcomes[i]] (Transfer&, const char* data, size_t size)
        {
            o.body.append (data, size);
            return true;
        });
    }

    const auto start = std::chrono::steady_clock::now();
    client.perform();
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    int failedTries = 0, wrong = 0;

    for (size_t i = 0; i < files.size(); ++i)
    {
        failedTries += outcomes[i].attempts;
        wrong += (! outcomes[i].done || ! outcomes[i].ok || outcomes[i].body != files[i].bytes) ? 1 : 0;
    }

    EXPECT_EQ (wrong, 0);
    EXPECT_EQ (failedTries, 0) << log.errors().joinIntoString ("\n");
    EXPECT_TRUE (log.errors().isEmpty()) << log.errors().joinIntoString ("\n");
    EXPECT_EQ (server.stopAndCountReceived ("RST_STREAM"), 0);
    std::cout << files.size() << " files in " << seconds << " s\n";

    root.deleteRecursively();
    root.getSiblingFile (root.getFileName() + "-frames.txt").deleteFile();
}
