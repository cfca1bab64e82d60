#pragma once

#include "GUI_IconLoader.h"
#include "PageEvents.h"
#include "UserActions.h"
#include "ProductCardModel.h"

#include <ui/PathButton.h>

#include <juce_gui_basics/juce_gui_basics.h>

// One product in a product page: icon, name, NEW or FREE badge, a pill naming what a click does, a
// progress ring while busy, and a context menu with the product actions. A 137 x 197 tile in grid mode,
// a 40 px row in list mode. The page binds and rebinds it with setProduct; its look is derived on every
// paint from the record (looked up, never kept) and the images the icon service has ready.
class GUI_ProductCard : public juce::Button,
                        public GUI_IconLoader::Listener,
                        public PageEvents::Target,
                        private juce::Timer
{
public:
    GUI_ProductCard (ProductManager& manager, UserActions& actions, GUI_IconLoader& iconLoader, PageEvents& events);
    ~GUI_ProductCard() override;

    // The middle flag (the grid row's selection) is not read.
    void setProduct (int productId, bool selected, bool iconView);
    int getProductId() const noexcept   { return productId; }

    void showContextMenu (juce::Component* target);

    // What the card shows now, read from the record (a copy; unknown ids give known = false).
    cardmodel::ProductFacts readFacts() const;
    float getHoverFade() const noexcept  { return hoverFade.current; }
    float getBusyFade() const noexcept   { return busyFade.current; }
    const cardmodel::FittedName& getFittedName() const noexcept { return fittedName; }

    // Listener callbacks, each for the bound product only.
    void iconLoaded (int id) override;
    void productStateChanged (int id) override;
    void productProgressChanged (int id) override;

    Tavro::PathButton actionsButton { "ellipsis-v.svg", 0.1f, true };

protected:
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void resized() override;
    void clicked (const juce::ModifierKeys& modifiers) override;
    bool keyPressed (const juce::KeyPress&) override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    struct Fade
    {
        float current = 0.0f, target = 0.0f, step = 0.1f;
    };

    // The icon as last painted: its variants blended at their places into one image at device pixels,
    // kept while the images, the place, the hover and the completion stay the same, so that a repaint of
    // an unchanged card (a keystroke in the search, a scroll) copies it instead of resampling each image.
    struct IconLayer
    {
        juce::Image image;
        juce::Rectangle<int> bounds;                  // in the card
        const IconImages* images = nullptr;
        const juce::ImagePixelData* pixels = nullptr; // the colour variant's, as a second guard
        juce::Rectangle<float> area;
        float hover = 0.0f, scale = 0.0f;
        double completion = 0.0;
    };

    void timerCallback() override;
    void setFadeTarget (Fade& fade, float target);
    void updateBusyTarget (bool jump);
    void updateName();
    void updateProgressDescription();
    void runMenuResult (int result, int id);
    void paintIcon (juce::Graphics&, juce::Rectangle<float> area, float hover, double completion);

    ProductManager& productManager;
    UserActions& actions;
    GUI_IconLoader& iconLoader;
    PageEvents& events;
    int productId = 0;
    Fade hoverFade { 0.0f, 0.0f, 1.0f / 6.0f };
    Fade busyFade { 0.0f, 0.0f, 1.0f / 12.0f };
    cardmodel::FittedName fittedName;
    juce::String shownName;
    IconLayer iconLayer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ProductCard)
};
