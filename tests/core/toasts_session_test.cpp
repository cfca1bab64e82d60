// Toasts against a recording notification server on a private D-Bus session.
#include <core/Toasts.h>

#include <gtest/gtest.h>

#include "support/TestEnvironment.h"
#include "toasts_private_bus.h"

namespace
{
// One bus per process: the process's session connection, once made, stays with it.
class ToastsOnASession : public ::testing::Test
{
protected:
    // Runs once per suite. The session address is switched to the private bus only when both the
    // daemon and the recorder started; otherwise SetUp fails each test.
    static void SetUpTestSuite()
    {
        sharedBus = std::make_unique<toasttest::PrivateBus> (
            juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("bus"));

        if (sharedBus->isValid() && sharedBus->startRecorder())
            ::setenv ("DBUS_SESSION_BUS_ADDRESS", sharedBus->address.toRawUTF8(), 1);
    }

    // Stops the recorder and the daemon after the suite's last test.
    static void TearDownTestSuite() { sharedBus.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE (bus.isValid()) << "dbus-daemon did not start";
        ASSERT_TRUE (bus.lines().contains ("ready")) << "the recording notification server did not start";

        // Toasts of an earlier test in this process are cleared away first.
        clearToasts();
        // Waits until no ids are live, so an earlier test's toasts cannot be counted here.
        ASSERT_TRUE (waitForLiveIds ({}));
        // Lines recorded up to now are skipped by linesStartingWith, so each test sees only its
        // own server calls.
        baseline = bus.lines().size();
    }

    juce::StringArray linesStartingWith (const juce::String& prefix) const
    {
        auto all = bus.lines();
        all.removeRange (0, baseline);
        juce::StringArray result;

        for (auto& l : all)
            if (l.startsWith (prefix))
                result.add (l);

        return result;
    }

    // Toast work runs on the toast thread; dismissals arrive there too.
    static bool waitForLiveIds (const std::vector<juce::int64>& expected)
    {
        // Runs up to 3000 rounds of toast work plus a 10 ms sleep. The live ids must equal the
        // expected ones in order.
        for (int i = 0; i < 3000; ++i)
        {
            Tavro::testing::waitForToastWork();

            if (Tavro::testing::getLiveToastIds() == expected)
                return true;

            juce::Thread::sleep (10);
        }

        return false;
    }

    static juce::int64 idOf (const juce::String& notifyLine)
    {
        // Splitting "Notify\tapp\tsummary\tbody\tid" on tabs puts the server's id at index 4.
        // Quote characters are off, so quotes in a body do not group fields.
        return juce::StringArray::fromTokens (notifyLine, "\t", "")[4].getLargeIntValue();
    }

    static inline std::unique_ptr<toasttest::PrivateBus> sharedBus;
    // Bound when each fixture is constructed, after SetUpTestSuite has made the shared bus.
    toasttest::PrivateBus& bus = *sharedBus;
    int baseline = 0;
};
} // namespace

TEST_F (ToastsOnASession, TwoToastsRegisterTheApplicationOnce)
{
    showToast ("Tavro Pellar", "Download Complete", "Alpha has been downloaded.");
    showToast ("Tavro Pellar", "Download Complete", "Beta and Gamma have been downloaded.");
    ASSERT_TRUE (Tavro::testing::waitForToastWork());

    const auto shown = linesStartingWith ("Notify\t");
    ASSERT_EQ (shown.size(), 2);
    // The id is the last tab field, so it is cut off before comparing.
    EXPECT_EQ (shown[0].upToLastOccurrenceOf ("\t", false, false),
               "Notify\tTavro Pellar\tDownload Complete\tAlpha has been downloaded.");
    EXPECT_EQ (shown[1].upToLastOccurrenceOf ("\t", false, false),
               "Notify\tTavro Pellar\tDownload Complete\tBeta and Gamma have been downloaded.");

    EXPECT_EQ (Tavro::testing::getToastRegistrationCount(), 1);
    // The live ids follow the order in which the toasts were shown.
    EXPECT_TRUE (Tavro::testing::getLiveToastIds() == (std::vector<juce::int64> { idOf (shown[0]), idOf (shown[1]) }));

    // The registration id: the company, the product twice and the eight digits of the build date.
    const auto appId = Tavro::testing::getToastApplicationId();
    EXPECT_TRUE (appId.startsWith ("Tavro.Tavro Pellar.Tavro Pellar.")) << appId;
    // The part after the last dot must be exactly eight characters, all digits.
    EXPECT_EQ (appId.fromLastOccurrenceOf (".", false, false).length(), 8) << appId;
    EXPECT_TRUE (appId.fromLastOccurrenceOf (".", false, false).containsOnly ("0123456789")) << appId;
}

TEST_F (ToastsOnASession, ADismissalRemovesItsIdAndClearingHidesOnlyTheRest)
{
    showToast ("Tavro Pellar", "Download Complete", "First");
    showToast ("Tavro Pellar", "Download Complete", "Second");
    ASSERT_TRUE (Tavro::testing::waitForToastWork());

    const auto shown = linesStartingWith ("Notify\t");
    ASSERT_EQ (shown.size(), 2);
    const auto first = idOf (shown[0]), second = idOf (shown[1]);

    // The recorder reports the dismissal as a user's close would be reported, and the first id
    // must then leave the live list.
    ASSERT_TRUE (bus.dismiss (first));
    ASSERT_TRUE (waitForLiveIds ({ second }));

    clearToasts();
    ASSERT_TRUE (waitForLiveIds ({}));
    // Clearing closes only the id still live; the dismissed one is not closed again.
    EXPECT_EQ (linesStartingWith ("CloseNotification\t"),
               juce::StringArray ("CloseNotification\t" + juce::String (second)));
}

TEST_F (ToastsOnASession, ClearingTwiceAsksTheServerOnce)
{
    showToast ("Tavro Pellar", "Download Complete", "Only");
    ASSERT_TRUE (Tavro::testing::waitForToastWork());

    clearToasts();
    clearToasts();
    ASSERT_TRUE (waitForLiveIds ({}));
    // Two clears in a row still give one CloseNotification.
    EXPECT_EQ (linesStartingWith ("CloseNotification\t").size(), 1);
}

TEST_F (ToastsOnASession, TheBodyReachesTheServerAsTextNotMarkup)
{
    // The summary reaches the server as given, while the body is escaped: & < > " and ' become
    // entities, as the expected line shows.
    showToast ("Tavro Pellar", "Drums & <Bass>", "Drums & Bass <b>Vol 2</b> \"Deluxe\" isn't ready");
    ASSERT_TRUE (Tavro::testing::waitForToastWork());

    const auto shown = linesStartingWith ("Notify\t");
    ASSERT_EQ (shown.size(), 1);
    EXPECT_EQ (shown[0].upToLastOccurrenceOf ("\t", false, false),
               "Notify\tTavro Pellar\tDrums & <Bass>\t"
               "Drums &amp; Bass &lt;b&gt;Vol 2&lt;/b&gt; &quot;Deluxe&quot; isn&apos;t ready");
}
