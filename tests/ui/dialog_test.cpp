/*
 * Tests ModalDialog in a real window: the static helpers that split and colour the message, size
 * the panel and break long words, and the shown dialog's layout, drawing, keyboard handling,
 * callbacks and ownership of extra components. The fixture opens a window with the shared
 * look-and-feel and a focused text field, so a test can check that the focus goes back to the
 * field when the dialog closes. Each test configures the dialog with setContent and optional
 * extras before show; TearDown hides it and deletes its owned extras before the window goes. Click
 * results arrive through the message loop, so tests pump until a callback has run.
 */
#include "modal_support.h"

#include <ui/LookAndFeel.h>
#include <ui/ModalDialog.h>

#include <cmath>

using namespace uitest;

namespace
{
// Records every index that reaches the click hook, whether or not a callback is set, so tests can
// tell the hook apart from the callback.
struct CountingDialog : public Tavro::ModalDialog
{
    void dialogButtonClicked (int index) override { clicked.add (index); }
    juce::Array<int> clicked;
};

struct DialogFixture : public ::testing::Test
{
    ScopedDisplayLock displayLock; // for the whole test, window re-creations included

    void SetUp() override { openWindow (1200, 900); }

    // Also called mid-test to replace the window with one of another size; the field is added to
    // the new window and focused there, so the focus it gets back can still be checked.
    void openWindow (int w, int h)
    {
        window = std::make_unique<TestWindow> (w, h);
        window->setLookAndFeel (&laf);
        field.setBounds (20, 20, 200, 30);
        window->addAndMakeVisible (field);
        ASSERT_TRUE (window->activate());
        field.grabKeyboardFocus();
    }

    void TearDown() override
    {
        dialog.hide();
        // Deletes the extras the dialog owns before the window is destroyed.
        dialog.clearComponents();
        window->setLookAndFeel (nullptr);
        window.reset();
    }

    // Splits at "|" only and keeps spaces, so padded button texts reach setContent as written.
    static juce::StringArray texts (const char* joined) { return juce::StringArray::fromTokens (joined, "|", ""); }

    Tavro::LookAndFeel laf;
    FocusBox field { "field" };
    std::unique_ptr<TestWindow> window;
    CountingDialog dialog;
};

} // namespace

