#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tavro
{
/** A translucent busy panel with a turning arc and a line of text, laid over a component whose work is
    under way. Its owner starts the timer while the cover is shown and stops it afterwards. */
class Cover : public juce::Component,
              public juce::Timer
{
public:
    /** The arc, drawn in the cover's text colour. */
    class Spinner : public juce::Component
    {
    public:
        explicit Spinner (Cover& ownerCover) : owner (ownerCover) {}
        void paint (juce::Graphics&) override;

        Cover& owner;
    };

    Cover();
    ~Cover() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** Where `resized` puts the arc for a cover of this size. */
    static juce::Rectangle<int> getSpinnerBounds (int width, int height);

    float cornerRadius = 3.0f;
    juce::Colour textColour { 0xb2fc8152 };   // orange at 0.7 of its alpha
    juce::Colour panelColour { 0x80202730 };  // panel blue at half alpha
    juce::String text;
    Spinner spinner { *this };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Cover)
};

} // namespace Tavro
