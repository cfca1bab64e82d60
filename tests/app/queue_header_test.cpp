// The queue header and the small header widgets: the stop-all control (Shift-click, the question, one
// replaced by an error), what shows while only verifications are queued, the one-line progress text,
// and progress values that are out of range or not numbers.
#include "app_support.h"

#include <app/views/GUI_QueueHeader.h>
#include <app/views/ViewDrawing.h>

#include "view_fakes.h"

#include <limits>

using viewtest::FakeActions;
using viewtest::FakeDialogs;

namespace
{
// Marks a case whose question is left unanswered, or never asked; 0 and 1 are the button answered,
// and -1 means an error dialog takes the question's place.
constexpr int noAnswer = -2;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST (QueueHeaderStop, ShiftClickAndTheStopQuestion)
{
    // Each row gives whether Shift is held, the dialogs' confirmDestructive setting, how the
    // question is settled, the exact calls FakeActions should record in order, and whether a
    // question was shown at all.
    const struct
    {
        const char* name;
        bool shift;
        bool confirmDestructive;
        int answer;
        juce::StringArray calls;
        bool asked;
    } cases[] = {
        { "shift-click pauses", true, true, noAnswer, { "pause" }, false },
        { "stop, continued", false, true, 0, { "pause", "resume" }, true },
        { "stop, stopped", false, true, 1, { "pause", "resume", "cancelAll delete" }, true },
        { "stop replaced by an error", false, true, -1, { "pause", "resume" }, true },
        { "stop, confirmations off", false, false, noAnswer, { "pause", "resume", "cancelAll delete" }, false },
    };

    for (const auto& c : cases)
    {
        // New fakes for every row, so no recorded calls or shown dialogs carry over from the row
        // before.
        FakeActions actions;
        FakeDialogs dialogs;
        dialogs.confirmDestructive = c.confirmDestructive;
        ProgressFormatter formatter ([] { return ProgressFigures(); });
        GUI_QueueHeader header (actions, formatter);
        header.dialogs = &dialogs;

        header.cancelClicked (c.shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys());

        EXPECT_EQ (! dialogs.shown.empty(), c.asked) << c.name;

        if (c.asked)
        {
            EXPECT_EQ (dialogs.shown[0].title, "Cancel") << c.name;
            EXPECT_EQ (dialogs.shown[0].text, "Stop all downloads?") << c.name;
            EXPECT_EQ (dialogs.shown[0].buttons, " Continue | Stop ") << c.name;
            // Button 0 is " Continue ", the first entry of the buttons string, so the default
            // keeps the downloads.
            EXPECT_EQ (dialogs.shown[0].defaultButton, 0) << c.name;
            EXPECT_STREQ (dialogs.shown[0].settingsKey, "/confirmDestructive") << c.name;

            // An error dialog shown over the question must leave the same calls as answering
            // Continue: "pause" then "resume", and no "cancelAll delete".
            if (c.answer == -1)
                dialogs.showDialog ({ "Error", "Something failed.", "OK" });
            else if (c.answer != noAnswer)
                dialogs.answer (c.answer);
        }

        // Even the "stopped" row expects "pause" and "resume" before "cancelAll delete", and the
        // confirmations-off row records that same sequence without any question.
        EXPECT_EQ (actions.calls, c.calls) << c.name << ": " << actions.calls.joinIntoString (", ");
    }
}

// Shift-click toggles the pause on the fakes and never asks the question.
TEST (QueueHeaderStop, ASecondShiftClickClearsThePauseAgain)
{
    FakeActions actions;
    FakeDialogs dialogs;
    ProgressFormatter formatter ([] { return ProgressFigures(); });
    GUI_QueueHeader header (actions, formatter);
    header.dialogs = &dialogs;

    const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier);
    header.cancelClicked (shift);
    EXPECT_TRUE (actions.paused);
    header.cancelClicked (shift);
    EXPECT_FALSE (actions.paused);
    EXPECT_TRUE (dialogs.shown.empty());
}

TEST (QueueHeaderStop, AfterAnErrorReplacesTheQuestionTheSpeedDoesNotStickAtADash)
{
    FakeActions actions;
    FakeDialogs dialogs;
    // The figures read actions.paused on each tick, so the speed text follows the pause that the
    // stop question sets and clears.
    ProgressFormatter formatter ([&]
    {
        ProgressFigures f;
        f.queueSize = 1;
        f.paused = actions.paused;
        f.bytesPerSecond = 2'000'000;
        return f;
    });
    GUI_QueueHeader header (actions, formatter);
    header.dialogs = &dialogs;

    header.cancelClicked (juce::ModifierKeys());
    formatter.timerCallback();
    // While the question pauses the queue, the speed shows "-".
    EXPECT_EQ (formatter.speedText, "-");

    dialogs.showDialog ({ "Error", "A download failed.", "OK" });
    formatter.timerCallback();
    // Once the error has replaced the question, the queue is resumed, so 2,000,000 bytes per
    // second shows as "2.0 MB/s" again.
    EXPECT_EQ (formatter.speedText, "2.0 MB/s");
}

