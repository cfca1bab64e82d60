/*
 * Keeps one process-wide service configuration, built from the build's default values on first use
 * and replaceable by tests; both routes strip trailing slashes from the two service addresses.
 */
#include "ServiceConfig.h"

#include <ServiceDefaults.h>

namespace Tavro
{
namespace
{
ServiceConfig makeDefaults()
{
    ServiceConfig c;
    c.contentServiceUrl = juce::String (TAVRO_DEFAULT_CONTENT_SERVICE_URL).trimCharactersAtEnd ("/");
    c.accountServiceUrl = juce::String (TAVRO_DEFAULT_ACCOUNT_SERVICE_URL).trimCharactersAtEnd ("/");
    c.manualUrl = TAVRO_DEFAULT_MANUAL_URL;
    const juce::String ca (TAVRO_DEFAULT_CA_FILE);
    if (ca.isNotEmpty())
        c.caFile = juce::File (ca);
    return c;
}

ServiceConfig& current()
{
    // A function-local static, initialized once on the first call; tests overwrite this same
    // object.
    static ServiceConfig config = makeDefaults();
    return config;
}
} // namespace

const ServiceConfig& getServiceConfig() { return current(); }

namespace testing
{
void setServiceConfigForTesting (const ServiceConfig& config)
{
    auto c = config;
    c.contentServiceUrl = c.contentServiceUrl.trimCharactersAtEnd ("/");
    c.accountServiceUrl = c.accountServiceUrl.trimCharactersAtEnd ("/");
    current() = c;
}
} // namespace testing
} // namespace Tavro
