/*
 * Checks the content service for a newer build and, once per run, downloads the offered setup into
 * a new private file. The fetch checks that file against the size and SHA-256 the offer lists; the
 * setup is then started detached, and the application is asked to quit. The async path
 * (checkForUpdatesAsync, updateNowAsync) posts its answers through post, which drops them once
 * generation has moved on or the updater is gone. The blocking path (checkForUpdates, updateNow,
 * runUpdateJob) registers its fetch under blockingLock so that cancel can end it from another
 * thread. Both paths share offer, refusal and the process-wide updateAttempted flag, and a check
 * must store an offer before an update can run.
 */
#include "AutoUpdater.h"

#include "QuitHook.h"

#include <Network/AnswerLimits.h>
#include <core/Constants.h>
#include <core/DiskNames.h>
#include <core/JsonParse.h>
#include <core/Logging.h>
#include <core/ServiceConfig.h>
#include <core/SystemInfo.h>
#include <core/Utilities.h>
#include <core/platform/ChildProcess.h>
#include <core/platform/Folders.h>
#include <core/platform/PathUtils.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Tavro::LogLevel;
using Tavro::Logging;

namespace
{
// Whether this run has tried to update already. A failed update is not tried again until the next start,
// and no further check is sent: the update job runs at every new batch.
std::atomic<bool> updateAttempted { false };

// The async check waits up to 5 s; the blocking check and every setup download use the 10 s figure
// below.
constexpr int checkTimeoutMs = 5000;
constexpr int setupTimeoutMs = 10000;
// 2 << 30 is 2^31 bytes, 2 GiB: checkOffer refuses a listed size above it, and the setup request's
// byte cap is the listed size itself.
constexpr juce::int64 maxSetupBytes = (juce::int64) 2 << 30;

// True when the answer is a well-formed offer whose version compares equal to the given one.
// parseOffer returns an empty Offer both for an offer of the running version and for an answer
// that is no offer, so parseUpdateInfo uses this to tell the two apart.
bool isOfferOf (const juce::String& text, const juce::String& version)
{
    const auto answer = Tavro::parseJson (text);
    return answer.getDynamicObject() != nullptr && answer["url_win"].toString().trim().isNotEmpty()
           && answer["version"].toString().trim().isNotEmpty()
           && compareVersions (answer["version"].toString().trim().toStdString(), version.toStdString()) == 0;
}

// 64 hex digits are the 32 bytes of a SHA-256 digest; either letter case passes.
bool isSha256Text (const juce::String& s)
{
    return s.length() == 64 && s.containsOnly ("0123456789abcdefABCDEF");
}
} // namespace

// The setup's bytes go straight into a new file that only we can reach: created with O_EXCL in our
// private temporary folder, deleted again unless the setup was started from it.
struct AutoUpdater::PreparedSetup
{
    // Empty until create() succeeds; discard() resets it, so a second discard unlinks nothing.
    juce::File file;
    // The open descriptor the download's sink writes to; -1 when closed or never opened.
    int fd = -1;
    // Set by startSetup only after the setup has started, so that the running setup keeps its
    // file.
    bool keep = false;

    // Runs discard(): the stack setup in updateNow is closed and deleted on every early return,
    // and the shared one in updateNowAsync when its last holder lets go.
    ~PreparedSetup() { discard(); }

    // Removes what was written, unless the setup was started from it.
    void discard()
    {
        // The descriptor is closed first, whether or not the file is kept, so none is left open.
        closeFile();
        if (! keep && file != juce::File())
            ::unlink (file.getFullPathName().toRawUTF8());
        file = juce::File();
    }

    bool create()
    {
        const auto folder = Tavro::platform::temporaryFolder();
        if (folder == juce::File())
            return false;

        // mkostemps replaces the six X's with a unique part; the suffix length 4 passed below
        // keeps the trailing ".exe" out of that replacement.
        auto name = (folder.getFullPathName() + "/Tavro Pellar Setup-XXXXXX.exe").toStdString();
        // The file is created and opened exclusively; O_CLOEXEC keeps the descriptor from being
        // inherited by any program started while it is open, the setup included.
        fd = ::mkostemps (name.data(), 4, O_CLOEXEC);
        if (fd < 0)
            return false;

        // name now holds the real path that mkostemps filled in.
        file = juce::File (juce::String::fromUTF8 (name.c_str()));
        return true;
    }