TEST (ModalDialogText, MessageSplitsIntoPlainAndHighlightedRuns)
{
    struct Case
    {
        const char* message;
        juce::StringArray runs;
    };

    // Each star ends a run, so n stars give n + 1 runs, with the odd-indexed runs highlighted;
    // stars inside double quotes count as text.
    const Case cases[] = {
        { "Delete *Bass Pack* now?", { "Delete ", "Bass Pack", " now?" } },
        { "Say \"a*b\" please", { "Say \"a*b\" please" } },   // a star between quotes is text
        { "**", { "", "", "" } },                                // two stars: an empty middle run
        { "plain", { "plain" } },
        { "*a*b*c*", { "", "a", "b", "c", "" } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Tavro::ModalDialog::splitMessage (c.message), c.runs) << c.message;
}

TEST (ModalDialogText, RunsAlternateBetweenWhitesmokeAndGreen)
{
    const juce::Font font (28.0f);
    const auto s = Tavro::ModalDialog::buildMessage ("Delete *Bass Pack* now?", font);

    EXPECT_EQ (s.getText(), "Delete Bass Pack now?");
    ASSERT_EQ (s.getNumAttributes(), 3);
    EXPECT_EQ (s.getAttribute (0).colour, juce::Colour (0xfff5f5f5));
    EXPECT_EQ (s.getAttribute (1).colour, juce::Colour (0xff1ab188));
    EXPECT_EQ (s.getAttribute (2).colour, juce::Colour (0xfff5f5f5));
    // "Delete " is 7 characters and "Bass Pack" 9, so the highlighted run spans characters 7 to 16
    // of the joined text.
    EXPECT_EQ (s.getAttribute (1).range, juce::Range<int> (7, 16));
    EXPECT_EQ (s.getAttribute (1).font.getHeight(), 28.0f);
    EXPECT_EQ (s.getJustification(), juce::Justification (juce::Justification::left));
    EXPECT_EQ (s.getWordWrap(), juce::AttributedString::byWord);

    const auto quoted = Tavro::ModalDialog::buildMessage ("Say \"a*b\" please", font);
    EXPECT_EQ (quoted.getText(), "Say \"a*b\" please");
    // Quoted stars give a single run, so every attribute has the plain colour.
    for (int i = 0; i < quoted.getNumAttributes(); ++i)
        EXPECT_EQ (quoted.getAttribute (i).colour, juce::Colour (0xfff5f5f5));
}

TEST (ModalDialogSize, FollowsTitleMessageExtrasAndBorders)
{
    // Top 160 and left, bottom and right 60: the width is the widest of title, message and extras
    // plus 120, with a title counting as its width rounded up plus 50, so 400.2 gives 401 + 50;
    // the height is 160 + 60 plus message, button and extras heights and a further 60, as in 160 +
    // 60 + 40 + 29 + 60 = 349.
    const juce::BorderSize<int> borders (160, 60, 60, 60);

    // Message 300 x 40, two buttons, no extras, a title 200 px wide.
    EXPECT_EQ (Tavro::ModalDialog::computeSize (borders, 29, 200.0f, { 300, 40 }, { 0, 0 }), juce::Point<int> (420, 349));
    // A title wider than the message widens the dialog.
    EXPECT_EQ (Tavro::ModalDialog::computeSize (borders, 29, 400.2f, { 300, 40 }, { 0, 0 }).x, 401 + 50 + 120);
    // Extras wider than both.
    EXPECT_EQ (Tavro::ModalDialog::computeSize (borders, 29, 10.0f, { 300, 40 }, { 500, 70 }), juce::Point<int> (620, 419));
    // No message, no buttons.
    EXPECT_EQ (Tavro::ModalDialog::computeSize (borders, 0, 100.0f, { 0, 0 }, { 268, 30 }), juce::Point<int> (388, 310));
}

TEST_F (DialogFixture, LaysItselfOutFromItsContentAndCentresOverTheParent)
{
    dialog.setContent ("Delete", "Delete *Bass Pack* now?", texts ("Cancel | Delete"), nullptr);
    dialog.show (*window);

    // The expected size is recomputed from the title's width in the popup menu font at height 35
    // and from the laid-out message, so the test keeps up with font changes.
    const auto titleWidth = laf.getPopupMenuFont().withHeight (35.0f).getStringWidthFloat ("Delete");
    const auto expected = Tavro::ModalDialog::computeSize (dialog.borders, 29, titleWidth,
                                                           { (int) dialog.messageLayout.getWidth(), (int) dialog.messageLayout.getHeight() },
                                                           { 0, 0 });
    EXPECT_GT (dialog.messageLayout.getWidth(), 100.0f);
    EXPECT_EQ (dialog.getWidth(), expected.x);
    EXPECT_EQ (dialog.getHeight(), expected.y);
    EXPECT_EQ (dialog.getBounds().getCentre(), window->getLocalBounds().getCentre());
    EXPECT_EQ (dialog.getName(), "Delete");
    // The title joins the name and the message with a space, while the description keeps the
    // message with its stars.
    EXPECT_EQ (dialog.getTitle(), "Delete Delete *Bass Pack* now?");
    EXPECT_EQ (dialog.getDescription(), "Delete *Bass Pack* now?");
    EXPECT_EQ (&dialog.getLookAndFeel(), &laf);

    dialog.hide();
    EXPECT_NE (&dialog.getLookAndFeel(), &laf); // the borrowed look-and-feel is dropped
}

TEST_F (DialogFixture, HighlightedSpanIsDrawnInGreenAndPlainTextInWhitesmoke)
{
    dialog.setContent ("Remove", "Remove *Bass Pack* from the library?", texts ("OK"), nullptr);
    dialog.show (*window);
    const auto image = dialog.createComponentSnapshot (dialog.getLocalBounds(), false);
    // The message band starts at the top border and is as tall as the laid-out message; highlight
    // pixels must appear only inside it, and both colours need more than 20 pixels within 12
    // steps.
    const juce::Rectangle<int> messageArea (0, dialog.borders.getTop(), dialog.getWidth(), (int) dialog.messageLayout.getHeight());

    EXPECT_GT (countOpaquePixels (image, messageArea, juce::Colour (0xff1ab188), 12), 20);
    EXPECT_GT (countOpaquePixels (image, messageArea, juce::Colour (0xfff5f5f5), 12), 20);
    EXPECT_EQ (countOpaquePixels (image, image.getBounds().withTrimmedTop (messageArea.getBottom()), juce::Colour (0xff1ab188), 12), 0);

    dialog.hide();
    dialog.setContent ("Quote", "Say \"a*b\" please", texts ("OK"), nullptr);
    dialog.show (*window);
    const auto quoted = dialog.createComponentSnapshot (dialog.getLocalBounds(), false);
    // A quoted star must not start a highlight, so no pixel of the highlight colour may appear
    // anywhere.
    EXPECT_EQ (countOpaquePixels (quoted, quoted.getBounds(), juce::Colour (0xff1ab188), 12), 0);
}

TEST_F (DialogFixture, ButtonTextsAreTrimmedAndReturnPressesTheLastOne)
{
    int result = -1;
    // Starts true so that the check below fails unless the callback ran while the dialog was
    // already hidden.
    bool visibleInCallback = true;
    dialog.setContent ("Quit", "Downloads are currently in progress. Would you like to cancel and exit?",
                       texts (" Continue | Exit "), nullptr);
    dialog.show (*window, [&] (int i)
    {
        result = i;
        visibleInCallback = dialog.isVisible();
    });

    EXPECT_EQ (dialog.buttonTexts, juce::StringArray ({ "Continue", "Exit" }));
    ASSERT_EQ (dialog.buttons.size(), 2u);
    EXPECT_EQ (dialog.dialogButtons[0].getButtonText(), "Continue");
    EXPECT_EQ (dialog.dialogButtons[1].getButtonText(), "Exit");
    // No default index is set here, and the last button carries the default mark.
    EXPECT_TRUE (dialog.dialogButtons[1].getProperties()["defaultButton"]);
    ASSERT_EQ (focused(), &dialog);

    // Return goes through the window's key handling rather than straight to the dialog, which
    // holds the focus.
    EXPECT_TRUE (pressKey (*window, juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (pumpUntil ([&] { return result >= 0; }));

    EXPECT_EQ (result, 1);
    EXPECT_FALSE (visibleInCallback);
    // A callback passed to show is used once and then cleared, while the hook still sees the
    // click.
    EXPECT_FALSE (dialog.onResult);
    EXPECT_EQ (dialog.clicked, juce::Array<int> ({ 1 }));
    // The field that had the focus before the dialog has it again.
    EXPECT_EQ (focused(), &field);
}

TEST_F (DialogFixture, ButtonRowHoldsUpToFourButtonsAndIgnoresFurtherTexts)
{
    int result = -1;
    // The dialog sizes itself by its content, not by its buttons: a wide extra leaves room for four.
    dialog.setContent ("Many", "Choose one", texts ("A|B|C|D|E|F"), nullptr);
    // The 700-pixel spacer widens the content beyond what the button row alone would need.
    dialog.addSpacer (10)->setSize (700, 10);
    EXPECT_EQ (dialog.buttonTexts.size(), 4);

    dialog.show (*window, [&] (int i) { result = i; });
    ASSERT_EQ (dialog.buttons.size(), 4u);
    // Four 166-pixel buttons with 11-pixel gaps need 4 * 166 + 3 * 11 = 697 pixels, which equals 4
    // * 177 - 11.
    ASSERT_GE (dialog.getWidth() - dialog.borders.getLeftAndRight(), 4 * 177 - 11);

    const auto& b = dialog.dialogButtons;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (b[(size_t) i].getWidth(), 166) << i;
        EXPECT_EQ (b[(size_t) i].getHeight(), 29) << i;
        // Every button sits on the inner edge of the bottom border.
        EXPECT_EQ (b[(size_t) i].getBottom(), dialog.getHeight() - dialog.borders.getBottom()) << i;
        if (i > 0)
        {
            EXPECT_EQ (b[(size_t) i].getX() - b[(size_t) i - 1].getRight(), 11) << i;
        }
    }

    dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (pumpUntil ([&] { return result >= 0; }));
    // Return presses the fourth and last kept button, index 3.
    EXPECT_EQ (result, 3);
}

TEST_F (DialogFixture, WithoutButtonsThereIsNoRowAndReturnIsPassedOn)
{
    dialog.setContent ("Busy", "Working on it", {}, nullptr);
    dialog.show (*window);

    EXPECT_TRUE (dialog.buttons.empty());
    // With no buttons Return is not handled, so keyPressed returns false and JUCE passes the key
    // on to the parent.
    EXPECT_FALSE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    const auto titleWidth = laf.getPopupMenuFont().withHeight (35.0f).getStringWidthFloat ("Busy");
    // The height is computed with a zero button height, so no row is reserved.
    EXPECT_EQ (dialog.getHeight(), Tavro::ModalDialog::computeSize (dialog.borders, 0, titleWidth,
                                                                     { 0, (int) dialog.messageLayout.getHeight() }, {}).y);
}

TEST_F (DialogFixture, ACallbackMayShowTheDialogAgainWithItsOwnCallback)
{
    juce::Array<int> first, second, third;
    dialog.setContent ("One", "First question", texts ("Yes|No"), nullptr);
    // The callback calls setContent and show again from inside itself; the second show's callback
    // replaces the first, and the dialog stays visible after the first callback returns.
    dialog.show (*window, [&] (int i)
    {
        first.add (i);
        dialog.setContent ("Two", "Second question", texts ("Again|Stop"), nullptr);
        dialog.show (*window, [&] (int j) { second.add (j); });
    });

    dialog.dialogButtons[0].triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return first.size() == 1; }));
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.getName(), "Two");

    dialog.dialogButtons[1].triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return second.size() == 1; }));
    EXPECT_EQ (second[0], 1);
    // The first callback ran only once, the second click reached only the second callback, and the
    // dialog hid.
    EXPECT_EQ (first.size(), 1);
    EXPECT_FALSE (dialog.isVisible());

    // A callback given to setContent stays; the dialog is hidden by whoever set it.
    dialog.setContent ("Three", "Third", texts ("OK"), [&] (int k) { third.add (k); });
    dialog.show (*window);
    dialog.dialogButtons[0].triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return third.size() == 1; }));
    dialog.dialogButtons[0].triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return third.size() == 2; }));
    // Both clicks reach the setContent callback and the dialog stays up, since that callback does
    // not hide it.
    EXPECT_TRUE (dialog.isVisible());

    // No callback at all: a click only reaches the hook.
    dialog.setContent ("Four", "Fourth", texts ("OK"), nullptr);
    dialog.show (*window);
    const auto hooksBefore = dialog.clicked.size();
    dialog.dialogButtons[0].triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return dialog.clicked.size() == hooksBefore + 1; }));
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_EQ (third.size(), 2);
}

