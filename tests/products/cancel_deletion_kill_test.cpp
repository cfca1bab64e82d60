// A cancelled first install deletes what it wrote; killed half-way through that deletion, the next start
// finishes it: none of the product's files stays, nor a folder the download made, and the product is not
// installed, with the automatic updates on or off (they do not fetch it again).
//
// The child is this program again (TAVRO_DELETION_CHILD holds its order as JSON): it signs in, downloads,
// holds the download at a committed file until it has cancelled it with deletion, and is killed at the
// n-th file the job deletes.
#include "DownloadTestSupport.h"

#include <products/CrashPoints.h>
#include <products/LastKnownStateFile.h>

#include <core/FileDescriptors.h>
#include <core/ServiceConfig.h>

#include "support/Process.h"
#include "support/ProductManagerTestAccess.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace producttest;

constexpr int deletedProduct = 240100;

// Files in three top-level folders of the library, so that the download makes several folders.
juce::var deletionFixture()
{
    auto fixture = downloadsFixture();

    for (auto& family : *fixture["families"].getArray())
    {
        for (auto& product : *family["products"].getArray())
        {
            if ((int) product["id"] != deletedProduct)
                continue;

            juce::Array<juce::var> groups;

            for (const auto* dir : { "$vintrel$/Samples/Kit", "$vintrel$/Presets/Kit", "$vintrel$/Loops/Kit" })
            {
                auto* g = new juce::DynamicObject();
                g->setProperty ("count", 5);
                g->setProperty ("dir", dir);
                g->setProperty ("prefix", "Part");
                g->setProperty ("ext", ".wav");
                g->setProperty ("minSize", 2000);
                g->setProperty ("maxSize", 20000);
                groups.add (juce::var (g));
            }

            product.getDynamicObject()->setProperty ("generate", groups);
        }
    }

    return fixture;
}

//==============================================================================
// The child's side.
struct DeletionChild
{
    int holdAt = 0, killAt = 0;
    std::atomic<int> commits { 0 }, deletions { 0 };
    std::atomic<bool> holding { false }, cancelMade { false };
    int logFd = -1;
};

DeletionChild deletionChild;

void logDeletionPoint (const std::string& text)
{
    if (deletionChild.logFd >= 0)
    {
        const auto line = text + "\n";
        (void) ::write (deletionChild.logFd, line.data(), line.size());
    }
}

