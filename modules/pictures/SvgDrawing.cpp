/*
 * Checks an SVG document's bytes with checkSvg, builds the framework's drawable from the checked
 * tree and rasterises it into a transparent ARGB software image. The String overload only copies
 * its text's UTF-8 bytes into a block for the other. Embedded pictures are decoded at most at the
 * requested size and give up once the caller thread is asked to exit.
 */
#include <pictures/SvgDrawing.h>

#include <pictures/ImageLoading.h>
#include <pictures/SvgCheck.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tavro
{
namespace
{
// The framework's drawables are components, which it lets only the message thread build and destroy;
// documents from outside are drawn in the picture process, which has no message thread at all.
bool isMessageThreadOrNone()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm == nullptr || mm->isThisTheMessageThread();
}

void logSvgRefusal (const juce::String& why, size_t size)
{
    reportPictureRefusal ("SVG picture not shown (" + juce::String ((juce::int64) size) + " bytes): " + why);
}
} // namespace

juce::Image renderSvgToImage (const juce::MemoryBlock& utf8, int width, int height, juce::Thread* caller,
                              bool trimToProportions)
{
    // A zero or negative size returns before any check or decode is paid for.
    if (width <= 0 || height <= 0)
        return {};

    if (! isMessageThreadOrNone())
    {
        jassertfalse;
        return {};
    }

    // Embedded pictures are kept at most at the size the document is drawn at.
    ImageLimits pictureLimits;
    pictureLimits.keepWidth = width;
    pictureLimits.keepHeight = height;

    // Without a caller, shouldStop stays empty and checkSvg never stops early.
    if (caller != nullptr)
        pictureLimits.shouldStop = [caller] { return caller->threadShouldExit(); };

    const auto size = utf8.getSize();
    auto checked = checkSvg (utf8.getData(), size, pictureLimits);

    if (checked.document == nullptr)
    {
        // A refusal while the caller thread is exiting, such as "stopped", is not logged, since
        // nothing was wrong with the document.
        if (! (caller != nullptr && caller->threadShouldExit()))
            logSvgRefusal (checked.refusal, size);

        return {};
    }

    auto drawable = juce::Drawable::createFromSVG (*checked.document);

    if (drawable == nullptr)
        return {};

    auto area = juce::Rectangle<float> ((float) width, (float) height);

    if (trimToProportions)
    {
        const auto bounds = drawable->getDrawableBounds();

        if (! bounds.isEmpty())
        {
            // Fitting the drawable's bounds centred into the area gives the largest size of the
            // document's own proportions: bounds of 100 x 50 into 200 x 200 give 200 x 100, so the
            // image loses the margins; jmax keeps each side at least one pixel.
            const auto fitted = juce::RectanglePlacement (juce::RectanglePlacement::centred).appliedTo (bounds, area);
            area = { (float) juce::jmax (1, juce::roundToInt (fitted.getWidth())), (float) juce::jmax (1, juce::roundToInt (fitted.getHeight())) };
        }
    }

    juce::Image image (juce::Image::ARGB, (int) area.getWidth(), (int) area.getHeight(), true, juce::SoftwareImageType());
    {
        // The Graphics is scoped so it is gone before the image is returned.
        juce::Graphics g (image);
        drawable->drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);
    }
    return image;
}

juce::Image renderSvgToImage (const juce::String& svgText, int width, int height, juce::Thread* caller,
                              bool trimToProportions)
{
    return renderSvgToImage (juce::MemoryBlock (svgText.toRawUTF8(), svgText.getNumBytesAsUTF8()), width, height, caller,
                             trimToProportions);
}
} // namespace Tavro