TEST_F (DialogFixture, EmptyMessageStartsTheExtrasAtTheTopBorder)
{
    dialog.setContent ("Drive", "", texts ("Cancel|OK"), nullptr);
    auto* spacer = dialog.addSpacer (40);
    auto* box = dialog.addComboBox ("drive", { "C:", "D:" }, 200, 30);
    dialog.show (*window);

    // With an empty message the first extra starts at the top border, 160, centred in a dialog 268
    // + 120 wide; the combo box follows at 160 + 40 and is centred between the 60-pixel side
    // borders.
    EXPECT_EQ (spacer->getBounds(), juce::Rectangle<int> ((dialog.getWidth() - 268) / 2, 160, 268, 40));
    EXPECT_EQ (box->getY(), 200);
    EXPECT_EQ (box->getX(), 60 + (dialog.getWidth() - 120 - 200) / 2);
    // 29 for the buttons, 220 for the top and bottom borders, 70 for the two extras and the
    // further 60.
    EXPECT_EQ (dialog.getHeight(), 29 + 220 + 70 + 60);
    EXPECT_EQ (dialog.getWidth(), 268 + 120);
}

TEST_F (DialogFixture, ComboBoxesAreNumberedFromOneAndTakeTheFocus)
{
    dialog.setContent ("Drive", "Choose a drive", texts ("OK"), nullptr);
    auto* box = dialog.addComboBox ("drive", { "First", "Second" }, 200, 30);

    EXPECT_EQ (box->getNumItems(), 2);
    EXPECT_EQ (box->getItemId (0), 1);
    EXPECT_EQ (box->getItemId (1), 2);
    // The first item is selected as soon as the box is made.
    EXPECT_EQ (box->getSelectedId(), 1);
    EXPECT_EQ (box->getWidth(), 200);
    EXPECT_EQ (box->getHeight(), 30);
    EXPECT_EQ (dialog.getComboBox ("drive"), box);
    // Lookup goes by the name given to addComboBox; an unknown name gives nullptr.
    EXPECT_EQ (dialog.getComboBox ("other"), nullptr);

    dialog.show (*window);
    // Showing puts the focus on the combo box rather than on the dialog itself.
    EXPECT_TRUE (box->hasKeyboardFocus (true));

    // A resize of the parent lays the dialog out again and keeps the focus where it was.
    window->setSize (1000, 800);
    EXPECT_TRUE (box->hasKeyboardFocus (true));
    // The dialog is centred again on the resized 1000 x 800 parent, at 500, 400.
    EXPECT_EQ (dialog.getBounds().getCentre(), juce::Point<int> (500, 400));
}

