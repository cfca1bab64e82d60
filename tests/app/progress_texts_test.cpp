// The progress texts of the download views: speed, percentage and remaining-time tables, the batch
// evaluation over a fake source and clock (nothing done, empty batch, done beyond total, two batches,
// a few large files), and the formatter's callbacks.
#include "app_support.h"

#include <app/views/ProgressFormatter.h>

#include <cmath>
#include <limits>

namespace
{
// The two batch starts lie 900 s apart, so an estimate can tell the second batch from the first by
// its start time alone.
const juce::Time batchOne (1'700'000'000'000LL);
const juce::Time batchTwo (1'700'000'900'000LL);

// Builds the figures a progress source would report, with no files, a queue of one and a batch
// begun at batchOne unless given. Tests that need a speed or the pause flag set those fields on
// the result afterwards.
ProgressFigures figures (juce::int64 done, juce::int64 total, int filesDone = 0, int files = 0, int queue = 1,
                         juce::Time start = batchOne)
{
    ProgressFigures f;
    f.queueSize = queue;
    f.bytesDone = done;
    f.bytesTotal = total;
    f.filesDone = filesDone;
    f.fileCount = files;
    f.batchStart = start;
    return f;
}

// Takes fractional seconds, as the 4.9 s case below needs, to stand for the clock a given time
// into a batch.
juce::Time after (juce::Time start, double seconds)
{
    return start + juce::RelativeTime (seconds);
}
} // namespace

