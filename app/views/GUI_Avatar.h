#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The signed-in user's round picture in the window's corner; a click opens the user menu. The picture
// is the "avatar.png" that the sign-in stored in the data folder, read again on every reloadImage.
// The file comes from the service, so it is decoded in a picture process of the avatar's own (waited for
// on a thread of its own) and shown when ready; the message thread only swaps the pictures in.
class GUI_Avatar : public juce::Button
{
public:
    static constexpr juce::uint32 ringColour = 0xff94aac2;

    // Larger pictures are shown at this size: the file comes from the service.
    static constexpr int maxImageSize = 256;
    // Pictures announcing more pixels are refused (2048 x 2048): it decodes while the icons do.
    static constexpr juce::int64 maxImagePixels = (juce::int64) 2048 * 2048;
    static constexpr juce::int64 maxFileBytes = (juce::int64) 16 * 1024 * 1024;

    GUI_Avatar();
    ~GUI_Avatar() override;

    // Reads "avatar.png" again, off the message thread, and shows it once decoded; a missing or
    // unreadable file leaves both pictures empty. Only the newest request is shown.
    void reloadImage();

    // How many reloads have been shown so far (a missing picture counts).
    int getReloadsShown() const noexcept { return reloadsShown; }

    // The size a picture of this size is kept at: within maxImageSize on both sides, in proportion.
    static juce::Point<int> getShownSize (int width, int height);

    // The ring and the picture's circle in a button of these bounds (never negative sizes).
    static juce::Rectangle<float> getRingArea (juce::Rectangle<float> bounds);
    static juce::Rectangle<float> getPictureArea (juce::Rectangle<float> bounds);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Image image;
    juce::Image highlightImage;

private:
    class Loader;

    void show (int request, const juce::Image& picture, const juce::Image& highlight);

    std::unique_ptr<Loader> loader;
    int requests = 0, reloadsShown = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Avatar)
};