TEST (QueueHeaderShows, BarAndStopOnlyWhileDownloadsAreQueued)
{
    for (const bool downloads : { false, true })
    {
        FakeActions actions;
        // The figures always report three queued items, but only this flag decides whether the bar
        // and the stop button show.
        actions.queuedDownloads = downloads;
        ProgressFigures figures;
        figures.queueSize = 3;
        figures.bytesTotal = 1000;
        figures.bytesDone = 400;
        ProgressFormatter formatter ([&] { return figures; });
        GUI_QueueHeader header (actions, formatter);
        header.setSize (800, 40);

        EXPECT_FALSE (header.progressBar.isVisible());
        EXPECT_FALSE (header.cancelButton.isVisible());
        EXPECT_TRUE (header.title.isVisible());

        // Until update() runs, both stay hidden whatever the figures say.
        formatter.update();
        EXPECT_EQ (header.progressBar.isVisible(), downloads);
        EXPECT_EQ (header.cancelButton.isVisible(), downloads);
        // 400 of 1000 bytes gives 0.4, in both rows.
        EXPECT_DOUBLE_EQ (header.progressBar.progress, 0.4);
        EXPECT_EQ (header.progressBar.getBounds(), juce::Rectangle<int> (130, 28, 580, 4));
        EXPECT_EQ (header.cancelButton.getBounds(), juce::Rectangle<int> (706, 11, 13, 13));
    }
}

TEST (QueueHeaderLine, OneLineCutWithAnEllipsis)
{
    ProgressState s;
    s.doneText = "1.23 GB";
    s.totalText = "4.56 GB";
    s.timeRemainingText = "1 hour 2 minutes";
    s.speedText = "12 MB/s";
    const auto segments = GUI_QueueHeader::progressLine (s);
    ASSERT_EQ (segments.size(), 5u);
    EXPECT_EQ (segments[0].text, "Downloading  ");
    EXPECT_EQ (segments[2].text, " - 4.56 GB // ");
    EXPECT_EQ (segments[4].text, " // 12 MB/s");

    const auto measure = [] (const GUI_QueueHeader::Segment&, const juce::String& text) { return 7.0f * (float) text.length(); };
    // The five segments are 13, 7, 14, 16 and 11 characters long: "Downloading  ", "1.23 GB", " -
    // 4.56 GB // ", "1 hour 2 minutes" and " // 12 MB/s". That makes 61 characters, or 427 at 7
    // per character.
    const auto full = 7.0f * (float) (13 + 7 + 14 + 16 + 11);

    const struct
    {
        float width;
        size_t segments;
    } cases[] = { { full, 5 }, { 7.0f * 40, 4 }, { 7.0f * 18, 2 }, { 7.0f * 2, 0 } };

    for (const auto& c : cases)
    {
        const auto fitted = GUI_QueueHeader::fitLine (segments, c.width, measure);
        EXPECT_EQ (fitted.size(), c.segments) << c.width;
        float used = 0;

        for (const auto& p : fitted)
            used += measure (p, p.text);

        EXPECT_LE (used, c.width) << c.width;

        // Only partly fitted lines are checked for the trailing "..."; a full line and an empty
        // one have no cut segment.
        if (c.segments > 0 && c.segments < 5)
        {
            EXPECT_TRUE (fitted.back().text.endsWith ("...")) << c.width;
        }
    }
}

TEST (HeaderWidgets, ProgressValuesAreClampedAndNotANumberCountsAsZero)
{
    const struct
    {
        double value, clamped;
        bool fill;
    } cases[] = { { 0.0, 0.0, false }, { 1.0, 1.0, false }, { 0.5, 0.5, true }, { -0.2, 0.0, false },
                  { 1.7, 1.0, false }, { notANumber, 0.0, false }, { std::numeric_limits<double>::infinity(), 0.0, false } };

    for (const auto& c : cases)
    {
        EXPECT_EQ (ViewDrawing::clampProgress (c.value), c.clamped) << c.value;
        EXPECT_EQ (GUI_DownloadButton::showsProgress (c.value), c.fill) << c.value;
    }
}

TEST (HeaderWidgets, TheProgressBarDrawsTrackAndFill)
{
    // A red track is set so that it can be told apart from the fill colour in the snapshot.
    const juce::Colour track (0xffff0000);
    const juce::Colour green (GUI_ProgressBar::fillColour);

    const struct
    {
        double progress;
        juce::Colour left, right;
    } cases[] = { { 0.0, track, track }, { 1.0, green, green }, { 0.5, green, track }, { notANumber, track, track }, { 3.0, green, green } };

    for (const auto& c : cases)
    {
        GUI_ProgressBar bar;
        bar.trackColour = track;
        bar.progress = c.progress;
        bar.setSize (100, 10);
        const auto image = bar.createComponentSnapshot (bar.getLocalBounds(), true, 1.0f);
        EXPECT_TRUE (apptest::coloursClose (image.getPixelAt (20, 5), c.left)) << c.progress;
        EXPECT_TRUE (apptest::coloursClose (image.getPixelAt (80, 5), c.right)) << c.progress;
    }
}

TEST (HeaderWidgets, IconButtonsShrinkTheirIconToTheirSmallerSide)
{
    EXPECT_EQ (GUI_Button::iconArea ({ 0, 0, 13, 13 }), juce::Rectangle<float> (0, 0, 13, 13));
    // A 20-pixel square icon centred in 40x30 starts at (40-20)/2=10 and (30-20)/2=5; in 16x40 the
    // 16-pixel square starts at y=(40-16)/2=12.
    EXPECT_EQ (GUI_Button::iconArea ({ 0, 0, 40, 30 }), juce::Rectangle<float> (10, 5, 20, 20));
    EXPECT_EQ (GUI_Button::iconArea ({ 0, 0, 16, 40 }), juce::Rectangle<float> (0, 12, 16, 16));
}
