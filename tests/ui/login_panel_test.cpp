/*
 * Tests the modal login panel: its static email and password checks, its four icons, and, through
 * a fixture that opens a 1113 by 600 test window with the kit look-and-feel, its layout, submit
 * flow, error box and password reveal. Each fixture test calls show on that window first. TearDown
 * hides the panel before it detaches the look-and-feel and destroys the window. Submissions are
 * only counted through onSubmit, and the type helper sets editor text without sending change
 * notifications.
 */
#include "modal_support.h"

#include <ui/LookAndFeel.h>
#include <ui/ModalLogin.h>
#include <ui/Resources.h>

#include <regex>

using namespace uitest;

namespace
{
// Reads the bytes as UTF-8, so a two-byte sequence becomes one character of the juce string.
juce::String utf8 (const char* s)
{
    return juce::String (juce::CharPointer_UTF8 (s));
}

struct LoginFixture : public ::testing::Test
{
    ScopedDisplayLock displayLock;

    void SetUp() override
    {
        window = std::make_unique<TestWindow> (1113, 600);
        window->setLookAndFeel (&laf);
        // If the window does not activate, SetUp aborts and the test body does not run.
        ASSERT_TRUE (window->activate());
        panel.onSubmit = [this] { ++submissions; };
    }

    void TearDown() override
    {
        // Hides the panel while its window still exists, then detaches the look-and-feel before
        // destroying the window.
        panel.hide();
        window->setLookAndFeel (nullptr);
        window.reset();
    }

    void type (Tavro::IconTextEditor& field, const juce::String& text)
    {
        // Passing false sends no change notification, so typing does not trigger the panel's
        // listeners.
        field.editor.setText (text, false);
    }

    Tavro::LookAndFeel laf;
    std::unique_ptr<TestWindow> window;
    // A width of 1013 in a window 1113 wide leaves (1113 - 1013) / 2 = 50 on each side. The layout
    // test expects that x and y 60 for a 480 px height in 600.
    Tavro::ModalLogin panel { 1013 };
    int submissions = 0;
};

} // namespace

TEST (LoginCheck, EmailAnswersAsTheWholeMatchOfThePatternOverUtf8)
{
    struct Case
    {
        const char* email;
        bool valid;
    };

    const Case cases[] = {
        { "a@b.cd", true },
        { "a@b.c", false },           // one character after the dot
        { "@b.cd", false },           // nothing before the at sign
        { "a@.cd", false },           // nothing between the at sign and the dot
        { "a@bcd", false },           // no dot after the at sign
        { "a.b@cd", false },          // the only dot lies before the at sign
        { " a@b.cd ", true },         // blanks count as characters
        { "a@b.c ", true },
        { "a@b@c.de", true },
        { "a@b..c", true },
        { "@@b.cd", true },           // the second at sign has a character before it
        { "a@b.cd\n", false },        // a line break matches nothing
        { "a\r@b.cd", false },
        { "", false },
        { "user@example.com", true },
        { "\xc3\xbc@\xc3\xb6.\xc3\xa9", true },   // one non-ASCII character after the dot is two bytes
        { "a@b.\xc3\xa9", true },
        { "\xe2\x82\xac@\xe2\x82\xac", false },
        { "a@\xe2\x80\xa6.x", false },
    };

    // In ECMAScript a dot never matches a line terminator, which is why the rows with \n or \r
    // fail. Since std::regex runs on raw bytes, a two-byte character counts twice.
    const std::regex pattern (".+?@.+?\\..{2,}", std::regex::ECMAScript | std::regex::nosubs);

    for (const auto& c : cases)
    {
        EXPECT_EQ (Tavro::ModalLogin::isValidEmail (utf8 (c.email)), c.valid) << c.email;
        // The short cases are safe for the pattern itself: both must agree.
        EXPECT_EQ (std::regex_match (std::string (c.email), pattern), c.valid) << c.email;
    }
}

TEST (LoginCheck, AHundredThousandCharacterPasteIsCheckedWithoutCrashing)
{
    const auto longName = juce::String::repeatedString ("a", 100000);

    // Only isValidEmail sees these inputs. Without an at sign, or without a dot after it, the
    // check fails; with "a@" and a dot between the long runs it passes.
    EXPECT_TRUE (Tavro::ModalLogin::isValidEmail (longName + "@b.cd"));
    EXPECT_FALSE (Tavro::ModalLogin::isValidEmail (longName));
    EXPECT_FALSE (Tavro::ModalLogin::isValidEmail (longName + "@" + longName));
    EXPECT_TRUE (Tavro::ModalLogin::isValidEmail ("a@" + longName + "." + longName));
}

