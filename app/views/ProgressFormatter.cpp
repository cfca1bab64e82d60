/*
 * Turns snapshots of the download queue's figures into the texts and the fraction that download
 * views show. The progress functions are pure: evaluate refreshes the batch texts and fraction in
 * a ProgressState, and updateSpeed refreshes the speed text. ProgressFormatter is itself that
 * state. Its listener calls run update, which reads one snapshot from the source and, when
 * evaluate reports a change, calls every registered view callback. While the queue is not empty, a
 * 250 ms timer refreshes only the speed text.
 */
#include "ProgressFormatter.h"

#include <core/Utilities.h>

#include <cmath>
#include <vector>

namespace progress
{
namespace
{
double finiteOr (double value, double fallback)
{
    return std::isfinite (value) ? value : fallback;
}

juce::String minutesPart (juce::int64 seconds)
{
    // Minutes are floored, with at least one: 45 s and 119 s both give "1 minute", and 150 s gives
    // "2 minutes".
    if (seconds <= 60)
        return "1 minute";

    const auto minutes = seconds / 60;
    return minutes == 1 ? juce::String ("1 minute") : juce::String (minutes) + " minutes";
}

juce::String timeRemaining (ProgressState& state, const ProgressFigures& f, juce::Time now)
{
    // Under 5 seconds into the batch, the rate is too young to estimate from.
    const auto elapsed = finiteOr ((now - f.batchStart).inSeconds(), 0.0);

    if (elapsed < 5.0)
        return "...";

    if (f.bytesTotal <= 0)
        return "---";

    if (f.bytesDone <= 0)
        return "...";       // nothing done yet: no rate to go by

    const auto remaining = (double) juce::jmax ((juce::int64) 0, f.bytesTotal - f.bytesDone);
    // The batch's mean rate so far, extrapolated: 100 MB of 400 MB done after 20 s leaves 300 × 20
    // / 100 = 60 s.
    const auto estimate = remaining * juce::jmax (elapsed, 1.0) / (double) f.bytesDone;

    // Estimates of a day or more show as unknown.
    if (! std::isfinite (estimate) || estimate >= 86400.0)
        return "...";

    if (estimate < 0.001)
        return "---";

    if (estimate < 60.0)
        return "< 1 min";

    // Each batch starts its average afresh: the last batch's rate says nothing about this one.
    if (! state.hasEstimate || state.estimateBatch != f.batchStart || ! std::isfinite (state.smoothedSecondsRemaining))
    {
        state.smoothedSecondsRemaining = estimate;
        state.estimateBatch = f.batchStart;
        state.hasEstimate = true;
    }
    else
    {
        // Each evaluation moves the shown estimate 2% of the way toward the new one, so a burst or
        // a stall shifts it slowly.
        state.smoothedSecondsRemaining += 0.02 * (estimate - state.smoothedSecondsRemaining);
    }

    return formatTimeRemaining (state.smoothedSecondsRemaining);
}
} // namespace

double fraction (const ProgressFigures& f)
{
    // With 2 verifications as the whole queue and 1.5 summed done, the fraction is 0.75; a third
    // entry that downloads switches it to bytes.
    double value = 0.0;

    // Once only verifications are queued, the batch's files say nothing of them: the progress is what
    // their products' cards show.
    if (f.verifications >= 1 && f.queueSize <= f.verifications)
        value = f.verificationsDone / (double) f.verifications;
    else if (f.bytesTotal >= 1)
        value = (double) f.bytesDone / (double) f.bytesTotal;
    else if (f.fileCount >= 1)
        value = (double) f.filesDone / (double) f.fileCount;

    // A NaN from the verification sum becomes 0 before clamping.
    return juce::jlimit (0.0, 1.0, finiteOr (value, 0.0));
}

bool evaluate (ProgressState& state, const ProgressFigures& f, juce::Time now)
{
    // An empty queue clears every text and reports a change on each call, so the views blank out.
    if (f.queueSize <= 0)
    {
        state.doneText = {};
        state.totalText = {};
        state.percentText = {};
        state.timeRemainingText = {};
        state.progress = 0.0;
        state.lastQueueSize = 0;
        state.lastBytesDone = 0;
        state.lastBytesTotal = 0;
        return true;
    }

    const auto f0 = fraction (f);

    // Small moves are skipped: under 0.1 point of fraction, no growth of the queue and at most 100
    // 000 more bytes. From 0.500 to 0.5005 with 50 000 more bytes and the same queue, nothing is
    // told; a drop in the fraction also passes this test.
    if (f0 - state.progress < 0.001 && f.queueSize <= state.lastQueueSize && f.bytesDone <= state.lastBytesDone + 100000)
    {
        if (f.queueSize == state.lastQueueSize)
            return false;

        // A shrunk queue is recorded and told, but the texts keep their values.
        state.lastQueueSize = f.queueSize;
        return true;
    }

    // lastBytesDone moves only here, so the 100 000 bytes count from the last full refresh, not
    // from the last call.
    state.lastQueueSize = f.queueSize;
    state.lastBytesDone = f.bytesDone;
    state.lastBytesTotal = f.bytesTotal;
    state.progress = f0;
    state.percentText = formatPercent (f0);
    state.doneText = formatBytes (f.bytesDone);
    state.totalText = formatBytes (f.bytesTotal);
    state.timeRemainingText = timeRemaining (state, f, now);
    return true;
}

void updateSpeed (ProgressState& state, const ProgressFigures& f)
{
    // When paused or empty, the text is "-" and the average is reset, so the next tick starts from
    // the current speed.
    if (f.queueSize <= 0 || f.paused)
    {
        state.smoothedSpeed = 0.0;
        state.speedText = "-";
        return;
    }

    // Bytes per second become megabytes per second.
    const auto current = juce::jmax (0.0, finiteOr (f.bytesPerSecond * 1.0e-6, 0.0));

    // An average of exactly 0 is reseeded rather than smoothed; otherwise each 250 ms tick moves
    // it 5% toward the current speed.
    if (state.smoothedSpeed == 0.0 || ! std::isfinite (state.smoothedSpeed))
        state.smoothedSpeed = current;
    else
        state.smoothedSpeed += 0.05 * (current - state.smoothedSpeed);

    state.speedText = formatSpeed (state.smoothedSpeed);
}

juce::String formatSpeed (double v)
{
    // Below 0.001 MB/s, that is 1 kB/s, the text is "-". Otherwise 12.4 gives "12 MB/s", 2.34
    // gives "2.3 MB/s", 0.0456 gives "46 kB/s" and 0.0056 gives "5.6 kB/s".
    if (! std::isfinite (v) || v < 0.001)
        return "-";

    if (v >= 10.0)
        return juce::String (juce::roundToInt (v)) + " MB/s";

    if (v >= 1.0)
        return juce::String (v, 1) + " MB/s";

    const auto k = v * 1000.0;

    if (k >= 10.0)
        return juce::String (juce::roundToInt (k)) + " kB/s";

    return juce::String (k, 1) + " kB/s";
}

juce::String formatBytes (juce::int64 bytes)
{
    // Every figure carries its unit, whole bytes too ("0 B", not "0.00").
    return ::formatSizeShown (juce::jmax ((juce::int64) 0, bytes), 1000, 2, false);
}

juce::String formatPercent (double f)
{
    // Tenths are truncated: 0.4567 gives "45.6%" and 0.9999 gives "99.9%".
    const auto tenths = (int) (juce::jlimit (0.0, 1.0, finiteOr (f, 0.0)) * 1000.0);
    return juce::String (tenths / 10) + "." + juce::String (tenths % 10) + "%";
}

juce::String formatTimeRemaining (double s)
{
    // The cast below is undefined for NaN and for values beyond the integer range.
    const auto seconds = (juce::int64) juce::jlimit (0.0, 1.0e12, finiteOr (s, 0.0));

    if (seconds < 3600)
        return minutesPart (seconds);

    // 5400 s gives 1 hour with 1800 s left over, which reads "1 hour 30 minutes".
    const auto hours = seconds / 3600;
    const auto rest = seconds - 3600 * hours;

    if (hours == 1)
        return "1 hour " + minutesPart (rest);

    return juce::String (hours) + " hour " + minutesPart (rest);
}
} // namespace progress

