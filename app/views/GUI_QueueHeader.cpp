/*
 * Builds the download-queue header and keeps it in step with a shared progress formatter. The
 * constructor registers a callback in the formatter keyed by this header, and the destructor
 * erases it. Each formatter update shows or hides the bar and the cancel cross by whether
 * downloads are queued, copies the progress, and rebuilds the spoken description from the same
 * segments that paint draws. paint lays those segments out left to right and cuts the line with
 * fitLine when the width runs short. The cross goes through the static stopAllClicked, which
 * either toggles pause or pauses and asks a dialog service before cancelling.
 */
#include "GUI_QueueHeader.h"

#include "ViewDrawing.h"

#include <app/ViewColours.h>
#include <ui/IconPaths.h>

// Uses actions that the caller keeps alive; nothing is owned, so ownedActions stays null.
GUI_QueueHeader::GUI_QueueHeader (ProductActions& a, ProgressFormatter& f)
    : GUI_QueueHeader (nullptr, &a, f)
{
}

// Wraps the manager in actions that the header owns; the shared pointer lets an open question keep
// them alive after the header is gone.
GUI_QueueHeader::GUI_QueueHeader (ProductManager& manager, ProgressFormatter& f)
    : GUI_QueueHeader (std::make_shared<ProductManagerActions> (manager), nullptr, f)
{
}

// Exactly one of owned and a is expected to be set, and owned wins. ownedActions is declared
// before actions, so it is already set when actions binds to it.
GUI_QueueHeader::GUI_QueueHeader (std::shared_ptr<ProductActions> owned, ProductActions* a, ProgressFormatter& f)
    : ownedActions (owned), actions (owned != nullptr ? *owned : *a), formatter (f)
{
    addAndMakeVisible (title);

    setTitle ("queue");
    setDescription ("queue");
    setFocusContainerType (FocusContainerType::focusContainer);
    setSize (10, 40);

    progressBar.trackColour = juce::Colour (0xb2000000);
    addChildComponent (progressBar);

    cancelButton.iconColour = juce::Colour (0xffff662a);
    cancelButton.backgroundColour = juce::Colours::transparentBlack;
    cancelButton.icon = IconPaths.cross;
    cancelButton.setSize (13, 13);
    cancelButton.onClick = [this] { cancelClicked(); };
    addChildComponent (cancelButton);

    // The map is keyed by this pointer, so each header holds one entry; the destructor must erase
    // it, or the formatter would call a lambda on a destroyed header.
    formatter.updateCallbacks[this] = [this] { updateFromFormatter(); };
}

GUI_QueueHeader::~GUI_QueueHeader()
{
    formatter.updateCallbacks.erase (this);
}

void GUI_QueueHeader::updateFromFormatter()
{
    const auto downloading = actions.hasQueuedDownloads();
    cancelButton.setVisible (downloading);
    progressBar.setVisible (downloading);
    progressBar.progress = formatter.progress;
    progressBar.repaint();

    // The painted line, whole, for screen readers.
    juce::String line;
    // With nothing queued, the description is cleared rather than left stale.
    if (downloading)
        for (const auto& segment : progressLine (formatter))
            line << segment.text;
    progressBar.setDescription (line.trim());
    repaint();
}

void GUI_QueueHeader::resized()
{
    title.setBounds (0, 0, 471, 40);
    // The bar starts at 130 and leaves 90 px on the right, for example 380 px wide on a 600 px
    // header; jmax keeps the width at zero below 220 px.
    progressBar.setBounds (130, 28, juce::jmax (0, getWidth() - 220), 4);
    // Puts the cross above the bar's right end: with the bar ending at 510 at y 28, the 13 px
    // button's top-left is (506, 11).
    cancelButton.setTopLeftPosition (progressBar.getRight() - 4, progressBar.getY() - cancelButton.getHeight() - 4);
}

std::vector<GUI_QueueHeader::Segment> GUI_QueueHeader::progressLine (const ProgressState& s)
{
    // The title segment is heavier and larger; the separators, the remaining time and the speed
    // are dimmed to 0.6 alpha.
    return { { "Downloading  ", 500, 14.0f, 1.0f },
             { s.doneText, 400, 10.0f, 1.0f },
             { " - " + s.totalText + " // ", 400, 10.0f, 0.6f },
             { s.timeRemainingText, 400, 10.0f, 0.6f },
             { " // " + s.speedText, 400, 10.0f, 0.6f } };
}

