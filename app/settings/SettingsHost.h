#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// What the settings page needs from the window around it: dialogs, folder choosers, work off the
// message thread behind a busy panel, and the two folder actions of the controller. The main component
// provides it; tests script it.
class SettingsHost
{
public:
    virtual ~SettingsHost() = default;

    // An "Error" dialog with "OK".
    virtual void showError (const juce::String& text) = 0;

    // A question; Return presses defaultButton. The answer is the button's index, -1 when the question
    // was replaced before the user answered.
    virtual void ask (const juce::String& title, const juce::String& text, const juce::StringArray& buttons,
                      int defaultButton, std::function<void (int)> onAnswer) = 0;

    // A native folder chooser for one folder; an empty File when cancelled.
    virtual void chooseFolder (const juce::String& title, const juce::File& start,
                               std::function<void (const juce::File&)> onChosen) = 0;

    // The "Move Content" drive picker: the chosen entry's index, -1 for "Cancel".
    virtual void chooseDrive (const juce::StringArray& entries, int selected, std::function<void (int)> onChosen) = 0;

    // Runs work on a worker while a busy panel with the title shows, then done on the message thread
    // (not when the host went away meanwhile).
    virtual void runInBackground (const juce::String& title, std::function<void()> work, std::function<void()> done) = 0;

    virtual void moveContentFolder (const juce::String& family, const juce::String& folder) = 0;
    virtual void setContentFolder (const juce::String& family, const juce::String& folder) = 0;

    // The modifier keys held now.
    virtual juce::ModifierKeys modifierKeys() { return juce::ModifierKeys::getCurrentModifiersRealtime(); }
};
