#pragma once

#include <ui/TextEditorEx.h>

namespace Tavro
{
/** A rounded text field with an icon at its left; owners reach the field through `editor` and may add
    one more child, which sits at the right end. */
class IconTextEditor : public juce::Component,
                       public juce::TextEditor::Listener
{
public:
    explicit IconTextEditor (const juce::String& iconName);
    ~IconTextEditor() override;

    /** Side of the square icon area at the left. */
    virtual int getIconAreaSize();

    /** Corner radius in px for an icon area of side `iconAreaSize`. */
    float getCornerRadiusInPixels (float iconAreaSize) const;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void textEditorTextChanged (juce::TextEditor&) override;

    TextEditorEx editor { {}, 0 };
    float cornerRadius = 0.0f;
    juce::String iconName;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconTextEditor)
};

} // namespace Tavro
