#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <ui/ImageEffects.h>

#include <vector>

namespace Tavro
{
/** Base of the kit's modal panels. The panel never opens a window: a full-size layer (the wrapper) is
    added on top of the parent and shows a blurred snapshot of it, with the panel centred inside.
    While shown, the panel keeps the keyboard focus to itself (Tab never reaches what lies behind) and
    gives it back to the previous owner when hidden. */
class Modal : public juce::Component,
              public juce::ComponentListener,
              private juce::FocusChangeListener
{
public:
    /** Drawing of the panel and its buttons; the kit look-and-feel implements it. */
    struct LookAndFeelMethods
    {
        virtual ~LookAndFeelMethods() = default;

        virtual void drawModalBackground (juce::Graphics&, Modal&, float cornerRadius) = 0;
        virtual void drawModalButton (juce::Graphics&, juce::Button&, bool shouldDrawButtonAsHighlighted,
                                      bool shouldDrawButtonAsDown, const juce::String& iconName) = 0;

        /** The width of what drawModalButton draws in a button of this height: its text and icon. */
        virtual float getModalButtonContentWidth (juce::Button&, int buttonHeight, const juce::String& iconName) = 0;
    };

    /** Room kept at each side of a button's text and icon; the gap between two buttons. */
    static constexpr int buttonPadding = 12;
    static constexpr int buttonGap = 11;

    /** The full-parent layer: the blurred, tinted snapshot and the panel's drop shadow. */
    class ModalWrapper : public juce::Component
    {
    public:
        explicit ModalWrapper (Modal& ownerModal);

        void paint (juce::Graphics&) override;

        juce::Image snapshot;
        juce::Colour tint { 0x80000000 };
        int blurRadius = 20;
        juce::Point<int> shadowOffset { 0, 10 };
        int shadowRadius = 30;
        juce::Colour shadowColour { 0xff000000 };
        float cornerRadius = 6.0f;
        Modal& owner;

        /** The blurred shadow mask for a panel of this size; invalid when too small to draw. */
        juce::Image getShadowImage (int panelWidth, int panelHeight);

    private:
        // The mask depends only on the panel size and the shadow settings, so a repaint with the same
        // values reuses the last one instead of blurring again.
        BlurredShapeCache shadowCache;

        JUCE_DECLARE_NON_COPYABLE (ModalWrapper)
    };

    Modal();
    ~Modal() override;

    virtual void show (juce::Component& parentToShowOver);
    virtual void hide();
    virtual void grabInitialFocus();

    void setBackgroundBlur (juce::Colour tint, int blurRadius);

    /** The narrowest button row of this height in which every button shows its whole text and icon with
        its padding (equal columns, as wide as the widest button needs); 0 without buttons or without
        the kit's drawing interface. */
    int getMinimumButtonRowWidth (int rowHeight);

    /** Takes the blurred, tinted snapshot of the parent into the wrapper. */
    void captureBackground (juce::Component& parentToCapture);

    /** The modals shown at present, first shown first. */
    static const juce::Array<Modal*>& getOpenModals() noexcept;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted (juce::Component&) override;

    juce::Colour backgroundColour { 0xff202730 };
    juce::Colour outlineColour { 0x0dffffff };
    juce::Colour headerColour { 0xff29333f };
    ModalWrapper wrapper { *this };
    juce::Component* parent = nullptr;
    std::vector<juce::Button*> buttons;
    juce::BorderSize<int> borders { 160, 60, 60, 60 };
    int uniformBorder = -1;
    /** The button that Return presses and that is drawn as the default: an index into the buttons, or
        -1 for the last one. A question whose last button destroys something names its safe button. */
    int defaultButton = -1;
    /** The button that Escape presses (a busy panel's Cancel), or -1 for none. */
    int escapeButton = -1;

    /** The default button's index among `count` buttons: defaultButton when it names one, else the
        last; -1 without buttons. */
    static int resolveDefaultButton (int requested, int count) noexcept;

    /** Sets the "defaultButton" property of the buttons from defaultButton. */
    void markDefaultButton();
    juce::WeakReference<juce::Component> focusOwner;

protected:
    void centreInWrapper();
    /** The icon drawn beside the text of buttons[index]; none by default. */
    virtual juce::String getButtonIconName (size_t index) const;
    void stopListeningToParent();

private:
    void globalFocusChanged (juce::Component* focusedComponent) override;

    juce::Component* listenedParent = nullptr;
    bool listeningToFocus = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Modal)
};

/** Lays out a modal's button row inside `content`: 166 px per button and the gaps, or minimumWidth when
    that is wider, centred and never wider than the content; pure so that it can be checked without a
    window. */
juce::Rectangle<int> getModalButtonRow (juce::Rectangle<int> content, int numButtons, int firstButtonHeight,
                                        int minimumWidth = 0);

} // namespace Tavro
