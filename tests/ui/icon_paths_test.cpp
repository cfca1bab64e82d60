#include <gtest/gtest.h>

#include <ui/IconPaths.h>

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
