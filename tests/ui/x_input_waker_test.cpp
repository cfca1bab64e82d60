// Input that a round trip outside JUCE's reader moved into Xlib's queue still reaches the window.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "laf_support.h"

#include <ui/XInputWaker.h>

using laftest::pumpUntil;

namespace
{
struct Target : juce::Component
{
    Target()
    {
        setBounds (120, 120, 200, 100);
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
    }

    ~Target() override { removeFromDesktop(); }

    void mouseDown (const juce::MouseEvent&) override { ++downs; }
    void mouseUp (const juce::MouseEvent&) override { ++ups; }

    int downs = 0, ups = 0;
};

::Display* display()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}

int queuedEvents()
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return juce::X11Symbols::getInstance()->xEventsQueued (display(), QueuedAlready);
}

// A click as the server delivers it, then a round trip from the message thread (as a timer's pointer
// query makes one): the reply's read takes the click into Xlib's queue and the socket is left empty.
void strandAClick (Target& target)
{
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto window = (::Window) (juce::pointer_sized_uint) target.getPeer()->getNativeHandle();

    for (const auto type : { ButtonPress, ButtonRelease })
    {
        XEvent event {};
        event.xbutton.type = type;
        event.xbutton.display = display();
        event.xbutton.window = window;
        event.xbutton.root = x->xDefaultRootWindow (display());
        event.xbutton.x = 50;
        event.xbutton.y = 40;
        event.xbutton.x_root = 170;
        event.xbutton.y_root = 160;
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        event.xbutton.button = Button1;
        event.xbutton.same_screen = True;
        x->xSendEvent (display(), window, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    }

    x->xSync (display(), False);
}
} // namespace

TEST (XInputWaker, AClickLeftInXlibsQueueReachesTheWindow)
{
    Target target;
    ASSERT_TRUE (pumpUntil ([&] { return target.isShowing() && target.getPeer() != nullptr; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300); // the window manager's traffic

    Tavro::XInputWaker waker (20);
    ASSERT_TRUE (waker.isActive());

    strandAClick (target);
    ASSERT_GE (queuedEvents(), 2) << "the round trip did not queue the click";

    EXPECT_TRUE (pumpUntil ([&] { return target.downs == 1 && target.ups == 1; }, 10000));
    EXPECT_GE (waker.getWakeCount(), 1);
    // The window manager's traffic after the click can be queued by any round trip: its own looks hand
    // that over too.
    EXPECT_TRUE (pumpUntil ([] { return queuedEvents() == 0; }, 10000));

    // Nothing waiting: no wake-up.
    EXPECT_FALSE (waker.checkNow());
}

// Under load the round trip of another timer (a tooltip's, a paint check's) can come between the look at
// the queue and JUCE's next read of the socket: whatever the server sent by then is swallowed too.
TEST (XInputWaker, AClickStillArrivesWhenTheNextRoundTripComesBeforeTheEventLoop)
{
    Target target;
    ASSERT_TRUE (pumpUntil ([&] { return target.isShowing() && target.getPeer() != nullptr; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300); // the window manager's traffic

    Tavro::XInputWaker waker (3600 * 1000); // only the looks this test takes
    strandAClick (target);
    ASSERT_GE (queuedEvents(), 2) << "the round trip did not queue the click";

    ASSERT_TRUE (waker.checkNow());
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xSync (display(), False);
    }

    EXPECT_TRUE (pumpUntil ([&] { return target.downs == 1 && target.ups == 1; }, 10000));

    // What is still queued came after the click (the window manager's traffic, queued by a round trip
    // such as the count itself): a look hands it over as well.
    EXPECT_TRUE (pumpUntil ([&]
    {
        if (queuedEvents() == 0)
            return true;

        waker.checkNow();
        return false;
    }, 10000));
}
