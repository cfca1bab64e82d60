#include "Constants.h"
#include "ServiceConfig.h"
#include "platform/Folders.h"

juce::File DataFolder::get() const
{
    return Tavro::platform::userApplicationDataFolder().getChildFile ("Tavro/pellar");
}

const DataFolder dataFolder;

const juce::String& baseUrl = Tavro::getServiceConfig().contentServiceUrl;

const juce::String platformName ("windows");
