#pragma once

#include <ui/LookAndFeel.h>

// The application's look-and-feel on top of the kit's: its colours, a 10.315 % larger font scale, flat
// buttons and switches, the main window's frame and title bar, progress bars and modal panels. The
// application owns one and makes it the desktop's default.
class GUI_LookAndFeel : public Tavro::LookAndFeel
{
public:
    // Every font handed out by weight and height is this much taller than asked.
    static constexpr float fontScale = 1.10315f;

    // Windows whose name begins with this get the application's flat title bar.
    static constexpr const char* mainWindowNamePrefix = "Tavro Pellar";

    static constexpr int titleBarButtonWidth = 44;
    static constexpr int titleBarButtonHeight = 30;

    GUI_LookAndFeel();

    juce::Font getFontForWeight (int weight, float height) override;
    bool shouldWantKeyboardFocus() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    void drawResizableFrame (juce::Graphics&, int w, int h, const juce::BorderSize<int>&) override;

    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
                                     int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton (int buttonType) override;
    void positionDocumentWindowButtons (juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW,
                                        int titleBarH, juce::Button* minimiseButton, juce::Button* maximiseButton,
                                        juce::Button* closeButton, bool positionTitleBarButtonsOnLeft) override;

    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                          const juce::String& textToShow) override;

    void drawModalBackground (juce::Graphics&, Tavro::Modal&, float cornerRadius) override;
    void drawModalButton (juce::Graphics&, juce::Button&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown, const juce::String& iconName) override;
    float getModalButtonContentWidth (juce::Button&, int buttonHeight, const juce::String& iconName) override;

    // The switch's track for a button of these bounds: 34 x 17, right-aligned, centred when narrower.
    static juce::Rectangle<float> getSwitchTrack (juce::Rectangle<float> bounds);

    // Where the title-bar buttons go. A missing button leaves no gap.
    struct TitleBarButtonBounds
    {
        juce::Rectangle<int> minimise, maximise, close;
    };

    static TitleBarButtonBounds layoutTitleBarButtons (juce::Rectangle<int> titleBar, juce::BorderSize<int> border,
                                                       bool hasMinimise, bool hasMaximise, bool hasClose, bool onLeft);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_LookAndFeel)
};
