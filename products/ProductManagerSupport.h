#pragma once

// Internal to the product manager's sources: the helpers its jobs share, and the listener plumbing
// shared by the manager's source files.

#include "JobSupport.h"
#include "ProductManager.h"

// Listeners are called in registration order; a callback may remove itself or any other listener
// (which may then be destroyed), and a listener added during a pass hears from the next one.
template <typename Callback>
void ProductManager::callListeners (Callback&& callback)
{
    listeners.call (callback);
}

// On the message thread the listeners hear at once; from any other thread the call is posted with a
// weak reference and copies of its arguments, and dropped when the manager is gone by then.
template <typename Callback>
void ProductManager::deliver (Callback&& callback)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        callListeners (callback);
        return;
    }

    juce::WeakReference<ProductManager> weakThis (this);

    juce::MessageManager::callAsync ([weakThis, callback = std::forward<Callback> (callback)]() mutable
    {
        if (auto* manager = weakThis.get())
            manager->callListeners (callback);
    });
}

template <typename Services>
std::function<void (std::function<void (Services&)>)> ProductManager::makeWeakPost()
{
    juce::WeakReference<ProductManager> weakThis (this);

    return [weakThis] (std::function<void (Services&)> call)
    {
        juce::MessageManager::callAsync ([weakThis, call = std::move (call)]
        {
            if (auto* manager = weakThis.get())
                call (*manager);
        });
    };
}

// The same on the message thread and at once: true when the manager still existed and the call ran.
template <typename Services>
std::function<bool (std::function<void (Services&)>)> ProductManager::makeWeakCall()
{
    juce::WeakReference<ProductManager> weakThis (this);

    return [weakThis] (std::function<void (Services&)> call)
    {
        if (auto* manager = weakThis.get())
        {
            call (*manager);
            return true;
        }

        return false;
    };
}

namespace product::support
{
// Drops from the table the placeholder of every family whose library did not answer its check or is
// known gone (ProductManager::isLibraryOutOfReach), so that no work on the table asks or makes it, and
// adds the others' library folders to answered, with the mount each was last found on to known, when
// given. True when any was dropped (message thread).
bool dropUnansweredLibraries (const ProductManager& manager, PlaceholderTable::Entries& table, std::vector<juce::File>* answered,
                              std::map<juce::String, Tavro::platform::MountOf>* known = nullptr);

// Drops the family's placeholder from the table.
void dropFamilyFolder (PlaceholderTable::Entries& table, const juce::String& family);
} // namespace product::support