TEST_F (DialogFixture, ExtrasTallerThanTheRoomKeepTheirSizeAndShiftUp)
{
    dialog.setContent ("Tall", "", texts ("OK"), nullptr);
    auto* spacer = dialog.addSpacer (100);
    dialog.show (*window);

    // Top border 160 plus bottom border 60 plus 40 leaves 40 pixels between the borders.
    dialog.setSize (dialog.getWidth(), 160 + 60 + 40); // 40 px of room for a 100-px extra
    EXPECT_EQ (spacer->getHeight(), 100);
    // The spacer keeps its 100 pixels and is centred on the room, so it starts (40 - 100) / 2 =
    // -30 pixels from the top border, at 130.
    EXPECT_EQ (spacer->getY(), 160 + (40 - 100) / 2);
}

TEST_F (DialogFixture, RemovedAndClearedComponentsAreDeletedOnlyWhenOwned)
{
    struct Watched : public juce::Component
    {
        explicit Watched (bool& flag) : deleted (flag) {}
        ~Watched() override { deleted = true; }
        bool& deleted;
    };

    bool ownedDeleted = false, borrowedDeleted = false, clearedDeleted = false;
    Watched borrowed (borrowedDeleted);
    auto* owned = new Watched (ownedDeleted);
    auto* cleared = new Watched (clearedDeleted);

    // A second argument of true marks a borrowed component that the dialog must not delete; false
    // hands ownership to the dialog.
    dialog.addComponent (owned, false);
    dialog.addComponent (&borrowed, true);
    dialog.addComponent (cleared, false);

    dialog.removeComponent (owned);
    EXPECT_TRUE (ownedDeleted);
    EXPECT_EQ (dialog.extraComponents.size(), 2u);

    juce::Component stranger;
    // A component that was never added is ignored.
    dialog.removeComponent (&stranger);
    EXPECT_EQ (dialog.extraComponents.size(), 2u);

    dialog.clearComponents();
    // clearComponents deletes the owned extras that remain and detaches the borrowed one without
    // deleting it.
    EXPECT_TRUE (clearedDeleted);
    EXPECT_FALSE (borrowedDeleted);
    EXPECT_TRUE (dialog.extraComponents.empty());
    EXPECT_EQ (borrowed.getParentComponent(), nullptr); // a borrowed extra leaves the panel too
    dialog.removeChildComponent (&borrowed);
}

