// The loading screen (texts, spinner place and timer, the start-up time line) and the avatar (its
// pictures from the data folder, drawing at any size).
#include "app_support.h"

#include "support/HostilePictures.h"

#include <app/views/GUI_Avatar.h>
#include <app/views/GUI_LoadingScreen.h>

#include <core/Constants.h>
#include <core/Logging.h>
#include <pictures/ImageLoading.h>

#include "support/Files.h"

#include <atomic>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;

namespace
{
// Reloads and waits until the avatar shows what it read.
void reloadAndWait (GUI_Avatar& avatar)
{
    const int shown = avatar.getReloadsShown();
    avatar.reloadImage();
    ASSERT_TRUE (tavrotest::pumpUntil ([&] { return avatar.getReloadsShown() > shown; }, 60000));
}

void writeAvatar (const juce::Image& picture)
{
    juce::MemoryOutputStream png;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, png));
    ASSERT_TRUE (dataFolder.getChildFile ("avatar.png").replaceWithData (png.getData(), png.getDataSize()));
}

juce::Image filled (int w, int h, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    image.clear (image.getBounds(), colour);
    return image;
}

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
    reloadAndWait (avatar);
    EXPECT_FALSE (avatar.image.isValid());
    ASSERT_TRUE (dataFolder.getChildFile ("avatar.png").replaceWithText ("not a picture"));
    reloadAndWait (avatar);
    EXPECT_FALSE (avatar.image.isValid());
    EXPECT_FALSE (avatar.highlightImage.isValid());

    // A grey picture: the hover copy has raised contrast, the original is untouched.
    writeAvatar (filled (64, 64, juce::Colour (90, 90, 90)));
    reloadAndWait (avatar);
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
        writeAvatar (filled (c.w, c.h, juce::Colour (90, 90, 90)));
        reloadAndWait (avatar);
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

TEST (Avatar, IsDecodedOffTheMessageThreadAndOnlyTheNewestIsShown)
{
    dataFolder->deleteRecursively();
    ASSERT_TRUE (dataFolder.createDirectory());
    writeAvatar (filled (64, 64, juce::Colour (0xffff0000)));

    // The first picture's request waits at its sending until the test lets it go.
    tavrotest::HeldRequest held;

    {
        GUI_Avatar avatar;
        avatar.reloadImage();
        ASSERT_TRUE (held.reached.wait (60000));
        EXPECT_FALSE (avatar.image.isValid()) << "the message thread went on while the picture decodes";

        // A newer picture is asked for while the first decodes: the first is not shown.
        writeAvatar (filled (32, 32, juce::Colour (0xff0000ff)));
        avatar.reloadImage();
        held.goOn.signal();
        ASSERT_TRUE (tavrotest::pumpUntil ([&] { return avatar.getReloadsShown() == 1; }, 60000));
        ASSERT_TRUE (tavrotest::drainPostedCalls());
        EXPECT_EQ (avatar.getReloadsShown(), 1);
        EXPECT_EQ (held.requests.load(), 2);
        EXPECT_EQ (avatar.image.getBounds(), juce::Rectangle<int> (32, 32));
        EXPECT_EQ (avatar.image.getPixelAt (5, 5), juce::Colour (0xff0000ff));
        EXPECT_FALSE (held.onMessageThread.load());
    }
}

TEST (Avatar, ADestroyedAvatarEndsAHangingDecodeAtOnce)
{
    dataFolder->deleteRecursively();
    ASSERT_TRUE (dataFolder.createDirectory());
    writeAvatar (filled (64, 64, juce::Colour (0xffff0000)));

    // The picture process spins for ever on the request; the destructor kills it rather than wait.
    tavrotest::HeldRequest hanging (true);
    hanging.goOn.signal();

    auto avatar = std::make_unique<GUI_Avatar>();
    avatar->reloadImage();
    ASSERT_TRUE (hanging.reached.wait (60000));
    avatar.reset();
    ASSERT_TRUE (tavrotest::drainPostedCalls());
}

// The avatar is the program's own file: a link or a pipe in its place is neither read through nor
// waited on (the window never freezes on it); the entry itself is kept aside, what a link points at
// stays as it is, and the avatar shows no picture.
TEST (Avatar, ALinkOrAPipeInItsPlaceIsKeptAsideAndNeverWaitedOn)
{
    namespace fs = std::filesystem;
    dataFolder->deleteRecursively();
    ASSERT_TRUE (dataFolder->createDirectory());
    const auto outsideFolder = juce::File (tavrotest::homeFolder()).getChildFile ("outside-avatar");
    outsideFolder.deleteRecursively();
    ASSERT_TRUE (outsideFolder.createDirectory());
    const auto outside = outsideFolder.getChildFile ("picture.png"), pipe = outsideFolder.getChildFile ("pipe");
    juce::MemoryOutputStream png;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (filled (16, 16, juce::Colour (0xffff0000)), png));
    ASSERT_TRUE (outside.replaceWithData (png.getData(), png.getDataSize()));
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    const auto avatarFile = dataFolder.getChildFile ("avatar.png");
    const auto path = avatarFile.getFullPathName().toStdString();

    struct Case
    {
        const char* name;
        juce::File target; // what a link points at; none for a pipe
    };

    const Case cases[] = { { "a link to a picture outside", outside }, { "a link to a pipe", pipe }, { "a pipe", juce::File() } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator (dataFolder.get().getFullPathName().toStdString()))
            fs::remove (entry.path(), ignored);

        ASSERT_EQ (c.target == juce::File() ? ::mkfifo (path.c_str(), 0600) : ::symlink (c.target.getFullPathName().toRawUTF8(), path.c_str()), 0);

        GUI_Avatar avatar;
        tavrotest::PipeWatch watch ({ path, pipe.getFullPathName().toStdString() });
        reloadAndWait (avatar);
        ASSERT_TRUE (watch.finish()) << "the read waited on a pipe";
        EXPECT_FALSE (avatar.image.isValid());

        EXPECT_FALSE (fs::exists (fs::symlink_status (path)));
        std::vector<fs::file_type> types;
        for (const auto& entry : fs::directory_iterator (dataFolder.get().getFullPathName().toStdString()))
            types.push_back (fs::symlink_status (entry.path()).type());
        ASSERT_EQ (types.size(), 1u);
        EXPECT_EQ (types[0], c.target == juce::File() ? fs::file_type::fifo : fs::file_type::symlink);

        EXPECT_EQ (tavrotest::bytesOf (outside), std::string ((const char*) png.getData(), png.getDataSize()));
        EXPECT_EQ (outsideFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    }
}
