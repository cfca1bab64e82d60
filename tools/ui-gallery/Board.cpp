/*
 * Provides the gallery's shared scaffolding. Board is a top-level window that owns the widgets
 * placed on it and paints a title, a caption above each widget and an optional extra layer. pump,
 * saveSnapshot and saveImage run the message loop and write PNG files. A board is built, filled
 * with place, optionally focused with activate, pumped so that asynchronous work settles, and then
 * snapshotted. The two save functions print each written path to standard output.
 */
#include "Board.h"

#include <iostream>

namespace gallery
{
Board::Board (const juce::String& boardTitle, int width, int height) : title (boardTitle)
{
    setOpaque (true);
    setSize (width, height);
    addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    setTopLeftPosition (40, 40);
    setVisible (true);
}

Board::~Board()
{
    // Every child is deleted here, so a widget given to place must be heap-allocated and belongs
    // to the board from then on.
    deleteAllChildren();
}

void Board::place (juce::Component& widget, juce::Rectangle<int> bounds, const juce::String& caption)
{
    widget.setBounds (bounds);
    addAndMakeVisible (widget);
    if (caption.isNotEmpty())
        captions.add ({ { bounds.getX(), bounds.getY() - 22, juce::jmax (bounds.getWidth(), 150), 18 }, caption });
}

void Board::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));

    // Kit fonts are used only when the board's look-and-feel is a Tavro::LookAndFeel; otherwise
    // plain fonts of the same sizes are used.
    auto* kit = dynamic_cast<Tavro::LookAndFeel*> (&getLookAndFeel());

    g.setColour (juce::Colour (0xfff5f5f5));
    g.setFont (kit != nullptr ? kit->getFontForWeight (700, 22.0f) : juce::Font (22.0f));
    g.drawText (title, 20, 10, getWidth() - 40, 30, juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (0xff94aac2));
    g.setFont (kit != nullptr ? kit->getFontForWeight (400, 13.0f) : juce::Font (13.0f));
    for (const auto& c : captions)
        g.drawText (c.text, c.area, juce::Justification::bottomLeft, true);

    // paintExtra runs last, over the title and captions; child widgets still paint over it.
    if (paintExtra)
        paintExtra (g);
}

bool Board::activate()
{
    // Tries for at most ten seconds. Each 20 ms round raises the window and asks for focus until
    // the peer reports it; on timeout it returns false.
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (auto* peer = getPeer())
        {
            if (peer->isFocused())
                return true;
            toFront (true);
            peer->grabFocus();
        }
        pump (20);
    }
    return false;
}

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

juce::String saveImage (const juce::Image& image, const juce::File& folder, const juce::String& fileName)
{
    const auto file = folder.getChildFile (fileName);
    // The file is deleted first because a FileOutputStream on an existing file writes at its end,
    // which would append to an old PNG.
    file.deleteFile();

    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    if (! out.openedOk() || ! png.writeImageToStream (image, out))
    {
        std::cerr << "could not write " << file.getFullPathName() << std::endl;
        return {};
    }

    std::cout << file.getFullPathName() << std::endl;
    return file.getFullPathName();
}

juce::String saveSnapshot (juce::Component& component, const juce::File& folder, const juce::String& fileName)
{
    // The snapshot is taken at scale 1.0, so the PNG has the component's logical size in pixels
    // whatever the display scale.
    return saveImage (component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f), folder, fileName);
}
} // namespace gallery
