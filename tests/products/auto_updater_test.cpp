// The self-updater against the emulator: the request, the answers, a valid offer started detached
// before the application is asked to quit, and hostile or failing offers that start nothing, quit
// nothing, cancel no downloads and are not tried again in the same run. Checks deleted or replaced while
// their request is delayed never call back.
#include <products/AutoUpdater.h>
#include <products/QuitHook.h>

#include <core/Constants.h>
#include <core/SystemInfo.h>
#include <core/platform/Folders.h>

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include "support/CappedAnswers.h"
#include "support/Files.h"
#include "support/HostileJson.h"
#include "support/MessageLoop.h"
#include "support/TestService.h"

#include <atomic>
#include <memory>

namespace
{
using tavrotest::pumpUntil;

// Lists the setups the updater left in the temporary folder, matching the setup's file-name
// pattern and searching the top level only (the false argument turns off recursion); tests use it
// to see whether a downloaded setup was kept.
juce::Array<juce::File> setupFiles()
{
    return Tavro::platform::temporaryFolder().findChildFiles (juce::File::findFiles, false, "Tavro Pellar Setup-*.exe");
}

// Fixture for the updater tests that talk to the emulator. Each test starts with a valid service,
// no remembered update attempt, an empty temporary folder and a quit hook that counts quits and
// notes which setup files exist at that moment.
class AutoUpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.isValid()) << service.error();
        // The attempt is remembered for the whole run, so an offer is not tried twice. It must be
        // forgotten before each test, or an earlier test's attempt would leave this one asking
        // nothing.
        Tavro::testing::resetUpdateAttemptForTesting();
        Tavro::platform::clearTemporaryFolder();
        quits = 0;
        filesAtQuit.clear();
        // The hook stands in for quitting the application. Capturing the setup files inside it
        // lets a test prove the setup was already on disk when the quit was asked, not only
        // afterwards.
        Tavro::setApplicationQuitHook ([this]
                                       {
                                           ++quits;
                                           filesAtQuit = setupFiles();
                                       });
    }

    void TearDown() override
    {
        // Clearing the hook before the fixture is destroyed stops a later quit request from
        // calling into a dead fixture through the captured this.
        Tavro::setApplicationQuitHook ({});
        Tavro::testing::resetUpdateAttemptForTesting();
    }

    // Makes the given fields an offer on the emulator: it adds offer=true and sends them with PUT
    // to /update, and an object reply counts as accepted. fields must hold an object, such as one
    // built by fields().
    bool offer (juce::var fields)
    {
        fields.getDynamicObject()->setProperty ("offer", true);
        return service.control ("PUT", "/update", fields).isObject();
    }

    // The path of the setup under this tenant. The hostile rows place it behind another scheme or
    // host, so that only the address's origin differs from a valid offer.
    juce::String setupAddress() const { return "/t/" + service.tenant() + "/setup/Tavro%20Pellar%20Setup.exe"; }

    // The update request of this index as the emulator ended it (answered or given up by the client);
    // void when it did not end within the bound.
    juce::var endedUpdateRequest (int index)
    {
        // The predicate fills entry on each poll, so when pumpUntil returns true, entry holds the
        // request that ended.
        juce::var entry;
        const bool ended = pumpUntil ([&]
        {
            const auto requests = service.requests ("update");
            // Until the request at this index has been logged, the emulator cannot say how it
            // ended, so polling goes on.
            if (requests.size() <= index)
                return false;
            entry = requests[index];
            // A request has ended when the emulator completed it or gave any abort reason. A
            // request that is still waiting has neither.
            return (bool) entry["completed"] || ! entry["aborted"].isVoid();
        });
        // A timeout yields void, which callers tell apart from a real entry with isObject().
        return ended ? entry : juce::var();
    }

    // Builds an object from name/value pairs. An empty list gives an empty object, which offer()
    // sends with only offer=true set.
    static juce::var fields (std::initializer_list<std::pair<const char*, juce::var>> list)
    {
        // A heap object handed straight to the var, which takes it from here.
        auto* o = new juce::DynamicObject();
        for (auto& [k, v] : list)
            o->setProperty (k, v);
        return juce::var (o);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    tavrotest::TestService service;
    std::atomic<int> quits { 0 };
    // The setup files the quit hook saw; empty when no quit was asked.
    juce::Array<juce::File> filesAtQuit;
};

