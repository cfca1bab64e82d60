// The controller's questions against a recording fake of the product actions and of the dialog service:
// which question each action asks over category, in-development flag, status, activity and the
// "/confirmDestructive" setting, and which product call follows each answer; folder normalisation, the
// "RW" log line, and the version history fetched off the message thread.
#include "app_support.h"

#include <app/Controller.h>

#include "view_fakes.h"
#include "support/TestService.h"

#include <core/Logging.h>
#include <core/ServiceConfig.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

using viewtest::FakeActions;
using viewtest::FakeDialogs;

namespace
{
// Builds the facts the fake product actions report for one product. Only category, in-development
// flag, status and activity vary between cases; activity defaults to 0. Name, family and version
// are fixed so that the question texts and the history address can be checked against known
// values.
ProductActions::Facts facts (const char* category, bool inDevelopment, int status, int activity = 0)
{
    ProductActions::Facts f;
    f.category = category;
    f.inDevelopment = inDevelopment;
    f.status = status;
    f.activity = activity;
    // The display name is decoded from UTF-8. The texts test builds the same string the same way,
    // so expected messages compare equal to what the controller inserts.
    f.displayName = juce::String::fromUTF8 ("Deep\xc2\xa0House");
    // The history tests expect this family in the request lowercased, as "family=vintrel", and the
    // version as "version=1.2.0".
    f.family = "VINTREL";
    f.version = "1.2.0";
    return f;
}

// Names the four controller entry points the tables drive. perform maps each one to its call, so a
// single case or loop can pick any of them.
enum class Action { download, deleteProduct, deepVerify, cancelDownload };

void perform (Controller& c, Action action, int id)
{
    switch (action)
    {
        case Action::download:       c.download (id); break;
        case Action::deleteProduct:  c.deleteProduct (id); break;
        case Action::deepVerify:     c.deepVerify (id); break;
        case Action::cancelDownload: c.cancelDownload (id); break;
    }
}

// Kept apart from the button indexes 0, 1 and 2 and from -1, which the table uses for "an error
// replaces the question", so it can only mean that no answer is given.
constexpr int noAnswer = -2;
} // namespace