    bool write (const void* data, size_t size)
    {
        return Tavro::platform::writeAll (fd, data, size);
    }

    bool closeFile()
    {
        // A second call returns true, so a discard after finishSetup does not close anything
        // twice.
        if (fd < 0)
            return true;
        const bool ok = ::close (fd) == 0;
        fd = -1;
        return ok;
    }
};

AutoUpdater::AutoUpdater() = default;

AutoUpdater::~AutoUpdater()
{
    // Reset explicitly because, as the first declared member, download would otherwise be
    // destroyed last, after offer, refusal and the lock that its callback reaches through this.
    download.reset();
}

//==============================================================================
juce::URL AutoUpdater::buildUpdateUrl (const juce::String& base, const juce::String& version,
                                       const juce::String& osVersion, bool arm64)
{
    return juce::URL (base + "/update/" + version + "/")
        .withParameter ("os", "win")
        .withParameter ("os-version", osVersion)
        .withParameter ("arch", arm64 ? "arm" : "x64");
}

Tavro::FetchRequest AutoUpdater::updateCheckRequest (int timeoutMs)
{
    // One cap for the offer, whichever check asks for it.
    Tavro::FetchRequest request;
    request.url = buildUpdateUrl();
    request.timeoutMs = timeoutMs;
    request.maxBytes = Tavro::answerLimits::updateCheck;
    return request;
}

juce::URL AutoUpdater::buildUpdateUrl()
{
    return buildUpdateUrl (baseUrl, applicationVersion, Tavro::getOSVersionString(), Tavro::isArm64Host());
}

AutoUpdater::Offer AutoUpdater::parseOffer (const juce::String& text, const juce::String& runningVersion)
{
    const auto answer = Tavro::parseJson (text);
    if (answer.getDynamicObject() == nullptr)
        return {};

    const auto version = answer["version"].toString().trim();
    const auto url = answer["url_win"].toString().trim();

    // Without a version, or with our own, the offer could only repeat itself at every start.
    if (version.isEmpty() || url.isEmpty())
        return {};

    // Compared as it came; kept only for people, in the log and the question.
    const auto shownVersion = Tavro::names::shownText (version);

    // An offer equal to the running version is dropped here; parseUpdateInfo, not this function,
    // records that the run should stop asking.
    if (compareVersions (version.toStdString(), runningVersion.toStdString()) == 0)
    {
        Logging::logMessage ("The update offer is the running version " + shownVersion + ": ignored", LogLevel::warning);
        return {};
    }

    Offer offer;
    offer.version = shownVersion;
    offer.setupUrl = juce::URL (url);

    // Only a JSON number is taken, and the cast truncates a fraction: 1048576.7 becomes 1048576. A
    // size sent as a string leaves -1, which checkOffer refuses with anything else outside 1 byte
    // to 2 GiB.
    const auto& size = answer["size"];
    if (size.isInt() || size.isInt64() || size.isDouble())
        offer.size = (juce::int64) size;

    // Stored as sent; checkOffer, not this parser, requires it to be 64 hex digits.
    offer.sha256 = answer["sha256"].toString().trim();
    return offer;
}

juce::URL AutoUpdater::parseUpdateInfo (const juce::String& text, std::function<void (juce::String)> callback)
{
    // Every answer replaces the stored offer, so an answer without an offer clears an earlier one
    // and updateNow then has nothing to install.
    offer = parseOffer (text, applicationVersion);

    // The service offering what runs already would offer it at every batch: it is declined for the run.
    if (! offer.isOffered() && isOfferOf (text, applicationVersion))
        updateAttempted = true;

    // The callback gets only the shown form of the version. checkOffer is not applied here;
    // checkForUpdatesAsync and runUpdateJob apply it themselves.
    if (offer.isOffered())
    {
        Logging::logMessage ("Update offered: Tavro Pellar " + offer.version, LogLevel::info);
        if (callback)
            callback (offer.version);
    }
    // An empty URL tells the caller there is no offer.
    return offer.setupUrl;
}

//==============================================================================
void AutoUpdater::post (std::function<void()> call)
{
    // The lambda carries a weak reference and the generation at posting time. If the updater is
    // deleted, or another async call has bumped generation before the message thread runs it, the
    // call is dropped.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<AutoUpdater> (this), gen = generation, call]
                                     {
                                         if (weak != nullptr && weak->generation == gen)
                                             call();
                                     });
}

