/*
 * Checks that the default content service address uses https with no trailing slash, and that
 * installing a test config strips a trailing slash from it.
 */
#include <gtest/gtest.h>

#include <core/ServiceConfig.h>

TEST (ServiceConfig, DefaultsAreDeploymentPlaceholdersOverHttps)
{
    const auto& c = Tavro::getServiceConfig();
    EXPECT_TRUE (c.contentServiceUrl.startsWith ("https://"));
    EXPECT_FALSE (c.contentServiceUrl.endsWith ("/"));
}

TEST (ServiceConfig, TestSetterTrimsTrailingSlash)
{
    Tavro::ServiceConfig c;
    c.contentServiceUrl = "https://127.0.0.1:1234/t/abc/";
    Tavro::testing::setServiceConfigForTesting (c);
    EXPECT_EQ (Tavro::getServiceConfig().contentServiceUrl, "https://127.0.0.1:1234/t/abc");
}
