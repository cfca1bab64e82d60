#pragma once

#include "GUI_HeaderWidgets.h"
#include "ProgressFormatter.h"

#include <app/DialogService.h>
#include <app/ProductActions.h>

#include <memory>
#include <vector>

// The header of the download-queue page: the title, one line of batch progress, a thin bar and the
// stop-all control. Questions go to the dialog service among its parents (or the one it was given).
class GUI_QueueHeader : public juce::Component
{
public:
    GUI_QueueHeader (ProductActions& actions, ProgressFormatter& formatter);
    GUI_QueueHeader (ProductManager& manager, ProgressFormatter& formatter);
    ~GUI_QueueHeader() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void updateFromFormatter();
    void cancelClicked();
    void cancelClicked (juce::ModifierKeys mods);

    // The stop-all control of the download headers: Shift toggles the pause flag alone; a plain click
    // pauses while it asks whether to stop every download. keep holds actions that the answer may outlive
    // the header with (null when the actions outlive every question).
    static void stopAllClicked (ProductActions& actions, std::shared_ptr<ProductActions> keep, DialogService* service,
                                juce::ModifierKeys mods);

    // One segment of the progress line and its look.
    struct Segment
    {
        juce::String text;
        int weight;
        float height;
        float alpha;
    };

    // The segments of the line for the formatter's texts.
    static std::vector<Segment> progressLine (const ProgressState&);

    // The segments that fit into the width, the last one cut with "..." when the line is too long.
    static std::vector<Segment> fitLine (std::vector<Segment> segments, float width,
                                         const std::function<float (const Segment&, const juce::String&)>& measure);

    // Questions go here when set; otherwise to the service among the parents.
    DialogService* dialogs = nullptr;

    GUI_HeaderText title { "Queue", "Queue" };
    GUI_ProgressBar progressBar;
    GUI_Button cancelButton { "Cancel" };

private:
    GUI_QueueHeader (std::shared_ptr<ProductActions> ownedActions, ProductActions* actions, ProgressFormatter& formatter);

    std::shared_ptr<ProductActions> ownedActions;
    ProductActions& actions;
    ProgressFormatter& formatter;
};
