#pragma once

#include "BulkActions.h"
#include "GUI_HeaderWidgets.h"
#include "GUI_QueueHeader.h"
#include "GUI_SearchBox.h"
#include "GUI_ViewButton.h"
#include "ProgressFormatter.h"

#include <app/ProductActions.h>

#include <functional>
#include <memory>
#include <vector>

// The second row of a family page, kept in view while the page scrolls: the title, the search field,
// the filter and sort menu, the bulk menu for the expansions listed, the (hidden) view switch, and while
// downloads are queued one line of progress, a thin bar and the stop-all control. It talks to its page
// only through the callbacks the page installs.
class GUI_ExpHeader : public juce::Component
{
public:
    GUI_ExpHeader (ProductManager& manager, ProgressFormatter& formatter);
    ~GUI_ExpHeader() override;

    // The filter or the sort was chosen in the menu (both values passed).
    std::function<void (int filter, int sort)> onFilterChanged;

    // The expansions the bulk actions work on: the page's current list.
    void setExpansionIds (std::vector<int> ids) { expansionIds = std::move (ids); }
    const std::vector<int>& getExpansionIds() const noexcept { return expansionIds; }

    bool isIconView() const { return viewButton.iconViewButton.getToggleState(); }

    void paint (juce::Graphics&) override;
    void resized() override;

    void showFilterMenu();
    void chooseFilterMenuItem (int itemId);
    void showBulkMenu();
    void runBulkAction (headermodel::BulkAction action);
    void cancelClicked (juce::ModifierKeys mods);
    void updateFromFormatter();

    // The progress line as drawn into the header's width: one line, cut with "..." when too long.
    std::vector<GUI_QueueHeader::Segment> shownProgressLine() const;
    juce::Rectangle<float> progressLineArea() const;

    // Questions go here when set; otherwise to the service among the parents.
    DialogService* dialogs = nullptr;

    GUI_HeaderText title { "Expansions", "Expansions" };
    GUI_SearchBox searchBox;
    GUI_Button filterButton { "Filter" };
    GUI_Button menuButton { "menu" };
    GUI_ViewButton viewButton;
    GUI_ProgressBar progressBar;
    GUI_Button cancelButton { "Cancel" };

    int filter = 0;
    int sort = 1;

private:
    DialogService* findDialogs();

    ProductManager& productManager;
    ProgressFormatter& formatter;
    // Shared with a pending stop question, which may be answered after the header has gone.
    std::shared_ptr<ProductActions> stopActions;
    std::vector<int> expansionIds;

    JUCE_DECLARE_WEAK_REFERENCEABLE (GUI_ExpHeader)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ExpHeader)
};