TEST_F (DialogFixture, FooterIsDrawnInTheStripAboveTheButtons)
{
    dialog.setContent ("Info", "Something happened", texts ("OK"), nullptr);
    dialog.footer = "WWWWWWWW";
    dialog.show (*window);

    const auto image = dialog.createComponentSnapshot (dialog.getLocalBounds(), false);
    // band is the top of the 29-pixel button row; the strip is the bottom border's height just
    // above it, trimmed by one pixel at the top and three at the bottom, and needs more than 10
    // pixels near the plain colour.
    const int band = dialog.getHeight() - 29;
    const juce::Rectangle<int> strip (0, band - dialog.borders.getBottom(), dialog.getWidth(), dialog.borders.getBottom());
    EXPECT_GT (countOpaquePixels (image, strip.reduced (0, 1).withTrimmedBottom (2), juce::Colour (0xfff5f5f5), 30), 10);
}

TEST_F (DialogFixture, SmallWindowClampsTheMessageLimitsAtZero)
{
    dialog.hide();
    window.reset();
    // The message limits derived from a 150 x 120 parent fall below zero and must be clamped; the
    // dialog still takes at least its borders and buttons.
    openWindow (150, 120);

    dialog.setContent ("Small", "A message far too long for the window it is shown in", texts ("OK|Cancel"), nullptr);
    dialog.show (*window);

    EXPECT_GE (dialog.messageLayout.getWidth(), 0.0f);
    EXPECT_GE (dialog.getWidth(), 120);
    // 29 for the buttons, 220 for the borders and the further 60.
    EXPECT_GE (dialog.getHeight(), 29 + 220 + 60);
    const auto image = dialog.createComponentSnapshot (dialog.getLocalBounds(), false);
    EXPECT_TRUE (image.isValid());
}