// Every row fixes the facts, the confirmation setting, the verify-queue flag and the
// missing-expansion count for product 7. It then expects one exact question (or none) and the
// exact ordered list of product calls after the given answer. For example, a plug-in with 3
// missing expansions asks "Install All?". Answer 1 queues "required", answer 2 queues "all", and 0
// or an error queues nothing.
TEST (ControllerQuestions, Table)
{
    struct Case
    {
        const char* name;
        Action action;
        ProductActions::Facts facts;
        bool confirmDestructive;
        bool queuedForVerify;
        // Only the count is taken from the row. The byte total the fake reports is always 1.5e9.
        int missingExpansions;
        // The title is converted to a juce::String and tested for emptiness to decide whether any
        // question is expected.
        const char* title;      // the question shown, or "" for none
        const char* buttons;
        int answer;             // noAnswer: none given
        juce::StringArray calls;
    };

    using A = Action;
    // A question asked on a download or verify is followed by a "resume" call whatever the answer.
    // A stop question is wrapped in "pause" … "resume". The rows named "while uninstalling" all
    // use activity 4 and expect no question and no call. The in-development update and uninstall
    // questions are asked even with confirmations off.
    const Case cases[] = {
        // Downloads.
        { "update of an expansion in development, confirmed", A::download, facts ("exp", true, 4), true, false, 0,
          "Update", " Stop | I understand ", 1, { "resume", "queueDownload 7 required" } },
        { "update of an expansion in development, stopped", A::download, facts ("exp", true, 4), true, false, 0,
          "Update", " Stop | I understand ", 0, { "resume" } },
        { "update question replaced by an error", A::download, facts ("exp", true, 4), true, false, 0,
          "Update", " Stop | I understand ", -1, { "resume" } },
        { "update question even with confirmations off", A::download, facts ("exp", true, 4), false, false, 0,
          "Update", " Stop | I understand ", 1, { "resume", "queueDownload 7 required" } },
        { "install of an expansion in development", A::download, facts ("exp", true, 2), true, false, 0,
          "", "", noAnswer, { "queueDownload 7 required" } },
        { "update of an expansion", A::download, facts ("exp", false, 4), true, false, 0,
          "", "", noAnswer, { "queueDownload 7 required" } },
        { "plug-in with missing expansions, cancelled", A::download, facts ("main", false, 2), true, false, 3,
          "Install All?", " Cancel | Install required | Install all ", 0, { "resume" } },
        { "plug-in with missing expansions, required", A::download, facts ("main", false, 2), true, false, 3,
          "Install All?", " Cancel | Install required | Install all ", 1, { "resume", "queueDownload 7 required" } },
        { "plug-in with missing expansions, all", A::download, facts ("main", false, 2), false, false, 3,
          "Install All?", " Cancel | Install required | Install all ", 2, { "resume", "queueDownload 7 all" } },
        { "plug-in with missing expansions, dismissed", A::download, facts ("main", false, 2), true, false, 3,
          "Install All?", " Cancel | Install required | Install all ", -1, { "resume" } },
        { "plug-in without missing expansions", A::download, facts ("main", false, 2), true, false, 0,
          "", "", noAnswer, { "queueDownload 7 required" } },
        { "plug-in in development, outdated", A::download, facts ("main", true, 4), true, false, 2,
          "", "", noAnswer, { "queueDownload 7 required" } },
        { "download while uninstalling", A::download, facts ("main", false, 2, 4), true, false, 3,
          "", "", noAnswer, {} },

        // Uninstalls.
        { "uninstall in development", A::deleteProduct, facts ("exp", true, 3), true, false, 0,
          "Uninstall", " Stop | I understand ", 1, { "uninstallProduct 7" } },
        { "uninstall in development, confirmations off", A::deleteProduct, facts ("main", true, 3), false, false, 0,
          "Uninstall", " Stop | I understand ", 0, {} },
        { "uninstall, kept", A::deleteProduct, facts ("exp", false, 3), true, false, 0,
          "Uninstall", " Keep | Uninstall ", 0, {} },
        { "uninstall, confirmed", A::deleteProduct, facts ("exp", false, 3), true, false, 0,
          "Uninstall", " Keep | Uninstall ", 1, { "uninstallProduct 7" } },
        { "uninstall, confirmations off", A::deleteProduct, facts ("exp", false, 3), false, false, 0,
          "", "", noAnswer, { "uninstallProduct 7" } },
        { "uninstall while uninstalling", A::deleteProduct, facts ("exp", false, 3, 4), false, false, 0,
          "", "", noAnswer, {} },

        // Deep verification.
        { "verify a plug-in in development", A::deepVerify, facts ("main", true, 3), true, false, 0,
          "", "", noAnswer, { "verifyByUser 7" } },
        { "verify an expansion", A::deepVerify, facts ("exp", false, 3), true, false, 0,
          "", "", noAnswer, { "verifyByUser 7" } },
        { "verify an expansion in development", A::deepVerify, facts ("exp", true, 3), true, false, 0,
          "Verify", " Stop | I understand ", 1, { "resume", "verifyByUser 7" } },
        { "verify an expansion in development, stopped", A::deepVerify, facts ("exp", true, 3), false, false, 0,
          "Verify", " Stop | I understand ", 0, { "resume" } },
        { "verify while uninstalling", A::deepVerify, facts ("exp", false, 3, 4), true, false, 0,
          "", "", noAnswer, {} },

        // Stopping a download.
        { "stop a download, stopped", A::cancelDownload, facts ("exp", false, 2, 2), true, false, 0,
          "Cancel", " Continue | Stop ", 1, { "pause", "resume", "cancelDownload 7 delete" } },
        { "stop a queued download, continued", A::cancelDownload, facts ("exp", false, 2, 1), true, false, 0,
          "Cancel", " Continue | Stop ", 0, { "pause", "resume" } },
        { "stop question replaced by an error", A::cancelDownload, facts ("exp", false, 2, 2), true, false, 0,
          "Cancel", " Continue | Stop ", -1, { "pause", "resume" } },
        { "stop, confirmations off", A::cancelDownload, facts ("exp", false, 2, 2), false, false, 0,
          "", "", noAnswer, { "pause", "resume", "cancelDownload 7 delete" } },
        { "stop a verification entry", A::cancelDownload, facts ("exp", false, 3, 1), true, true, 0,
          "", "", noAnswer, { "cancelDownload 7 delete" } },
        { "stop while verifying", A::cancelDownload, facts ("exp", false, 3, 3), true, false, 0,
          "", "", noAnswer, { "cancelDownload 7 delete" } },
        { "stop an idle product", A::cancelDownload, facts ("exp", false, 3, 0), true, false, 0,
          "", "", noAnswer, { "cancelDownload 7 delete" } },
        { "click while uninstalling", A::cancelDownload, facts ("exp", false, 3, 4), true, false, 0,
          "", "", noAnswer, {} },
    };

    // Each row gets fresh fakes and a fresh controller, so no recorded call, shown dialog or
    // pending answer carries over into the next row.
    for (const auto& c : cases)
    {
        FakeActions actions;
        FakeDialogs dialogs;
        // The id 7 here is the "7" in every expected call string, such as "queueDownload 7
        // required".
        actions.products[7] = c.facts;
        actions.queuedForVerify = c.queuedForVerify;
        // The pair is the number of missing expansions and their total size in bytes, as the fake
        // reports them to the controller.
        actions.missing = { c.missingExpansions, 1'500'000'000LL };
        // The fake dialog service answers the controller's read of the "/confirmDestructive"
        // setting with this flag.
        dialogs.confirmDestructive = c.confirmDestructive;
        Controller controller (dialogs, actions);

        perform (controller, c.action, 7);

        if (juce::String (c.title).isEmpty())
        {
            // gtest streams the failure message only when the expectation fails, that is only when
            // shown is not empty, so front() never reads an empty vector.
            EXPECT_TRUE (dialogs.shown.empty()) << c.name << ": " << dialogs.shown.front().title;
        }
        else
        {
            // An ASSERT here ends the whole test, not just this row. It guards the [0] reads below
            // from running past the end.
            ASSERT_EQ (dialogs.shown.size(), 1u) << c.name;
            EXPECT_EQ (dialogs.shown[0].title, c.title) << c.name;
            EXPECT_EQ (dialogs.shown[0].buttons, c.buttons) << c.name;

            // An answer of -1 is acted out by showing an "Error" dialog through the same fake
            // while the question is still open. The controller must then behave as if the question
            // was never answered.
            if (c.answer == -1)
            {
                // An error replaces the question before it is answered.
                dialogs.showDialog ({ "Error", "Something failed.", "OK" });
            }
            else if (c.answer != noAnswer)
            {
                // Hands the button index to the callback of the question that is open, which is
                // where the controller decides which product call follows.
                dialogs.answer (c.answer);
            }
        }

        // The calls are compared in order. The joined list goes into the failure message so a
        // wrong sequence can be read at once.
        EXPECT_EQ (actions.calls, c.calls) << c.name << ": " << actions.calls.joinIntoString (", ");
        // Every path must leave the fake un-paused: each "pause" the controller makes must be
        // matched by a "resume", whatever the answer.
        EXPECT_FALSE (actions.paused) << c.name;
    }
}

TEST (ControllerQuestions, TextsNameTheProductAndTheSafeButtonIsTheDefault)
{
    FakeActions actions;
    FakeDialogs dialogs;
    Controller controller (dialogs, actions);
    const auto name = juce::String::fromUTF8 ("Deep\xc2\xa0House");

    actions.products[1] = facts ("main", false, 2);
    // A count of 3 and 1.5e9 bytes must come out as "3" and "1.5 GB". The later 2e9 bytes come out
    // as "2 GB", with no trailing ".0".
    actions.missing = { 3, 1'500'000'000LL };
    controller.download (1);
    ASSERT_EQ (dialogs.shown.size(), 1u);
    // The text keeps its {name}, {size} and {num} placeholders. The values travel separately in
    // the replacements map, keyed by those names.
    EXPECT_EQ (dialogs.shown[0].text, "Do you want to install all expansions for *{name}*?\n\nThis would require an additional *{size}* of space for *{num}* expansions.");
    EXPECT_EQ (dialogs.shown[0].replacements.at ("name"), name);
    EXPECT_EQ (dialogs.shown[0].replacements.at ("size"), "1.5 GB");
    EXPECT_EQ (dialogs.shown[0].replacements.at ("num"), "3");

    // A second download of the same product asks again. Shown dialogs accumulate in the fake, so
    // this question is at index 1.
    actions.missing = { 1, 2'000'000'000LL };
    controller.download (1);
    EXPECT_EQ (dialogs.shown[1].replacements.at ("size"), "2 GB");

    actions.products[2] = facts ("exp", false, 3);
    controller.deleteProduct (2);
    EXPECT_EQ (dialogs.shown[2].text, "Are you sure you want to uninstall \"" + name + "\"?");
    // Button 0 is "Keep" here, the choice that changes nothing. The settings key ties this
    // question to the confirmation setting.
    EXPECT_EQ (dialogs.shown[2].defaultButton, 0);
    EXPECT_STREQ (dialogs.shown[2].settingsKey, "/confirmDestructive");

    actions.products[3] = facts ("exp", true, 4);
    controller.download (3);
    EXPECT_EQ (dialogs.shown[3].text, "\"" + name + "\" is in development. Are you sure you want to update? This may overwrite files you are working on.");
    EXPECT_EQ (dialogs.shown[3].defaultButton, 0);

    actions.products[4] = facts ("exp", false, 2, 2);
    controller.cancelDownload (4);
    EXPECT_EQ (dialogs.shown[4].text, "Stop downloading \"" + name + "\"?");
    EXPECT_EQ (dialogs.shown[4].defaultButton, 0);
}

// The product's activity changes to 4 while the stop question is open. The controller must read
// the facts again when the answer arrives, so answer 1 ("Stop") gives only the pause and resume
// and no cancelDownload.
TEST (ControllerQuestions, AnAnswerAfterTheUninstallBeganActsOnNothing)
{
    FakeActions actions;
    FakeDialogs dialogs;
    Controller controller (dialogs, actions);
    actions.products[5] = facts ("exp", false, 2, 2);

    controller.cancelDownload (5);
    actions.products[5].activity = 4;
    dialogs.answer (1);

    EXPECT_EQ (actions.calls, juce::StringArray ({ "pause", "resume" }));
}

// Id 99 is absent from the fake's products, so none of the four actions may ask anything or call
// anything.
TEST (ControllerQuestions, UnknownProductsTakeNoAction)
{
    FakeActions actions;
    FakeDialogs dialogs;
    Controller controller (dialogs, actions);

    for (auto action : { Action::download, Action::deleteProduct, Action::deepVerify, Action::cancelDownload })
        perform (controller, action, 99);

    EXPECT_TRUE (actions.calls.isEmpty());
    EXPECT_TRUE (dialogs.shown.empty());
}

// Each row shows the rules. The family is cut at its first colon ("A:B:C" gives "A"). The folder's
// backslashes become slashes, and any run of trailing separators becomes one trailing slash.
TEST (ControllerFolders, FamilyAndFolderAreNormalised)
{
    const struct
    {
        const char* family;
        const char* folder;
        const char* expectedFamily;
        const char* expectedFolder;
    } cases[] = {
        { "VINTREL", "/data/lib", "VINTREL", "/data/lib/" },
        { "VINTREL:2", "/data/lib//", "VINTREL", "/data/lib/" },
        { "TORVANE", "\\data\\lib\\\\", "TORVANE", "/data/lib/" },
        { "A:B:C", "/x/y/", "A", "/x/y/" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (Controller::normaliseFamily (c.family), c.expectedFamily) << c.family;
        EXPECT_EQ (Controller::normaliseFolder (c.folder), c.expectedFolder) << c.folder;
    }

    FakeActions actions;
    FakeDialogs dialogs;
    Controller controller (dialogs, actions);
    // The move call receives the normalised family and the folder without its trailing slash:
    // "/data/new".
    controller.moveContentFolder ("VINTREL:1", "/data\\new\\\\");
    EXPECT_EQ (actions.calls, juce::StringArray ({ "moveContentFolder VINTREL /data/new" }));
}

// The folder change must be preceded by a "stopAll" call. The library call gets the plain full
// path, with the doubled slashes dropped, and the "create" flag.
TEST (ControllerFolders, SettingAFolderStopsFirst)
{
    FakeActions actions;
    FakeDialogs dialogs;
    Controller controller (dialogs, actions);
    // The folder is built under the test home folder so it is an absolute path that juce::File
    // accepts on any platform.
    const auto folder = juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("Library");

    controller.setContentFolder ("VINTREL:0", folder.getFullPathName() + "//");

    juce::StringArray expected;
    expected.add ("stopAll");
    expected.add ("setLibraryFolder VINTREL " + folder.getFullPathName() + " create");
    EXPECT_EQ (actions.calls, expected);
}

namespace
{
// A fetch that records its thread and answers when released (or when cancelled). `live` counts the
// fetches not yet freed: the request's thread holds its fetch until it has posted the answer.
struct GatedFetch : public Controller::HistoryFetch
{
    // Shared is held by both the test and every GatedFetch through a shared_ptr. The test can
    // therefore release, observe or reset a fetch that runs on another thread, and can outlive it.
    struct Shared
    {
        std::mutex lock;
        std::condition_variable changed;
        bool released = false, cancelled = false;
        juce::String answer;
        // Starts true, so a fetch that never runs fails the off-thread check instead of passing
        // it.
        std::atomic<bool> onMessageThread { true };
        std::atomic<int> fetches { 0 };
        std::atomic<int> live { 0 };
        juce::String address;
    };

    // live goes up when a fetch is made and down when it is destroyed. Waiting for zero tells the
    // test the controller's thread has let go of every fetch.
    explicit GatedFetch (std::shared_ptr<Shared> s) : shared (std::move (s)) { ++shared->live; }
    ~GatedFetch() override { --shared->live; }

    juce::String fetch (const juce::URL& url) override
    {
        // Records the calling thread before taking the lock, so the value is set as soon as the
        // fetch begins.
        shared->onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        std::unique_lock<std::mutex> l (shared->lock);
        shared->address = url.toString (true);
        ++shared->fetches;
        // The predicate guards against spurious wake-ups. The fetch blocks until the test releases
        // it or the controller cancels it.
        shared->changed.wait (l, [this] { return shared->released || shared->cancelled; });
        // A cancel wins over a release and yields an empty string, the same text an empty answer
        // would give.
        return shared->cancelled ? juce::String() : shared->answer;
    }

    // Called by the controller when it goes away or when the busy panel's Cancel is pressed. It
    // wakes the blocked fetch at once.
    void cancel() override
    {
        const std::lock_guard<std::mutex> g (shared->lock);
        shared->cancelled = true;
        shared->changed.notify_all();
    }

    std::shared_ptr<Shared> shared;
};

// A depth-first search, c itself included, for the first ModalDialog in a component tree.
Tavro::ModalDialog* findDialog (juce::Component& c)
{
    if (auto* d = dynamic_cast<Tavro::ModalDialog*> (&c))
        return d;

    for (auto* child : c.getChildren())
        if (auto* d = findDialog (*child))
            return d;

    return nullptr;
}

// The answer and the flag are set under the lock before notifying, so the woken fetch sees both
// together.
void release (GatedFetch::Shared& s, const juce::String& text)
{
    const std::lock_guard<std::mutex> g (s.lock);
    s.answer = text;
    s.released = true;
    s.changed.notify_all();
}
} // namespace

// Two rounds: a non-empty markdown answer must open the real history dialog, and an empty answer
// must bring an "Error" instead.
TEST (ControllerVersionHistory, FetchedOffTheMessageThreadBehindABusyPanel)
{
    struct Case
    {
        const char* answer;
        bool historyShown;
    };

    for (const auto& c : { Case { "# 1.2.0\n- fixes", true }, Case { "", false } })
    {
        FakeActions actions;
        FakeDialogs dialogs;
        // The history dialog is a real component placed under dialogs.parent. It needs a visible
        // desktop window, held under the display lock, for findDialog to reach it.
        tavrotest::ScopedDisplayLock displayLock;
        juce::Component window;
        window.setSize (1200, 900);
        window.addToDesktop (0);
        window.setVisible (true);
        dialogs.parent = &window;
        actions.products[7] = facts ("exp", false, 3);

        auto shared = std::make_shared<GatedFetch::Shared>();
        Controller controller (dialogs, actions);
        // Replaces the fetch factory so the request blocks on the gate instead of going to the
        // network.
        controller.makeHistoryFetch = [shared] { return std::make_unique<GatedFetch> (shared); };

        controller.versionHistory (7);

        // The busy panel shows at once and the message thread is free while the request runs.
        ASSERT_EQ (dialogs.shown.size(), 1u);
        EXPECT_EQ (dialogs.shown[0].title, "Version History");
        EXPECT_EQ (dialogs.shown[0].buttons, "Cancel");
        EXPECT_EQ (dialogs.shown[0].defaultButton, 0);
        // Runs the message loop until the fetch has started, for up to 10000 ms. The test itself
        // stays responsive, showing the message thread is not blocked.
        ASSERT_TRUE (apptest::pumpUntil ([&] { return shared->fetches.load() == 1; }, 10000));
        EXPECT_FALSE (shared->onMessageThread.load());
        EXPECT_TRUE (shared->address.contains ("/version/"));
        EXPECT_TRUE (shared->address.contains ("family=vintrel"));
        EXPECT_TRUE (shared->address.contains ("version=1.2.0"));

        release (*shared, c.answer);
        // Once the answer is handled, the busy panel, the first id the fake gave out, must be
        // hidden.
        ASSERT_TRUE (apptest::pumpUntil ([&] { return dialogs.hidden.contains (dialogs.ids[0]); }, 10000));

        if (c.historyShown)
        {
            EXPECT_EQ (controller.getNumOpenHistoryDialogs(), 1);
            // The history dialog does not pass through the fake's showDialog, so its shown list
            // keeps only the busy panel. The dialog is found in the window instead.
            EXPECT_EQ (dialogs.shown.size(), 1u);
            auto* dialog = findDialog (window);
            ASSERT_NE (dialog, nullptr);
            EXPECT_EQ (dialog->title, "Version History");
            ASSERT_FALSE (dialog->extraComponents.empty());
            auto* viewer = dynamic_cast<Tavro::MarkdownViewerComponent*> (dialog->extraComponents[0].first);
            ASSERT_NE (viewer, nullptr);
            EXPECT_EQ (viewer->getWidth(), 800);
            EXPECT_EQ (viewer->getHeight(), 500);

            // Answered: the dialog goes in a later turn.
            dialog->onResult (0);
            EXPECT_TRUE (apptest::pumpUntil ([&] { return controller.getNumOpenHistoryDialogs() == 0; }, 5000));
        }
        else
        {
            ASSERT_EQ (dialogs.shown.size(), 2u);
            EXPECT_EQ (dialogs.shown[1].title, "Error");
            // The error names the domain of the account service URL from the service config,
            // wrapped in asterisks.
            const auto domain = juce::URL (Tavro::getServiceConfig().accountServiceUrl).getDomain();
            EXPECT_EQ (dialogs.shown[1].text, "Can not connect to *" + domain + "*.");
            EXPECT_EQ (controller.getNumOpenHistoryDialogs(), 0);
        }
    }
}

// The controller is destroyed while its fetch is still blocked inside the braces below.
TEST (ControllerVersionHistory, AControllerThatGoesStopsItsRequest)
{
    FakeActions actions;
    FakeDialogs dialogs;
    actions.products[7] = facts ("main", false, 3);
    auto shared = std::make_shared<GatedFetch::Shared>();

    {
        Controller controller (dialogs, actions);
        controller.makeHistoryFetch = [shared] { return std::make_unique<GatedFetch> (shared); };
        controller.versionHistory (7);
        ASSERT_TRUE (apptest::pumpUntil ([&] { return shared->fetches.load() == 1; }, 10000));
    }

    // Destruction alone must have cancelled the fetch.
    EXPECT_TRUE (shared->cancelled);
    // Once the fetch is freed its answer has been posted; delivered, it must bring no dialog.
    ASSERT_TRUE (apptest::pumpUntil ([&] { return shared->live.load() == 0; }, 10000));
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (dialogs.shown.size(), 1u);    // no error for a request nobody waits for
}

TEST (ControllerVersionHistory, CancelOnTheBusyPanelEndsTheRequestAtOnceWithoutAnError)
{
    FakeActions actions;
    FakeDialogs dialogs;
    actions.products[7] = facts ("exp", false, 3);
    auto shared = std::make_shared<GatedFetch::Shared>();

    Controller controller (dialogs, actions);
    controller.makeHistoryFetch = [shared] { return std::make_unique<GatedFetch> (shared); };

    // Twice: a second request after a cancelled one runs as the first did.
    for (int round = 0; round < 2; ++round)
    {
        controller.versionHistory (7);
        ASSERT_TRUE (apptest::pumpUntil ([&] { return shared->fetches.load() == round + 1; }, 10000));
        // The newest id the fake gave out belongs to this round's busy panel.
        const auto busy = dialogs.ids.back();

        // Answering 0 must cancel synchronously, before any message-loop turn, as the next line
        // checks.
        dialogs.answer (0);     // "Cancel"
        EXPECT_TRUE (shared->cancelled);
        ASSERT_TRUE (apptest::pumpUntil ([&] { return dialogs.hidden.contains (busy); }, 10000));
        // The cancelled fetch's answer has been handled once the fetch is freed.
        ASSERT_TRUE (apptest::pumpUntil ([&] { return shared->live.load() == 0; }, 10000));
        ASSERT_TRUE (tavrotest::drainPostedCalls());
        // The last shown dialog is still the busy panel, so the empty text of the cancelled fetch
        // raised no error.
        EXPECT_EQ (dialogs.shown.back().title, "Version History") << "no error after a cancel";
        EXPECT_EQ (controller.getNumOpenHistoryDialogs(), 0);

        // Resets the flag under the lock so the next request blocks again instead of returning at
        // once.
        const std::lock_guard<std::mutex> g (shared->lock);
        shared->cancelled = false;
    }

    // The panel hidden by the answer (-1) cancels nothing.
    controller.versionHistory (7);
    ASSERT_TRUE (apptest::pumpUntil ([&] { return shared->fetches.load() == 3; }, 10000));
    release (*shared, "# 1.2.0");
    ASSERT_TRUE (apptest::pumpUntil ([&] { return dialogs.hidden.contains (dialogs.ids.back()); }, 10000));
    EXPECT_FALSE (shared->cancelled);
}

// Runs the real fetch against a local test service that records every request it receives.
TEST (ControllerVersionHistory, TheDefaultFetchPostsTheFormToTheAccountService)
{
    tavrotest::TestService service;
    ASSERT_TRUE (service.isValid()) << service.error();

    auto fetch = Controller::makeCurlHistoryFetch (30000);
    // The address comes from the family and version alone. The response text must contain the
    // version's markdown heading.
    const auto text = fetch->fetch (Controller::versionHistoryAddress ("VINTREL", "5.4.0"));
    EXPECT_TRUE (text.contains ("## 5.4.0")) << text;

    const auto versions = service.requests ("version");
    ASSERT_EQ (versions.size(), 1);
    EXPECT_EQ (versions[0]["method"].toString(), "POST");
    // The family travels lowercased with the version in a form body of a POST, and the path
    // carries no query string.
    EXPECT_EQ (versions[0]["body"].toString(), "family=vintrel&version=5.4.0");
    EXPECT_FALSE (versions[0]["path"].toString().contains ("?")) << "the form travels in the body";
}
