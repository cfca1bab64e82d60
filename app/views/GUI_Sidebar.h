#pragma once

#include "GUI_HeaderWidgets.h"
#include "ProgressFormatter.h"

#include <core/JsonFile.h>

#include <functional>
#include <vector>

// Where the sidebar's parts go for a height and a number of families. The family buttons live in a
// scrolled list between the emblem and the queue button, so every family stays reachable.
struct SidebarLayout
{
    static constexpr int width = 168;
    static constexpr int ringRoom = 11;         // the focus ring's reach around a button, kept inside the list
    static constexpr int listTop = 145 - ringRoom;
    static constexpr int listBottomGap = 139;   // from the sidebar's bottom
    static constexpr int buttonPitch = 44;

    juce::Rectangle<int> familyList;            // the visible area of the list, in the sidebar
    int listContentHeight = 0;
    juce::Rectangle<int> queueButton;
    juce::Rectangle<int> settingsButton;

    static SidebarLayout compute (int sidebarWidth, int height, int numFamilies);
    static juce::Rectangle<int> familyButton (int index);    // in the list's content
};

// The download-queue button: its text, the batch's size and percentage, a count badge and a bar.
class GUI_QueueButton : public juce::TextButton
{
public:
    GUI_QueueButton (ProgressFormatter& formatter, const juce::String& text);
    ~GUI_QueueButton() override;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    // The badge for a count text of this width: a circle up to 20 px, a pill beyond.
    static juce::Rectangle<float> badgeArea (int buttonWidth, float textWidth, bool& isPill);

    GUI_ProgressBar bar;

private:
    ProgressFormatter& formatter;
};

class GUI_SettingsButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};

// The column at the left of the main window: the emblem, one button per family, the queue button and
// the settings button. A press chooses a page through onPageChosen, which answers whether the page
// really changed; only then is the button marked and, for a family, the family stored.
class GUI_Sidebar : public juce::Component,
                    private juce::AsyncUpdater,
                    private ProductManager::Listener
{
public:
    static constexpr int queuePage = -1;
    static constexpr int settingsPage = -2;

    using FamilySource = std::function<std::vector<juce::String>()>;

    // Families from the manager, rebuilt after every catalogue notification.
    GUI_Sidebar (Tavro::JsonFile& settings, ProductManager& manager, ProgressFormatter& formatter);
    // Families from the source; its owner calls refresh() when they change.
    GUI_Sidebar (Tavro::JsonFile& settings, FamilySource families, ProgressFormatter& formatter);
    ~GUI_Sidebar() override;

    // Page -1 the queue, -2 the settings, 0.. the family at that position. Returns whether the page
    // changed; false keeps everything as it was.
    std::function<bool (int page)> onPageChosen;

    // The single way to change the page: every button press and the restore after a catalogue load.
    void select (int page);

    // Rebuilds the family buttons and selects the stored family (or the first).
    void refresh();

    int getSelectedPage() const noexcept { return currentPage; }
    int getNumFamilyButtons() const { return familyButtons.size(); }
    juce::Button* getFamilyButton (int index) const { return familyButtons[index]; }
    juce::Viewport& getFamilyViewport() noexcept { return familyViewport; }
    // Scrolls the list so that the family's button is wholly visible.
    void showFamilyButton (int index);

    void paint (juce::Graphics&) override;
    void resized() override;

    class GUI_SidebarButton : public juce::TextButton
    {
    public:
        explicit GUI_SidebarButton (const juce::String& family);
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
        void focusGained (FocusChangeType) override;
    };

    GUI_QueueButton queueButton;
    GUI_SettingsButton settingsButton { "Settings" };

private:
    void handleAsyncUpdate() override;
    void productsUpdated() override;
    void markSelection();

    Tavro::JsonFile& settings;
    ProductManager* manager = nullptr;
    FamilySource familySource;

    std::vector<juce::String> families;
    juce::Viewport familyViewport;
    juce::Component familyList;
    juce::OwnedArray<GUI_SidebarButton> familyButtons;
    int currentPage = 0;
    bool hasPage = false;
};
