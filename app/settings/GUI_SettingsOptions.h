#pragma once

#include <core/JsonFile.h>
#include <ui/IOSToggle.h>

#include <juce_gui_basics/juce_gui_basics.h>

class ProductManager;

// The "Advanced" section: three switches, each saved at once; two of them are pushed into product
// management when built and on every change.
class GUI_SettingsOptions : public juce::Component
{
public:
    GUI_SettingsOptions (Tavro::JsonFile& settings, ProductManager& manager);

    void paint (juce::Graphics& g) override;
    void resized() override;

    Tavro::IOSToggle confirmToggle, notificationsToggle, autoUpdateToggle;
    juce::Array<Tavro::IOSToggle*> toggles;

private:
    void toggled (int index);

    Tavro::JsonFile& settings;
    ProductManager& manager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsOptions)
};
