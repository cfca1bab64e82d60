// The loading screen (texts, spinner place and timer, the start-up time line) and the avatar (its
// pictures from the data folder, drawing at any size).
#include "app_support.h"

#include <app/ImageLoading.h>
#include <app/views/GUI_Avatar.h>
#include <app/views/GUI_LoadingScreen.h>

#include <core/Constants.h>
#include <core/Logging.h>

using namespace apptest;

namespace
{
const auto* const gui = ::testing::AddGlobalTestEnvironment (new GuiEnvironment());

juce::StringArray startUpLines()
{
    juce::StringArray lines;
    for (const auto& entry : Tavro::Logging::getInstance()->getEntries())
        if (entry.text.startsWith ("Start up time: "))
            lines.add (entry.text);
    return lines;
}
} // namespace

TEST (LoadingScreen, TextSpinnerAndStartUpTime)
{
    struct Case { int width, height; juce::Rectangle<int> spinner; };
    const Case cases[] = { { 818, 758, { 284, 395, 250, 8 } }, { 200, 100, { -25, 66, 250, 8 } }, { 0, 0, { -125, 16, 250, 8 } } };

    for (const auto& c : cases)
        EXPECT_EQ (GUI_LoadingScreen::getSpinnerBounds (c.width, c.height), c.spinner) << c.width;

    EXPECT_EQ (GUI_LoadingScreen::formatStartUpTime (1234.56), "Start up time: 1234.6ms");

    GUI_LoadingScreen screen;
    screen.setBounds (0, 0, 818, 758);
    EXPECT_EQ (screen.spinner.getBounds(), cases[0].spinner);
    EXPECT_EQ (screen.spinner.thickness, 4.0f);
    EXPECT_EQ (screen.getText(), "Updating product catalog...");

    // Its spinner animates only while the screen shows and there is something to wait for.
    screen.setVisible (true);
    EXPECT_TRUE (screen.spinner.isAnimating());
    screen.setNoProducts (true);
    EXPECT_EQ (screen.getText(), "There are no products in your account.");
    EXPECT_FALSE (screen.spinner.isVisible());
    EXPECT_FALSE (screen.spinner.isAnimating());
    screen.setNoProducts (false);
    EXPECT_TRUE (screen.spinner.isAnimating());

    const auto before = startUpLines().size();
    screen.setVisible (false);
    EXPECT_FALSE (screen.spinner.isAnimating());
    juce::Thread::sleep (5);
    screen.setVisible (true);
    screen.setVisible (false);

    const auto lines = startUpLines();
    ASSERT_EQ (lines.size(), before + 2) << "every hiding logs, measured from construction";
    const auto first = lines[before].fromFirstOccurrenceOf ("time: ", false, false).getDoubleValue();
    const auto second = lines[before + 1].fromFirstOccurrenceOf ("time: ", false, false).getDoubleValue();
    EXPECT_GE (second, first + 5.0);
}

TEST (Avatar, PicturesComeFromTheDataFolder)
{
    dataFolder->deleteRecursively();
    ASSERT_TRUE (dataFolder->createDirectory());

    GUI_Avatar avatar;
    EXPECT_EQ (avatar.getButtonText(), "user menu");
    EXPECT_TRUE (avatar.getWantsKeyboardFocus());
    EXPECT_FALSE (avatar.getMouseClickGrabsKeyboardFocus());
    EXPECT_TRUE (avatar.getTooltip().isEmpty());

    // Missing, then not a picture: both pictures stay empty and the ring still draws.
    avatar.reloadImage();
    EXPECT_FALSE (avatar.image.isValid());
    ASSERT_TRUE (dataFolder.getChildFile ("avatar.png").replaceWithText ("not a picture"));
    avatar.reloadImage();
    EXPECT_FALSE (avatar.image.isValid());
    EXPECT_FALSE (avatar.highlightImage.isValid());

    // A grey picture: the hover copy has raised contrast, the original is untouched.
    juce::Image picture (juce::Image::ARGB, 64, 64, true);
    picture.clear (picture.getBounds(), juce::Colour (90, 90, 90));
    juce::MemoryOutputStream png;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, png));
    ASSERT_TRUE (dataFolder.getChildFile ("avatar.png").replaceWithData (png.getData(), png.getDataSize()));

    avatar.reloadImage();
    ASSERT_TRUE (avatar.image.isValid());
    ASSERT_TRUE (avatar.highlightImage.isValid());
    EXPECT_EQ (avatar.image.getPixelAt (10, 10).getRed(), 90);
    EXPECT_LT (avatar.highlightImage.getPixelAt (10, 10).getRed(), 90);

    // Large pictures shrink to the limit in proportion; small ones keep their size.
    struct SizeCase { int w, h, shownW, shownH; };
    const SizeCase sizes[] = {
        { 512, 300, 256, 150 }, { 300, 512, 150, 256 }, { 1000, 10, 256, 3 }, { 5000, 1, 256, 1 },
        { 256, 256, 256, 256 }, { 64, 40, 64, 40 }, { 257, 257, 256, 256 },
    };

    for (const auto& c : sizes)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        juce::Image large (juce::Image::ARGB, c.w, c.h, true);
        large.clear (large.getBounds(), juce::Colour (90, 90, 90));
        juce::MemoryOutputStream file;
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (large, file));
        ASSERT_TRUE (dataFolder.getChildFile ("avatar.png").replaceWithData (file.getData(), file.getDataSize()));

        avatar.reloadImage();
        ASSERT_TRUE (avatar.image.isValid());
        EXPECT_EQ (avatar.image.getWidth(), c.shownW);
        EXPECT_EQ (avatar.image.getHeight(), c.shownH);
        EXPECT_EQ (avatar.highlightImage.getBounds(), avatar.image.getBounds());
    }

    // Every size draws, the empty one included.
    for (const auto size : { 49, 8, 1, 0 })
    {
        avatar.setSize (size, size);
        juce::Image target (juce::Image::ARGB, 60, 60, true);
        juce::Graphics g (target);
        avatar.paintButton (g, true, false);
        avatar.paintButton (g, false, true);
    }

    EXPECT_EQ (GUI_Avatar::getPictureArea ({ 0, 0, 49, 49 }), juce::Rectangle<float> (5, 5, 39, 39));
    EXPECT_EQ (GUI_Avatar::getRingArea ({ 0, 0, 0, 0 }), juce::Rectangle<float> (1, 1, 0, 0));
}