void AutoUpdater::checkForUpdatesAsync (std::function<void (juce::String)> callback)
{
    jassert (callback);
    // Bumping the generation drops any answer that an earlier call has posted but not yet
    // delivered.
    ++generation;

    if (updateAttempted)
    {
        // Nothing is asked, so nothing new is told: what the last attempt found was told already.
        download.reset();
        refusal.clear();
        // Posted rather than called, so the callback never runs inside this call.
        post ([callback] { callback ({}); });
        return;
    }

    // The earlier download is released only after the new one has been created.
    auto previous = std::move (download);
    refusal.clear();

    download = std::make_unique<Tavro::AsyncDownload> (
        updateCheckRequest (checkTimeoutMs),
        [this, callback] (Tavro::AsyncDownload*, juce::MemoryBlock data, bool ok)
        {
            if (! ok)
            {
                callback ({});
                return;
            }

            // Only an offer that passed its checks is announced; a refused one is not tried again.
            auto announce = [this, callback] (juce::String version)
            {
                if (const auto why = checkOffer(); why.isNotEmpty())
                {
                    refuse (why);
                    callback ({});
                    return;
                }

                callback (version);
            };

            // The callback has the version when the answer is an offer; otherwise it hears of none.
            if (parseUpdateInfo (Tavro::textFromUtf8 (data), announce).isEmpty())
                callback ({});
        });

    previous.reset();
}

void AutoUpdater::updateNowAsync (std::function<void (bool)> callback)
{
    // Ends any earlier async request: its download is released and its posted answers dropped.
    ++generation;
    auto previous = std::move (download);
    previous.reset();
    refusal.clear();

    // Early failures are posted, so the callback never runs before updateNowAsync returns; the
    // download's outcome below calls it directly.
    auto report = [this, callback] (bool ok)
    {
        if (callback)
            post ([callback, ok] { callback (ok); });
    };

    if (! offer.isOffered())
    {
        Logging::logMessage ("No update to install", LogLevel::error);
        report (false);
        return;
    }

    // exchange sets the flag and returns its old value in one step, so only the first of racing
    // calls goes on. The run is marked as attempted before anything can fail.
    if (updateAttempted.exchange (true))
    {
        Logging::logMessage ("An update was already tried in this run", LogLevel::warning);
        report (false);
        return;
    }

    // Shared with the download's callback, which keeps the file alive while the request's sink
    // writes to it through a raw pointer.
    auto setup = std::make_shared<PreparedSetup>();
    if (! createSetup (*setup))
    {
        report (false);
        return;
    }

    Tavro::FetchRequest request;
    juce::String why;
    if (! makeSetupRequest (*setup, request, why))
    {
        refuse (why);
        report (false);
        return;
    }

    download = std::make_unique<Tavro::AsyncDownload> (
        request,
        [this, setup, callback] (Tavro::AsyncDownload* fetched, juce::MemoryBlock, bool ok)
        {
            if (! ok)
                failDownload (fetched->getFailure());

            // finishSetup runs only after a successful download, and startSetup only when the file
            // closed cleanly.
            const bool started = ok && finishSetup (*setup) && startSetup (*setup);

            // A started setup keeps its file and the application is asked to quit; otherwise the
            // partial or unstarted file is deleted.
            if (started)
                Tavro::requestApplicationQuit();
            else
                setup->discard();

            if (callback)
                callback (started);
        });
}

//==============================================================================
bool AutoUpdater::checkForUpdates()
{
    // After any attempt in this run, the blocking check sends nothing and reports no offer.
    if (updateAttempted)
        return false;

    Tavro::CheckedFetch fetch;
    {
        // Registering the fetch under the lock lets cancel() on another thread reach it; a cancel
        // that came first stops the request from being sent.
        std::lock_guard<std::mutex> l (blockingLock);
        if (cancelled)
            return false;
        blockingFetch = &fetch;
    }

    // The blocking check waits up to setupTimeoutMs (10 s), not the async check's 5 s.
    const auto request = updateCheckRequest (setupTimeoutMs);
    juce::MemoryBlock body;
    const bool ok = fetch.run (request, body);

    {
        std::lock_guard<std::mutex> l (blockingLock);
        // Unregistered before fetch goes out of scope, so cancel never reaches a destroyed fetch.
        blockingFetch = nullptr;
    }

    if (! ok)
    {
        Logging::logMessage ("Update check failed: " + fetch.getError(), LogLevel::error);
        return false;
    }

    // True only when the answer holds an offer; checkOffer is not applied here.
    return ! parseUpdateInfo (Tavro::textFromUtf8 (body), {}).isEmpty();
}

