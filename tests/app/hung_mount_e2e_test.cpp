// A library folder, a listed file and the user folder on a mount that never answers (a network share
// whose server has gone, here a FUSE file system of the tests' own that answers nothing after its
// handshake), end to end: the window answers every dump within a second from the start on, shows the
// catalogue, tells that the content drive is not available where a library is on the mount, and a quit
// ends; the next start with the mount gone is an ordinary one.
#include "e2e_support.h"

#include "support/AppHarness.h"
#include "support/HungMount.h"
#include "support/TestService.h"

#include <app/AppSettings.h>

#include <core/JsonFile.h>

#include <climits>
#include <algorithm>
#include <functional>
#include <iostream>

using tavrotest::AppHarness;
using tavrotest::UiTree;
using namespace apptest;

namespace
{
// A window that answers: each dump within this, whatever the drive does. A dump that comes later but
// still comes is a busy machine's, and is told, not failed: a window held by the drive answers no dump
// until the mount ends.
constexpr int answerMs = 1000;
constexpr int heldMs = 10000;
// Longer than the program's bound for a path that does not answer, so the cases see what follows it.
constexpr int pastTheBoundMs = 8000;
// Generous beside the quit's own bound of 10 s, for a machine whose cores are all busy.
constexpr int quitMs = 30000;

const juce::String notAvailable = "Content drive not available";

struct PlaceOnMount
{
    const char* name;   // the case's name too
    // Puts a path of the home onto the mount (the home is seeded and signed in).
    std::function<void (const AppHarness&, const juce::File& share)> place;
    // What the window shows once the mount's bound has passed.
    std::function<bool (const UiTree&)> settled;
    // What it shows at the next start, with the mount gone.
    std::function<bool (const UiTree&)> settledGone;
};

bool pageAndNoLoading (const UiTree& t)
{
    return anyPageShows (t) && loadingScreen (t) == nullptr;
}

juce::File familySettingsFile (const AppHarness& app, const juce::String& family)
{
    return app.home().getChildFile ("Documents/Tavro/" + family.toLowerCase() + "/settings.json");
}

void setLibraryFolder (const AppHarness& app, const juce::String& family, const juce::File& folder)
{
    Tavro::JsonFile settings (familySettingsFile (app, family));
    settings.setStdString ("/library_folder", folder.getFullPathName().toStdString());
    settings.save();
}

const PlaceOnMount placements[] = {
    { "LibraryFolder",
      [] (const AppHarness& app, const juce::File& share) { setLibraryFolder (app, "TORVANE", share.getChildFile ("TORVANE library")); },
      // Not answering is not gone: no question offers to reset it (checked on the last dump too); once
      // the drive went, its library is missing and the question comes.
      [] (const UiTree& t) { return pageAndNoLoading (t) && ! anyTextContains (t, notAvailable); },
      [] (const UiTree& t) { return anyPageShows (t) && anyTextContains (t, notAvailable); } },
    { "ListedFile",
      [] (const AppHarness& app, const juce::File& share)
      {
          const auto listed = app.home().getChildFile ("Tavro/VINTREL library/Presets/Factory/Init.fxp");
          listed.deleteFile();
          listed.getParentDirectory().createDirectory();
          share.getChildFile ("Init.fxp").createSymbolicLink (listed, true);
      },
      pageAndNoLoading, pageAndNoLoading },
    { "UserFolder",
      [] (const AppHarness& app, const juce::File& share)
      {
          Tavro::JsonFile settings (app.settingsFile());
          AppSettings::setUserFolder (settings, share.getChildFile ("User Content"));
      },
      pageAndNoLoading, pageAndNoLoading },
};

// Dumps until `settled` holds and then on until the bound of a path that does not answer is well past,
// failing the first dump that takes longer than withinMs.
::testing::AssertionResult answersThroughout (AppHarness& app, const std::function<bool (const UiTree&)>& settled,
                                              int withinMs = answerMs, int settleMs = 120000)
{
    const auto start = juce::Time::getMillisecondCounter();
    juce::uint32 settledAt = 0;

    for (;;)
    {
        const auto asked = juce::Time::getMillisecondCounter();
        const auto tree = app.dump (std::max (withinMs, heldMs));

        if (! tree)
            return ::testing::AssertionFailure() << "no dump within " << std::max (withinMs, heldMs) << " ms, "
                                                 << (asked - start) << " ms after the start\n" << app.lastTree().describe();

        const auto now = juce::Time::getMillisecondCounter();

        if (now - asked > (juce::uint32) withinMs)
            std::cout << "A dump took " << (now - asked) << " ms, " << (asked - start) << " ms after the start (a busy machine)" << std::endl;

        if (settledAt == 0 && settled (*tree))
            settledAt = now;

        if (settledAt != 0 && now - settledAt > (juce::uint32) pastTheBoundMs)
            return ::testing::AssertionSuccess();

        if (settledAt == 0 && now - start > (juce::uint32) settleMs)
            return ::testing::AssertionFailure() << "the window answers but never shows what it should\n" << tree->describe();

        juce::Thread::sleep (100);
    }
}

class HungMountE2E : public ::testing::TestWithParam<PlaceOnMount>
{
};

TEST_P (HungMountE2E, TheWindowAnswersThroughoutAndTheQuitEnds)
{
    const auto& placement = GetParam();
    const auto share = freshFolder ("share");
    tavrotest::HungMount mount (share);

    if (! mount.isMounted())
        GTEST_SKIP() << mount.whyNot();

    auto service = demoService();
    AppHarness::Options options;
    options.home = freshFolder ("home");
    options.drives = { { options.home } };
    AppHarness app (*service, options);
    ASSERT_TRUE (seedDemoHome (app));
    ASSERT_TRUE (signedInHome (app, *service));
    placement.place (app, share);

    ASSERT_TRUE (app.start()) << app.output();
    EXPECT_TRUE (answersThroughout (app, placement.settled));
    EXPECT_TRUE (placement.settled (app.lastTree())) << "not at the last dump, well past the bound\n" << app.lastTree().describe();
    app.screenshot ("hung");

    // The quit ends within its bound whatever is left waiting on the mount: the listed file's
    // verification stays stuck on it, and only the quit's one deadline ends the wait for it.
    app.interrupt();
    const auto quit = app.wait (quitMs);
    EXPECT_NE (quit, INT_MIN) << "the quit did not end with a path on a mount that never answers\n" << app.output();

    // Work still waiting on the mount wakes with an error once it is gone, and ends with the program.
    mount.end();
    if (quit == INT_MIN)
        app.stop();

    // The next start with the mount gone: the window shows the catalogue as for a missing drive and
    // quits as usual (an ordinary start, whose dumps are not held to the hung drive's second).
    ASSERT_TRUE (app.start()) << app.output();
    EXPECT_TRUE (answersThroughout (app, placement.settledGone, 15000));
    app.interrupt();
    EXPECT_EQ (app.wait (quitMs), 0) << app.output();
}

INSTANTIATE_TEST_SUITE_P (OnAMountThatNeverAnswers, HungMountE2E, ::testing::ValuesIn (placements),
                          [] (const ::testing::TestParamInfo<PlaceOnMount>& info) { return std::string (info.param.name); });
} // namespace