TEST (LoginCheck, PasswordCountsCharactersNotBytes)
{
    EXPECT_FALSE (Tavro::ModalLogin::isValidPassword ("1234567"));
    EXPECT_TRUE (Tavro::ModalLogin::isValidPassword ("12345678"));
    // Seven two-byte characters make 14 bytes yet fail the minimum of eight; eight such characters
    // pass.
    EXPECT_FALSE (Tavro::ModalLogin::isValidPassword (utf8 ("\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4")));
    EXPECT_TRUE (Tavro::ModalLogin::isValidPassword (utf8 ("\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4")));
}

TEST (LoginIcons, TheFourPanelIconsLoad)
{
    for (const auto& icon : { Tavro::ModalLogin::userIcon, Tavro::ModalLogin::lockIcon, Tavro::ModalLogin::eyeIcon,
                              Tavro::ModalLogin::eyeSlashIcon })
    {
        // The icons are scaled into a 100 by 100 square. The failure message shows each icon
        // string only up to its first slash.
        const auto& path = Tavro::getIconPath (icon, { 0.0f, 0.0f, 100.0f, 100.0f });
        ASSERT_FALSE (path.isEmpty()) << icon.upToFirstOccurrenceOf ("/", false, false);
        const auto b = path.getBounds();
        // Cropped view boxes: the shape fills the square along its longer side.
        EXPECT_NEAR (juce::jmax (b.getWidth(), b.getHeight()), 100.0f, 1.0f) << icon.upToFirstOccurrenceOf ("/", false, false);
    }
}

TEST_F (LoginFixture, BuildsFieldsAndButtonsWhereTheyBelong)
{
    panel.show (*window);

    // The editors sit 80 px from each side of the 1013 px panel, hence 1013 - 160 = 853 wide.
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (50, 60, 1013, 480));
    EXPECT_EQ (panel.emailEditor.getBounds(), juce::Rectangle<int> (80, 200, 853, 50));
    EXPECT_EQ (panel.passwordEditor.getBounds(), juce::Rectangle<int> (80, 300, 853, 50));
    EXPECT_EQ (panel.revealButton.getParentComponent(), &panel.passwordEditor);
    EXPECT_EQ (panel.emailEditor.editor.getName(), "Email");
    EXPECT_EQ (panel.passwordEditor.editor.getTitle(), "password");
    EXPECT_EQ (panel.passwordEditor.editor.getPasswordCharacter(), (juce::juce_wchar) 0x2022);
    EXPECT_EQ (panel.getTitle(), "Login Dialog");
    EXPECT_FALSE (panel.errorBox.isVisible());
    EXPECT_FALSE (panel.saveLogButton.isVisible());
    EXPECT_TRUE (panel.getLocalBounds().contains (panel.submitButton.getBounds()));
    // With no prefilled email, focus lands on the email field.
    EXPECT_EQ (focused(), &panel.emailEditor.editor);
}

TEST_F (LoginFixture, ChecksRefuseWithTheirMessagesAndDoNotSubmit)
{
    panel.show (*window);

    type (panel.emailEditor, "a@b.c");
    type (panel.passwordEditor, "12345678");
    panel.buttonClicked (&panel.submitButton);
    // The email is checked first, and a later check replaces the message instead of adding to it.
    EXPECT_EQ (panel.errorBox.text, "You must enter a valid email address");

    type (panel.emailEditor, "a@b.cd");
    type (panel.passwordEditor, "1234567");
    panel.buttonClicked (&panel.submitButton);
    EXPECT_EQ (panel.errorBox.text, "You must enter a valid password");

    // A refused check neither counts a submission nor disables the panel.
    EXPECT_EQ (submissions, 0);
    EXPECT_TRUE (panel.isEnabled());
}

