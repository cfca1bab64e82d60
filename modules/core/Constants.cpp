/*
 * Defines the shared values; the data folder is resolved anew on each call, and baseUrl refers to
 * the service configuration's own string.
 */
#include "Constants.h"
#include "ServiceConfig.h"
#include "platform/Folders.h"

#include <ServiceDefaults.h>

juce::File DataFolder::get() const
{
    return Tavro::platform::userApplicationDataFolder().getChildFile ("Tavro/pellar");
}

const DataFolder dataFolder;

const juce::String& baseUrl = Tavro::getServiceConfig().contentServiceUrl;

const char* const applicationVersion = TAVRO_APP_VERSION;

const juce::String platformName ("windows");
