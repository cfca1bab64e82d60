#pragma once

#include <products/ProductManager.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>

// The figures of the download queue that the progress texts are made from, read at one moment.
struct ProgressFigures
{
    int queueSize = 0;
    bool paused = false;
    double bytesPerSecond = 0.0;
    int fileCount = 0, filesDone = 0;
    juce::int64 bytesTotal = 0, bytesDone = 0;
    // Verification entries, and their products' verification progress summed (0 to verifications).
    int verifications = 0;
    double verificationsDone = 0.0;
    juce::Time batchStart;
};

// The texts and the fraction that the download views show, and what their next evaluation needs.
struct ProgressState
{
    double smoothedSecondsRemaining = 0.0;
    juce::String doneText, totalText, percentText, timeRemainingText, speedText;
    double progress = 0.0;
    int lastQueueSize = 0;
    juce::int64 lastBytesDone = 0, lastBytesTotal = 0;
    double smoothedSpeed = 0.0;        // megabytes (10^6 bytes) per second
    juce::Time estimateBatch;          // the batch that smoothedSecondsRemaining belongs to
    bool hasEstimate = false;
};

// The arithmetic of the progress texts, free of the manager and the clock so it can be tested as tables.
namespace progress
{
// Bytes done over bytes in total; files only when the total is 0 bytes; the verifications' mean
// progress while the queue holds nothing else. Always within 0..1.
double fraction (const ProgressFigures&);

// Re-evaluates the batch texts; true when the views should be told.
bool evaluate (ProgressState&, const ProgressFigures&, juce::Time now);

// The speed text, every tick of the timer.
void updateSpeed (ProgressState&, const ProgressFigures&);

juce::String formatSpeed (double megabytesPerSecond);
juce::String formatBytes (juce::int64 bytes);   // "0 B", "999 B", "1.00 kB", "1.23 GB"
juce::String formatPercent (double fraction);
juce::String formatTimeRemaining (double seconds);
} // namespace progress

// Turns the queue's figures into the texts of the download views. The views read the texts and register
// a callback under their own pointer in updateCallbacks, which they erase when they go. Message thread.
class ProgressFormatter : public ProgressState,
                          public juce::Timer,
                          public ProductManager::Listener
{
public:
    using FigureSource = std::function<ProgressFigures()>;
    using Clock = std::function<juce::Time()>;

    // Reads the manager's figures and listens to it.
    explicit ProgressFormatter (ProductManager&);
    // Reads the figures from the source (tests, the gallery); its owner calls the listener callbacks.
    explicit ProgressFormatter (FigureSource source, Clock clock = {});
    ~ProgressFormatter() override;

    void progressUpdate (int id) override;
    void queueSizeChanged (int count) override;
    void timerCallback() override;

    void update();

    static juce::String formatTimeRemaining (double seconds) { return progress::formatTimeRemaining (seconds); }

    std::map<juce::Component*, std::function<void()>> updateCallbacks;

private:
    void runCallbacks();

    ProductManager* manager = nullptr;
    FigureSource source;
    Clock clock;

    JUCE_DECLARE_NON_COPYABLE (ProgressFormatter)
};
