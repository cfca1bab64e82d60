/*
 * Reports start-up paint milestones from a transparent, always-on-top Watcher that attach inserts
 * into the main window. Each time a paint pass reaches the Watcher, it calls passPainted.
 * passPainted finds the showing family page, counts the cards in view and those whose icons have
 * loaded, and prints through report. The flags firstPaintSeen, iconsSeen and done carry state from
 * one pass to the next; once done is set, the Watcher stops looking. The destructor takes the
 * Watcher out of its window, because the Watcher holds a reference back to the probe.
 */
#include "FirstPaintProbe.h"

#include "ProcessClock.h"

#include <app/MainComponent.h>
#include <app/views/GUI_ContentArea.h>
#include <app/views/GUI_ProductCard.h>

#include <cmath>
#include <cstdio>

class FirstPaintProbe::Watcher : public juce::Component
{
public:
    explicit Watcher (FirstPaintProbe& p) : probe (p)
    {
        setInterceptsMouseClicks (false, false);
        setAccessible (false);
        // The Watcher draws nothing, so the graphics context needs no clip region set up for it.
        setPaintingIsUnclipped (true);
        setAlwaysOnTop (true);
    }

    void paint (juce::Graphics&) override
    {
        // After done is set, every later pass costs only this check.
        if (probe.done)
            return;

        // attach only inserts into a ResizableWindow whose content is a MainComponent, so this
        // cast chain finds the page again on each pass.
        if (auto* window = dynamic_cast<juce::ResizableWindow*> (getParentComponent()))
            if (auto* main = dynamic_cast<MainComponent*> (window->getContentComponent()))
                probe.passPainted (*main);
    }

    void parentSizeChanged() override
    {
        // The Watcher keeps covering the whole window after a resize, so any repainted region
        // overlaps it and it is painted last.
        if (auto* parent = getParentComponent())
            setBounds (parent->getLocalBounds());
    }

private:
    FirstPaintProbe& probe;
};

FirstPaintProbe::FirstPaintProbe (double mainMs) : mainEnteredMs (mainMs) {}

FirstPaintProbe::~FirstPaintProbe()
{
    // Out of the window before it goes: a window checks that it is left with no children of others.
    if (watcher != nullptr)
        if (auto* parent = watcher->getParentComponent())
            parent->removeChildComponent (watcher.get());
}

bool FirstPaintProbe::attach()
{
    // A second call after a successful one returns true without adding another watcher.
    if (watcher != nullptr)
        return true;

    // Picks the first top-level ResizableWindow holding a MainComponent; returns false while there
    // is none, so the caller can retry later.
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
    {
        auto* window = dynamic_cast<juce::ResizableWindow*> (juce::TopLevelWindow::getTopLevelWindow (i));

        if (window == nullptr || dynamic_cast<MainComponent*> (window->getContentComponent()) == nullptr)
            continue;

        watcher = std::make_unique<Watcher> (*this);
        watcher->setBounds (window->getLocalBounds());
        // Not through the window's own overload, which is there to stop content being added by mistake.
        window->juce::Component::addAndMakeVisible (watcher.get());
        return true;
    }

    return false;
}

void FirstPaintProbe::passPainted (MainComponent& main)
{
    // Only the first showing page with at least one card in view is measured; the function returns
    // after it.
    for (auto* page : main.familyPages)
    {
        auto* area = dynamic_cast<GUI_ContentArea*> (page);

        if (area == nullptr || ! area->isShowing())
            continue;

        // The cards the user can see: the grid keeps surplus ones hidden and builds some beyond the view.
        const auto view = area->grid.getViewport()->getViewArea();
        int cards = 0, withIcons = 0;

        for (int i = 0; i < area->grid.getNumItemComponents(); ++i)
        {
            auto* card = dynamic_cast<GUI_ProductCard*> (area->grid.getComponentForItem (i));
            auto* item = card != nullptr ? card->getParentComponent() : nullptr;

            // A card counts when it is showing and its parent item's bounds overlap the viewport's
            // view area.
            if (item == nullptr || ! card->isShowing() || ! item->getBounds().intersects (view))
                continue;

            ++cards;

            // A card counts as having icons when the icon loader returns a valid image set for its
            // product id.
            if (const auto* images = main.getContext().iconLoader.getImages (card->getProductId()); images != nullptr && images->isValid())
                ++withIcons;
        }

        // A showing page with no cards in view ends the pass without a report, and later pages are
        // not examined.
        if (cards == 0)
            return;

        const auto details = "page=" + area->getComponentID() + " cards=" + juce::String (cards);

        if (! firstPaintSeen)
        {
            firstPaintSeen = true;
            report ("first-paint", details);
        }

        // The icons line is printed only when the count rises: with 9, then 9, then 12, it prints
        // twice.
        if (withIcons > iconsSeen)
        {
            iconsSeen = withIcons;
            report ("icons", details + " with-icons=" + juce::String (withIcons));
        }

        // The measurement is done once every visible card has its icons, for example cards=12 with
        // with-icons=12.
        done = withIcons == cards;
        return;
    }
}

void FirstPaintProbe::report (const juce::String& what, const juce::String& details) const
{
    const auto now = harness::bootClockMs();
    const auto start = harness::processStartMs();
    // Both times are on the boot clock, so they subtract directly: now 1734.4 and start 1000.0
    // give 734. The value is -1 when the start cannot be read.
    const auto sinceStart = start ? (long long) std::llround (now - *start) : -1LL;
    const auto sinceMain = (long long) std::llround (now - mainEnteredMs);

    // The flush makes each line arrive at once even when stdout is a pipe.
    std::printf ("tavro-harness %s ms=%lld since-main-ms=%lld %s\n", what.toRawUTF8(), sinceStart, sinceMain, details.toRawUTF8());
    std::fflush (stdout);
}
