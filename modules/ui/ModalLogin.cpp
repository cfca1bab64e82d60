/*
 * Provides a sign-in panel on a Modal: an email field, a password field with a reveal toggle, a
 * submit button, an error box with a "save support info" button, and a busy cover. Pressing
 * submit, or Return, runs buttonClicked. It checks both fields and either shows an error or
 * disables the panel and calls onSubmit. Disabling the panel shows the cover and starts its timer
 * through enablementChanged. Enabling it again hides the cover and restores the focus. The panel's
 * height follows the error box: 480 without an error, 510 plus the box height with one.
 */
#include <ui/ModalLogin.h>

#include <core/DiskNames.h>
#include <core/Logging.h>
#include <ui/LoggingWindow.h>
#include <ui/Resources.h>

namespace Tavro
{
// Shapes from Bootstrap Icons (MIT licence, see resources/licenses), view boxes cropped to the shapes.
const juce::String ModalLogin::userIcon = "inline:solid-user/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"2 2 12 12\">"
                                          "<path d=\"M3 14s-1 0-1-1 1-4 6-4 6 3 6 4-1 1-1 1H3Zm5-6a3 3 0 1 0 0-6 3 3 0 0 0 0 6Z\"/></svg>";

const juce::String ModalLogin::lockIcon = "inline:solid-lock/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"3 0 10 16\">"
                                          "<path d=\"M8 1a2 2 0 0 1 2 2v4H6V3a2 2 0 0 1 2-2zm3 6V3a3 3 0 0 0-6 0v4a2 2 0 0 0-2 2v5"
                                          "a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2V9a2 2 0 0 0-2-2z\"/></svg>";

const juce::String ModalLogin::eyeIcon = "inline:solid-eye/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 2.5 16 11\">"
                                         "<path d=\"M10.5 8a2.5 2.5 0 1 1-5 0 2.5 2.5 0 0 1 5 0z"
                                         "M0 8s3-5.5 8-5.5S16 8 16 8s-3 5.5-8 5.5S0 8 0 8zm8 3.5a3.5 3.5 0 1 0 0-7 3.5 3.5 0 0 0 0 7z\"/></svg>";

const juce::String ModalLogin::eyeSlashIcon = "inline:solid-eye-slash/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 1.646 16 12.708\">"
                                              "<path d=\"m10.79 12.912-1.614-1.615a3.5 3.5 0 0 1-4.474-4.474l-2.06-2.06C.938 6.278 0 8 0 8"
                                              "s3 5.5 8 5.5a7.029 7.029 0 0 0 2.79-.588zM5.21 3.088A7.028 7.028 0 0 1 8 2.5c5 0 8 5.5 8 5.5"
                                              "s-.939 1.721-2.641 3.238l-2.062-2.062a3.5 3.5 0 0 0-4.474-4.474L5.21 3.089z"
                                              "M5.525 7.646a2.5 2.5 0 0 0 2.829 2.829l-2.83-2.829zm4.95.708-2.829-2.83a2.5 2.5 0 0 1 2.829 2.829z"
                                              "m3.171 6-12-12 .708-.708 12 12-.708.708z\"/></svg>";

namespace
{
// The masking character for the hidden password.
constexpr juce::juce_wchar bullet = 0x2022;
const juce::Colour errorColour { 0xffff3525 };

juce::Font getErrorFont()
{
    // Used both to lay out the error glyphs and to measure their line height, so the two must stay
    // the same.
    return juce::Font (20.0f);
}

void setUpField (IconTextEditor& field, const juce::String& name, const juce::String& title, ModalLogin& panel)
{
    auto& e = field.editor;
    e.setName (name);
    e.setTitle (title);
    e.setSelectAllWhenFocused (false);
    // With the keys not consumed, Return and Escape travel on from the editor to the panel's
    // keyPressed.
    e.setEscapeAndReturnKeysConsumed (false);
    e.focusOnDoubleClick = false;
    e.focusOnlyByMouse = false;
    e.setWantsKeyboardFocus (true);
    // Return and Escape leave the focus on the panel, inside the modal layer, rather than nowhere.
    e.focusTarget = &panel;
    field.cornerRadius = -5.0f;
}
} // namespace

//==============================================================================
ModalLogin::ErrorBox::ErrorBox()
{
    setWantsKeyboardFocus (true);
}

void ModalLogin::ErrorBox::setText (const juce::String& newText, int width)
{
    juce::Label::setText (newText, juce::dontSendNotification);
    text = newText;
    glyphs.clear();

    if (text.isEmpty())
        return;

    const auto font = getErrorFont();
    // The text is inset 8 px on the left, and 16 px comes off the width for both sides. A width of
    // 16 or less still leaves a 1 px line.
    const auto lineWidth = (float) juce::jmax (1, width - 16);
    auto layoutText = [&] (const juce::String& t)
    {
        glyphs.clear();
        glyphs.addJustifiedText (font, t, 8.0f, font.getAscent(), lineWidth, juce::Justification::horizontallyJustified, 0.0f);
    };

    layoutText (text);
    // Text that fits in the allowed lines is kept as it is.
    if (getNumLines() <= maxErrorLines)
        return;

    // The longest start of the text that fits with an ellipsis; a few thousand characters are more
    // than the lines can hold, so the search never lays out a huge text.
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    int lo = 0, hi = juce::jmin (text.length(), 4000);
    while (lo < hi)
    {
        // The midpoint rounds up, so lo = mid always makes progress and the search ends. lo is the
        // longest prefix that fits with the ellipsis; when even an empty prefix does not fit, lo
        // stays 0.
        const int mid = (lo + hi + 1) / 2;
        layoutText (text.substring (0, mid).trimEnd() + ellipsis);
        if (getNumLines() <= maxErrorLines)
            lo = mid;
        else
            hi = mid - 1;
    }

    text = text.substring (0, lo).trimEnd() + ellipsis;
    // The label's text is replaced by the shortened text too, so both stay the same.
    juce::Label::setText (text, juce::dontSendNotification);
    layoutText (text);
}

int ModalLogin::ErrorBox::getNumLines() const
{
    if (glyphs.getNumGlyphs() == 0)
        return 0;

    // The line count is the bottom of the glyphs over the font height, rounded. For example, a
    // bottom near 40 with a 20 px font gives 2.
    const auto bottom = glyphs.getBoundingBox (0, -1, true).getBottom();
    return juce::roundToInt (bottom / getErrorFont().getHeight());
}

void ModalLogin::ErrorBox::paint (juce::Graphics& g)
{
    if (text.isEmpty())
        return;

    g.setColour (errorColour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
    g.setColour (errorColour.interpolatedWith (juce::Colours::black, 0.93f));
    glyphs.draw (g);
}

//==============================================================================
void ModalLogin::RevealButton::paintButton (juce::Graphics& g, bool, bool)
{
    g.setColour (juce::Colour (0xff94aac2));
    const auto bounds = getLocalBounds().toFloat();
    const bool revealed = getToggleState();
    // A toggle that is on draws the revealed icon at a slightly larger scale than the hidden one.
    g.fillPath (getIconPath (revealed ? revealedIcon : hiddenIcon, bounds, juce::RectanglePlacement::centred,
                             revealed ? 0.23f : 0.2f));
}

void ModalLogin::SubmitButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (auto* lf = dynamic_cast<Modal::LookAndFeelMethods*> (&getLookAndFeel()))
        lf->drawModalButton (g, *this, highlighted, down, iconName);
}

//==============================================================================
ModalLogin::ModalLogin (int width) : panelWidth (width), fieldWidth (width - 160)
{
    setName ("Sign in");

    setUpField (emailEditor, "Email", "email", *this);
    setUpField (passwordEditor, "Password", "password", *this);
    passwordEditor.editor.setPasswordCharacter (bullet);

    revealButton.revealedIcon = eyeIcon;
    revealButton.hiddenIcon = eyeSlashIcon;
    // The reveal toggle never takes focus, so Tab moves between the fields and the submit button
    // only.
    revealButton.setWantsKeyboardFocus (false);
    revealButton.onClick = [this] { revealClicked(); };
    passwordEditor.addAndMakeVisible (revealButton);

    submitButton.iconName = Icons::loginKey;
    submitButton.setWantsKeyboardFocus (true);
    submitButton.addListener (this);
    submitButton.setSize (0, 29);
    // The submit button is Modal's only button, so it is the one Modal sizes and marks as the
    // default.
    buttons = { &submitButton };

    saveLogButton.onClick = [this] { saveSupportInfo(); };

    setTitle ("Login Dialog");
    setDescription ("Login Dialog");

    addAndMakeVisible (emailEditor);
    addAndMakeVisible (passwordEditor);
    addAndMakeVisible (submitButton);
    addChildComponent (errorBox);
    addChildComponent (saveLogButton);
    // The cover spans the full width from y 100 to y 480, the panel's height without an error.
    cover.setBounds (0, 100, width, 380);
    addChildComponent (cover);

    setSize (width, 480);
}

ModalLogin::~ModalLogin()
{
    submitButton.removeListener (this);
    cover.stopTimer();
}

juce::String ModalLogin::getButtonIconName (size_t index) const
{
    return index == 0 ? submitButton.iconName : juce::String();
}

void ModalLogin::show (juce::Component& parentToShowOver)
{
    // Each showing starts with an empty password.
    passwordEditor.editor.clear();
    Modal::show (parentToShowOver);

    // hide stops the cover's timer. A panel shown again while still busy starts it again.
    if (! isEnabled())
        cover.startTimer (60);

    // The email field gets focus when it is empty; otherwise the password field does.
    if (emailEditor.editor.isEmpty())
        emailEditor.editor.grabKeyboardFocus();
    else
        passwordEditor.editor.grabKeyboardFocus();
}

void ModalLogin::hide()
{
    passwordEditor.editor.clear();
    cover.stopTimer();
    Modal::hide();
}

void ModalLogin::grabInitialFocus()
{
    // A shown error comes first, so it is the first thing focused. The error box accepts focus for
    // this.
    if (errorBox.text.isNotEmpty())
        errorBox.grabKeyboardFocus();
    else if (emailEditor.editor.isEmpty())
        emailEditor.editor.grabKeyboardFocus();
    else
        passwordEditor.editor.grabKeyboardFocus();
}

void ModalLogin::showError (const juce::String& message)
{
    errorBox.setText (message, fieldWidth);

    if (message.isNotEmpty())
    {
        // Logs the full message only when setText had to shorten it.
        if (errorBox.text != message)
            Logging::logMessage ("Sign-in message, shown shortened: " + names::oneLine (message), LogLevel::warning);

        const auto bottom = errorBox.glyphs.getBoundingBox (0, -1, true).getBottom();
        // Example: glyphs ending at 40 give a box 44 high at y 390. The save button then sits at
        // 444–474, and the panel grows to 554.
        const int h = juce::jmax (0, (int) bottom) + 4;
        errorBox.setBounds (80, 390, fieldWidth, h);
        errorBox.setVisible (true);
        saveLogButton.setBounds (80, 390 + h + 10, 200, 30);
        saveLogButton.setVisible (true);
        setSize (panelWidth, 510 + h);
    }
    else
    {
        errorBox.setBounds ({});
        errorBox.setVisible (false);
        saveLogButton.setBounds ({});
        saveLogButton.setVisible (false);
        // An empty message hides and empties both the box and the button, and returns the panel to
        // 480.
        setSize (panelWidth, 480);
    }

    errorBox.repaint();
}

bool ModalLogin::isValidEmail (const juce::String& email)
{
    // Same answers as matching the whole UTF-8 text against ".+?@.+?\..{2,}": every byte but a line
    // break matches ".", so there must be an "@" after at least one byte, a "." at least one byte after
    // it, and at least two bytes after that ".".
    const auto* s = email.toRawUTF8();
    // The checks run over UTF-8 bytes, not characters.
    const auto n = (int) email.getNumBytesAsUTF8();

    int firstAt = -1, lastDot = -1;
    for (int i = 0; i < n; ++i)
    {
        const auto c = s[i];
        if (c == '\n' || c == '\r')
            return false;
        if (c == '@' && i >= 1 && firstAt < 0)
            firstAt = i;
        if (c == '.' && i <= n - 3)
            lastDot = i;
    }

    return firstAt >= 1 && lastDot >= firstAt + 2;
}

bool ModalLogin::isValidPassword (const juce::String& password)
{
    return password.length() >= 8;
}

void ModalLogin::enablementChanged()
{
    const bool enabled = isEnabled();
    // The cover takes busyText and the wrapper's corner radius each time, so changes made while
    // the panel was enabled show up.
    cover.text = busyText;
    cover.cornerRadius = wrapper.cornerRadius;
    cover.setVisible (! enabled);

    if (! enabled)
    {
        cover.startTimer (60);
    }
    else
    {
        cover.stopTimer();
        // When the panel is enabled again, the focus goes back inside it, to the error first if
        // one is shown.
        if (isShowing())
            grabInitialFocus();
    }

    cover.repaint();
}

bool ModalLogin::keyPressed (const juce::KeyPress& key)
{
    // Return submits only while the submit button is enabled. Escape and other keys are passed on.
    if (submitButton.isEnabled() && key.getKeyCode() == juce::KeyPress::returnKey)
    {
        buttonClicked (&submitButton);
        return true;
    }

    return false;
}

void ModalLogin::resized()
{
    Modal::resized();
    emailEditor.setBounds (80, 200, fieldWidth, 50);
    passwordEditor.setBounds (80, 300, fieldWidth, 50);
}

void ModalLogin::buttonClicked (juce::Button* button)
{
    if (button != &submitButton)
        return;

    if (! isValidEmail (emailEditor.editor.getText()))
    {
        showError ("You must enter a valid email address");
        return;
    }

    if (! isValidPassword (passwordEditor.editor.getText()))
    {
        showError ("You must enter a valid password");
        return;
    }

    // Disabling runs enablementChanged, which shows the busy cover. Clearing the error then
    // returns the panel to its 480 px height.
    setEnabled (false);
    showError ({});

    if (onSubmit)
        onSubmit();
}

void ModalLogin::revealClicked()
{
    auto& e = passwordEditor.editor;
    const auto text = e.getText();
    // The text is cleared and set again so that the new masking character takes effect. A
    // character of 0 shows the password in plain text.
    e.clear();
    e.setPasswordCharacter (revealButton.getToggleState() ? 0 : bullet);
    e.setText (text, false);
    // The caret goes to the end and focus returns to the field, so typing carries on after the
    // toggle.
    e.setCaretPosition (text.length());
    e.grabKeyboardFocus();
}

void ModalLogin::saveSupportInfo()
{
    // The log window's own "Save to Desktop": one naming rule for the support file.
    getLogWindow (*this).saveToDesktop();
}

} // namespace Tavro
