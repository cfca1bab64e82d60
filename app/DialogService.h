#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <unordered_map>

// What the views and the controller need of the application's dialog service: one question at a time,
// answered through a callback. The main component implements it; views find it among their parents.
class DialogService
{
public:
    using Replacements = std::unordered_map<juce::String, juce::String>;

    struct Request
    {
        juce::String title;
        juce::String text;              // "*" pairs highlight, "{key}" placeholders, "\n" breaks
        juce::String buttons;           // "A | B"; empty: a busy panel without buttons
        // The 0-based index of the pressed button, or -1 when the request was replaced or dismissed
        // before an answer. May be empty.
        std::function<void (int)> onResult;
        // A bool application setting (default true); when it is false nothing is shown and the answer
        // is the last button's index at once.
        const char* settingsKey = nullptr;
        int defaultButton = -1;         // the button Return presses; -1 the last
        Replacements replacements;
    };

    virtual ~DialogService() = default;

    // Shows the request (replacing what is shown) and returns its id.
    virtual int showDialog (Request request) = 0;
    // Hides the dialog only while it still shows that request.
    virtual void hideDialog (int requestId) = 0;
    // The component that dialogs of their own (the version history) are shown over; null: none.
    virtual juce::Component* getDialogParent() = 0;

    // The first service among the component and its parents; null when there is none.
    static DialogService* findFor (juce::Component* from)
    {
        for (auto* c = from; c != nullptr; c = c->getParentComponent())
            if (auto* service = dynamic_cast<DialogService*> (c))
                return service;

        return nullptr;
    }
};