TEST_F (DialogFixture, ButtonsShowTheirWholeTextsAndTheDialogStaysInsideItsParent)
{
    // A short message and title would give a narrow dialog that cuts its button texts.
    const auto font = laf.getFont (0);
    auto checkButtons = [&]
    {
        for (int i = 0; i < dialog.buttonTexts.size(); ++i)
        {
            const auto& b = dialog.dialogButtons[(size_t) i];
            SCOPED_TRACE (b.getButtonText().toStdString());
            // Each button needs its text width in the look-and-feel's font plus the padding on
            // both sides, and must lie inside the dialog.
            EXPECT_GE ((float) b.getWidth(), font.getStringWidthFloat (b.getButtonText()) + 2 * Tavro::Modal::buttonPadding);
            EXPECT_TRUE (dialog.getLocalBounds().contains (b.getBounds()));
        }
        EXPECT_TRUE (window->getLocalBounds().contains (dialog.getBounds()))
            << dialog.getBounds().toString() << " in " << window->getLocalBounds().toString();
    };

    struct Case
    {
        const char* buttons;
        const char* icon;
    };

    const Case cases[] = {
        { "Cancel | Continue | Sign out", "" },
        { "Cancel | Continue working offline | Sign out now", "" },
        { "Cancel | Continue | Sign out", "ellipsis-v.svg" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.buttons);
        // The middle button's icon is set before the dialog is laid out, so its width must include
        // the icon as getModalButtonContentWidth measures it.
        dialog.dialogButtons[1].iconName = c.icon;
        dialog.setContent ("Sign out", "Sign out now?", texts (c.buttons), nullptr);
        dialog.show (*window);
        checkButtons();

        // The widest text with the icon beside it, as the look-and-feel draws it.
        const auto& middle = dialog.dialogButtons[1];
        EXPECT_GE ((float) middle.getWidth(),
                   laf.getModalButtonContentWidth (dialog.dialogButtons[1], middle.getHeight(), c.icon) + 2 * Tavro::Modal::buttonPadding);
        dialog.hide();
    }
    dialog.dialogButtons[1].iconName = {};

    // A parent too narrow for the row: the dialog takes the parent's width and no more.
    window.reset();
    openWindow (560, 500);
    dialog.setContent ("Sign out", "Sign out now?", texts ("Cancel | Continue working offline | Sign out now"), nullptr);
    dialog.show (*window);
    // At 560 wide the button row plus borders does not fit, so the dialog is clamped to the
    // parent's width.
    EXPECT_EQ (dialog.getWidth(), 560);
    EXPECT_GE (dialog.getMinimumButtonRowWidth (dialog.buttonHeight) + dialog.borders.getLeftAndRight(), 560);
}