// Speeds go in as MB/s. Below 10 of a unit the text keeps one decimal, above it whole numbers:
// 0.0456 MB/s is 45.6 kB/s and shows "46 kB/s". Zero, tiny, negative, NaN and infinite speeds all
// read "-".
TEST (ProgressTexts, SpeedTable)
{
    const struct
    {
        double mbPerSecond;
        const char* text;
    } cases[] = {
        { 0.0, "-" }, { 0.0004, "-" }, { 0.0034, "3.4 kB/s" }, { 0.0456, "46 kB/s" }, { 0.512, "512 kB/s" },
        { 1.0, "1.0 MB/s" }, { 2.46, "2.5 MB/s" }, { 12.4, "12 MB/s" }, { -3.0, "-" },
        { std::numeric_limits<double>::quiet_NaN(), "-" }, { std::numeric_limits<double>::infinity(), "-" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (progress::formatSpeed (c.mbPerSecond), c.text) << c.mbPerSecond;
}

// Results below a minute, NaN and negative inputs all show "1 minute". The table fixes "hour" in
// the singular, even for two hours.
TEST (ProgressTexts, TimeRemainingTable)
{
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = {
        { 45, "1 minute" }, { 61, "1 minute" }, { 150, "2 minutes" }, { 845, "14 minutes" },
        { 3600, "1 hour 1 minute" }, { 3725, "1 hour 2 minutes" }, { 5100, "1 hour 25 minutes" },
        { 7300, "2 hour 1 minute" }, { 7500, "2 hour 5 minutes" },
        { std::numeric_limits<double>::quiet_NaN(), "1 minute" }, { -20, "1 minute" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ProgressFormatter::formatTimeRemaining (c.seconds), c.text) << c.seconds;

    // Far beyond any real estimate: still a text, never an undefined conversion.
    EXPECT_TRUE (progress::formatTimeRemaining (1.0e300).endsWith ("minutes"));
}

// Truncated rather than rounded: 0.4567 shows "45.6%", not "45.7%", and 0.9999 stays at "99.9%",
// so "100.0%" appears only once the batch is complete.
TEST (ProgressTexts, PercentIsTruncatedToATenth)
{
    const struct
    {
        double fraction;
        const char* text;
    } cases[] = { { 0.4567, "45.6%" }, { 0.9999, "99.9%" }, { 1.0, "100.0%" }, { 0.0, "0.0%" }, { 0.0005, "0.0%" } };

    for (const auto& c : cases)
        EXPECT_EQ (progress::formatPercent (c.fraction), c.text) << c.fraction;
}

// "..." stands for an estimate not yet given, "---" for one with nothing to estimate. With no
// bytes to count, progress falls back to files: 1 of 4 gives 0.25. Done beyond total is held at
// 1.0. A quarter hour: 100 MB in 100 s is 1 MB/s, and the 900 MB left take 900 s, which is 15
// minutes.
TEST (ProgressTexts, BatchEvaluationTable)
{
    const struct
    {
        const char* name;
        ProgressFigures f;
        double seconds;
        double progress;
        const char* percent;
        const char* timeRemaining;
    } cases[] = {
        { "first five seconds",       figures (500'000'000, 1'000'000'000), 4.9, 0.5, "50.0%", "..." },
        { "nothing done yet",         figures (0, 1'000'000'000, 0, 3), 10, 0.0, "0.0%", "..." },
        { "an empty batch",           figures (0, 0, 0, 0), 10, 0.0, "0.0%", "---" },
        { "done beyond total",        figures (1'500'000, 1'000'000, 2, 1), 10, 1.0, "100.0%", "---" },
        { "a few large files",        figures (1'500'000'000, 3'000'000'000, 0, 3), 30, 0.5, "50.0%", "< 1 min" },
        { "files when no bytes",      figures (0, 0, 1, 4), 30, 0.25, "25.0%", "---" },
        { "a quarter hour left",      figures (100'000'000, 1'000'000'000), 100, 0.1, "10.0%", "15 minutes" },
        { "a day or more",            figures (1'000, 1'000'000'000), 100, 0.000001, "0.0%", "..." },
    };

    for (const auto& c : cases)
    {
        ProgressState state;
        // Each case starts from a fresh state, so this first evaluation has to report a change.
        EXPECT_TRUE (progress::evaluate (state, c.f, after (batchOne, c.seconds))) << c.name;
        EXPECT_NEAR (state.progress, c.progress, 1e-9) << c.name;
        EXPECT_EQ (state.percentText, c.percent) << c.name;
        EXPECT_EQ (state.timeRemainingText, c.timeRemaining) << c.name;
        // Even with nothing done or a zero total, the smoothed estimate must not turn into NaN or
        // infinity.
        EXPECT_TRUE (std::isfinite (state.smoothedSecondsRemaining)) << c.name;
    }
}

// Sizes use steps of 1000: 2,000,000,000 bytes is "2.00 GB" and 1,500 bytes "1.50 kB".
TEST (ProgressTexts, SizesUseTwoDecimals)
{
    ProgressState state;
    progress::evaluate (state, figures (1'234'567'890, 2'000'000'000), after (batchOne, 10));
    EXPECT_EQ (state.doneText, "1.23 GB");
    EXPECT_EQ (state.totalText, "2.00 GB");

    // Every size carries its unit, the small ones too, with the speeds' lower-case "k".
    ProgressState small;
    progress::evaluate (small, figures (0, 999), after (batchOne, 10));
    EXPECT_EQ (small.doneText, "0 B");
    EXPECT_EQ (small.totalText, "999 B");
    ProgressState kilo;
    progress::evaluate (kilo, figures (1'500, 20'000), after (batchOne, 10));
    EXPECT_EQ (kilo.doneText, "1.50 kB");
    EXPECT_EQ (kilo.totalText, "20.00 kB");
}

// The queue header reads "done - total" and the sidebar "done percent": a size without its unit
// ("0.00") says nothing, so sizes below a kilobyte are whole bytes with theirs.
TEST (ProgressTexts, EverySizeCarriesItsUnit)
{
    // The step from bytes to kilobytes falls exactly at 1,000. A negative done count shows as "0
    // B".
    const struct
    {
        juce::int64 done, total;
        const char* doneText;
        const char* totalText;
    } cases[] = {
        { 0, 0, "0 B", "0 B" },
        { 0, 999, "0 B", "999 B" },
        { 999, 1'000, "999 B", "1.00 kB" },
        { 40'000, 75'040'000, "40.00 kB", "75.04 MB" },
        { -5, 10, "0 B", "10 B" },
    };

    for (const auto& c : cases)
    {
        ProgressState state;
        progress::evaluate (state, figures (c.done, c.total, 0, 1), after (batchOne, 10));
        EXPECT_EQ (state.doneText, c.doneText) << c.done;
        EXPECT_EQ (state.totalText, c.totalText) << c.total;
    }
}

// 9900 s is 165 minutes, shown as "2 hour 45 minutes".
TEST (ProgressTexts, EachBatchStartsItsEstimateAfresh)
{
    ProgressState state;

    // A long first batch: 100 MB of 10 GB after 100 s gives 9900 s.
    progress::evaluate (state, figures (100'000'000, 10'000'000'000, 0, 1, 1, batchOne), after (batchOne, 100));
    EXPECT_EQ (state.timeRemainingText, "2 hour 45 minutes");

    // Within the batch the estimate moves 2 % of the way.
    progress::evaluate (state, figures (200'000'000, 10'000'000'000, 0, 1, 2, batchOne), after (batchOne, 100));
    // The new raw estimate is 9.8 GB at 2 MB/s, 4900 s, so the smoothed value only moves from 9900
    // to 9800.
    EXPECT_NEAR (state.smoothedSecondsRemaining, 9900 + 0.02 * (4900 - 9900), 1e-6);

    // The next batch: 100 MB of 700 MB after 100 s gives 600 s at once, not hours.
    progress::evaluate (state, figures (100'000'000, 700'000'000, 0, 1, 3, batchTwo), after (batchTwo, 100));
    // Had the estimate blended from 9800 s, it would still read hours. The new batchStart makes it
    // begin again from this batch's own rate.
    EXPECT_EQ (state.timeRemainingText, "10 minutes");
}

// A step of 50 kB in 1 GB is too small to re-evaluate. A change in queue size is still reported,
// but the texts and lastBytesDone keep the figures of the last full evaluation.
TEST (ProgressTexts, SmallStepsAreSkippedAndAShrinkingQueueStillTellsTheViews)
{
    ProgressState state;
    ASSERT_TRUE (progress::evaluate (state, figures (100'000'000, 1'000'000'000, 0, 1, 3), after (batchOne, 10)));
    const auto percent = state.percentText;

    EXPECT_FALSE (progress::evaluate (state, figures (100'050'000, 1'000'000'000, 0, 1, 3), after (batchOne, 11)));
    EXPECT_TRUE (progress::evaluate (state, figures (100'050'000, 1'000'000'000, 0, 1, 2), after (batchOne, 11)));
    EXPECT_EQ (state.lastQueueSize, 2);
    EXPECT_EQ (state.percentText, percent);
    EXPECT_EQ (state.lastBytesDone, 100'000'000);
}

// The speed comes only from updateSpeed, so emptying the queue leaves it as it was. 2,460,000 B/s
// is 2.46 MB/s and rounds to "2.5 MB/s".
TEST (ProgressTexts, AnEmptyQueueClearsTheBatchTextsButNotTheSpeed)
{
    ProgressState state;
    auto f = figures (100'000'000, 1'000'000'000);
    f.bytesPerSecond = 2'460'000;
    progress::updateSpeed (state, f);
    progress::evaluate (state, f, after (batchOne, 100));
    ASSERT_EQ (state.speedText, "2.5 MB/s");

    EXPECT_TRUE (progress::evaluate (state, figures (0, 0, 0, 0, 0), after (batchOne, 101)));
    EXPECT_EQ (state.doneText, "");
    EXPECT_EQ (state.totalText, "");
    EXPECT_EQ (state.percentText, "");
    EXPECT_EQ (state.timeRemainingText, "");
    EXPECT_EQ (state.progress, 0.0);
    EXPECT_EQ (state.speedText, "2.5 MB/s");
}

// The first sample is taken whole. Later ones move the speed 5 % of the way: 2.0 + 0.05 × (4.0 −
// 2.0) = 2.1.
TEST (ProgressTexts, SpeedIsSmoothedAndPausingShowsADash)
{
    ProgressState state;
    auto f = figures (1, 10);
    f.bytesPerSecond = 2'000'000;
    progress::updateSpeed (state, f);
    EXPECT_DOUBLE_EQ (state.smoothedSpeed, 2.0);

    f.bytesPerSecond = 4'000'000;
    progress::updateSpeed (state, f);
    EXPECT_DOUBLE_EQ (state.smoothedSpeed, 2.1);

    f.paused = true;
    progress::updateSpeed (state, f);
    EXPECT_EQ (state.speedText, "-");
    // Pausing resets the smoothed speed, so the next sample is again taken whole. That is why 12.4
    // MB/s shows "12 MB/s" at once rather than starting at 0.62 MB/s.
    EXPECT_EQ (state.smoothedSpeed, 0.0);

    f.paused = false;
    f.bytesPerSecond = 12'400'000;
    progress::updateSpeed (state, f);
    EXPECT_EQ (state.speedText, "12 MB/s");

    f.bytesPerSecond = std::numeric_limits<double>::quiet_NaN();
    progress::updateSpeed (state, f);
    EXPECT_TRUE (std::isfinite (state.smoothedSpeed));
}

// The formatter reads its figures and the time through the two functions it is given. Here the
// clock stays fixed 30 s into the first batch while the test changes current underneath it.
TEST (ProgressFormatterCallbacks, ViewsAreToldAndTheTimerRunsWhileTheQueueHasEntries)
{
    ProgressFigures current = figures (0, 1'000'000'000, 0, 2, 2);
    ProgressFormatter formatter ([&] { return current; }, [] { return after (batchOne, 30); });

    juce::Component viewA, viewB;
    int told = 0;
    formatter.updateCallbacks[&viewA] = [&] { ++told; };
    // A view that goes away while it is told erases its entry; the others are still told.
    formatter.updateCallbacks[&viewB] = [&] { ++told; formatter.updateCallbacks.erase (&viewA); };

    formatter.queueSizeChanged (2);
    EXPECT_GE (told, 1);
    EXPECT_TRUE (formatter.isTimerRunning());

    current.bytesPerSecond = 1'000'000;
    // The speed changes only through current, so this can pass only if the running timer reads the
    // source again.
    EXPECT_TRUE (apptest::pumpUntil ([&] { return formatter.speedText == "1.0 MB/s"; }, 5000));

    current = figures (0, 0, 0, 0, 0);
    told = 0;
    // Once viewB has been told, viewA's entry is gone, so this round can count exactly one call.
    formatter.queueSizeChanged (0);
    EXPECT_EQ (told, 1);
    EXPECT_FALSE (formatter.isTimerRunning());
    EXPECT_EQ (formatter.percentText, "");
}
