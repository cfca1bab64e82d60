#pragma once

#include <products/ProductManager.h>

#include <juce_events/juce_events.h>

#include <functional>
#include <unordered_map>
#include <vector>

// A page's one connection to the product manager: it forwards a product's state and progress changes
// to the views bound to that id only, and turns bursts of changes that affect the page's lists into one
// refresh per message-loop turn. Cost per notification does not grow with the number of cards.
class PageEvents : private ProductManager::Listener,
                   private juce::AsyncUpdater
{
public:
    class Target
    {
    public:
        virtual ~Target() = default;
        virtual void productStateChanged (int productId) = 0;
        virtual void productProgressChanged (int productId) = 0;
    };

    explicit PageEvents (ProductManager& manager);
    ~PageEvents() override;

    // A target shows one product at a time; binding it again moves it. Targets unbind before they go.
    void bind (int productId, Target* target);
    void unbind (Target* target);

    // Whether a state change of this product can change the page's lists (for example a filter other
    // than "Owned"). Unset: never.
    std::function<bool (int productId)> refreshOnStateChange;
    // The queue page's lists change with the queue's size.
    bool refreshOnQueueSizeChange = false;
    // Runs at most once per message-loop turn, however many changes asked for it.
    std::function<void()> onRefresh;

    void requestRefresh();
    // Runs a pending refresh now (the page lays out and needs current lists).
    void refreshNowIfPending();
    int getRefreshCount() const noexcept   { return refreshCount; }

private:
    void stateUpdate (int id) override;
    void progressUpdate (int id) override;
    void queueSizeChanged (int count) override;
    void handleAsyncUpdate() override;

    ProductManager& productManager;
    std::unordered_map<int, std::vector<Target*>> targetsById;
    std::unordered_map<Target*, int> idOfTarget;
    int refreshCount = 0;

    JUCE_DECLARE_NON_COPYABLE (PageEvents)
};