bool AutoUpdater::updateNow()
{
    // Needs an offer stored by a preceding check; without one, the run is not marked as attempted.
    if (! offer.isOffered())
        return false;

    if (updateAttempted.exchange (true))
    {
        Logging::logMessage ("An update was already tried in this run", LogLevel::warning);
        return false;
    }

    // On the stack: its destructor deletes the file on every return except after startSetup has
    // set keep.
    PreparedSetup setup;
    Tavro::FetchRequest request;
    juce::String why;

    if (! createSetup (setup))
        return false;

    if (! makeSetupRequest (setup, request, why))
    {
        refuse (why);
        return false;
    }

    Tavro::CheckedFetch fetch;
    {
        std::lock_guard<std::mutex> l (blockingLock);
        if (cancelled)
            return false;
        blockingFetch = &fetch;
    }

    // The sink writes into setup's descriptor while run blocks, so setup outlives every write.
    const bool ok = fetch.run (request);

    {
        std::lock_guard<std::mutex> l (blockingLock);
        blockingFetch = nullptr;
    }

    if (! ok)
    {
        Logging::logMessage ("Update download failed: " + fetch.getError(), LogLevel::error);

        // A stop of the job is no failure to tell.
        if (std::lock_guard<std::mutex> l (blockingLock); ! cancelled)
            failDownload (fetch.getFailure());

        return false;
    }

    if (! finishSetup (setup) || ! startSetup (setup))
        return false;

    // The quit is asked for only after the setup process has started.
    Tavro::requestApplicationQuit();
    return true;
}

void AutoUpdater::cancel()
{
    std::lock_guard<std::mutex> l (blockingLock);
    // Nothing here resets cancelled, so it also stops every later blocking request of this
    // updater.
    cancelled = true;
    if (blockingFetch != nullptr)
        blockingFetch->cancel();
}

bool AutoUpdater::runUpdateJob (const JobHooks& hooks)
{
    // A job without a shouldExit hook never stops early.
    auto stopping = [&hooks] { return hooks.shouldExit && hooks.shouldExit(); };
    refusal.clear();

    // False after an earlier attempt in this run, on a failed check and when no offer is made; the
    // job then sends nothing to the user.
    if (! checkForUpdates())
        return false;

    // Sends the refusal only when one was set; a stopped download in updateNow sets none, so
    // nothing is sent then.
    const auto tellRefusal = [this, &hooks]
    {
        if (hooks.sendError && refusal.isNotEmpty())
            hooks.sendError (refusal);
    };

    // Only an offer that passed its checks is announced; a refused one is not tried again in this run.
    if (const auto why = checkOffer(); why.isNotEmpty())
    {
        refuse (why);
        tellRefusal();
        return false;
    }

    if (hooks.sendError)
        hooks.sendError ("Tavro Pellar is out of date and will now update.");

    // Twenty sleeps of 50 ms make the pause about one second, while a stop is noticed within about
    // 50 ms.
    for (int i = 0; i < 20; ++i)
    {
        if (stopping())
            return false;
        juce::Thread::sleep (50);
    }

    if (stopping())
        return false;

    // The user was told that the update follows: whatever stops it after that is told too, once.
    if (! updateNow())
    {
        if (! stopping())
            tellRefusal();
        return false;
    }

    // Only a started setup ends the batch; after a failure the downloads go on.
    if (hooks.cancelAllDownloads)
        hooks.cancelAllDownloads();

    return true;
}

//==============================================================================
juce::String AutoUpdater::checkOffer() const
{
    // The checks run in order and the first failure gives the reason: an offer of 3 GiB over https
    // from the service's host fails on its size before its checksum is looked at.
    const auto serviceHost = Tavro::CheckedFetch::httpsHostOf (Tavro::getServiceConfig().contentServiceUrl);

    if (! offer.isOffered())
        return "no update is offered";
    if (serviceHost.isEmpty())
        return "the content service has no https address";
    // toString (true) keeps the query; the setup fails when httpsHostOf gives it a different host
    // from the service's, or none.
    if (Tavro::CheckedFetch::httpsHostOf (offer.setupUrl.toString (true)) != serviceHost)
        return "the setup is not offered over https from the content service";
    // A size missing from the answer stays -1 and fails here.
    if (offer.size <= 0 || offer.size > maxSetupBytes)
        return "the offer lists no valid size";
    if (! isSha256Text (offer.sha256))
        return "the offer lists no SHA-256 checksum";

    return {};
}

