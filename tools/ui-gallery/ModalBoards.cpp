// The modal boards: the dialog over a blurred backdrop, the busy cover, the spinner and the log window.
#include "Board.h"

#include <core/Logging.h>
#include <ui/Cover.h>
#include <ui/LoggingWindow.h>
#include <ui/ModalDialog.h>
#include <ui/PathButton.h>
#include <ui/Spinner.h>

namespace gallery
{
namespace
{
// Something busy behind the layer, so that the blur shows.
void addBackdrop (Board& board)
{
    // Six buttons in three columns and two rows: button i sits in column i % 3 and row i / 3, so i
    // = 4 starts at (340, 350). Its hue is i / 6 of the colour wheel.
    const char* names[] = { "Bass Pack", "Bells and Pads", "Brass Section", "Keys", "Strings", "Drums" };
    for (int i = 0; i < 6; ++i)
    {
        auto* b = new juce::TextButton (names[i]);
        // An empty caption adds no caption line. The board deletes these buttons when it is
        // destroyed.
        board.place (*b, { 40 + (i % 3) * 300, 90 + (i / 3) * 260, 260, 200 }, {});
        b->setColour (juce::TextButton::buttonColourId, juce::Colour::fromHSV ((float) i / 6.0f, 0.6f, 0.8f, 1.0f));
    }
}

juce::String renderDialog (const juce::File& folder, const juce::String& fileName, bool withExtras)
{
    Board board ("Library", 1000, 660);
    addBackdrop (board);
    // The result is ignored, so a board that never gets focus is still snapshotted.
    board.activate();

    // Declared after the board, so it is destroyed first, while the board it was shown on still
    // exists.
    Tavro::ModalDialog dialog;
    juce::StringArray buttons;
    // With extras, the dialog has two buttons plus a drive combo box and a 16 px spacer. Without
    // them, it has four buttons and a two-line message.
    if (withExtras)
    {
        dialog.setContent ("Content location", "Choose the drive for *Bass Pack*. The files need *2.4 GB*.",
                           juce::StringArray::fromTokens (" Cancel | Move ", "|", ""), nullptr);
        dialog.addComboBox ("drive", { "Local Disk (/home)", "Samples (/mnt/samples)" }, 300, 32);
        dialog.addSpacer (16);
    }
    else
    {
        dialog.setContent ("Delete", "Do you really want to delete *Bass Pack*?\nIts files in \"*Samples*\" are removed too.",
                           juce::StringArray::fromTokens (" Cancel | Keep files | Uninstall | Delete ", "|", ""), nullptr);
    }
    dialog.show (board);
    // The dialog gets 200 ms of message loop to lay out and animate before the snapshot.
    pump (200);
    return saveSnapshot (board, folder, fileName);
}

// A short question with three buttons: the dialog widens for the button texts.
juce::String renderQuestion (const juce::File& folder)
{
    Board board ("Account", 1000, 660);
    addBackdrop (board);
    board.activate();

    Tavro::ModalDialog dialog;
    dialog.setContent ("Sign out", "Sign out now?", juce::StringArray::fromTokens (" Cancel | Continue | Sign out ", "|", ""), nullptr);
    dialog.show (board);
    pump (200);
    return saveSnapshot (board, folder, "modal-question.png");
}

// A notice naming a file by a path longer than the text's column: broken after its slashes.
juce::String renderLongPath (const juce::File& folder)
{
    Board board ("Settings", 1000, 660);
    addBackdrop (board);
    board.activate();

    Tavro::ModalDialog dialog;
    dialog.setContent ("Settings reset", "Your settings could not be read, so every setting is back to its default.\n\nThe file that "
                       "could not be read was kept as /home/someone-with-a-rather-long-account-name/.config/Tavro/pellar/"
                       "settings.json.unreadable-20261215-160554-kept-beside-the-new-one.", { "OK" }, nullptr);
    dialog.show (board);
    pump (200);
    return saveSnapshot (board, folder, "modal-long-path.png");
}

juce::String renderCover (const juce::File& folder)
{
    Board board ("Cover", 1053, 460);
    addBackdrop (board);

    // Heap-allocated because the board deletes its children.
    auto& cover = *new Tavro::Cover();
    cover.text = "Signing in...";
    board.place (cover, { 20, 60, 1013, 380 }, {});
    // A fixed clock value puts the cover's spinner on the same frame in every run. The clock is
    // reset after the snapshot so later boards follow the real one.
    Tavro::testing::setSpinnerClockForTesting ([] { return 1350u; });
    pump (100);
    const auto path = saveSnapshot (board, folder, "cover.png");
    Tavro::testing::setSpinnerClockForTesting (nullptr);
    return path;
}

juce::String renderSpinners (const juce::File& folder)
{
    Board board ("Spinner at phases 0, 45, 100, 135, 200, 300 and the bar", 980, 300);

    // Each phase becomes a clock value of phase × 10 below, so phase 45 is drawn with the clock at
    // 450.
    const int phases[] = { 0, 45, 100, 135, 200, 300 };
    juce::Array<Tavro::Spinner*> spinners;
    for (int i = 0; i < 6; ++i)
    {
        auto& s = *new Tavro::Spinner();
        board.place (s, { 20 + i * 155, 80, 110, 110 }, "phase " + juce::String (phases[i]));
        spinners.add (&s);
    }
    auto& bar = *new Tavro::Spinner();
    board.place (bar, { 20, 240, 600, 24 }, "bar mode, phase 135");

    // Each spinner is drawn at its own phase by painting it with the clock set.
    juce::Image image (juce::Image::ARGB, board.getWidth(), board.getHeight(), true);
    {
        // This Graphics lives only inside the block, so all drawing into the image is finished
        // before saveImage reads it.
        juce::Graphics g (image);
        // The whole board is drawn once, then each spinner's area is cleared to the background and
        // redrawn with its own clock. An ordinary snapshot would draw every spinner at the same
        // moment.
        board.paintEntireComponent (g, true);
        for (int i = 0; i < 6; ++i)
        {
            Tavro::testing::setSpinnerClockForTesting ([p = phases[i]] { return (juce::uint32) p * 10u; });
            // Origin and clip are restored at the end of each iteration, so each spinner is offset
            // from the board's origin and not from the previous spinner.
            juce::Graphics::ScopedSaveState s (g);
            g.setOrigin (spinners[i]->getPosition());
            g.reduceClipRegion (spinners[i]->getLocalBounds());
            g.fillAll (board.findColour (juce::ResizableWindow::backgroundColourId));
            spinners[i]->paintEntireComponent (g, true);
        }
        // By the same × 10 rule, 1350 is phase 135, which matches the bar's caption.
        Tavro::testing::setSpinnerClockForTesting ([] { return 1350u; });
        juce::Graphics::ScopedSaveState s (g);
        g.setOrigin (bar.getPosition());
        g.reduceClipRegion (bar.getLocalBounds());
        g.fillAll (board.findColour (juce::ResizableWindow::backgroundColourId));
        bar.paintEntireComponent (g, true);
    }
    Tavro::testing::setSpinnerClockForTesting (nullptr);
    return saveImage (image, folder, "spinner.png");
}

juce::String renderLogWindow (const juce::File& folder)
{
    auto& logger = *Tavro::Logging::getInstance();
    // One line at every level, plus one too long for its row, is logged before the window exists.
    Tavro::Logging::logMessage ("Debug detail: 12 icons decoded", Tavro::LogLevel::debug);
    Tavro::Logging::logMessage ("Plain log line without a label", Tavro::LogLevel::log);
    Tavro::Logging::logMessage ("Catalogue loaded: 6 families, 240 products", Tavro::LogLevel::info);
    Tavro::Logging::logMessage ("Requesting admin access to move content", Tavro::LogLevel::warning);
    Tavro::Logging::logMessage ("Failed to download Bass Pack: the server answered 503", Tavro::LogLevel::error);
    Tavro::Logging::logMessage ("A very long line that does not fit into the window and therefore ends with an ellipsis "
                                "where the row is cut off at the right edge of the list",
                                Tavro::LogLevel::info);

    Tavro::LoggingWindow::Options options;
    options.font = Tavro::LookAndFeel().getFontForWeight (500, 17.6f);
    // The window builds its own look-and-feel through this factory.
    options.createLookAndFeel = [] { return std::unique_ptr<juce::LookAndFeel> (std::make_unique<Tavro::LookAndFeel>()); };

    auto& window = Tavro::getLoggingWindow (logger, options);
    window.setBounds (60, 60, 700, 360);
    window.setVisible (true);
    // The window is pumped, refreshed and pumped again, so the snapshot shows the list after the
    // refresh has been handled.
    pump (300);
    window.refresh();
    pump (100);

    // Only the window's content component is saved, without the window frame.
    const auto path = saveSnapshot (window.content, folder, "log-window.png");
    logger.setWindow (nullptr);
    return path;
}
} // namespace

// The look-and-feel argument is unused. Elements of a braced list are evaluated left to right, so
// the files are written, and returned, in this order.
juce::StringArray renderModalBoards (Tavro::LookAndFeel&, const juce::File& folder)
{
    return { renderDialog (folder, "modal-dialog.png", false), renderDialog (folder, "modal-dialog-extras.png", true),
             renderQuestion (folder), renderLongPath (folder), renderCover (folder), renderSpinners (folder), renderLogWindow (folder) };
}
} // namespace gallery
