#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Tavro
{
/** Asks the window manager to bring a window to the front with the keyboard focus, again and again until
    the window is active: a window manager activates a window only once it has mapped it, which a busy
    machine delays. It gives up at the user's next mouse press or key press in any of the program's
    windows, so that it never pulls the window over what the user turned to meanwhile, and when the
    window hides or the wait is over. */
class FrontRequest : private juce::Timer,
                     private juce::MouseListener,
                     private juce::KeyListener,
                     private juce::FocusChangeListener
{
public:
    explicit FrontRequest (juce::Component& window);
    ~FrontRequest() override;

    /** Asks now, then every interval until one of the ends above; a request under way starts over. */
    void start (int waitMs = 10000, int intervalMs = 100);
    void stop();

    bool isAsking() const noexcept           { return isTimerRunning(); }
    /** How often the window was asked to the front since the last start. */
    int getRequestCount() const noexcept     { return requests; }

    /** Whether the window is active; its peer's focus unless a test says otherwise. */
    std::function<bool()> isActive;

private:
    void ask();
    void listenForKeysIn (juce::Component*);
    void stopListeningForKeys();

    void timerCallback() override;
    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    void globalFocusChanged (juce::Component*) override;

    juce::Component& window;
    juce::uint32 until = 0;
    int requests = 0;
    juce::Array<juce::WeakReference<juce::Component>> keySources;

    JUCE_DECLARE_NON_COPYABLE (FrontRequest)
};
} // namespace Tavro
