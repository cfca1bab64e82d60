// Readability of the kit as drawn: text against its face at least 4.5:1, a switch's thumb against its
// track at least 3:1, measured from the pixels of the rendered components.
#include "laf_support.h"

#include <core/Logging.h>
#include <ui/IOSToggle.h>
#include <ui/LoggingWindow.h>
#include <ui/Modal.h>

#include <cmath>
#include <map>

using namespace laftest;

namespace
{
// Relative luminance of an sRGB colour, from 0 for black to 1 for white; alpha is ignored, so only
// opaque renders give meaningful numbers.
double luminance (juce::Colour c)
{
    // Turns an 8-bit channel into linear light: small values are scaled straight, and the rest go
    // through the 2.4 power curve.
    auto channel = [] (juce::uint8 v)
    {
        const auto s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
}

// Gives a ratio from 1 (same luminance) to 21 (black on white: 1.05 / 0.05), the same whichever
// argument is lighter.
double contrast (juce::Colour a, juce::Colour b)
{
    const auto la = luminance (a), lb = luminance (b);
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

// The colour covering most of the area (the face), and how far the pixel that stands out most from it
// (the core of a glyph) contrasts with it.
struct Ink
{
    juce::Colour face, ink;
    double ratio = 1.0;
};

// Counts each distinct ARGB value in the area, takes the commonest as the face, then takes the
// colour with the highest contrast to it as the ink. On a tie for the face the lowest ARGB wins,
// since the map is ordered and the comparison is strict. If every pixel matches the face, or the
// area is empty, ink stays a default colour and ratio stays 1.0, so any 4.5 expectation fails.
Ink measureInk (const juce::Image& image, juce::Rectangle<int> area)
{
    std::map<juce::uint32, int> counts;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ++counts[image.getPixelAt (x, y).getARGB()];

    Ink result;
    int most = 0;
    for (const auto& [argb, n] : counts)
        if (n > most)
        {
            most = n;
            result.face = juce::Colour (argb);
        }

    for (const auto& [argb, n] : counts)
        if (const auto r = contrast (result.face, juce::Colour (argb)); r > result.ratio)
        {
            result.ratio = r;
            result.ink = juce::Colour (argb);
        }

    return result;
}

// Failure text of the form ink colour "on" face colour, then the ratio to two decimals.
std::string describe (const Ink& ink)
{
    return (ink.ink.toDisplayString (false) + " on " + ink.face.toDisplayString (false) + ": "
            + juce::String (ink.ratio, 2)).toStdString();
}

// Draws the component over an opaque backdrop, as it sits in a window.
juce::Image renderOver (juce::Component& c, juce::Colour backdrop)
{
    // The image starts cleared to transparent; the backdrop fill makes every pixel opaque before
    // the component's translucent parts blend over it.
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (backdrop);
    c.paintEntireComponent (g, true);
    return image;
}

struct ModalButton : public juce::Button
{
    ModalButton() : juce::Button ("Keep files") {}

    // Draws through the modal hook when the current LookAndFeel offers it; with any other
    // LookAndFeel the button paints nothing.
    void paintButton (juce::Graphics& g, bool over, bool down) override
    {
        if (auto* lf = dynamic_cast<Tavro::Modal::LookAndFeelMethods*> (&getLookAndFeel()))
            lf->drawModalButton (g, *this, over, down, {});
    }
};
} // namespace

TEST (Readability, ModalButtonTextStandsOutFromEveryFace)
{
    Tavro::LookAndFeel laf;
    Tavro::Modal modal;
    modal.setLookAndFeel (&laf);
    modal.setSize (400, 300);

    ModalButton button;
    modal.addAndMakeVisible (button);
    // 166 x 29 matches the size of the image rendered below.
    button.setBounds (100, 200, 166, 29);

    struct Case
    {
        const char* what;
        bool isDefault, highlighted;
    };

    const Case cases[] = {
        { "default", true, false },
        { "other", false, false },
        { "other under the mouse", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The same button serves every case, so each case sets the flag rather than relying on the
        // previous one.
        button.getProperties().set ("defaultButton", c.isDefault);
        const auto image = render (166, 29, [&] (juce::Graphics& g)
        {
            // The modal's background goes under the button, as the button would be seen inside it.
            g.fillAll (modal.backgroundColour);
            laf.drawModalButton (g, button, c.highlighted, false, {});
        });

        // Inset 10 px at the sides and 4 px at top and bottom (10 + 146 = 156 = 166 - 10, 4 + 21 =
        // 25 = 29 - 4), so the button's edge and the backdrop stay out of the count.
        const auto ink = measureInk (image, { 10, 4, 146, 21 });
        EXPECT_GE (ink.ratio, 4.5) << describe (ink);
    }

    // Detached before laf goes out of scope, since a JUCE component must not outlive the
    // LookAndFeel it uses.
    modal.setLookAndFeel (nullptr);
}

TEST (Readability, SwitchThumbStandsOutFromItsTrackOnAndOff)
{
    Tavro::LookAndFeel laf;
    Tavro::IOSToggle toggle;
    toggle.setLookAndFeel (&laf);
    toggle.setSize (60, 30); // track 49.8 x 30

    for (const bool on : { false, true })
    {
        SCOPED_TRACE (on ? "on" : "off");
        toggle.setToggleState (on, juce::dontSendNotification);
        // The drawn position is set along with the state, so the thumb sits at the end the sample
        // points expect.
        toggle.position = on ? 1.0f : 0.0f;

        // Rendered over the window background, so translucent track colours are measured as they
        // would appear on screen.
        const auto image = renderOver (toggle, laf.findColour (juce::ResizableWindow::backgroundColourId));
        // The thumb's centre, and the middle of the track's far end from it.
        const auto thumb = image.getPixelAt (on ? 35 : 15, 15);
        // When off, the thumb is at the left and the track is sampled near the right end; when on,
        // it is the other way round.
        const auto track = image.getPixelAt (on ? 8 : 42, 15);
        EXPECT_GE (contrast (thumb, track), 3.0) << thumb.toDisplayString (false) << " on " << track.toDisplayString (false);
    }

    toggle.setLookAndFeel (nullptr);
}

TEST (Readability, LogWindowButtonTextStandsOutFromTheButton)
{
    tavrotest::ScopedDisplayLock displayLock; // the window lives on the desktop, hidden
    Tavro::LoggingWindow::Options options;
    options.createLookAndFeel = [] { return std::unique_ptr<juce::LookAndFeel> (std::make_unique<Tavro::LookAndFeel>()); };
    Tavro::LoggingWindow window (*Tavro::Logging::getInstance(), options);

    // The content is laid out at 600 x 300 and snapshotted once, and both buttons are measured
    // from that single image.
    auto& content = window.content;
    content.setSize (600, 300);
    const auto image = content.createComponentSnapshot (content.getLocalBounds(), true, 1.0f);

    for (auto* b : { &content.clearButton, &content.saveButton })
    {
        SCOPED_TRACE (b->getButtonText().toStdString());
        // Taking 4 px off each side keeps the button's outline out of the count, leaving its face
        // and text.
        const auto ink = measureInk (image, b->getBounds().reduced (4));
        EXPECT_GE (ink.ratio, 4.5) << describe (ink);
    }
}
