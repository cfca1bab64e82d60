#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MainComponent;

// The start-up measurement (TAVRO_HARNESS_FIRST_PAINT=1): one line on standard output when the main
// window first finishes a paint pass that draws a family page with cards in view, and one each time a
// later pass draws more of those cards with their icons:
//   tavro-harness first-paint ms=734 since-main-ms=702 page=page:VINTREL cards=12
//   tavro-harness icons ms=1290 since-main-ms=1258 page=page:VINTREL cards=12 with-icons=9
// "ms" counts from the process's start (ms=-1 when /proc cannot tell), "since-main-ms" from main().
//
// It watches from an invisible component in front of all of the window's children: every paint pass
// that touches the window paints it last, after the page and its cards. It takes no clicks, keys or
// accessibility, paints nothing and stops looking once it has nothing more to report.
class FirstPaintProbe
{
public:
    explicit FirstPaintProbe (double mainEnteredMs);
    ~FirstPaintProbe();

    // Puts the watcher into the application's main window; false while there is none.
    bool attach();

private:
    class Watcher;

    void passPainted (MainComponent& main);
    void report (const juce::String& what, const juce::String& details) const;

    double mainEnteredMs;
    std::unique_ptr<Watcher> watcher;
    bool firstPaintSeen = false, done = false;
    int iconsSeen = 0;
};