// The holdAt-th committed content file waits until the cancel is made; the killAt-th deleted file kills.
void onDeletionPoint (const char* name)
{
    if (std::strcmp (name, "commit.content") == 0 && ++deletionChild.commits == deletionChild.holdAt)
    {
        deletionChild.holding = true;

        for (int waited = 0; waited < 120000 && ! deletionChild.cancelMade; waited += 5)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    else if (std::strcmp (name, "download.deleting") == 0 && ++deletionChild.deletions == deletionChild.killAt)
    {
        logDeletionPoint ("killed");
        ::raise (SIGKILL);
    }
}

// The views' part of a start: every product's cached file list and a shallow verification.
struct DeletionViews : public ProductManager::Listener
{
    explicit DeletionViews (ProductManager& m) : manager (m) {}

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

void setDeletionDrives (const juce::File& home)
{
    std::vector<Tavro::platform::Drive> list;
    juce::uint64 id = 100;

    // As ManagerTest sets them up.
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

bool runAsDeletionChild (int& exitCode)
{
    const char* text = std::getenv ("TAVRO_DELETION_CHILD");

    if (text == nullptr)
        return false;

    const auto order = juce::JSON::parse (juce::String (text));
    const auto homePath = order["home"].toString();

    // The parent's home, with its drives and data folder; this process's own private one goes.
    std::error_code ec;
    std::filesystem::remove_all (tavrotest::homeFolder(), ec);
    ::setenv ("HOME", homePath.toRawUTF8(), 1);
    ::setenv ("XDG_RUNTIME_DIR", (homePath + "/run").toRawUTF8(), 1);
    const rlimit noCore { 0, 0 };
    ::setrlimit (RLIMIT_CORE, &noCore);

    deletionChild.holdAt = (int) order["holdAt"];
    deletionChild.killAt = (int) order["killAt"];
    deletionChild.logFd = ::open (order["log"].toString().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    product::testing::setCrashPointHandler (&onDeletionPoint);

    Tavro::testing::SafeFileHooks hooks;
    hooks.beforeCommitRename = [] (const juce::File& temporary)
    {
        if (temporary.getFullPathName().contains ("/drives/"))
            onDeletionPoint ("commit.content");
    };
    Tavro::testing::setSafeFileHooksForTesting (hooks);
    setDeletionDrives (juce::File (homePath));

    Tavro::ServiceConfig config;
    config.contentServiceUrl = order["base"].toString();
    config.accountServiceUrl = order["base"].toString() + "/account";
    config.manualUrl = order["base"].toString() + "/manual";
    config.caFile = juce::File (order["ca"].toString());
    Tavro::testing::setServiceConfigForTesting (config);

    exitCode = 1;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        Tavro::ServerLogin session (dataFolder.get(), "pellar", order["base"].toString());
        Tavro::JsonFile settings;
        ProductManager pm (session, settings);
        DeletionViews views (pm);
        pm.setUserFolder (juce::File (homePath).getChildFile ("User"), false);
        pm.setAutoUpdate (false);
        testAccess (pm).hooks().installerHandedOn = [] (const juce::String&, int) {};
        pm.addListener (&views);

        bool signedIn = false, answered = false;
        session.loginWithCredentials (order["email"].toString(), order["password"].toString(), [&] (Tavro::DownloadManager::DownloadResult r)
        {
            signedIn = r.ok;
            answered = true;
        });

        if (! pumpUntil ([&] { return answered; }, 60000) || ! signedIn)
            return true;

        pm.refreshProducts();

        if (! pumpUntil ([&] { return pm.hasProduct (deletedProduct) && testAccess (pm).isSettled(); }, 120000))
            return true;

        auto& record = pm.getProduct (deletedProduct);

        if (record.status != product::notInstalled && record.status != product::outdated)
            record.status = product::notInstalled;

        // The folders the start made (a family's own) are not the download's.
        for (const auto* top : { "Samples", "Presets", "Loops" })
            if (ProductManager::getLibraryFolder ("VINTREL").getChildFile (top).isDirectory())
                logDeletionPoint (std::string ("there before: ") + top);

        logDeletionPoint ("begin");

        if (! pm.queueDownload (deletedProduct, false))
        {
            logDeletionPoint ("not queued, status " + std::to_string (record.status.load()));
            return true;
        }

        if (! pumpUntil ([] { return deletionChild.holding.load(); }, 120000))
            return true;

        pm.cancelDownload (deletedProduct, true);
        deletionChild.cancelMade = true;
        logDeletionPoint ("cancelled");

        // The kill comes from the deletion; a child that reaches the end was not killed in it.
        pumpUntil ([&] { return pm.getProduct (deletedProduct).isIdle(); }, 120000);
        pm.removeListener (&views);
    }

    logDeletionPoint ("done");
    exitCode = 0;
    return true;
}

[[maybe_unused]] auto* const deletionChildRole = ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runAsDeletionChild));

//==============================================================================
// The parent's side.
class KilledDeletionTest : public DownloadServiceTest
{
protected:
    KilledDeletionTest() : DownloadServiceTest (deletionFixture()) {}

    void SetUp() override
    {
        DownloadServiceTest::SetUp();
        files = expectedFiles (deletedProduct);
        // This test's own manager is started afresh after the kill.
        manager.reset();
    }

    void TearDown() override
    {
        if (manager != nullptr && views != nullptr)
            manager->removeListener (views.get());

        DownloadServiceTest::TearDown();
        views.reset();
    }

    // Killed, or the lines it logged.
    juce::StringArray runKilledChild (int holdAt, int killAt, bool& killed)
    {
        const auto log = home().getChildFile ("deletion-points.txt");
        log.deleteFile();

        juce::DynamicObject::Ptr order (new juce::DynamicObject());
        order->setProperty ("home", home().getFullPathName());
        order->setProperty ("log", log.getFullPathName());
        order->setProperty ("base", service.baseUrl());
        order->setProperty ("ca", service.caFile().getFullPathName());
        order->setProperty ("email", service.email());
        order->setProperty ("password", service.password());
        order->setProperty ("holdAt", holdAt);
        order->setProperty ("killAt", killAt);

        std::vector<std::string> env;

        for (auto& e : tavrotest::currentEnvironment())
            if (e.rfind ("ASAN_OPTIONS=", 0) != 0 && e.rfind ("TAVRO_DELETION_CHILD=", 0) != 0)
                env.push_back (e);

        env.push_back ("ASAN_OPTIONS=detect_leaks=0");
        env.push_back ("TAVRO_DELETION_CHILD=" + juce::JSON::toString (juce::var (order.get()), true).toStdString());

        tavrotest::Redirections io;
        io.stdoutFile = home().getChildFile ("deletion-child.txt").getFullPathName().toStdString();
        io.stderrToStdout = true;
        io.stdinFromNull = true;
        const pid_t pid = tavrotest::startProcess (tavrotest::ownArguments(), env, io);
        killed = false;

        if (pid > 0)
        {
            int status = 0;
            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
            killed = WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL;
        }

        juce::StringArray lines;
        lines.addLines (log.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    ProductManager& restart (bool autoUpdate)
    {
        views.reset();
        auto& pm = makeManager();
        views = std::make_unique<DeletionViews> (pm);
        pm.addListener (views.get());
        pm.setUserFolder (home().getChildFile ("User"), false);
        pm.setAutoUpdate (autoUpdate);
        testAccess (pm).hooks().installerHandedOn = [] (const juce::String&, int) {};
        refreshAndWait();
        return pm;
    }

    int filesPresent() const
    {
        int n = 0;

        for (const auto& e : files)
            n += e.file.existsAsFile() ? 1 : 0;

        return n;
    }

    bool deletionMarked() const
    {
        const auto saved = product::parseLastKnownStates (juce::File (dataFolder.get()).getChildFile ("lastKnownState.json").loadFileAsString());
        return saved.count (deletedProduct) > 0 && saved.at (deletedProduct).deleting;
    }

    std::unique_ptr<DeletionViews> views;
    std::vector<ExpectedFile> files;
};
} // namespace

TEST_F (KilledDeletionTest, ADeletionKilledHalfWayIsFinishedAtTheNextStart)
{
    const juce::StringArray tops { "Samples", "Presets", "Loops" };

    for (const bool autoUpdate : { false, true })
    {
        SCOPED_TRACE (autoUpdate ? "automatic updates on" : "automatic updates off");
        manager.reset();

        for (const auto& top : tops)
            library.getChildFile (top).deleteRecursively();

        juce::File (dataFolder.get()).getChildFile ("lastKnownState.json").deleteFile();

        // Held at the ninth file written; killed at the fourth file the cancel deletes.
        bool killed = false;
        const auto points = runKilledChild (9, 4, killed);
        ASSERT_TRUE (killed && points.contains ("cancelled")) << points.joinIntoString (" ") << "\n"
                                                              << home().getChildFile ("deletion-child.txt").loadFileAsString().getLastCharacters (2000);
        const auto left = filesPresent();
        ASSERT_GT (left, 0) << "the kill leaves part of the files";
        EXPECT_TRUE (deletionMarked()) << "the deletion is recorded before it begins";

        ASSERT_TRUE (service.clearLog());
        LogMark mark;
        auto& pm = restart (autoUpdate);

        const auto finished = [&]
        {
            return testAccess (pm).isSettled() && filesPresent() == 0 && pm.getProduct (deletedProduct).status == product::notInstalled
                && pm.getProduct (deletedProduct).isIdle() && ! deletionMarked();
        };

        EXPECT_TRUE (pumpUntil (finished, 120000))
            << filesPresent() << " of " << files.size() << " files stay, status " << pm.getProduct (deletedProduct).status.load()
            << (deletionMarked() ? ", still marked" : "");

        for (const auto& top : tops)
        {
            const bool before = points.contains ("there before: " + top);
            EXPECT_EQ (library.getChildFile (top).isDirectory(), before) << top << (before ? ": was there before" : ": the download made it");
            EXPECT_FALSE (library.getChildFile (top).getChildFile ("Kit").exists()) << top << "/Kit: the download made it";
        }

        EXPECT_TRUE (library.isDirectory());
        EXPECT_EQ (temporariesBelow (library), juce::StringArray());
        EXPECT_TRUE (service.requests ("content").isEmpty()) << "the product was fetched again";
        EXPECT_EQ (pm.getQueueSize(), 0);

        bool told = false;

        for (const auto& line : mark.linesSince())
            told = told || line.contains ("finished deleting the files of its cancelled download");

        EXPECT_TRUE (told) << mark.linesSince().joinIntoString ("\n");
    }
}
