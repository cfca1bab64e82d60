/*
 * Calls toFront(true) on a window from a timer until its peer reports focus, it hides, or a
 * deadline passes. Meanwhile it listens for global mouse presses, focus changes and key presses in
 * every peer and in the focused component, and any press stops it. A running timer marks that
 * these listeners are attached, so start attaches them and stop detaches them only while the timer
 * runs.
 */
#include <ui/FrontRequest.h>

namespace Tavro
{
FrontRequest::FrontRequest (juce::Component& w) : window (w)
{
    // The default test for an active window is a focused peer; callers may replace or clear it.
    isActive = [this]
    {
        auto* peer = window.getPeer();
        return peer != nullptr && peer->isFocused();
    };
}

FrontRequest::~FrontRequest()
{
    stop();
}

void FrontRequest::start (int waitMs, int intervalMs)
{
    stop();
    requests = 0;
    // A negative wait counts as zero.
    until = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, waitMs);

    // Keys go first to the focused component's listeners, then up its parents; with nothing focused in
    // a window, to the window itself.
    auto& desktop = juce::Desktop::getInstance();
    desktop.addGlobalMouseListener (this);
    desktop.addFocusChangeListener (this);

    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        listenForKeysIn (&juce::ComponentPeer::getPeer (i)->getComponent());

    listenForKeysIn (juce::Component::getCurrentlyFocusedComponent());

    // The interval is at least 1 ms.
    startTimer (juce::jmax (1, intervalMs));
    ask();
}

void FrontRequest::stop()
{
    // A second stop, or one before start, does nothing, so the listeners are removed only once.
    if (! isTimerRunning())
        return;

    stopTimer();
    auto& desktop = juce::Desktop::getInstance();
    desktop.removeGlobalMouseListener (this);
    desktop.removeFocusChangeListener (this);
    stopListeningForKeys();
}

void FrontRequest::ask()
{
    // An empty isActive is treated as never active.
    if (! window.isVisible() || juce::Time::getMillisecondCounter() > until || (isActive && isActive()))
    {
        stop();
        return;
    }

    ++requests;
    window.toFront (true);
}

void FrontRequest::listenForKeysIn (juce::Component* c)
{
    // The list keeps a component from getting the listener twice; weak references skip deleted
    // ones at removal.
    if (c == nullptr || keySources.contains (c))
        return;

    c->addKeyListener (this);
    keySources.add (c);
}

void FrontRequest::stopListeningForKeys()
{
    for (auto& source : keySources)
        if (auto* c = source.get())
            c->removeKeyListener (this);

    keySources.clear();
}

void FrontRequest::timerCallback()
{
    ask();
}

void FrontRequest::mouseDown (const juce::MouseEvent&)
{
    stop();
}

bool FrontRequest::keyPressed (const juce::KeyPress&, juce::Component*)
{
    // Seen, not taken: the key goes on to where it was going.
    stop();
    return false;
}

void FrontRequest::globalFocusChanged (juce::Component* focused)
{
    // A newly focused component gets keys first, so it is watched too.
    listenForKeysIn (focused);
}
} // namespace Tavro
