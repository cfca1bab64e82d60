/*
 * Lays out the header above a family's expansion cards: title, search box, filter and bulk-action
 * menus, a hidden view switch, and a download progress line with bar and cancel button. The
 * progress part shows while the manager has queued downloads. It is refreshed through a callback
 * registered in the formatter's updateCallbacks under this header's address, which the destructor
 * removes. Menu choices map through headermodel item ids. Filter and sort changes are reported
 * through onFilterChanged. Bulk actions run through bulkactions with an ask function that opens a
 * dialog.
 */
#include "GUI_ExpHeader.h"

#include "ViewDrawing.h"

#include <app/ViewColours.h>
#include <ui/IconPaths.h>

GUI_ExpHeader::GUI_ExpHeader (ProductManager& m, ProgressFormatter& f)
    : productManager (m), formatter (f), stopActions (std::make_shared<ProductManagerActions> (m))
{
    setTitle ("expansions");
    setDescription ("expansions");
    setFocusContainerType (FocusContainerType::focusContainer);
    // The height of 101 is the search box's bottom (54 + 47). The width is set later by whoever
    // places the header.
    setSize (10, 101);

    filterButton.backgroundColour = ViewColours::headerButtonFill;
    filterButton.iconColour = ViewColours::headerIcon;
    filterButton.setButtonText ("Filter");

    menuButton.backgroundColour = ViewColours::headerButtonFill;
    menuButton.iconColour = ViewColours::headerIcon;
    menuButton.icon = IconPaths.squareButton;

    progressBar.trackColour = juce::Colours::black.withAlpha (0.7f);

    cancelButton.backgroundColour = juce::Colours::transparentBlack;
    cancelButton.iconColour = juce::Colour (0xffff662a);
    cancelButton.icon = IconPaths.cross;
    cancelButton.setSize (13, 13);

    viewButton.setSize (75, 26);

    addAndMakeVisible (title);
    addAndMakeVisible (searchBox);
    addAndMakeVisible (filterButton);
    addAndMakeVisible (menuButton);
    // The bar and cancel button start hidden; updateFromFormatter shows them while downloads are
    // queued.
    addChildComponent (progressBar);
    addChildComponent (cancelButton);
    // The view switch stays hidden: list rows show no label or progress.
    addChildComponent (viewButton);

    filterButton.onClick = [this] { showFilterMenu(); };
    menuButton.onClick = [this] { showBulkMenu(); };
    cancelButton.onClick = [this] { cancelClicked (juce::ModifierKeys::getCurrentModifiers()); };

    // Keyed by `this`, so the destructor removes only this header's callback and the formatter
    // never calls a destroyed header.
    formatter.updateCallbacks[this] = [this] { updateFromFormatter(); };
    // Called once now, so visibility is right before the formatter's first update.
    updateFromFormatter();
}

GUI_ExpHeader::~GUI_ExpHeader()
{
    formatter.updateCallbacks.erase (this);
}

void GUI_ExpHeader::resized()
{
    const auto w = getWidth();
    title.setBounds (0, 0, 471, 40);
    searchBox.setBounds (0, 54, 472, 47);
    filterButton.setBounds (482, 54, 85, 47);
    menuButton.setBounds (577, 54, 47, 47);

    const auto right = headermodel::viewSwitchRight (w);
    // The switch is bottom-aligned with the filter button: y = 101 - 26 = 75.
    viewButton.setTopLeftPosition (right - viewButton.getWidth(), filterButton.getBottom() - viewButton.getHeight());

    // At a width of 900 the bar runs from x 230 for 580 px; narrower headers clamp it to 0.
    progressBar.setBounds (230, 28, juce::jmax (0, w - 320), 4);
    // The button sits 94 px from the right edge and 4 px above the bar: y = 28 - 13 - 4 = 11, and
    // x = 900 - 94 - 13 = 793 at width 900.
    cancelButton.setTopLeftPosition (w - 94 - cancelButton.getWidth(), progressBar.getY() - cancelButton.getHeight() - 4);
}

void GUI_ExpHeader::updateFromFormatter()
{
    const auto downloading = productManager.hasQueuedDownloads();
    cancelButton.setVisible (downloading);
    progressBar.setVisible (downloading);
    progressBar.progress = formatter.progress;
    progressBar.repaint();
    repaint();
}

juce::Rectangle<float> GUI_ExpHeader::progressLineArea() const
{
    // The text area starts 2 px right of the bar and ends 26 px high, just above the bar's y of
    // 28.
    return { 232.0f, 0.0f, (float) juce::jmax (0, getWidth() - 324), 26.0f };
}

