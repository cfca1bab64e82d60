#pragma once

#include <ui/TextEditorEx.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The expansions header's search field: a magnifier, the editor, and a clear button shown while there
// is text. Every change of the text calls onTextChanged once.
class GUI_SearchBox : public juce::Component,
                      private juce::TextEditor::Listener
{
public:
    GUI_SearchBox();
    ~GUI_SearchBox() override;

    std::function<void (const juce::String&)> onTextChanged;

    // Puts a search back (a header built anew) without calling onTextChanged.
    void restoreText (const juce::String& text);

    class ClearButton : public juce::TextButton
    {
    public:
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    };

    Tavro::TextEditorEx editor;
    ClearButton clearButton;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void textEditorTextChanged (juce::TextEditor&) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SearchBox)
};
