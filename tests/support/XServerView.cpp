// JUCE declares its X11 layer only to sources that ask before the first include of its GUI header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "support/XServerView.h"

#include <juce_gui_basics/juce_gui_basics.h>

// JUCE's own way to run the callback of a descriptor it watches (declared only inside its module).
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "support/MessageLoop.h"

#include <map>
#include <set>

namespace tavrotest
{
namespace
{
juce::X11Symbols& x()
{
    return *juce::X11Symbols::getInstance();
}

::Window windowOf (juce::Component& window)
{
    auto* peer = window.isOnDesktop() ? window.getPeer() : nullptr;
    return peer != nullptr ? (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()) : 0;
}
} // namespace

struct XServerView::Impl
{
    ::Display* display = nullptr;
    ::Window watched = 0;
    int writes = 0;

    // Settling: the window and its frames, the events seen on them, and the window of our own that the
    // window manager answers for.
    std::set<::Window> settling;
    int touches = 0;
    ::Window probe = 0;
    Atom requestFrameExtents = None, frameExtents = None;
    bool answered = false;

    struct Track
    {
        bool framed = false;
        juce::Array<juce::Rectangle<int>> places;
    };
    std::map<::Window, Track> tracks;

    void drain()
    {
        while (x().xPending (display) > 0)
        {
            XEvent event {};
            x().xNextEvent (display, &event);
            if (event.type == PropertyNotify && event.xproperty.window == watched && event.xproperty.atom == XA_WM_NORMAL_HINTS)
                ++writes;

            if (event.type == PropertyNotify && event.xproperty.window == probe && probe != 0)
                answered = answered || event.xproperty.atom == frameExtents;
            else if (settling.count (event.xany.window) > 0)
                ++touches;

            const auto root = x().xDefaultRootWindow (display);

            if (event.type == ReparentNotify)
                tracks[event.xreparent.window].framed = event.xreparent.parent != root;

            // Only the server's own notifications of the root's children: a window manager's synthetic
            // ones say where it means the window to be, not where the server put it.
            if (event.type == ConfigureNotify && event.xconfigure.event == root && ! event.xconfigure.send_event)
                if (auto& track = tracks[event.xconfigure.window]; ! track.framed)
                    track.places.add ({ event.xconfigure.x, event.xconfigure.y, event.xconfigure.width, event.xconfigure.height });
        }
    }

    // Every event about the window, and about each window it lies in (a window manager's frames), counts
    // from now on.
    void watchForSettling (::Window window)
    {
        const auto root = x().xDefaultRootWindow (display);
        settling.clear();

        for (auto w = window; w != 0 && w != root;)
        {
            settling.insert (w);
            x().xSelectInput (display, w, w == window ? (StructureNotifyMask | PropertyChangeMask) : StructureNotifyMask);

            ::Window r = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (! x().xQueryTree (display, w, &r, &parent, &children, &count))
                break;
            if (children != nullptr)
                x().xFree (children);
            w = parent;
        }

        x().xSync (display, False);
    }

    // The program reads what the server has told it and handles it, what that posted runs, and the
    // requests it made meanwhile reach the server.
    static void programRoundTrip()
    {
        auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
        if (system == nullptr || system->getDisplay() == nullptr)
            return;

        auto* programDisplay = system->getDisplay();
        int queued = 0, connection = -1;
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            x().xSync (programDisplay, False);
            queued = x().xEventsQueued (programDisplay, QueuedAlready);
            connection = x().xConnectionNumber (programDisplay);
        }

        // The framework's reader dispatches until Xlib holds nothing more.
        if (queued > 0)
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);

        drainPostedCalls();

        juce::XWindowSystemUtilities::ScopedXLock lock;
        x().xSync (programDisplay, False);
    }

    // Asks the window manager for the frame extents of a window of ours that it does not manage, and
    // waits for its answer: it handles its events in order, so it has handled every one the server gave
    // it before, and the server has carried out the requests it made for them.
    bool windowManagerRoundTrip (juce::uint32 deadline)
    {
        const auto root = x().xDefaultRootWindow (display);

        if (probe == 0)
        {
            requestFrameExtents = x().xInternAtom (display, "_NET_REQUEST_FRAME_EXTENTS", False);
            frameExtents = x().xInternAtom (display, "_NET_FRAME_EXTENTS", False);
            XSetWindowAttributes attributes {};
            probe = x().xCreateWindow (display, root, -10, -10, 1, 1, 0, 0, InputOnly, nullptr, 0, &attributes);
            x().xSelectInput (display, probe, PropertyChangeMask);
        }

        answered = false;
        XEvent request {};
        request.xclient.type = ClientMessage;
        request.xclient.display = display;
        request.xclient.window = probe;
        request.xclient.message_type = requestFrameExtents;
        request.xclient.format = 32;
        x().xSendEvent (display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
        x().xFlush (display);

        const auto left = (int) (deadline - juce::Time::getMillisecondCounter());
        return left > 0 && pumpUntil ([this] { drain(); return answered; }, left);
    }
};

