/*
 * Shows the avatar as a round picture inside a ring, decoding the file on a background Loader
 * thread. Each reloadImage numbers its request and hands it to the Loader. The Loader keeps only
 * the newest file and number, decodes it in its own picture process and scales it with
 * getShownSize. It also makes a contrast-raised copy for the highlighted state. Both images are
 * posted to the message thread, where show() drops any request older than the current number.
 */
#include <app/views/GUI_Avatar.h>

#include <core/Constants.h>
#include <core/QuitDeadline.h>
#include <core/StoredFile.h>
#include <ui/ImageEffects.h>
#include <pictures/PictureProcess.h>

#include <mutex>

namespace
{
juce::Rectangle<float> shrink (juce::Rectangle<float> b, float by)
{
    // Insets every side by `by` and clamps the size at zero; an 8-wide box shrunk by 5 gives width
    // max(0, -2) = 0.
    return { b.getX() + by, b.getY() + by, juce::jmax (0.0f, b.getWidth() - 2 * by), juce::jmax (0.0f, b.getHeight() - 2 * by) };
}
} // namespace

//==============================================================================
// One thread that decodes the newest requested file, and posts both pictures back.
class GUI_Avatar::Loader : public juce::Thread
{
public:
    // The owner is held as a SafePointer, so a result posted after the button is deleted is
    // dropped.
    explicit Loader (GUI_Avatar& owner) : juce::Thread ("Avatar"), avatar (&owner)
    {
        pictures.startInBackground();
        startThread (juce::Thread::Priority::low);
    }

    // A decode in the picture process ends at once when the process is cancelled, so the thread ends
    // soon and is never killed.
    ~Loader() override
    {
        // The process is cancelled before the thread is stopped, so a decode in progress returns
        // and run() can see the exit flag.
        pictures.cancel();
        Tavro::stopThreadWithinQuit (*this, -1, "A picture load");
    }

    void load (const juce::File& file, int request)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            // Only the latest file and number are kept; a request not yet picked up is
            // overwritten.
            wanted = file;
            wantedRequest = request;
        }
        notify();
    }

private:
    void run() override
    {
        // Requests start at 1, so 0 means nothing has been decoded yet.
        int done = 0;

        while (! threadShouldExit())
        {
            juce::File file;
            int request = 0;
            {
                const std::lock_guard<std::mutex> guard (lock);
                file = wanted;
                request = wantedRequest;
            }

            if (request == done)
            {
                // A notify sent before this wait still wakes it, because JUCE's thread event stays
                // signalled.
                wait (-1);
                continue;
            }

            // This is set before decoding, so a request made during the decode differs from `done`
            // and gets another pass.
            done = request;
            auto picture = decode (file);
            auto highlight = picture.isValid() ? picture.createCopy() : juce::Image();
            Tavro::applyContrast (highlight, 30.0f);

            // Nothing is posted once the thread has been asked to stop.
            if (threadShouldExit())
                return;

            // show() checks the request number again, because newer requests may have been made
            // while this call was queued.
            juce::MessageManager::callAsync ([target = avatar, request, picture, highlight]
            {
                if (auto* a = target.getComponent())
                    a->show (request, picture, highlight);
            });
        }
    }

    juce::Image decode (const juce::File& file)
    {
        // A link or pipe in the avatar's place is kept aside, never followed or waited on.
        const auto stored = Tavro::readStoredBytes (file, Tavro::StoredLinks::refuse, maxFileBytes);

        // A refused or unreadable file is moved aside and yields an empty picture, which still
        // counts as shown.
        if (stored.problem.isNotEmpty())
            Tavro::keepAsideUnlessFile (file);

        const auto& data = stored.bytes;

        if (stored.problem.isNotEmpty() || data.isEmpty())
            return {};

        Tavro::PictureRequest request;
        request.keepWidth = request.keepHeight = maxImageSize;
        // The decode keeps full size, and getShownSize below does the scaling.
        request.fitWithin = false;      // scaled here, as it always was
        request.maxPixels = maxImagePixels;
        request.name = "avatar (" + file.getFileName() + ")";
        auto picture = pictures.decode (data.getData(), data.getSize(), request, this);

        if (! picture.isValid())
            return {};

        // A 1024 x 512 picture becomes 256 x 128, and a 200 x 100 one stays as it is.
        const auto size = getShownSize (picture.getWidth(), picture.getHeight());

        if (size.x != picture.getWidth() || size.y != picture.getHeight())
            picture = picture.rescaled (size.x, size.y, juce::Graphics::highResamplingQuality);

        return picture;
    }

    const juce::Component::SafePointer<GUI_Avatar> avatar;
    Tavro::PictureProcess pictures;
    std::mutex lock;
    juce::File wanted;
    int wantedRequest = 0;
};

//==============================================================================
GUI_Avatar::GUI_Avatar() : juce::Button ("user menu")
{
    setComponentID ("avatar");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
}

GUI_Avatar::~GUI_Avatar()
{
    // Stops the decoding thread while the rest of the button still exists.
    loader.reset();
}

void GUI_Avatar::reloadImage()
{
    if (loader == nullptr)
        loader = std::make_unique<Loader> (*this);

    // The loader is made on the first reload. The first request is numbered 1.
    loader->load (dataFolder.getChildFile ("avatar.png"), ++requests);
}

void GUI_Avatar::show (int request, const juce::Image& picture, const juce::Image& highlight)
{
    // An older request's pictures arriving after a newer request was made are not shown.
    if (request != requests)
        return;

    image = picture;
    highlightImage = highlight;
    // This counts even when both images are empty.
    ++reloadsShown;
    repaint();
}

juce::Point<int> GUI_Avatar::getShownSize (int width, int height)
{
    if (width <= maxImageSize && height <= maxImageSize)
        return { width, height };

    // The longer side becomes the limit; the other keeps the proportion and at least one pixel.
    const auto scale = (double) maxImageSize / (double) juce::jmax (width, height);
    return { juce::jlimit (1, maxImageSize, juce::roundToInt (width * scale)),
             juce::jlimit (1, maxImageSize, juce::roundToInt (height * scale)) };
}

juce::Rectangle<float> GUI_Avatar::getRingArea (juce::Rectangle<float> bounds)
{
    return shrink (bounds, 1.0f);
}

juce::Rectangle<float> GUI_Avatar::getPictureArea (juce::Rectangle<float> bounds)
{
    return shrink (bounds, 5.0f);
}

void GUI_Avatar::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (juce::Colour (ringColour));
    g.drawEllipse (getRingArea (bounds), 2.0f);

    // The highlighted state shows the contrast-raised copy.
    const auto& picture = highlighted ? highlightImage : image;
    const auto area = getPictureArea (bounds);

    // A button 10 px or smaller has an empty picture area, so only the ring is drawn.
    if (! picture.isValid() || area.isEmpty())
        return;

    // Saving the state limits the circular clip to the picture.
    juce::Graphics::ScopedSaveState state (g);
    juce::Path circle;
    circle.addEllipse (area);
    g.reduceClipRegion (circle);
    g.drawImage (picture, area, juce::RectanglePlacement::centred);
}
