#include <gtest/gtest.h>

#include <core/Constants.h>
#include <core/IconPaths.h>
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
    const auto other = original + "/other-user";
    setenv ("HOME", other.c_str(), 1);
    const juce::File seen = dataFolder;
    setenv ("HOME", original.c_str(), 1);

    EXPECT_EQ (seen, juce::File (juce::String (other)).getChildFile (".config/Tavro/pellar"));
    EXPECT_NE (seen, juce::File (dataFolder));
}

TEST (Constants, ApplicationVersionIsTheProjectVersion)
{
    // The one place the version is written out is the project line of the top build file.
    const auto buildFile = juce::File (juce::String (tavrotest::sourceDir())).getChildFile ("CMakeLists.txt").loadFileAsString();
    const auto projectLine = buildFile.fromFirstOccurrenceOf ("project(", false, false).upToFirstOccurrenceOf (")", false, false);
    const auto projectVersion = projectLine.fromFirstOccurrenceOf (" VERSION ", false, false).upToFirstOccurrenceOf (" ", false, false);

    ASSERT_TRUE (projectVersion.isNotEmpty()) << projectLine;
    EXPECT_EQ (juce::String (applicationVersion), projectVersion);
}

TEST (Constants, BaseUrlJoinsWithExactlyOneSlash)
{
    EXPECT_TRUE (baseUrl.startsWith ("https://"));
    EXPECT_FALSE (baseUrl.endsWith ("/"));

    Tavro::ServiceConfig c;
    c.contentServiceUrl = "https://127.0.0.1:4443/";
    Tavro::testing::setServiceConfigForTesting (c);
    EXPECT_EQ (baseUrl + "/products/owned/", "https://127.0.0.1:4443/products/owned/");
}

TEST (Constants, PlatformNameIsWhatTheServiceSpeaks)
{
    EXPECT_EQ (platformName, "windows");
    EXPECT_EQ (baseUrl + "/products/list/" + platformName + "/42.json",
               Tavro::getServiceConfig().contentServiceUrl + "/products/list/windows/42.json");
}

TEST (IconPaths, EveryRoleHasItsOwnDrawableShape)
{
    const juce::Path* icons[] = { &IconPaths.iconView, &IconPaths.listView, &IconPaths.queue,
                                  &IconPaths.logoMark, &IconPaths.wordMark, &IconPaths.squareButton,
                                  &IconPaths.magnifier, &IconPaths.settings, &IconPaths.download,
                                  &IconPaths.cross, &IconPaths.latestVersion };

    for (size_t i = 0; i < std::size (icons); ++i)
    {
        const auto bounds = icons[i]->getBounds();
        EXPECT_FALSE (icons[i]->isEmpty()) << "icon " << i;
        EXPECT_GT (bounds.getWidth(), 1.0f) << "icon " << i;
        EXPECT_GT (bounds.getHeight(), 1.0f) << "icon " << i;

        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE (icons[i]->toString() == icons[j]->toString()) << "icons " << i << " and " << j;
    }

    // The word mark is a line of lettering; the square icons fit a 16-unit grid.
    const auto word = IconPaths.wordMark.getBounds();
    EXPECT_GT (word.getWidth(), 3.0f * word.getHeight());

    // (Bounds take in curve control points, which may stick out a little.)
    for (const auto* icon : { &IconPaths.cross, &IconPaths.magnifier, &IconPaths.settings, &IconPaths.iconView })
        EXPECT_TRUE (juce::Rectangle<float> (-0.5f, -0.5f, 17.0f, 17.0f).contains (icon->getBounds()))
            << icon->getBounds().toString();
}

TEST (IconPaths, CountersOfTheLetteringStayOpen)
{
    // The middle of the O is a hole, its ring is filled.
    EXPECT_FALSE (IconPaths.wordMark.contains (52.0f, 7.0f));
    EXPECT_TRUE (IconPaths.wordMark.contains (48.0f, 7.0f));
    // The gear's hub is a hole too.
    EXPECT_FALSE (IconPaths.settings.contains (8.0f, 8.0f));
    EXPECT_TRUE (IconPaths.settings.contains (8.0f, 4.0f));
}
