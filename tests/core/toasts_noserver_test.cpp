// Toasts where the desktop has no notification server: nothing happens and nothing is reported.
#include <core/Toasts.h>

#include <gtest/gtest.h>

#include "support/TestEnvironment.h"
#include "toasts_private_bus.h"

TEST (ToastsWithoutAServer, WithoutASessionBusNothingHappens)
{
    ::unsetenv ("DBUS_SESSION_BUS_ADDRESS"); // and the test's private runtime folder holds no "bus"

    showToast ("Tavro Pellar", "Download Complete", "Nobody sees this.");
    clearToasts();
    ASSERT_TRUE (Tavro::testing::waitForToastWork());

    EXPECT_TRUE (Tavro::testing::getLiveToastIds().empty());
    EXPECT_EQ (Tavro::testing::getToastRegistrationCount(), 0);
}

TEST (ToastsWithoutAServer, ABusWithoutAServerShowsNothingAndTheNextToastTriesAgain)
{
    toasttest::PrivateBus bus (juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("bus"));
    ASSERT_TRUE (bus.isValid()) << "dbus-daemon did not start";
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", bus.address.toRawUTF8(), 1);

    showToast ("Tavro Pellar", "Download Complete", "Nobody sees this.");
    clearToasts();
    ASSERT_TRUE (Tavro::testing::waitForToastWork());
    EXPECT_TRUE (Tavro::testing::getLiveToastIds().empty());
    EXPECT_EQ (Tavro::testing::getToastRegistrationCount(), 0);

    // A server that turns up later is used by the next toast.
    ASSERT_TRUE (bus.startRecorder());
    showToast ("Tavro Pellar", "Download Complete", "Now it shows.");
    ASSERT_TRUE (Tavro::testing::waitForToastWork());

    EXPECT_EQ (Tavro::testing::getToastRegistrationCount(), 1);
    EXPECT_EQ (bus.linesStartingWith ("Notify\t").size(), 1);
    EXPECT_EQ (Tavro::testing::getLiveToastIds().size(), 1u);
}