// A word wider than the text's column (a long path) is broken over lines, after a "/" where one fits;
// everything else is left as it is.
TEST (ModalDialogText, WordsWiderThanTheColumnAreBrokenAfterASlash)
{
    const juce::Font font (20.0f);
    // The column is as wide as this path prefix, so the full path and the 200 x's are both wider
    // than it.
    const auto width = font.getStringWidthFloat ("/home/someone/.config/Tavro");
    const juce::String path ("/home/someone/.config/Tavro/pellar/settings.json.unreadable-20261215-160554");

    const struct
    {
        juce::String text;
        bool broken;
    } cases[] = {
        { "Your settings could not be read.", false },
        { "kept as " + path + ".", true },
        { juce::String::repeatedString ("x", 200), true },    // no slash: wherever the line is full
        { "line\nbreaks\tand  spaces stay", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto out = Tavro::ModalDialog::breakLongWords (c.text, font, width);
        // Removing every newline from both sides shows that only line breaks were added, and that
        // the tab and double space in the last case survive.
        EXPECT_EQ (out.removeCharacters ("\n"), c.text.removeCharacters ("\n")) << "nothing but line breaks added";
        EXPECT_EQ (out != c.text, c.broken);

        // After breaking, every space- or tab-separated word on every line fits the column.
        for (const auto& line : juce::StringArray::fromLines (out))
            for (const auto& word : juce::StringArray::fromTokens (line, " \t", {}))
                EXPECT_LE (font.getStringWidthFloat (word), width) << word;
    }

    // Each part between slashes fits: every break comes after a slash.
    const auto lines = juce::StringArray::fromLines (Tavro::ModalDialog::breakLongWords ("/home/someone/.config/Tavro/pellar/kept/settings.json",
                                                                                      font, width));
    // Every line but the last must end in a slash, so each break came right after one.
    ASSERT_GT (lines.size(), 1);
    for (int i = 0; i < lines.size() - 1; ++i)
        EXPECT_TRUE (lines[i].endsWith ("/")) << lines[i];
}

// The settings-reset notice names the kept file by its whole path, which stays inside the panel and its
// text column however long it is.
TEST_F (DialogFixture, ALongPathStaysInsideTheTextColumn)
{
    // A fresh 800 x 600 window replaces the fixture's window.
    openWindow (800, 600);
    const auto path = "/home/" + juce::String::repeatedString ("someone-with-a-long-name", 4)
                      + "/.config/Tavro/pellar/settings.json.unreadable-20261215-160554";
    dialog.setContent ("Settings reset", "Your settings could not be read. The file that could not be read was kept as " + path + ".",
                       texts ("OK"), nullptr);
    dialog.show (*window);

    // The panel takes the text's width in whole pixels.
    const auto column = (float) (dialog.getWidth() - dialog.borders.getLeftAndRight() + 1);
    EXPECT_TRUE (window->getLocalBounds().contains (dialog.getBounds())) << dialog.getBounds().toString();
    EXPECT_LE (dialog.messageLayout.getWidth(), column);

    // Each laid-out line must end within the column, not just the layout as a whole.
    for (int i = 0; i < dialog.messageLayout.getNumLines(); ++i)
        EXPECT_LE (dialog.messageLayout.getLine (i).getLineBoundsX().getEnd(), column) << i;

    EXPECT_EQ (dialog.getDescription().fromFirstOccurrenceOf ("kept as ", false, false), path + ".") << "told whole, as it is";
}
