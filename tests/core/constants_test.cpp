/*
 * Checks the constants that paths and service addresses are built from. dataFolder is read again
 * after HOME changes, so it follows the current user. applicationVersion is compared with the
 * version on the project line of the top CMakeLists.txt. baseUrl and platformName are checked
 * against the service configuration seam.
 */
#include <gtest/gtest.h>

#include <core/Constants.h>
#include <core/ServiceConfig.h>

#include "support/TestEnvironment.h"

#include <cstdlib>

TEST (Constants, DataFolderLiesInThisUsersApplicationData)
{
    const juce::File home (juce::String (tavrotest::homeFolder()));
    EXPECT_EQ (juce::File (dataFolder), home.getChildFile (".config/Tavro/pellar"));
    EXPECT_EQ (dataFolder.getChildFile ("settings.json"), home.getChildFile (".config/Tavro/pellar/settings.json"));
    EXPECT_FALSE (dataFolder.exists()); // naming it creates nothing
}

TEST (Constants, DataFolderFollowsTheUser)
{
    // Another user is another home folder.
    const auto original = tavrotest::homeFolder();
    // Setting HOME to a path under the real home is enough to make another user's data folder.
    const auto other = original + "/other-user";
    setenv ("HOME", other.c_str(), 1);
    const juce::File seen = dataFolder;
    // HOME is restored before the checks, so a failed expectation cannot leave it changed for
    // later tests.
    setenv ("HOME", original.c_str(), 1);

    EXPECT_EQ (seen, juce::File (juce::String (other)).getChildFile (".config/Tavro/pellar"));
    // After the restore, dataFolder is back to the real home, unlike the value seen in between.
    EXPECT_NE (seen, juce::File (dataFolder));
}

TEST (Constants, ApplicationVersionIsTheProjectVersion)
{
    // The one place the version is written out is the project line of the top build file.
    const auto buildFile = juce::File (juce::String (tavrotest::sourceDir())).getChildFile ("CMakeLists.txt").loadFileAsString();
    // Everything between "project(" and the next ")". For "project(Tavro VERSION 3.1.2)" this is
    // "Tavro VERSION 3.1.2", and the next step gives "3.1.2".
    const auto projectLine = buildFile.fromFirstOccurrenceOf ("project(", false, false).upToFirstOccurrenceOf (")", false, false);
    // Up to the next space, or to the end when the version is the last word.
    const auto projectVersion = projectLine.fromFirstOccurrenceOf (" VERSION ", false, false).upToFirstOccurrenceOf (" ", false, false);

    ASSERT_TRUE (projectVersion.isNotEmpty()) << projectLine;
    EXPECT_EQ (juce::String (applicationVersion), projectVersion);
}

TEST (Constants, BaseUrlJoinsWithExactlyOneSlash)
{
    EXPECT_TRUE (baseUrl.startsWith ("https://"));
    EXPECT_FALSE (baseUrl.endsWith ("/"));

    Tavro::ServiceConfig c;
    // The configured URL ends in a slash, so baseUrl must drop it for the join below to have
    // exactly one.
    c.contentServiceUrl = "https://127.0.0.1:4443/";
    Tavro::testing::setServiceConfigForTesting (c);
    EXPECT_EQ (baseUrl + "/products/owned/", "https://127.0.0.1:4443/products/owned/");
}

TEST (Constants, PlatformNameIsWhatTheServiceSpeaks)
{
    EXPECT_EQ (platformName, "windows");
    // The path is built from whatever contentServiceUrl the service configuration currently
    // reports.
    EXPECT_EQ (baseUrl + "/products/list/" + platformName + "/42.json",
               Tavro::getServiceConfig().contentServiceUrl + "/products/list/windows/42.json");
}