//==============================================================================
ProgressFormatter::ProgressFormatter (ProductManager& pm)
    : manager (&pm)
{
    // Captures the manager by reference and reads all figures in one call, so evaluate sees one
    // moment.
    source = [&pm]
    {
        ProgressFigures f;
        f.queueSize = pm.getQueueSize();
        f.paused = pm.isPaused();
        f.bytesPerSecond = pm.getDownloadSpeed();
        f.fileCount = pm.getBatchFileCount();
        f.filesDone = pm.getBatchFilesDone();
        f.bytesTotal = pm.getBatchBytesTotal();
        f.bytesDone = pm.getBatchBytesDone();
        const auto verifications = pm.getQueuedVerifications();
        f.verifications = verifications.count;
        f.verificationsDone = verifications.done;
        f.batchStart = pm.getBatchStart();
        return f;
    };

    // The destructor undoes this only because manager is set here; the source-only constructor
    // leaves manager null.
    pm.addListener (this);
}

ProgressFormatter::ProgressFormatter (FigureSource figureSource, Clock c)
    : source (std::move (figureSource)), clock (std::move (c))
{
}

ProgressFormatter::~ProgressFormatter()
{
    if (manager != nullptr)
        manager->removeListener (this);

    stopTimer();
}

void ProgressFormatter::progressUpdate (int)
{
    update();
}

void ProgressFormatter::queueSizeChanged (int count)
{
    update();

    // Starting the timer only when it is stopped keeps repeated notices from restarting the 250 ms
    // interval.
    if (count > 0 && ! isTimerRunning())
        startTimer (250);
    else if (count <= 0 && isTimerRunning())
        stopTimer();
}

void ProgressFormatter::timerCallback()
{
    // Passes itself as the ProgressState; this does not run the view callbacks.
    progress::updateSpeed (*this, source());
}

void ProgressFormatter::update()
{
    // Without an injected clock, the wall clock is read.
    const auto now = clock ? clock() : juce::Time::getCurrentTime();

    if (progress::evaluate (*this, source(), now))
        runCallbacks();
}

void ProgressFormatter::runCallbacks()
{
    // A callback may make a view go, which erases its own entry: walk a snapshot of the keys.
    std::vector<juce::Component*> keys;

    for (const auto& entry : updateCallbacks)
        keys.push_back (entry.first);

    for (auto* key : keys)
    {
        // Looks each key up again, skipping views that earlier callbacks erased.
        const auto it = updateCallbacks.find (key);

        if (it != updateCallbacks.end() && it->second)
        {
            // Calls a copy, so a callback that erases its own entry does not destroy the function
            // while it runs.
            auto callback = it->second;
            callback();
        }
    }
}