TEST (AutoUpdaterRequest, NamesVersionSystemAndProcessorInOrder)
{
    // The path is the base, then /update/ and the running version, then os, os-version and arch,
    // in that order. The last argument picks arm over x64.
    EXPECT_EQ (AutoUpdater::buildUpdateUrl ("https://h.example/t/x", "3.1.2", "6.1.0", false).toString (true),
               "https://h.example/t/x/update/3.1.2/?os=win&os-version=6.1.0&arch=x64");
    // A base with no path gets /update/ straight after the host.
    EXPECT_EQ (AutoUpdater::buildUpdateUrl ("https://h.example", "3.1.2", "10.0.22631", true).toString (true),
               "https://h.example/update/3.1.2/?os=win&os-version=10.0.22631&arch=arm");

    // Called with no arguments, the URL is built from the application's base URL and version, the
    // host's OS version string and whether the host is ARM64.
    EXPECT_EQ (AutoUpdater::buildUpdateUrl().toString (true),
               baseUrl + "/update/" + applicationVersion + "/?os=win&os-version=" + getOSVersionString()
                   + "&arch=" + (isArm64Host() ? "arm" : "x64"));
}

TEST (AutoUpdaterRequest, AnswersMakeAnOfferOnlyWithVersionAndAddress)
{
    // 64 characters, the length of a SHA-256 digest written in hex.
    const auto sha = juce::String::repeatedString ("a", 64);

    struct Case
    {
        const char* name;
        juce::String text;
        const char* version; // offered, or empty for none
    };

    // Only a JSON object that names both a non-empty version and a Windows address makes an offer.
    // The version must also differ from the running 3.1.2, even when a trailing .0 is added. Every
    // other row expects no address and no callback.
    const Case cases[] = {
        { "both", R"({"version":"3.2.0","url_win":"https://h/setup.exe","size":12,"sha256":")" + sha + "\"}", "3.2.0" },
        { "address only", R"({"url_win":"https://h/setup.exe"})", "" },
        { "empty version", R"({"version":"","url_win":"https://h/setup.exe"})", "" },
        { "version only", R"({"version":"3.2.0"})", "" },
        { "up to date", R"({"status":"up-to-date"})", "" },
        { "not JSON", "<html>502</html>", "" },
        { "a list", R"(["3.2.0","https://h/setup.exe"])", "" },
        { "the running version", R"({"version":"3.1.2","url_win":"https://h/setup.exe"})", "" },
        { "the running version, longer", R"({"version":"3.1.2.0","url_win":"https://h/setup.exe"})", "" },
        // What is shown and logged of the version is escaped.
        { "controls in the version", R"({"version":"3.2.0\u001b[2J\u202e","url_win":"https://h/setup.exe"})", "3.2.0\\x1B[2J\\u202E" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AutoUpdater updater;
        juce::StringArray heard;

        // The callback is the only channel for the version. Rows that make no offer expect it
        // never to be called, not to be called with an empty string.
        const auto url = updater.parseUpdateInfo (c.text, [&heard] (juce::String v) { heard.add (v); });

        // An empty expected version marks a row that makes no offer.
        if (juce::String (c.version).isEmpty())
        {
            EXPECT_TRUE (url.isEmpty()) << url.toString (true);
            EXPECT_TRUE (heard.isEmpty());
        }
        else
        {
            EXPECT_EQ (url.toString (true), "https://h/setup.exe");
            // The expected version is the escaped form, so the control-character row checks the
            // escaping and not just that a version arrived.
            EXPECT_EQ (heard, juce::StringArray (c.version));
        }
    }

    // parseOffer reads the size and SHA-256 beside the version and address. Its second argument is
    // the running version it compares against; 3.1.2 is used here, so version 3.2.0 counts as an
    // offer.
    const auto o = AutoUpdater::parseOffer (cases[0].text, "3.1.2");
    EXPECT_EQ (o.size, 12);
    EXPECT_EQ (o.sha256, sha);
    // Forgotten here as well, because this test has no fixture TearDown to do it.
    Tavro::testing::resetUpdateAttemptForTesting();
}

// Each row runs one asynchronous check. It expects exactly one callback, carrying 3.2.0 when
// offered, or an empty string for no offer, a server error or a non-JSON answer, and exactly one
// update request.
TEST_F (AutoUpdaterTest, AsynchronousCheckCallsBackOnceWithTheOffer)
{
    struct Case
    {
        const char* name;
        bool offered;
        const char* fault;
        const char* expected;
    };

    // A fault overrides the offer set just before it, so the failed-request and not-JSON rows set
    // an offer and still expect none.
    const Case cases[] = {
        { "no offer", false, nullptr, "" },
        { "offer", true, nullptr, "3.2.0" },
        { "failed request", true, R"({"route":"update","status":500,"body":"oops"})", "" },
        { "not JSON", true, R"({"route":"update","body":"<html></html>"})", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Faults and the log are cleared for each row, so requests("update") counts only this
        // row's request.
        service.clearFaults();
        service.clearLog();
        ASSERT_TRUE (service.setUpdateOffer (c.offered, "3.2.0"));
        if (c.fault != nullptr)
        {
            ASSERT_GE (service.addFault (c.fault), 0);
        }

        AutoUpdater updater;
        juce::StringArray heard;
        updater.checkForUpdatesAsync ([&heard] (juce::String v) { heard.add (v); });

        // Waiting for the first callback and then draining posted calls is what makes "exactly one
        // callback" checkable.
        ASSERT_TRUE (pumpUntil ([&] { return ! heard.isEmpty(); }));
        // The one answer makes any second call itself or posts it: once drained, none can follow.
        ASSERT_TRUE (tavrotest::drainPostedCalls());
        EXPECT_EQ (heard, juce::StringArray (c.expected));

        const auto requests = service.requests ("update");
        // One request per check: a failed answer is not retried.
        ASSERT_EQ (requests.size(), 1);
        EXPECT_TRUE (requests[0]["path"].toString().startsWith (
            "/update/" + juce::String (applicationVersion) + "/?os=win&os-version=" + getOSVersionString() + "&arch="));
    }
}

// The start-up check and the blocking one read the offer with the same cap, counted on the bytes the
// answer decodes to: an offer padded to exactly the cap is heard by both, one byte more by neither, and
// a compressed answer that swells far past it ends near the cap.
TEST_F (AutoUpdaterTest, BothChecksReadTheOfferWithinOneCap)
{
    // The cap applies to the bytes an answer decodes to, not to the bytes sent.
    const auto cap = Tavro::answerLimits::updateCheck;

    struct Case
    {
        juce::String rule;
        bool offered;
    };

    // Both answers are padded and sent without a length, so only the count of bytes read decides:
    // exactly cap bytes is accepted, and cap + 1 is not.
    std::vector<Case> cases = {
        { R"({"route":"update","omitLength":true,"padTo":)" + juce::String (cap) + "}", true },
        { R"({"route":"update","omitLength":true,"padTo":)" + juce::String (cap + 1) + "}", false },
    };

    // For each encoding there are two rows: an answer that decodes to exactly the cap must still
    // be heard, and a bomb that decodes to bombBytes must not.
    for (const auto* encoding : tavrotest::encodings)
    {
        cases.push_back ({ tavrotest::encodedRule ("update", encoding, cap), true });
        cases.push_back ({ tavrotest::encodedRule ("update", encoding, tavrotest::bombBytes), false });
    }

    ASSERT_TRUE (service.setUpdateOffer (true, "3.2.0"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        ASSERT_TRUE (service.clearFaults());
        ASSERT_GE (service.addFault (c.rule), 0);
        // Peak memory is measured from here, so the refused rows can show the answer was not
        // decoded far past the cap.
        const tavrotest::PeakMemory peak;

        AutoUpdater updater;
        juce::String heard = "none";
        updater.checkForUpdatesAsync ([&] (juce::String v) { heard = v; });
        // The bound is long because the bomb rows read all the way up to the cap.
        ASSERT_TRUE (pumpUntil ([&] { return heard != "none"; }, 120000));
        EXPECT_EQ (heard, c.offered ? "3.2.0" : "");

        // The blocking check meets the same rule and must reach the same verdict as the
        // asynchronous one.
        EXPECT_EQ (AutoUpdater().checkForUpdates(), c.offered);

        if (! c.offered)
            tavrotest::expectPeakNearCap (peak, cap);
    }
}

TEST_F (AutoUpdaterTest, AValidOfferIsCheckedStartedDetachedAndOnlyThenQuits)
{
    ASSERT_TRUE (service.setUpdateOffer (true, "3.2.0"));

    AutoUpdater updater;
    juce::String version;
    updater.checkForUpdatesAsync ([&] (juce::String v) { version = v; });
    ASSERT_TRUE (pumpUntil ([&] { return version.isNotEmpty(); }));
    EXPECT_EQ (version, "3.2.0");

    // The optional tells "not yet called back" apart from a false result.
    std::optional<bool> result;
    updater.updateNowAsync ([&] (bool ok) { result = ok; });
    ASSERT_TRUE (pumpUntil ([&] { return result.has_value(); }));

    EXPECT_TRUE (*result);
    // The quit hook ran exactly once, and only after the setup had been started.
    EXPECT_EQ (quits.load(), 1);

    // When the quit was asked, the setup stood in its own private file and had been started.
    ASSERT_EQ (filesAtQuit.size(), 1);
    const auto setup = filesAtQuit[0];
    EXPECT_EQ (setup.getParentDirectory(), Tavro::platform::temporaryFolder());
    // 0700 means readable, writable and executable by its owner alone.
    EXPECT_EQ (tavrotest::modeOf (setup), 0700);

    const auto log = setup.getSiblingFile (setup.getFileName() + ".log");
    // The detached setup may have made its log and not yet written it.
    const juce::String expectedLog ("version 3.2.0: /VERYSILENT\n");
    // The test polls for the whole expected text, not for the file's existence, because the file
    // may exist while still empty.
    EXPECT_TRUE (pumpUntil ([&] { return log.loadFileAsString() == expectedLog; })) << log.loadFileAsString();

    const auto fetched = service.requests ("setup");
    ASSERT_EQ (fetched.size(), 1);
    // The setup was fetched once, over https.
    EXPECT_EQ (fetched[0]["scheme"].toString(), "https");
}

// The job tells the user first and then starts the setup. quitsAtCancel records that downloads
// were cancelled only after the quit had been asked.
TEST_F (AutoUpdaterTest, TheUpdateJobCancelsTheQueueOnlyOnceTheSetupStarted)
{
    ASSERT_TRUE (service.setUpdateOffer (true, "3.2.0"));

    juce::StringArray errors;
    int cancels = 0;
    int quitsAtCancel = -1;

    AutoUpdater::JobHooks hooks;
    hooks.sendError = [&] (const juce::String& e) { errors.add (e); };
    hooks.cancelAllDownloads = [&]
    {
        ++cancels;
        quitsAtCancel = quits;
    };

    AutoUpdater updater;
    // Every assertion follows right after runUpdateJob, so by the time it returns, its hooks and
    // the quit hook have already run.
    EXPECT_TRUE (updater.runUpdateJob (hooks));

    EXPECT_EQ (errors, juce::StringArray ("Tavro Pellar is out of date and will now update."));
    EXPECT_EQ (cancels, 1);
    EXPECT_EQ (quitsAtCancel, 1);
    EXPECT_EQ (filesAtQuit.size(), 1);
}

TEST_F (AutoUpdaterTest, HostileOrFailingOffersStartNothingAndAreNotTriedAgain)
{
    const auto base = service.baseUrl();
    // The script sits beside the temporary folder, not in it, so clearing the folder leaves it
    // alone. If any row ever ran it, the marker file would appear.
    const auto localScript = Tavro::platform::temporaryFolder().getSiblingFile ("local-setup.sh");
    const auto marker = localScript.getSiblingFile ("local-setup.ran");

    struct Case
    {
        const char* name;
        juce::var offerFields;
        const char* fault;
        bool offered; // the check finds an offer (and the job tells the user)
        bool refused; // the offer itself fails its checks: the user hears that, not that it will update
        const char* refusedSetup = nullptr; // the downloaded setup fails this check: the user hears that next
        bool failedDownload = false;        // the setup's download fails: the user hears that next
    };

    // The rows fall into four kinds. In some, the setup's download fails (failedDownload, two
    // messages). In others, the downloaded setup fails its size or SHA-256 check (refusedSetup,
    // two messages). Some offers are refused before anything is fetched (one message). The last
    // row offers the running version and expects no message.
    const Case cases[] = {
        { "setup 404", fields ({}), R"({"route":"setup","status":404,"body":"NOT-FOUND-PAGE"})", true, false, nullptr, true },
        { "setup 500", fields ({}), R"({"route":"setup","status":500,"body":"oops"})", true, false, nullptr, true },
        { "a corrupt byte", fields ({}), R"({"route":"setup","corrupt":true})", true, false, "SHA-256" },
        { "a cut body", fields ({}), R"({"route":"setup","truncateAfter":20})", true, false, nullptr, true },
        { "a reset", fields ({}), R"({"route":"setup","reset":true})", true, false, nullptr, true },
        { "a shorter clean body", fields ({}), R"({"route":"setup","bodyLength":20})", true, false, "size" },
        { "plain http", fields ({ { "urlWin", "http://127.0.0.1:" + juce::String (service.plainHttpPort()) + setupAddress() } }), nullptr, true, true },
        { "another host", fields ({ { "urlWin", "https://localhost:" + juce::String (service.port()) + setupAddress() } }), nullptr, true, true },
        { "a local file", fields ({ { "urlWin", juce::URL (localScript).toString (false) } }), nullptr, true, true },
        { "no sha256", fields ({ { "sha256", juce::var() } }), nullptr, true, true },
        { "a wrong sha256", fields ({ { "sha256", juce::String::repeatedString ("0", 64) } }), nullptr, true, false, "SHA-256" },
        { "no size", fields ({ { "size", juce::var() } }), nullptr, true, true },
        { "a wrong size", fields ({ { "size", 20 } }), nullptr, true, false, "size" },
        { "a larger size", fields ({ { "size", 1 << 20 } }), nullptr, true, false, "size" },
        { "the running version", fields ({ { "version", juce::String (applicationVersion) }, { "force", true } }), nullptr, false, false },
    };

    // Written as plain text without a Unicode header and with Unix line endings, so the script
    // would run if it were ever started.
    localScript.replaceWithText ("#!/bin/sh\ntouch '" + marker.getFullPathName() + "'\n", false, false, "\n");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each row begins with no remembered attempt, so its check really asks the emulator.
        Tavro::testing::resetUpdateAttemptForTesting();
        ASSERT_TRUE (service.control ("POST", "/reset").isObject());
        ASSERT_TRUE (offer (c.offerFields));
        if (c.fault != nullptr)
        {
            ASSERT_GE (service.addFault (c.fault), 0);
        }

        juce::StringArray errors;
        int cancels = 0;
        AutoUpdater::JobHooks hooks;
        hooks.sendError = [&] (const juce::String& e) { errors.add (e); };
        hooks.cancelAllDownloads = [&] { ++cancels; };

        AutoUpdater updater;
        EXPECT_FALSE (updater.runUpdateJob (hooks));

        // Rows whose failure comes after the download expect a second message after the
        // announcement.
        const bool toldAfter = c.refusedSetup != nullptr || c.failedDownload;
        // For example, "a corrupt byte" is offered and has a refusedSetup, so two messages; "no
        // sha256" is offered and refused, so one; "the running version" is not offered, so none.
        EXPECT_EQ (errors.size(), c.offered ? (toldAfter ? 2 : 1) : 0) << errors.joinIntoString ("\n");
        if (c.offered)
        {
            // The first message is one of two texts: the announcement when the offer passed its
            // own checks, or the refusal when it did not.
            EXPECT_EQ (errors[0] == "Tavro Pellar is out of date and will now update.", ! c.refused) << errors[0];
            EXPECT_EQ (errors[0].startsWith ("An update to Tavro Pellar ") && errors[0].contains (" was offered but refused: "), c.refused)
                << errors[0];
        }
        if (c.refused)
        {
            EXPECT_EQ (service.requests ("setup").size(), 0) << "a refused offer is not fetched";
        }
        if (c.refusedSetup != nullptr)
        {
            // The same words as for a refused offer, with the check that failed.
            EXPECT_TRUE (errors[1].startsWith ("An update to Tavro Pellar 3.2.0 was offered but refused: the downloaded setup "))
                << errors[1];
            EXPECT_TRUE (errors[1].contains (c.refusedSetup)) << errors[1];
            EXPECT_EQ (service.requests ("setup").size(), 1);
        }
        if (c.failedDownload)
        {
            EXPECT_EQ (errors[1], "Update has failed to download");
            EXPECT_EQ (service.requests ("setup").size(), 1);
        }
        const auto told = errors;
        // No failing row cancels downloads or quits, whatever stage it failed at.
        EXPECT_EQ (cancels, 0);
        EXPECT_EQ (quits.load(), 0);
        EXPECT_TRUE (setupFiles().isEmpty()) << "a refused setup is not kept";
        EXPECT_FALSE (marker.exists());

        // Later batches ask no more in this run, in either form.
        const auto asked = service.requests ("update").size();
        EXPECT_EQ (asked, 1);

        // A fresh updater still asks nothing: the attempt is remembered across instances until
        // resetUpdateAttemptForTesting.
        AutoUpdater nextBatch;
        EXPECT_FALSE (nextBatch.runUpdateJob (hooks));

        juce::String heard = "none";
        nextBatch.checkForUpdatesAsync ([&] (juce::String v) { heard = v; });
        ASSERT_TRUE (pumpUntil ([&] { return heard != "none"; }));
        EXPECT_EQ (heard, "");

        EXPECT_EQ (service.requests ("update").size(), asked);
        EXPECT_EQ (cancels, 0);
        EXPECT_EQ (quits.load(), 0);

        // Told once: the later batches and the check asked nothing and tell nothing again.
        EXPECT_EQ (errors, told);
        // The new instance has no refusal of its own to report.
        EXPECT_TRUE (nextBatch.getRefusal().isEmpty()) << nextBatch.getRefusal();
    }
}

TEST_F (AutoUpdaterTest, DeepJsonUpdateAnswersAreNoOfferNotACrash)
{
    // Each hostile JSON text is tried three ways: parsed directly, sent as the answer to the
    // start-up check, and sent as the answer to the blocking check.
    for (const auto& c : tavrotest::hostileJsonTexts())
    {
        SCOPED_TRACE (c.name);
        Tavro::testing::resetUpdateAttemptForTesting();

        // The running version is passed as the version to compare against, as the checks
        // themselves do.
        EXPECT_FALSE (AutoUpdater::parseOffer (c.text(), applicationVersion).isOffered());

        AutoUpdater parsing;
        bool called = false;
        EXPECT_TRUE (parsing.parseUpdateInfo (c.text(), [&] (juce::String) { called = true; }).isEmpty());
        EXPECT_FALSE (called);

        // The start-up check, whose answer may be up to 1 MiB.
        ASSERT_TRUE (service.clearFaults());
        ASSERT_GE (service.addFault (c.answerRule ("update")), 0);

        AutoUpdater updater;
        juce::String heard = "none";
        updater.checkForUpdatesAsync ([&] (juce::String v) { heard = v; });
        ASSERT_TRUE (pumpUntil ([&] { return heard != "none"; }));
        EXPECT_EQ (heard, "");

        // The blocking check.
        ASSERT_GE (service.addFault (c.answerRule ("update")), 0);
        const auto asked = service.requests ("update").size();
        EXPECT_FALSE (AutoUpdater().checkForUpdates());
        // An answer that made no offer does not count as a tried update: the blocking check still
        // asks, exactly once more, and finds nothing.
        EXPECT_EQ (service.requests ("update").size(), asked + 1);
    }
}

TEST_F (AutoUpdaterTest, AFailedAsynchronousUpdateCallsBackFalseAndStays)
{
    struct Case
    {
        const char* fault;
        juce::var offerFields;
        const char* refusedFor; // the refusal names this check; nullptr: no refusal, a failed download
    };

    const Case cases[] = {
        { R"({"route":"setup","corrupt":true})", fields ({}), "SHA-256" },
        { R"({"route":"setup","status":404})", fields ({}), nullptr },
        { R"({"route":"setup","status":503})", fields ({}), nullptr },
        { R"({"route":"setup","truncateAfter":20})", fields ({}), nullptr },
        { R"({"route":"setup","reset":true})", fields ({}), nullptr },
        { nullptr, fields ({ { "size", 20 } }), "size" },
        { nullptr, fields ({ { "sha256", juce::String::repeatedString ("f", 64) } }), "SHA-256" },
    };

    for (const auto& c : cases)
    {
        // The trace names the fault or, for rows without one, the offer fields written out as
        // JSON.
        SCOPED_TRACE (c.fault != nullptr ? c.fault : juce::JSON::toString (c.offerFields, true).toRawUTF8());
        Tavro::testing::resetUpdateAttemptForTesting();
        ASSERT_TRUE (service.control ("POST", "/reset").isObject());
        ASSERT_TRUE (offer (c.offerFields));
        if (c.fault != nullptr)
        {
            ASSERT_GE (service.addFault (c.fault), 0);
        }

        AutoUpdater updater;
        juce::String version;
        updater.checkForUpdatesAsync ([&] (juce::String v) { version = v; });
        // The offer must be heard before updateNowAsync, which acts on the offer this updater
        // found.
        ASSERT_TRUE (pumpUntil ([&] { return version.isNotEmpty(); }));

        std::optional<bool> result;
        updater.updateNowAsync ([&] (bool ok) { result = ok; });
        ASSERT_TRUE (pumpUntil ([&] { return result.has_value(); }));

        // A failed update calls back false, asks no quit and keeps no setup file.
        EXPECT_FALSE (*result);
        EXPECT_EQ (quits.load(), 0);
        EXPECT_TRUE (setupFiles().isEmpty());

        if (c.refusedFor != nullptr)
        {
            EXPECT_TRUE (updater.getRefusal().startsWith ("An update to Tavro Pellar 3.2.0 was offered but refused: the downloaded setup "))
                << updater.getRefusal();
            EXPECT_TRUE (updater.getRefusal().contains (c.refusedFor)) << updater.getRefusal();
        }
        else
        {
            // A failed download leaves this fixed text as the refusal, naming no check.
            EXPECT_EQ (updater.getRefusal(), "Update has failed to download");
        }

        // A later start-up check asks nothing and has nothing new to tell.
        const auto asked = service.requests ("update").size();
        juce::String heard = "none";
        updater.checkForUpdatesAsync ([&] (juce::String v) { heard = v; });
        ASSERT_TRUE (pumpUntil ([&] { return heard != "none"; }));
        EXPECT_EQ (heard, "");
        EXPECT_TRUE (updater.getRefusal().isEmpty()) << updater.getRefusal();
        EXPECT_EQ (service.requests ("update").size(), asked);

        // No second try in this run.
        std::optional<bool> again;
        updater.updateNowAsync ([&] (bool ok) { again = ok; });
        ASSERT_TRUE (pumpUntil ([&] { return again.has_value(); }));
        EXPECT_FALSE (*again);
        // Still one setup request in total: the second updateNowAsync fetched nothing.
        EXPECT_EQ (service.requests ("setup").size(), 1);
    }
}

TEST_F (AutoUpdaterTest, ADelayedCheckNeverCallsBackOnceDeletedOrReplaced)
{
    ASSERT_TRUE (service.setUpdateOffer (true, "3.2.0"));
    // times:1 delays only the next update request, not the ones after it.
    ASSERT_GE (service.addFault (R"({"route":"update","delayMs":3000,"times":1})"), 0);

    // Deleted while its request waits: the request is cancelled and nothing is delivered.
    {
        int calls = 0;
        // Held in a unique_ptr so the updater can be deleted while its request is in flight.
        auto updater = std::make_unique<AutoUpdater>();
        updater->checkForUpdatesAsync ([&] (juce::String) { ++calls; });
        // Deleting only once the request has reached the emulator makes sure the deletion meets a
        // request that is in flight.
        ASSERT_TRUE (pumpUntil ([&] { return service.requests ("update").size() == 1; }));
        updater.reset();

        // The client gave the request up, so no answer can come back; anything already posted is
        // delivered before the check.
        const auto ended = endedUpdateRequest (0);
        ASSERT_TRUE (ended.isObject());
        // The abort reason "client" shows the client dropped the connection, not the emulator.
        EXPECT_EQ (ended["aborted"].toString(), "client");
        ASSERT_TRUE (tavrotest::drainPostedCalls());
        EXPECT_EQ (calls, 0);
    }

    // Replaced while its request waits: only the second calls back.
    ASSERT_GE (service.addFault (R"({"route":"update","delayMs":3000,"times":1})"), 0);
    AutoUpdater updater;
    juce::StringArray first, second;
    updater.checkForUpdatesAsync ([&] (juce::String v) { first.add (v); });
    // The second check starts only after the first request has reached the emulator, so it
    // replaces a check that is in flight.
    ASSERT_TRUE (pumpUntil ([&] { return service.requests ("update").size() == 2; }));
    updater.checkForUpdatesAsync ([&] (juce::String v) { second.add (v); });

    // The second request is not delayed, because the rule's single use went to the first.
    ASSERT_TRUE (pumpUntil ([&] { return ! second.isEmpty(); }));
    // The first request was given up as well, so its answer can never come back.
    const auto replaced = endedUpdateRequest (1);
    ASSERT_TRUE (replaced.isObject());
    EXPECT_EQ (replaced["aborted"].toString(), "client");
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_TRUE (first.isEmpty());
    EXPECT_EQ (second, juce::StringArray ("3.2.0"));
}
} // namespace

// The start-up check applies the offer's own checks (https, the expected host, a digest and a size
// present) before it announces anything. A refused offer is heard as an empty version and leaves a
// refusal, and no row ever fetches the setup.
TEST_F (AutoUpdaterTest, TheStartUpCheckAnnouncesOnlyAnOfferThatPassesItsChecks)
{
    struct Case
    {
        const char* name;
        juce::var offerFields;
        bool refused;
    };

    const Case cases[] = {
        { "a good offer", fields ({}), false },
        { "plain http", fields ({ { "urlWin", "http://127.0.0.1:" + juce::String (service.plainHttpPort()) + setupAddress() } }), true },
        { "another host", fields ({ { "urlWin", "https://localhost:" + juce::String (service.port()) + setupAddress() } }), true },
        { "no sha256", fields ({ { "sha256", juce::var() } }), true },
        { "no size", fields ({ { "size", juce::var() } }), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Tavro::testing::resetUpdateAttemptForTesting();
        ASSERT_TRUE (service.control ("POST", "/reset").isObject());
        ASSERT_TRUE (offer (c.offerFields));

        AutoUpdater updater;
        juce::String heard = "none";
        updater.checkForUpdatesAsync ([&] (juce::String v) { heard = v; });
        ASSERT_TRUE (pumpUntil ([&] { return heard != "none"; }));

        // Refused, empty heard version and non-empty refusal always go together here.
        EXPECT_EQ (heard.isEmpty(), c.refused) << heard;
        EXPECT_EQ (updater.getRefusal().isNotEmpty(), c.refused) << updater.getRefusal();
        if (c.refused)
        {
            EXPECT_TRUE (updater.getRefusal().startsWith ("An update to Tavro Pellar ")) << updater.getRefusal();

            // Not tried again in this run: the next check asks nothing.
            const auto asked = service.requests ("update").size();
            juce::String again = "none";
            updater.checkForUpdatesAsync ([&] (juce::String v) { again = v; });
            ASSERT_TRUE (pumpUntil ([&] { return again != "none"; }));
            EXPECT_EQ (again, "");
            EXPECT_EQ (service.requests ("update").size(), asked);

            // Nothing was asked, so the refusal, told after the first check, is not told again.
            EXPECT_TRUE (updater.getRefusal().isEmpty()) << updater.getRefusal();
        }
        // The start-up check never downloads the setup, even for a good offer.
        EXPECT_EQ (service.requests ("setup").size(), 0);
    }
    // Leaves no remembered attempt for the tests that run after this one.
    Tavro::testing::resetUpdateAttemptForTesting();
}
