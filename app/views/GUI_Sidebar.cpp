/*
 * Lays out and drives the sidebar: the logo, a scrolling list of family buttons, a queue button
 * with progress, and a settings button, all in radio group 1. SidebarLayout computes each
 * rectangle from the size and the family count, and resized applies it. Manager notifications are
 * coalesced by an async update into refresh, which rebuilds the buttons from familySource and
 * reselects the stored family. select asks onPageChosen to accept a page, records it, saves a
 * chosen family and scrolls it into view; markSelection then sets the toggle states from the
 * recorded page.
 */
#include "GUI_Sidebar.h"

#include "ViewDrawing.h"

#include <app/AppSettings.h>
#include <app/ViewColours.h>
#include <ui/IconPaths.h>
#include <ui/KeyboardNavigation.h>

//==============================================================================
SidebarLayout SidebarLayout::compute (int sidebarWidth, int height, int numFamilies)
{
    SidebarLayout l;
    // Both buttons are pinned to the bottom: the queue button ends at height - 62 and the settings
    // button at height - 18.
    l.queueButton = { 11, height - 129, 146, 67 };
    l.settingsButton = { 11, height - 57, 146, 39 };
    // The list runs from listTop to listBottomGap above the bottom, clamped to zero height in a
    // short window.
    l.familyList = { 0, listTop, sidebarWidth, juce::jmax (0, height - listBottomGap - listTop) };
    // The content height is the last button's bottom plus ringRoom, so the focus ring is not cut;
    // no families gives 0.
    l.listContentHeight = numFamilies > 0 ? familyButton (numFamilies - 1).getBottom() + ringRoom : 0;
    return l;
}

juce::Rectangle<int> SidebarLayout::familyButton (int index)
{
    // The first button sits ringRoom down, with one button every buttonPitch after it.
    return { 11, ringRoom + buttonPitch * index, 146, 39 };
}

//==============================================================================
GUI_QueueButton::GUI_QueueButton (ProgressFormatter& f, const juce::String& text)
    : juce::TextButton (text), formatter (f)
{
    setToggleable (true);
    bar.setBounds (12, 40, 125, 2);
    addAndMakeVisible (bar);

    formatter.updateCallbacks[this] = [this]
    {
        bar.progress = formatter.progress;
        bar.repaint();
        // What the badge and the line under the text show, for screen readers.
        setDescription (formatter.lastQueueSize > 0 ? juce::String (formatter.lastQueueSize) + " queued, " + formatter.doneText
                                                          + ", " + formatter.percentText
                                                    : juce::String());
        repaint();
    };
}

GUI_QueueButton::~GUI_QueueButton()
{
    formatter.updateCallbacks.erase (this);
}

juce::Rectangle<float> GUI_QueueButton::badgeArea (int buttonWidth, float textWidth, bool& isPill)
{
    // Pads the text by 10 px, with a minimum of 20. A text width of 8 gives a 16 x 16 circle at
    // width - 28; a width of 20 gives bw 30 and a 26 px pill. Either way the badge's right edge is
    // at width - 12.
    const auto tw = textWidth + 10.0f;
    const auto bw = juce::jmax (tw, 20.0f);
    isPill = tw > 20.0f;
    return { (float) buttonWidth - bw - 8.0f, 12.0f, juce::jmax (0.0f, bw - 4.0f), 16.0f };
}

void GUI_QueueButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    auto fill = ViewColours::queueButtonFill;

    // Selected gets the full fill; hover or press gets half.
    if (getToggleState())
        fill = ViewColours::buttonFill;
    else if (highlighted || down)
        fill = ViewColours::buttonFill.withMultipliedAlpha (0.5f);

    g.setColour (fill);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);

    const auto font = ViewDrawing::font (*this, 500, 14.0f);
    g.setColour (ViewColours::sidebarText);
    g.setFont (font);
    ViewDrawing::fillIcon (g, IconPaths.queue, { 10.0f, 10.0f, 20.0f, 20.0f });
    g.drawText (getButtonText(), juce::Rectangle<int> (40, 10, getWidth() - 40, 20), juce::Justification::centredLeft, true);
    // The done text and the percentage share one row, aligned left and right.
    g.drawText (formatter.doneText, juce::Rectangle<int> (10, 43, getWidth() - 20, 20), juce::Justification::centredLeft, false);
    g.drawText (formatter.percentText, juce::Rectangle<int> (10, 43, getWidth() - 20, 20), juce::Justification::centredRight, false);

    const juce::String count (formatter.lastQueueSize);
    bool pill = false;
    const auto badge = badgeArea (getWidth(), font.getStringWidthFloat (count), pill);

    if (pill)
        g.fillRoundedRectangle (badge, 5.0f);
    else
        g.fillEllipse (badge);

    // The count in the button's own colour looks cut out of the badge.
    g.setColour (fill);
    g.drawText (count, badge, juce::Justification::centred, false);
}