std::vector<GUI_QueueHeader::Segment> GUI_QueueHeader::fitLine (std::vector<Segment> segments, float width,
                                                                const std::function<float (const Segment&, const juce::String&)>& measure)
{
    std::vector<Segment> out;
    float used = 0.0f;

    for (auto& segment : segments)
    {
        // Segments are kept whole, in order, for as long as their running width fits.
        const auto w = measure (segment, segment.text);

        if (used + w <= width)
        {
            out.push_back (segment);
            used += w;
            continue;
        }

        // Cut this segment so that it and the ellipsis fit; nothing after it is drawn.
        auto text = segment.text;

        // Drops one character at a time, measuring with the ellipsis and trimming trailing spaces
        // first. For example, with 80 of 100 px used, the text is cut until it and "..." fit in 20
        // px.
        while (text.isNotEmpty() && used + measure (segment, text.trimEnd() + "...") > width)
            text = text.dropLastCharacters (1);

        // If even "..." alone does not fit, this segment is left out entirely.
        if (used + measure (segment, text.trimEnd() + "...") <= width)
        {
            segment.text = text.trimEnd() + "...";
            out.push_back (segment);
        }

        // Nothing after a cut segment is drawn, even a shorter one that would fit.
        break;
    }

    return out;
}

void GUI_QueueHeader::paint (juce::Graphics& g)
{
    if (! actions.hasQueuedDownloads())
        return;

    // The text spans from 132 to 92 px short of the right edge, so it ends 2 px inside the bar's
    // right end.
    const juce::Rectangle<float> area (132.0f, 0.0f, (float) juce::jmax (0, getWidth() - 224), 26.0f);
    const auto measure = [this] (const Segment& p, const juce::String& text)
    {
        return ViewDrawing::font (*this, p.weight, p.height).getStringWidthFloat (text);
    };

    // One line, bottom-aligned just above the bar; a narrow header cuts it with an ellipsis.
    auto x = area.getX();

    for (const auto& segment : fitLine (progressLine (formatter), area.getWidth(), measure))
    {
        const auto w = measure (segment, segment.text);
        g.setFont (ViewDrawing::font (*this, segment.weight, segment.height));
        g.setColour (ViewColours::text.withMultipliedAlpha (segment.alpha));
        g.drawText (segment.text, juce::Rectangle<float> (x, area.getY(), w + 1.0f, area.getHeight()),
                    juce::Justification::bottomLeft, false);
        // Each segment starts where the previous one's measured width ends.
        x += w;
    }
}

void GUI_QueueHeader::cancelClicked()
{
    cancelClicked (juce::ModifierKeys::getCurrentModifiers());
}

void GUI_QueueHeader::cancelClicked (juce::ModifierKeys mods)
{
    // An explicitly set service takes precedence; otherwise the search runs up through the
    // parents.
    stopAllClicked (actions, ownedActions, dialogs != nullptr ? dialogs : DialogService::findFor (this), mods);
}

void GUI_QueueHeader::stopAllClicked (ProductActions& actions, std::shared_ptr<ProductActions> keep, DialogService* service,
                                      juce::ModifierKeys mods)
{
    // Shift toggles the paused flag alone: no question, nothing cancelled.
    if (mods.isShiftDown())
    {
        if (actions.isPaused())
            actions.resume();
        else
            actions.pause();

        return;
    }

    // Without a service, a plain click does nothing: no pause and no question.
    if (service == nullptr)
        return;

    // Downloads stay paused while the question is open.
    actions.pause();

    DialogService::Request r;
    r.title = "Cancel";
    r.text = "Stop all downloads?";
    // Index 0 is Continue and index 1 is Stop; Continue is the default.
    r.buttons = " Continue | Stop ";
    r.settingsKey = "/confirmDestructive";
    r.defaultButton = 0;
    // Capturing keep holds owned actions alive until the answer arrives, after the header itself
    // may be gone.
    r.onResult = [keep, a = &actions] (int index)
    {
        // Every answer clears the flag, also -1 for a question that another replaced.
        a->resume();

        if (index == 1)
            a->cancelAll (true);
    };
    service->showDialog (std::move (r));
}
