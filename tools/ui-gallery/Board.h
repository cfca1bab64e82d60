#pragma once

#include <ui/LookAndFeel.h>

#include <functional>

namespace gallery
{
/** A top-level window that holds widgets with a caption above each, in the kit's background colour. */
class Board : public juce::Component
{
public:
    Board (const juce::String& title, int width, int height);
    ~Board() override;

    /** Adds a widget at the bounds with a caption naming its state just above it. */
    void place (juce::Component& widget, juce::Rectangle<int> bounds, const juce::String& caption);

    void paint (juce::Graphics&) override;

    /** Waits until the window can take the keyboard focus. */
    bool activate();

    juce::String title;
    std::function<void (juce::Graphics&)> paintExtra;

private:
    struct Caption
    {
        juce::Rectangle<int> area;
        juce::String text;
    };
    juce::Array<Caption> captions;
};

/** Runs the message loop for a while (animations, asynchronous layout). */
void pump (int milliseconds);

/** Writes the component's snapshot as a PNG file; prints and returns its path, or an empty string. */
juce::String saveSnapshot (juce::Component& component, const juce::File& folder, const juce::String& fileName);

/** Writes an image as a PNG file; prints and returns its path, or an empty string. */
juce::String saveImage (const juce::Image& image, const juce::File& folder, const juce::String& fileName);

juce::StringArray renderWidgetBoards (Tavro::LookAndFeel& laf, const juce::File& folder);
juce::StringArray renderModalBoards (Tavro::LookAndFeel& laf, const juce::File& folder);
juce::StringArray renderViewBoards (const juce::File& folder);
juce::StringArray renderPageBoards (const juce::File& folder);
} // namespace gallery
