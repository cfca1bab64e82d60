#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// The large title of every view header: one line, shortened with an ellipsis.
class GUI_HeaderText : public juce::Label
{
public:
    using juce::Label::Label;
    void paint (juce::Graphics&) override;
};

// The small icon (or text) buttons of the view headers.
class GUI_Button : public juce::Button
{
public:
    explicit GUI_Button (const juce::String& name);
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    juce::Colour backgroundColour;
    juce::Colour iconColour;
    juce::Path icon;    // empty: the button's text is drawn instead

    // The square the icon is fitted into: at most 20 px, never beyond the button.
    static juce::Rectangle<float> iconArea (juce::Rectangle<float> bounds);
};

// The install or update button of the plug-in header, which can show a download's progress.
class GUI_DownloadButton : public juce::TextButton
{
public:
    explicit GUI_DownloadButton (const juce::String& text);
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    // True when the progress fill shows: strictly between 0 and 1 (NaN counts as 0).
    static bool showsProgress (double progress);

    juce::Path icon;
    double progress = 0.0;
    std::optional<juce::Colour> iconColour;
};

// A thin pill-shaped progress bar.
class GUI_ProgressBar : public juce::Component
{
public:
    GUI_ProgressBar();
    void paint (juce::Graphics&) override;

    juce::Colour trackColour { 0x33242a3a };
    double progress = 0.0;  // drawn clamped to 0..1, NaN as 0

    static constexpr juce::uint32 fillColour = 0xff00e789;
};
