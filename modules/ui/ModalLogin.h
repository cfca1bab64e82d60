#pragma once

#include <ui/Cover.h>
#include <ui/IconTextEditor.h>
#include <ui/Modal.h>

#include <functional>

namespace Tavro
{
/** The e-mail and password panel. It checks both inputs itself, shows errors in a red box under the
    fields with an offer to save the support information to the desktop, and hands a valid submission
    to its owner through onSubmit; while the owner works, the panel is disabled under a busy cover. */
class ModalLogin : public Modal,
                   public juce::Button::Listener
{
public:
    /** The red error box; it takes the keyboard focus so that the focus can rest on an error. */
    class ErrorBox : public juce::Label
    {
    public:
        ErrorBox();

        /** Sets the text and lays it out for a box of this width, cut to maxErrorLines lines. */
        void setText (const juce::String& newText, int width);
        /** Lines of the laid-out glyphs. */
        int getNumLines() const;

        void paint (juce::Graphics&) override;

        juce::String text;
        juce::GlyphArrangement glyphs;
    };

    /** Shows or hides the password; a click flips it. */
    class RevealButton : public juce::ToggleButton
    {
    public:
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        juce::String revealedIcon;
        juce::String hiddenIcon;
    };

    /** A button drawn as the modal dialog's buttons are. */
    class SubmitButton : public juce::Button
    {
    public:
        explicit SubmitButton (const juce::String& text = {}) : juce::Button (text) {}
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        juce::String iconName;
    };

    /** The panel's inline icons (person, lock, open and crossed-out eye). */
    static const juce::String userIcon;
    static const juce::String lockIcon;
    static const juce::String eyeIcon;
    static const juce::String eyeSlashIcon;

    /** A service message longer than this is cut with an ellipsis (the whole text goes to the log), so
        the panel stays within a window of the minimum height and its button row stays reachable. */
    static constexpr int maxErrorLines = 3;

    explicit ModalLogin (int width);
    ~ModalLogin() override;

    /** Shows the panel with the password emptied; the e-mail and any error stay. */
    void show (juce::Component& parentToShowOver) override;
    /** Hides the panel and empties the password, so that it does not linger in a hidden editor. */
    void hide() override;
    void grabInitialFocus() override;

    /** Shows the message under the fields, or removes the error when it is empty. */
    void showError (const juce::String& message);

    /** The form of an e-mail address the panel accepts: something, "@", something, ".", and at least
        two more characters, counted in UTF-8 bytes, with no line break anywhere. Checked by hand: a
        regular expression over a long paste overflows the stack. */
    static bool isValidEmail (const juce::String& email);
    /** At least 8 characters. */
    static bool isValidPassword (const juce::String& password);

    void enablementChanged() override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    std::function<void()> onSubmit;
    int panelWidth;
    int fieldWidth;
    juce::String busyText { "Signing in..." };
    ErrorBox errorBox;
    IconTextEditor emailEditor { userIcon };
    IconTextEditor passwordEditor { lockIcon };
    RevealButton revealButton;
    SubmitButton submitButton { "Sign in" };
    SubmitButton saveLogButton { "Save log file to Desktop" };
    Cover cover;

protected:
    juce::String getButtonIconName (size_t index) const override;

private:
    void revealClicked();
    void saveSupportInfo();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalLogin)
};

} // namespace Tavro
