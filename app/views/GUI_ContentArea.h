#pragma once

#include "ContentPage.h"
#include "GUI_ExpHeader.h"
#include "GUI_IconLoader.h"
#include "GUI_PluginHeader.h"
#include "GUI_ProductCard.h"
#include "GUI_QueueHeader.h"
#include "ProgressFormatter.h"
#include "UserActions.h"

#include <ui/GridView.h>

// One product page: a family's page (plug-in header, expansions header, a card per expansion shown) or,
// with an empty family, the download-queue page (queue header and a card per queued product). The page
// is its grid's model and lays the items out itself; the header above the cards stays in view while the
// page scrolls. Lists, filter and sort live in the ContentPage; this component builds and places items.
// Positions come from the items' known sizes, so only the headers and the items near the visible area
// have components; the grid rebinds them as the page scrolls.
class GUI_ContentArea : public juce::Component,
                        public Tavro::GridViewModel
{
public:
    GUI_ContentArea (ProductManager& manager, UserActions& actions, GUI_IconLoader& iconLoader,
                     ProgressFormatter& formatter, const juce::String& family);
    ~GUI_ContentArea() override;

    // Reads the lists again and updates the grid.
    void refresh();

    int getNumItems() override;
    juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existing) override;
    void gridWasScrolled() override;
    bool layoutItems() override;
    void itemsLaidOut() override;
    std::optional<juce::Point<int>> getContentSize() override;
    bool hasItemBounds() override                     { return true; }
    juce::Rectangle<int> getItemBounds (int index) override;
    std::vector<int> getItemsNear (juce::Rectangle<int> visibleArea) override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    bool isIconView() const;
    int getStickyHeaderY() const noexcept { return stickyHeaderY; }
    juce::Component* getStickyHeader() const noexcept { return stickyHeader.getComponent(); }

    ContentPage page;
    Tavro::GridView grid;

private:
    int headerWidth() const;
    GUI_ProductCard* getFocusedCard() const;
    // After a refresh, the focus stays with the product whose card had it, or goes to the grid.
    void keepFocusOffOtherProducts (int focusedId);
    void keepStickyHeaderInView();
    void requestVisibleImages();
    GUI_ExpHeader* getExpansionsHeader() const;
    int countLeadingHeaders() const;
    void stackItems();

    ProductManager& productManager;
    UserActions& actions;
    GUI_IconLoader& iconLoader;
    ProgressFormatter& formatter;
    juce::Component::SafePointer<juce::Component> stickyHeader;
    int stickyHeaderY = 0;
    int stickyIndex = -1;
    bool inRefresh = false;
    std::vector<juce::Rectangle<int>> laidOut;     // the items' bounds from the last layout

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ContentArea)
};
