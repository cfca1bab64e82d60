#pragma once

#include "AsyncDownload.h"

#include <juce_core/juce_core.h>
#include <TestHooks.h>

#include <functional>
#include <memory>
#include <mutex>

// Keeps the application itself current: asks the content service whether a newer build is offered,
// downloads the offered setup into a new private file, checks it against the size and SHA-256 the offer
// lists, starts it detached with "/VERYSILENT" and only then asks the application to quit (QuitHook).
// One update is attempted per run: after an attempt, whatever its outcome, no further check is sent.
class AutoUpdater
{
public:
    // An offer as the service states it; an offer of the running version is no offer.
    struct Offer
    {
        juce::String version; // for people: escaped as every text from the service
        juce::URL setupUrl;
        juce::int64 size = -1;
        juce::String sha256;

        bool isOffered() const { return ! setupUrl.isEmpty(); }
    };

    // What the download queue's update job hands over: its error report, its queue cancel (run only once
    // the setup has started) and its stop test.
    struct JobHooks
    {
        std::function<void (const juce::String&)> sendError;
        std::function<void()> cancelAllDownloads;
        std::function<bool()> shouldExit;
    };

    AutoUpdater();
    ~AutoUpdater();

    // Message thread. Calls back once, on the message thread, with the offered version, or an empty text
    // when there is none, the check failed or the offer failed its checks (then getRefusal() says so and
    // the offer is not tried again in this run); a later call, or deleting the updater, drops a callback
    // not yet made.
    void checkForUpdatesAsync (std::function<void (juce::String)> callback);

    // For the user: why the last offer was refused (by its checks, or because its downloaded setup failed
    // the size or SHA-256 that the offer lists) or why its update failed (the setup's download cut,
    // reset or answered with an error, its file not written, the setup not started); empty otherwise,
    // and after a check that asked nothing because this run tried already.
    const juce::String& getRefusal() const noexcept { return refusal; }

    // Message thread. Downloads and checks the offered setup in the background and starts it; on success
    // asks the application to quit and calls back with true, otherwise with false (and getRefusal() says
    // why).
    void updateNowAsync (std::function<void (bool)> callback);

    // Blocking, any thread but the message thread: true when an update is offered.
    bool checkForUpdates();

    // Blocking: downloads, checks and starts the offered setup, then asks the application to quit.
    // True when the setup was started.
    bool updateNow();

    // Any thread: ends a running blocking request at once (the job's stop).
    void cancel();

    // The update job's steps: check; tell the user (that the update follows, or that the offer was
    // refused); a second's pause; update, telling the user once why, when it failed (unless the job was
    // stopped); and only when the setup started, cancel the download queue. True when the setup was
    // started.
    bool runUpdateJob (const JobHooks& hooks);

    // The update request for this machine, and its pure form.
    static juce::URL buildUpdateUrl();
    static juce::URL buildUpdateUrl (const juce::String& base, const juce::String& version,
                                     const juce::String& osVersion, bool arm64);

    // The update check, as the start-up check and the update job both send it: with the offer's cap
    // (answerLimits::updateCheck) and the given connect time-out.
    static Tavro::FetchRequest updateCheckRequest (int timeoutMs);

    // Parses an answer; when it is an offer and the callback is set, calls it with the version. Returns
    // the setup address (empty when there is no offer) and stores the whole offer.
    juce::URL parseUpdateInfo (const juce::String& text, std::function<void (juce::String)> callback);

    // The offer an answer makes, against the running version.
    static Offer parseOffer (const juce::String& text, const juce::String& runningVersion);

    const Offer& getOffer() const noexcept { return offer; }

    // Why the stored offer may not be fetched (not over https from the content service's host, no valid
    // size, no SHA-256); empty when it passes.
    juce::String checkOffer() const;

private:
    struct PreparedSetup;

    bool makeSetupRequest (PreparedSetup& setup, Tavro::FetchRequest& request, juce::String& why) const;
    // Not tried again in this run; logged, and the user's text kept for getRefusal().
    void refuse (const juce::String& why);
    // After a failed setup download: a setup that is not the size or the SHA-256 the offer lists is
    // refused; any other failure is told as a download that failed.
    void failDownload (Tavro::CheckedFetch::Failure failure);
    // Not tried again in this run; the text is kept for getRefusal(), for the user.
    void tellFailure (const juce::String& text);
    // Each logs and tells its own failure (tellFailure).
    bool createSetup (PreparedSetup& setup);
    bool finishSetup (PreparedSetup& setup);
    bool startSetup (PreparedSetup& setup);
    void post (std::function<void()> call);

    std::unique_ptr<Tavro::AsyncDownload> download;
    Offer offer;
    juce::String refusal;
    int generation = 0; // posted answers of an earlier call are dropped

    std::mutex blockingLock;
    Tavro::CheckedFetch* blockingFetch = nullptr;
    bool cancelled = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AutoUpdater)
    JUCE_DECLARE_NON_COPYABLE (AutoUpdater)
};

#if TAVRO_TEST_HOOKS
namespace Tavro::testing
{
// Forgets this run's update attempt, so that one test process can try several offers.
void resetUpdateAttemptForTesting();
} // namespace Tavro::testing
#endif
