#pragma once

#include <juce_events/juce_events.h>

namespace Tavro
{
/** Keeps X input from waiting in Xlib's queue.

    JUCE reads X events only when the connection's socket becomes readable. A round trip made anywhere
    else on the message thread (the tooltip's pointer query, the check for finished shared-memory paints)
    reads whatever input has arrived into Xlib's own queue, and nothing dispatches it until more bytes
    come in. On a loaded machine every new event can be swallowed that way too, and clicks and keys then
    wait indefinitely. This looks at that queue from the message thread without reading the socket and,
    while events sit in it, runs JUCE's reader itself, which dispatches them at once. (A wake-up sent
    through the server is not enough: the next round trip can swallow it as well.) Without an X display
    it does nothing. */
class XInputWaker : private juce::Timer
{
public:
    explicit XInputWaker (int intervalMs = 50);
    ~XInputWaker() override;

    /** False when there is no X display to watch. */
    bool isActive() const noexcept      { return active; }
    /** How often stranded input was found and dispatched. */
    int getWakeCount() const noexcept   { return wakes; }

    /** One look at the queue, as the timer takes it; true when stranded input was dispatched. */
    bool checkNow();

private:
    void timerCallback() override       { checkNow(); }

    bool active = false;
    int wakes = 0;

    JUCE_DECLARE_NON_COPYABLE (XInputWaker)
};
} // namespace Tavro
