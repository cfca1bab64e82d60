#pragma once

#include <juce_core/juce_core.h>

namespace Tavro
{
// The services this program talks to. The shipped values come from the build configuration
// (deployment settings); nothing at run time, neither environment nor command line, changes them.
struct ServiceConfig
{
    juce::String contentServiceUrl; // base address, no trailing "/"
    juce::String accountServiceUrl; // version histories
    juce::String manualUrl;         // the user manual on the web site
    juce::File caFile;              // the CA bundle libcurl trusts; a default File means the system's store
};

const ServiceConfig& getServiceConfig();

namespace testing
{
// Tests point the program at the emulator once, before any request is made.
void setServiceConfigForTesting (const ServiceConfig& config);
} // namespace testing
} // namespace Tavro