//==============================================================================
void GUI_SettingsButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // Unselected and not hovered, no background is drawn.
    if (getToggleState())
    {
        g.setColour (ViewColours::buttonFill);
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);
    }
    else if (highlighted || down)
    {
        g.setColour (ViewColours::buttonFill.withMultipliedAlpha (0.5f));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);
    }

    g.setColour (ViewColours::sidebarText);
    ViewDrawing::fillIcon (g, IconPaths.settings, { 10.0f, (float) getHeight() / 2.0f - 10.0f, 20.0f, 20.0f });
    g.setFont (ViewDrawing::font (*this, 500, 14.0f));
    g.drawText (getButtonText(), juce::Rectangle<int> (40, getHeight() / 2 - 10, getWidth() - 40, 20),
                juce::Justification::centredLeft, true);
}

//==============================================================================
GUI_Sidebar::GUI_SidebarButton::GUI_SidebarButton (const juce::String& family)
    : juce::TextButton (family)
{
    setToggleable (true);
    setRadioGroupId (1);
    setTooltip (family);    // the name may be cut with an ellipsis
}

void GUI_Sidebar::GUI_SidebarButton::focusGained (FocusChangeType cause)
{
    // The base class handles focus first; scrolling follows.
    juce::TextButton::focusGained (cause);

    // The list scrolls a stop of the keyboard into view, as the pages' grids do; a click is on what is seen.
    if (cause != focusChangedByMouseClick)
        Tavro::scrollIntoView (*this);
}

void GUI_Sidebar::GUI_SidebarButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (getToggleState())
    {
        g.setColour (ViewColours::buttonFill);
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);
    }
    else if (highlighted || down)
    {
        g.setColour (ViewColours::buttonFill.withMultipliedAlpha (0.5f));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);
    }

    g.setColour (ViewColours::sidebarText);
    g.setFont (ViewDrawing::font (*this, 600, 14.0f));
    g.drawText (getButtonText(), juce::Rectangle<int> (15, 0, juce::jmax (0, getWidth() - 30), getHeight()),
                juce::Justification::centredLeft, true);
}

//==============================================================================
GUI_Sidebar::GUI_Sidebar (Tavro::JsonFile& s, ProductManager& m, ProgressFormatter& f)
    : GUI_Sidebar (s, FamilySource ([&m] { return m.getFamilies(); }), f)
{
    // Only this constructor sets manager, so only it registers; the destructor removes the
    // listener only in that case.
    manager = &m;
    manager->addListener (this);
}

GUI_Sidebar::GUI_Sidebar (Tavro::JsonFile& s, FamilySource source, ProgressFormatter& f)
    : queueButton (f, "Queued..."), settings (s), familySource (std::move (source))
{
    setTitle ("sidebar");
    setDescription ("sidebar");
    setFocusContainerType (FocusContainerType::focusContainer);

    // False because familyList is a member owned by the sidebar, and the viewport must not delete
    // it.
    familyViewport.setViewedComponent (&familyList, false);
    familyViewport.setScrollBarsShown (true, false);
    // A thin bar in the gap right of the buttons, so that more families below show.
    familyViewport.setScrollBarThickness (8);
    familyViewport.getVerticalScrollBar().getProperties().set ("inset", 2.0);
    // One scroll step moves exactly one button.
    familyViewport.setSingleStepSizes (SidebarLayout::buttonPitch, SidebarLayout::buttonPitch);
    // The focus goes to the family buttons, as in the pages' grids: the list itself would take it first
    // when the window is activated and be framed by the focus ring as a whole.
    familyViewport.setWantsKeyboardFocus (false);
    addAndMakeVisible (familyViewport);

    queueButton.setRadioGroupId (1);
    // A click goes through select, which onPageChosen may refuse.
    queueButton.onClick = [this] { select (queuePage); };
    addAndMakeVisible (queueButton);

    settingsButton.setToggleable (true);
    settingsButton.setRadioGroupId (1);
    settingsButton.onClick = [this] { select (settingsPage); };
    addAndMakeVisible (settingsButton);
}

