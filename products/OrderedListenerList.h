#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace product
{
// Listeners called in registration order, one pass in linear time. A callback may remove itself or
// any other listener (which may then be destroyed: a removed listener is never called again in that
// pass) and may add listeners, which hear from the next pass on. Every running pass keeps its place
// in a chain of cursors that a removal adjusts, so nothing is copied or searched per listener.
// Single-threaded: every call comes from one thread (the message thread).
template <typename ListenerType>
class OrderedListenerList
{
public:
    OrderedListenerList() = default;
    OrderedListenerList (const OrderedListenerList&) = delete;
    OrderedListenerList& operator= (const OrderedListenerList&) = delete;

    // A listener is held once; adding it again changes nothing.
    void add (ListenerType* listener)
    {
        if (listener != nullptr && ! contains (listener))
            listeners.push_back (listener);
    }

    void remove (ListenerType* listener)
    {
        const auto found = std::find (listeners.begin(), listeners.end(), listener);

        if (found == listeners.end())
            return;

        const auto index = (size_t) (found - listeners.begin());
        listeners.erase (found);

        for (auto* pass = passes; pass != nullptr; pass = pass->outer)
        {
            if (index < pass->next)
                --pass->next;

            if (index < pass->end)
                --pass->end;
        }
    }

    bool contains (ListenerType* listener) const
    {
        return std::find (listeners.begin(), listeners.end(), listener) != listeners.end();
    }

    size_t size() const noexcept { return listeners.size(); }

    template <typename Callback>
    void call (Callback&& callback)
    {
        Pass pass { 0, listeners.size(), passes };
        passes = &pass;

        // Unlinks the pass however the loop ends, a callback that throws included.
        struct Unlink
        {
            Pass*& head;
            Pass& pass;
            ~Unlink() { head = pass.outer; }
        } unlink { passes, pass };

        while (pass.next < pass.end)
        {
            auto* listener = listeners[pass.next++];
            callback (*listener);
        }
    }

private:
    // One running call: the next index to call and the end of the listeners it started with.
    struct Pass
    {
        size_t next;
        size_t end;
        Pass* outer;    // a pass further up the stack (a callback that notifies again)
    };

    std::vector<ListenerType*> listeners;
    Pass* passes = nullptr;
};
} // namespace product