TEST_F (LoginFixture, ReturnSubmitsOnceAndDisablesThePanelUnderTheCover)
{
    panel.show (*window);
    type (panel.emailEditor, "user@example.com");
    // Focus is on the email field, so the submission does not rely on the password field having
    // focus.
    panel.emailEditor.editor.grabKeyboardFocus();
    type (panel.passwordEditor, "correct horse");

    // A shift modifier does not stop Return from submitting.
    EXPECT_TRUE (pressKey (panel, juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (submissions, 1);
    EXPECT_FALSE (panel.isEnabled());
    EXPECT_TRUE (panel.cover.isVisible());
    EXPECT_TRUE (panel.cover.isTimerRunning());

    // Disabled: Return does nothing.
    panel.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (submissions, 1);

    // The owner reports a failure and re-enables: the focus rests on the error.
    panel.showError ("Wrong password");
    // Enabling again hides the cover and stops its timer, and focus moves to the error box shown
    // just before.
    panel.setEnabled (true);
    EXPECT_FALSE (panel.cover.isVisible());
    EXPECT_FALSE (panel.cover.isTimerRunning());
    EXPECT_EQ (focused(), &panel.errorBox);
}

TEST_F (LoginFixture, PasswordIsEmptiedWhenThePanelHides)
{
    panel.show (*window);
    type (panel.emailEditor, "user@example.com");
    type (panel.passwordEditor, "correct horse");
    panel.buttonClicked (&panel.submitButton);
    ASSERT_EQ (submissions, 1);

    panel.hide();
    // Hiding empties only the password; the email stays for the next showing.
    EXPECT_TRUE (panel.passwordEditor.editor.isEmpty());
    EXPECT_EQ (panel.emailEditor.editor.getText(), "user@example.com");
}

TEST_F (LoginFixture, ShowingWithAPrefilledEmailFocusesTheEmptiedPassword)
{
    type (panel.emailEditor, "user@example.com");
    type (panel.passwordEditor, "left over");
    // Showing empties a leftover password and, with the email already filled, puts focus there.
    panel.show (*window);

    EXPECT_TRUE (panel.passwordEditor.editor.isEmpty());
    EXPECT_EQ (focused(), &panel.passwordEditor.editor);
}

TEST_F (LoginFixture, ErrorGrowsThePanelAndClearingReturnsIt)
{
    panel.show (*window);
    panel.showError ("The service could not sign you in.\nPlease try again later.");

    const auto box = panel.errorBox.getBounds();
    EXPECT_EQ (box.getPosition(), juce::Point<int> (80, 390));
    EXPECT_EQ (box.getWidth(), 853);
    EXPECT_GT (box.getHeight(), 30);
    // The panel grows by the error box height on top of 510, for example to 550 for a 40 px box.
    // The save-log button sits 10 px under the box.
    EXPECT_EQ (panel.getHeight(), 510 + box.getHeight());
    EXPECT_EQ (panel.saveLogButton.getBounds(), juce::Rectangle<int> (80, box.getBottom() + 10, 200, 30));
    EXPECT_TRUE (panel.saveLogButton.isVisible());

    // An empty message restores the 480 px height and hides both the box and the button.
    panel.showError ({});
    EXPECT_EQ (panel.getHeight(), 480);
    EXPECT_FALSE (panel.errorBox.isVisible());
    EXPECT_FALSE (panel.saveLogButton.isVisible());
}

TEST_F (LoginFixture, ALongServiceMessageKeepsThePanelAndItsButtonsInsideTheWindow)
{
    juce::StringArray lines;
    for (int i = 1; i <= 30; ++i)
        lines.add ("Line " + juce::String (i) + " of a long message from the service");
    const auto message = lines.joinIntoString ("\n");

    // The second input of 5000 repeated words is one long line that must wrap, while the first has
    // 30 short lines.
    for (const auto& text : { message, juce::String::repeatedString ("word ", 5000) })
    {
        panel.show (*window);
        panel.showError (text);

        // Maps each component's bounds into window coordinates so they can be compared with the
        // window.
        const auto inWindow = [this] (juce::Component& c) { return window->getLocalArea (&c, c.getLocalBounds()); };
        EXPECT_TRUE (window->getLocalBounds().contains (inWindow (panel))) << inWindow (panel).toString();
        EXPECT_TRUE (window->getLocalBounds().contains (inWindow (panel.submitButton)));
        EXPECT_TRUE (window->getLocalBounds().contains (inWindow (panel.saveLogButton)));
        EXPECT_FALSE (panel.submitButton.getBounds().intersects (panel.errorBox.getBounds()));
        EXPECT_LE (panel.errorBox.getNumLines(), Tavro::ModalLogin::maxErrorLines);
        EXPECT_TRUE (panel.errorBox.text.endsWith (utf8 ("\xe2\x80\xa6")));
        // The shown text is a prefix of the original, up to trailing blanks, followed by one
        // appended character.
        EXPECT_TRUE (text.startsWith (panel.errorBox.text.dropLastCharacters (1).trimEnd()));
        // Hiding between inputs makes the second showing start from the panel's normal height.
        panel.hide();
    }
}

TEST_F (LoginFixture, RevealKeepsTheTextAndTheFocus)
{
    panel.show (*window);
    type (panel.passwordEditor, "secret password");

    panel.revealButton.triggerClick();
    // triggerClick delivers the click asynchronously, so the message loop must be pumped before
    // the toggle state changes.
    pump();
    EXPECT_TRUE (panel.revealButton.getToggleState());
    EXPECT_EQ (panel.passwordEditor.editor.getPasswordCharacter(), (juce::juce_wchar) 0);
    EXPECT_EQ (panel.passwordEditor.editor.getText(), "secret password");
    EXPECT_EQ (focused(), &panel.passwordEditor.editor);
    // The caret stays at the end of "secret password", its 15th character, so revealing does not
    // move it.
    EXPECT_EQ (panel.passwordEditor.editor.getCaretPosition(), 15);

    panel.revealButton.triggerClick();
    pump();
    EXPECT_EQ (panel.passwordEditor.editor.getPasswordCharacter(), (juce::juce_wchar) 0x2022);
    EXPECT_EQ (panel.passwordEditor.editor.getText(), "secret password");
    EXPECT_EQ (focused(), &panel.passwordEditor.editor);
}