void AutoUpdater::refuse (const juce::String& why)
{
    // A refusal also ends this run's attempts, as a failed update does.
    updateAttempted = true;
    Logging::logMessage ("Update refused: " + why, LogLevel::error);
    // The reason becomes the end of a sentence for the user, e.g. "… was offered but refused: the
    // offer lists no valid size."
    refusal = "An update to Tavro Pellar " + offer.version + " was offered but refused: " + why + ".";
}

void AutoUpdater::failDownload (Tavro::CheckedFetch::Failure failure)
{
    if (failure == Tavro::CheckedFetch::Failure::size)
        refuse ("the downloaded setup is not the size that the offer lists");
    else if (failure == Tavro::CheckedFetch::Failure::checksum)
        refuse ("the downloaded setup does not match the SHA-256 checksum that the offer lists");
    else
        tellFailure ("Update has failed to download");
}

void AutoUpdater::tellFailure (const juce::String& text)
{
    updateAttempted = true;
    // Unlike refuse, the text is kept as given and nothing is logged here.
    refusal = text;
}

bool AutoUpdater::makeSetupRequest (PreparedSetup& setup, Tavro::FetchRequest& request, juce::String& why) const
{
    // The offer is checked again here, so updateNow refuses an offer that checkForUpdates stored
    // without checks.
    why = checkOffer();

    if (why.isNotEmpty())
        return false;

    const auto serviceHost = Tavro::CheckedFetch::httpsHostOf (Tavro::getServiceConfig().contentServiceUrl);

    request.url = juce::URL (offer.setupUrl); // JUCE 7.0.5's copy assignment hands memcpy a null pointer
    // The same host that checkOffer compared the setup address against.
    request.requiredHost = serviceHost;
    request.timeoutMs = setupTimeoutMs;
    // The byte cap and the expected size are both the listed size, which checkOffer has bounded to
    // 2 GiB.
    request.maxBytes = offer.size;
    request.expectedSize = offer.size;
    request.expectedSha256 = offer.sha256;

    auto* target = &setup;
    // The sink holds a raw pointer, so the caller keeps setup alive until the fetch ends:
    // updateNow through its stack object, updateNowAsync through the shared one.
    request.sink = [target] (const void* data, size_t size) { return target->write (data, size); };

    Logging::logMessage ("Downloading the update to Tavro Pellar " + offer.version, LogLevel::info);
    return true;
}

bool AutoUpdater::createSetup (PreparedSetup& setup)
{
    if (! setup.create())
    {
        Logging::logMessage ("Write failed: Tavro Pellar Setup.exe", LogLevel::error);
        tellFailure ("Update has failed: its setup could not be written");
        return false;
    }
    return true;
}

bool AutoUpdater::finishSetup (PreparedSetup& setup)
{
    // A failed close is handled as a failed write of the setup.
    if (! setup.closeFile())
    {
        Logging::logMessage ("Write failed: " + Tavro::names::shownText (setup.file.getFileName()), LogLevel::error);
        tellFailure ("Update has failed: its setup could not be written");
        return false;
    }
    return true;
}

bool AutoUpdater::startSetup (PreparedSetup& setup)
{
    // The file stays in the private temporary folder for the setup to run from.
    const auto result = Tavro::platform::startProgramFileDetached (setup.file, { "/VERYSILENT" });

    if (! result.succeeded())
    {
        Logging::logMessage ("The update could not be started: " + result.describe(), LogLevel::error);
        tellFailure ("Update has failed: its setup could not be started");
        return false;
    }

    // Set only now, so every failure before this point deletes the file.
    setup.keep = true;
    Logging::logMessage ("Started the update: " + result.describe(), LogLevel::info);
    return true;
}

#if TAVRO_TEST_HOOKS
namespace Tavro::testing
{
// Clears the run-wide flag only; each updater's offer, refusal and cancelled stay as they are.
void resetUpdateAttemptForTesting()
{
    updateAttempted = false;
}
} // namespace Tavro::testing
#endif
