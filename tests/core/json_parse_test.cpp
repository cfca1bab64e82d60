#include <gtest/gtest.h>

#include <core/JsonFile.h>
#include <core/JsonParse.h>

namespace
{
juce::String nested (int depth, const char* open, const char* close)
{
    return juce::String::repeatedString (open, depth) + juce::String::repeatedString (close, depth);
}

TEST (JsonParse, NestingLimit)
{
    struct Case
    {
        juce::String text;
        bool within;
    };

    const Case cases[] = {
        { nested (Tavro::maxJsonDepth, "[", "]"), true },
        { nested (Tavro::maxJsonDepth + 1, "[", "]"), false },
        { nested (Tavro::maxJsonDepth + 1, "{\"a\":", "}"), false },
        { juce::String::repeatedString ("[", 100000), false },
        // Brackets inside strings, also after escaped quotes, are text.
        { "[\"" + juce::String::repeatedString ("[", 1000) + "\"]", true },
        { "[\"\\\"" + juce::String::repeatedString ("{", 1000) + "\"]", true },
        // Siblings do not add up.
        { "[" + juce::String::repeatedString ("[[]],", 1000) + "[]]", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Tavro::jsonNestingWithin (c.text), c.within) << c.text.substring (0, 40);
}

TEST (JsonParse, DeepTextIsMalformedNotACrash)
{
    juce::var result (42);
    const auto r = Tavro::parseJson (juce::String::repeatedString ("[", 100000), result);
    EXPECT_TRUE (r.failed());
    EXPECT_TRUE (result.isVoid());
    EXPECT_TRUE (Tavro::parseJson (nested (100000, "{\"a\":", "}")).isVoid());

    const auto ok = Tavro::parseJson (R"({"a":[1,{"b":"]]]"}]})");
    EXPECT_EQ (ok["a"][1]["b"].toString(), "]]]");
}

TEST (JsonParse, SettingsFileTooDeepLoadsEmpty)
{
    const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("deep.json");
    ASSERT_TRUE (file.replaceWithText ("{\"x\":" + nested (50000, "[", "]") + "}"));

    Tavro::JsonFile json (file);
    ASSERT_NE (json.data.getDynamicObject(), nullptr);
    EXPECT_EQ (json.data.getDynamicObject()->getProperties().size(), 0);
}
} // namespace
