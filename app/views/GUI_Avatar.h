#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The signed-in user's round picture in the window's corner; a click opens the user menu. The picture
// is the "avatar.png" that the sign-in stored in the data folder, read again on every reloadImage.
class GUI_Avatar : public juce::Button
{
public:
    static constexpr juce::uint32 ringColour = 0xff94aac2;

    // Larger pictures are shown at this size: the file comes from the service.
    static constexpr int maxImageSize = 256;

    GUI_Avatar();

    // Loads "avatar.png" again; a missing or unreadable file leaves both pictures empty.
    void reloadImage();

    // The size a picture of this size is kept at: within maxImageSize on both sides, in proportion.
    static juce::Point<int> getShownSize (int width, int height);

    // The ring and the picture's circle in a button of these bounds (never negative sizes).
    static juce::Rectangle<float> getRingArea (juce::Rectangle<float> bounds);
    static juce::Rectangle<float> getPictureArea (juce::Rectangle<float> bounds);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Image image;
    juce::Image highlightImage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Avatar)
};
