#pragma once

// Shared by the tests that kill a child (this program again) in the middle of product work and then
// start afresh on its home: the fixture's generated files, the child's set-up, the views' part of a
// start, and running the child.

#include "DownloadTestSupport.h"

#include <core/ServiceConfig.h>

#include "support/Process.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace producttest::killchild
{
// One group of generated files of an emulator fixture's product.
inline juce::var fileGroup (const char* dir, const char* prefix, const char* ext, int count, int minSize, int maxSize)
{
    auto* g = new juce::DynamicObject();
    g->setProperty ("count", count);
    g->setProperty ("dir", dir);
    g->setProperty ("prefix", prefix);
    g->setProperty ("ext", ext);
    g->setProperty ("minSize", minSize);
    g->setProperty ("maxSize", maxSize);
    return juce::var (g);
}

// The drives ManagerTest sets up, below the given home.
inline void setDrivesUnder (const juce::File& home)
{
    std::vector<Tavro::platform::Drive> list;
    juce::uint64 id = 100;

    for (const auto& [name, freeBytes, removable] : { std::tuple { "C", 20'000'000'000LL, false }, std::tuple { "D", 200'000'000'000LL, false },
                                                      std::tuple { "USB", 900'000'000'000LL, true } })
    {
        Tavro::platform::Drive drive;
        drive.root = home.getChildFile ("drives").getChildFile (name);
        drive.label = name;
        drive.id = id++;
        drive.totalBytes = freeBytes * 2;
        drive.freeBytes = freeBytes;
        drive.removable = removable;
        list.push_back (drive);
    }

    Tavro::platform::testing::setDrivesForTesting (list);
}

// The child takes the parent's home, with its drives and data folder (its own private one goes), and
// leaves no core file when killed.
inline void enterParentsHome (const juce::String& home)
{
    std::error_code ec;
    std::filesystem::remove_all (tavrotest::homeFolder(), ec);
    ::setenv ("HOME", home.toRawUTF8(), 1);
    ::setenv ("XDG_RUNTIME_DIR", (home + "/run").toRawUTF8(), 1);
    const rlimit noCore { 0, 0 };
    ::setrlimit (RLIMIT_CORE, &noCore);
    setDrivesUnder (juce::File (home));
}

// The emulator's tenant at base, trusted through its CA file.
inline void useService (const juce::String& base, const juce::File& caFile)
{
    Tavro::ServiceConfig config;
    config.contentServiceUrl = base;
    config.accountServiceUrl = base + "/account";
    config.manualUrl = base + "/manual";
    config.caFile = caFile;
    Tavro::testing::setServiceConfigForTesting (config);
}

// The views' part of a start: every product's cached file list and a shallow verification.
struct ViewsStandIn : public ProductManager::Listener
{
    explicit ViewsStandIn (ProductManager& m) : manager (m) {}

    void productsUpdated() override
    {
        for (const auto id : std::vector<int> (manager.getProductIds()))
        {
            if (auto product = manager.findProduct (id))
            {
                manager.loadCachedFileList (*product);
                manager.verifyProduct (id, false, false);
            }
        }
    }

    ProductManager& manager;
};

// Runs this program as a child with the order as JSON in the environment variable (leak checks off:
// a killed child reports none), its output in the file; the child's wait status, or -1 when it did not
// start.
inline int runChild (const std::string& variable, const juce::var& order, const juce::File& output)
{
    std::vector<std::string> env;

    for (auto& e : tavrotest::currentEnvironment())
        if (e.rfind ("ASAN_OPTIONS=", 0) != 0 && e.rfind (variable + "=", 0) != 0)
            env.push_back (e);

    env.push_back ("ASAN_OPTIONS=detect_leaks=0");
    env.push_back (variable + "=" + juce::JSON::toString (order, true).toStdString());

    tavrotest::Redirections io;
    io.stdoutFile = output.getFullPathName().toStdString();
    io.stderrToStdout = true;
    io.stdinFromNull = true;
    const pid_t pid = tavrotest::startProcess (tavrotest::ownArguments(), env, io);

    if (pid <= 0)
        return -1;

    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

inline bool wasKilled (int status)
{
    return status != -1 && WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL;
}
} // namespace producttest::killchild