std::vector<GUI_QueueHeader::Segment> GUI_ExpHeader::shownProgressLine() const
{
    const auto measure = [this] (const GUI_QueueHeader::Segment& p, const juce::String& text)
    {
        return ViewDrawing::font (*this, p.weight, p.height).getStringWidthFloat (text);
    };

    // fitLine measures each segment in its own font and trims the line to the area width.
    return GUI_QueueHeader::fitLine (GUI_QueueHeader::progressLine (formatter), progressLineArea().getWidth(), measure);
}

void GUI_ExpHeader::paint (juce::Graphics& g)
{
    // This is the same condition that shows the bar.
    if (! productManager.hasQueuedDownloads())
        return;

    // One line, bottom-aligned above the bar; cut with an ellipsis rather than running over the title.
    const auto area = progressLineArea();
    auto x = area.getX();

    for (const auto& segment : shownProgressLine())
    {
        const auto font = ViewDrawing::font (*this, segment.weight, segment.height);
        const auto w = font.getStringWidthFloat (segment.text);
        // Segments with alpha below 1 use a fixed colour faded by that alpha; the others use the
        // text colour.
        const auto colour = segment.alpha < 1.0f ? juce::Colour (0xffacbdd5).withMultipliedAlpha (segment.alpha) : ViewColours::text;
        g.setFont (font);
        g.setColour (colour);
        g.drawText (segment.text, juce::Rectangle<float> (x, area.getY(), w + 1.0f, area.getHeight()),
                    juce::Justification::bottomLeft, false);
        // Segments are placed end to end by measured width. fitLine has already cut the line, so
        // drawText adds no ellipsis.
        x += w;
    }
}

void GUI_ExpHeader::showFilterMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());

    for (const auto& entry : headermodel::filterMenu (filter, sort))
    {
        // Id 0 marks a separator.
        if (entry.id == 0)
            menu.addSeparator();
        else
            menu.addItem (entry.id, entry.text, true, entry.enabled);
    }

    // The menu is asynchronous, so the header may be gone when the result arrives.
    juce::WeakReference<GUI_ExpHeader> self (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&filterButton),
                        [self] (int result)
                        {
                            if (self != nullptr)
                                self->chooseFilterMenuItem (result);
                        });
}

void GUI_ExpHeader::chooseFilterMenuItem (int itemId)
{
    // The id minus its base is the stored sort or filter index. Sort ids are tested first, so they
    // must be the higher range.
    if (itemId >= headermodel::sortIdBase)
        sort = itemId - headermodel::sortIdBase;
    else if (itemId >= headermodel::filterIdBase)
        filter = itemId - headermodel::filterIdBase;
    else
        return;     // dismissed

    // Both values are reported, so the owner can store the pair.
    if (onFilterChanged)
        onFilterChanged (filter, sort);
}

void GUI_ExpHeader::showBulkMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());

    for (const auto& entry : headermodel::bulkMenu())
    {
        if (entry.id == 0)
            menu.addSeparator();
        else
            menu.addItem (entry.id, entry.text, entry.enabled);
    }

    juce::WeakReference<GUI_ExpHeader> self (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton),
                        [self] (int result)
                        {
                            // A result of 0 means the menu was dismissed. Any other result is an
                            // item id cast to the action.
                            if (self != nullptr && result > 0)
                                self->runBulkAction ((headermodel::BulkAction) result);
                        });
}

DialogService* GUI_ExpHeader::findDialogs()
{
    // An assigned dialog service wins; otherwise one is looked up from this component.
    return dialogs != nullptr ? dialogs : DialogService::findFor (this);
}

void GUI_ExpHeader::runBulkAction (headermodel::BulkAction action)
{
    auto* service = findDialogs();

    const bulkactions::Ask ask = [service] (const headermodel::Question& question, std::function<void (int)> answer)
    {
        // Nobody to ask: the destructive action does nothing.
        if (service == nullptr)
            return;

        DialogService::Request r;
        r.title = question.title;
        r.text = question.text;
        r.buttons = question.buttons;
        // A question that must always be asked gets no settings key.
        r.settingsKey = question.alwaysAsk ? nullptr : "/confirmDestructive";
        r.defaultButton = question.defaultButton;
        r.onResult = std::move (answer);
        service->showDialog (std::move (r));
    };

    // The action works on the expansion ids last given to setExpansionIds.
    bulkactions::run (action, bulkactions::readListed (productManager, expansionIds), bulkactions::forManager (productManager),
                      ask);
}

void GUI_ExpHeader::cancelClicked (juce::ModifierKeys mods)
{
    // The current modifier keys are passed along with the stop request.
    GUI_QueueHeader::stopAllClicked (*stopActions, stopActions, findDialogs(), mods);
}