GUI_Sidebar::~GUI_Sidebar()
{
    if (manager != nullptr)
        manager->removeListener (this);

    // No queued refresh may run on a destroyed sidebar; the list is detached before its member is
    // destroyed.
    cancelPendingUpdate();
    familyViewport.setViewedComponent (nullptr, false);
}

void GUI_Sidebar::productsUpdated()
{
    triggerAsyncUpdate();
}

void GUI_Sidebar::handleAsyncUpdate()
{
    refresh();
}

void GUI_Sidebar::refresh()
{
    // An owner that refreshes at once makes the pending rebuild of the same notification needless.
    cancelPendingUpdate();
    // Without a source, the list is empty.
    families = familySource ? familySource() : std::vector<juce::String>();
    // The old buttons are cleared before new ones are built, so each family has one button.
    familyButtons.clear();

    for (int i = 0; i < (int) families.size(); ++i)
    {
        auto* button = familyButtons.add (new GUI_SidebarButton (families[(size_t) i]));
        button->onClick = [this, i] { select (i); };
        familyList.addAndMakeVisible (button);
    }

    // Lays out the new buttons before select scrolls to one, since scrolling reads the viewport's
    // view area.
    resized();

    const auto stored = AppSettings::getSelectedFamily (settings);
    int page = 0;

    // The last matching name wins; with no match, page 0 is chosen.
    for (int i = 0; i < (int) families.size(); ++i)
        if (families[(size_t) i] == stored)
            page = i;

    select (page);
}

void GUI_Sidebar::select (int page)
{
    // Without onPageChosen, no change is ever accepted and only the marks are refreshed.
    const auto changed = onPageChosen ? onPageChosen (page) : false;

    if (changed)
    {
        currentPage = page;
        hasPage = true;

        // Only an index among the families is saved to settings and scrolled into view.
        if (juce::isPositiveAndBelow (page, (int) families.size()))
        {
            AppSettings::setSelectedFamily (settings, families[(size_t) page]);
            showFamilyButton (page);
        }
    }

    // A refused change leaves the marks as they were (the pressed button does not stay marked).
    markSelection();
}

void GUI_Sidebar::markSelection()
{
    for (int i = 0; i < familyButtons.size(); ++i)
        familyButtons[i]->setToggleState (hasPage && i == currentPage, juce::dontSendNotification);

    queueButton.setToggleState (hasPage && currentPage == queuePage, juce::dontSendNotification);
    settingsButton.setToggleState (hasPage && currentPage == settingsPage, juce::dontSendNotification);
}

void GUI_Sidebar::showFamilyButton (int index)
{
    if (! juce::isPositiveAndBelow (index, familyButtons.size()))
        return;

    // With room for the focus ring, which the list would cut at its edge.
    const auto button = SidebarLayout::familyButton (index).expanded (0, SidebarLayout::ringRoom);
    const auto view = familyViewport.getViewArea();

    // Scrolls as little as needed, and not at all when the button is visible. For example, with a
    // view at 0 that is 200 tall and a button ending at 250, the view moves to 50.
    if (button.getY() < view.getY())
        familyViewport.setViewPosition (0, button.getY());
    else if (button.getBottom() > view.getBottom())
        familyViewport.setViewPosition (0, button.getBottom() - view.getHeight());
}

void GUI_Sidebar::resized()
{
    // Uses the button count, which matches families after refresh.
    const auto layout = SidebarLayout::compute (getWidth(), getHeight(), familyButtons.size());
    familyViewport.setBounds (layout.familyList);
    familyList.setSize (layout.familyList.getWidth(), layout.listContentHeight);

    for (int i = 0; i < familyButtons.size(); ++i)
        familyButtons[i]->setBounds (SidebarLayout::familyButton (i));

    queueButton.setBounds (layout.queueButton);
    settingsButton.setBounds (layout.settingsButton);
}

void GUI_Sidebar::paint (juce::Graphics& g)
{
    g.setColour (ViewColours::sidebarText);
    // The logo mark and the word mark are drawn at fixed places above the list.
    ViewDrawing::fillIcon (g, IconPaths.logoMark, { 59.0f, 42.0f, 49.0f, 49.0f });
    ViewDrawing::fillIcon (g, IconPaths.wordMark, { 59.0f, 94.64f, 50.0f, 14.36f });
}