XServerView::XServerView() : impl (std::make_unique<Impl>())
{
    // The framework loads Xlib when it first looks at the displays.
    juce::Desktop::getInstance().getDisplays();

    if (auto* system = juce::XWindowSystem::getInstanceWithoutCreating(); system != nullptr && system->isX11Available())
        impl->display = x().xOpenDisplay (nullptr);
}

XServerView::~XServerView()
{
    if (impl->display != nullptr)
    {
        if (impl->probe != 0)
            x().xDestroyWindow (impl->display, impl->probe);

        x().xCloseDisplay (impl->display);
    }
}

bool XServerView::isOpen() const
{
    return impl->display != nullptr;
}

std::optional<juce::Point<int>> XServerView::contentPosition (juce::Component& window)
{
    const auto w = windowOf (window);
    if (impl->display == nullptr || w == 0)
        return std::nullopt;

    ::Window child = 0;
    int rootX = 0, rootY = 0;
    if (! x().xTranslateCoordinates (impl->display, w, x().xDefaultRootWindow (impl->display), 0, 0, &rootX, &rootY, &child))
        return std::nullopt;

    return juce::Point<int> (rootX, rootY);
}

bool XServerView::isUnframed (juce::Component& window)
{
    const auto w = windowOf (window);
    if (impl->display == nullptr || w == 0)
        return false;

    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (! x().xQueryTree (impl->display, w, &root, &parent, &children, &count))
        return false;

    if (children != nullptr)
        x().xFree (children);

    return parent == root;
}

bool XServerView::isViewable (juce::Component& window)
{
    const auto w = windowOf (window);
    if (impl->display == nullptr || w == 0)
        return false;

    XWindowAttributes attributes {};
    return x().xGetWindowAttributes (impl->display, w, &attributes) != 0 && attributes.map_state == IsViewable;
}

void XServerView::watchHints (juce::Component& window)
{
    impl->watched = windowOf (window);
    if (impl->display == nullptr || impl->watched == 0)
        return;

    x().xSelectInput (impl->display, impl->watched, PropertyChangeMask);
    forgetHintWrites();
}

void XServerView::forgetHintWrites()
{
    if (impl->display == nullptr)
        return;

    // The program's requests are in the server's hands once its own connection has made a round trip.
    if (auto* system = juce::XWindowSystem::getInstanceWithoutCreating())
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x().xSync (system->getDisplay(), False);
    }

    x().xSync (impl->display, False);
    impl->drain();
    impl->writes = 0;
}

int XServerView::hintWrites()
{
    if (impl->display != nullptr)
        impl->drain();

    return impl->writes;
}

void XServerView::watchTopLevelPlaces()
{
    if (impl->display == nullptr)
        return;

    // Any number of clients may listen to the root's children; only redirecting them is the window
    // manager's alone.
    x().xSelectInput (impl->display, x().xDefaultRootWindow (impl->display), SubstructureNotifyMask);
    x().xSync (impl->display, False);
}

juce::Array<juce::Rectangle<int>> XServerView::places (juce::Component& window)
{
    if (impl->display != nullptr)
    {
        x().xSync (impl->display, False);
        impl->drain();
    }

    const auto found = impl->tracks.find (windowOf (window));
    return found != impl->tracks.end() ? found->second.places : juce::Array<juce::Rectangle<int>>();
}

bool XServerView::sendConfigureNotify (juce::Component& window)
{
    const auto w = windowOf (window);
    const auto position = contentPosition (window);
    if (impl->display == nullptr || w == 0 || ! position)
        return false;

    ::Window root = 0;
    int gx = 0, gy = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (! x().xGetGeometry (impl->display, w, &root, &gx, &gy, &width, &height, &border, &depth))
        return false;

    // ICCCM's synthetic notification: root coordinates, no sibling.
    XEvent event {};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.display = impl->display;
    event.xconfigure.event = w;
    event.xconfigure.window = w;
    event.xconfigure.x = position->x;
    event.xconfigure.y = position->y;
    event.xconfigure.width = (int) width;
    event.xconfigure.height = (int) height;
    event.xconfigure.border_width = (int) border;
    event.xconfigure.above = None;
    event.xconfigure.override_redirect = False;

    const auto sent = x().xSendEvent (impl->display, w, False, StructureNotifyMask, &event) != 0;
    x().xFlush (impl->display);
    return sent;
}

bool XServerView::settle (juce::Component& window, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    const auto w = windowOf (window);
    if (impl->display == nullptr || w == 0)
        return false;

    for (;;)
    {
        // Framed anew meanwhile: the frames are looked up again each time.
        impl->watchForSettling (w);
        impl->drain();
        impl->touches = 0;

        Impl::programRoundTrip();

        if (! impl->windowManagerRoundTrip (deadline))
            return false;

        x().xSync (impl->display, False);
        impl->drain();

        if (impl->touches == 0)
            return true;

        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
    }
}
} // namespace tavrotest
