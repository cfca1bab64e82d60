#pragma once

#include <ui/Modal.h>

#include <array>
#include <functional>
#include <utility>
#include <vector>

namespace Tavro
{
/** The kit's question and message panel: a title, a message whose spans between "*" marks are
    highlighted, optional extra components, an optional footer and up to four buttons. The result is
    the 0-based index of the pressed button. */
class ModalDialog : public Modal
{
public:
    static constexpr int maxButtons = 4;

    class DialogButton : public juce::Button
    {
    public:
        DialogButton() : juce::Button ({}) {}

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        juce::String iconName;
    };

    ModalDialog();
    ModalDialog (const juce::String& title, const juce::String& message, const juce::StringArray& buttons);
    ~ModalDialog() override;

    void setContent (const juce::String& title, const juce::String& message, const juce::StringArray& buttonTexts,
                     std::function<void (int)> onResult);

    using Modal::show;
    void show (juce::Component& parentToShowOver, std::function<void (int)> onResult);
    void show (juce::Component& parentToShowOver) override;
    void hide() override;

    virtual void layout();
    virtual void dialogButtonClicked (int index);

    void addComponent (juce::Component* component, bool callerKeepsOwnership);
    juce::ComboBox* addComboBox (const juce::String& name, juce::StringArray items, int width, int height);
    juce::ComboBox* getComboBox (const juce::String& name);
    juce::Component* addSpacer (int height);
    void removeComponent (juce::Component*);
    void clearComponents();
    void setButtonHeight (int height);

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    /** The message split into its runs: even runs plain, odd runs highlighted (stars removed, a star
        between double quotes kept as text). */
    static juce::StringArray splitMessage (const juce::String& message);

    /** The dialog's size: the widest of the title (plus 50), the extras and the message, inside the
        borders; the button row, the message and the extras stacked with 60 px to spare. Message and
        extras sizes are (width, height); an empty message counts as (0, 0). */
    static juce::Point<int> computeSize (const juce::BorderSize<int>& borders, int rowHeight, float titleWidth,
                                         juce::Point<int> messageSize, juce::Point<int> extrasSize);

    /** The text with each word wider than `width` in `font` broken over lines, after a "/" where one
        fits (a long path), else where the line is full; what fits is left as it is. */
    static juce::String breakLongWords (const juce::String& text, const juce::Font& font, float width);

    /** The message as attributed text in `font`, plain runs whitesmoke, highlighted runs green. */
    static juce::AttributedString buildMessage (const juce::String& message, const juce::Font& font);

    std::function<void()> onLayout;
    juce::String title;
    juce::String message;
    juce::String footer;
    juce::StringArray buttonTexts;
    std::function<void (int)> onResult;
    std::array<DialogButton, maxButtons> dialogButtons;
    int buttonHeight = 29;
    juce::TextLayout messageLayout;
    std::vector<std::pair<juce::Component*, bool>> extraComponents;

    static constexpr juce::uint32 messageColour = 0xfff5f5f5;
    static constexpr juce::uint32 highlightColour = 0xff1ab188;

protected:
    juce::String getButtonIconName (size_t index) const override;

private:
    juce::Font getPopupFont (float height);
    int getRowHeight() const { return buttonTexts.isEmpty() ? 0 : buttonHeight; }
    void giveFocusToFirstExtra();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalDialog)
};

} // namespace Tavro
