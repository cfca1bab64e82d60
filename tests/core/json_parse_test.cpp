#include <gtest/gtest.h>

#include <core/JsonFile.h>
#include <core/JsonParse.h>
#include <core/platform/Registry.h>

#include "support/HostileJson.h"
#include "support/TestEnvironment.h"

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
TEST (JsonParse, TheGuardReadsStringsNumbersAndCharactersAsTheParserDoes)
{
    for (const auto& c : tavrotest::hostileJsonTexts())
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (Tavro::jsonNestingWithin (c.text));

        juce::var result (42);
        EXPECT_TRUE (Tavro::parseJson (c.text, result).failed());
        EXPECT_TRUE (result.isVoid());
    }

    // A final minus would have the parser read past the end of the text.
    for (const char* text : { "[-", "[- ", "{\"a\":-" })
    {
        EXPECT_FALSE (Tavro::jsonNestingWithin (text)) << text;
        EXPECT_TRUE (Tavro::parseJson (text).isVoid()) << text;
    }

    // What the program reads and writes still passes, parsed as JUCE parses it.
    const char* const fine[] = {
        R"({"a":[-1, - 2, -0.5e-3, 1E+2], "b":"x-y", "c":"it's [[["})",
        R"(['[[[', "'", '\'[', "\"{"])",
        R"({"x":{"y":[{"z":-0}]}})",
    };

    for (const char* text : fine)
    {
        EXPECT_TRUE (Tavro::jsonNestingWithin (juce::String::fromUTF8 (text))) << text;
        juce::var ours, theirs;
        EXPECT_TRUE (Tavro::parseJson (juce::String::fromUTF8 (text), ours).wasOk()) << text;
        EXPECT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (text), theirs).wasOk()) << text;
        EXPECT_EQ (juce::JSON::toString (ours), juce::JSON::toString (theirs));
    }
}

TEST (JsonParse, HostileSettingsAndRegistryFilesLoadAsNothing)
{
    const auto home = juce::File (tavrotest::homeFolder());
    const auto registry = home.getChildFile ("hostile-registry/registry.json");
    ASSERT_TRUE (registry.getParentDirectory().createDirectory());
    Tavro::platform::testing::setRegistryFileForTesting (registry);

    for (const auto& c : tavrotest::hostileJsonTexts())
    {
        SCOPED_TRACE (c.name);

        // The settings reader strips comments first; what it hands on is judged.
        for (const auto& text : { c.text, "// '\n" + c.text, "/* \" */" + c.text, "{\"a\": /* ' */ " + c.text + "}" })
        {
            const auto file = home.getChildFile ("hostile.json");
            ASSERT_TRUE (file.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8()));

            Tavro::JsonFile json (file);
            ASSERT_NE (json.data.getDynamicObject(), nullptr);
            EXPECT_EQ (json.data.getDynamicObject()->getProperties().size(), 0);
        }

        ASSERT_TRUE (registry.replaceWithData (c.text.toRawUTF8(), c.text.getNumBytesAsUTF8()));
        EXPECT_FALSE (Tavro::platform::readRegistryValue (Tavro::platform::RegistryHive::currentUser, "Software\\Tavro\\Vintrel\\", "ContentPath").has_value());
    }

    Tavro::platform::testing::setRegistryFileForTesting ({});
}
// Every JSON text the program reads goes through the guarded parser; JUCE's own parser is called in one
// place only.
TEST (JsonParse, NoOtherPartOfTheProgramCallsJucesParser)
{
    const juce::File root (TAVRO_SOURCE_DIR);
    ASSERT_TRUE (root.getChildFile ("modules/core/JsonParse.cpp").existsAsFile());

    // JSON::parse (also parseQuotedString) and JSON::fromString, and the script engine, which parses
    // JSON as well.
    const juce::StringArray calls { "JSON::parse", "JSON::fromString", "JSONParser", "JavascriptEngine" };
    int scanned = 0;

    for (const auto* folder : { "app", "modules", "products", "tools" })
    {
        for (const auto& entry : juce::RangedDirectoryIterator (root.getChildFile (folder), true, "*.cpp;*.h", juce::File::findFiles))
        {
            const auto file = entry.getFile();

            if (file == root.getChildFile ("modules/core/JsonParse.cpp"))
                continue;

            ++scanned;
            int lineNumber = 0;

            for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
            {
                ++lineNumber;
                // Comments may name it; blanks may stand between the names.
                const auto code = line.upToFirstOccurrenceOf ("//", false, false).removeCharacters (" \t");

                for (const auto& call : calls)
                    EXPECT_FALSE (code.contains (call)) << file.getRelativePathFrom (root) << ":" << lineNumber << ": " << line;
            }
        }
    }

    EXPECT_GT (scanned, 100);
}
} // namespace
