/*
 * Tests the guarded JSON layer. jsonNestingWithin decides whether a text's bracket depth stays
 * within maxJsonDepth, and parseJson refuses any text that fails it by reporting failure and
 * leaving a void result. The guard must read strings, escapes, numbers and characters the way the
 * parser does, so brackets inside strings never count and a trailing minus is refused. isValidUtf8
 * and textFromUtf8 keep malformed byte sequences from being decoded at all. Settings and registry
 * files fed hostile text must load as nothing, and a source scan checks that JuceParse.cpp alone
 * calls JUCE's own parser.
 */
#include <gtest/gtest.h>

#include <core/JsonFile.h>
#include <core/JsonParse.h>
#include <core/platform/Registry.h>

#include "support/HostileJson.h"
#include "support/TestEnvironment.h"

namespace
{
// Builds depth openers followed by depth closers: nested (2, "[", "]") gives "[[]]", and with
// "{\"a\":" as opener each level is an object holding the next.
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

    // The first two cases pin the limit exactly: maxJsonDepth levels pass and one more fails.
    // Objects count like arrays, and 100000 unclosed brackets fail even though no closer is ever
    // seen.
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
    // The result starts as 42 so the test can see a refused parse overwrite it with void rather
    // than leave the old value.
    juce::var result (42);
    const auto r = Tavro::parseJson (juce::String::repeatedString ("[", 100000), result);
    EXPECT_TRUE (r.failed());
    EXPECT_TRUE (result.isVoid());
    // The one-argument overload returns the value itself, so a refused text comes back as void.
    EXPECT_TRUE (Tavro::parseJson (nested (100000, "{\"a\":", "}")).isVoid());

    // The string "]]]" must not close anything early; the member b of the second array item is
    // that text.
    const auto ok = Tavro::parseJson (R"({"a":[1,{"b":"]]]"}]})");
    EXPECT_EQ (ok["a"][1]["b"].toString(), "]]]");
}

TEST (JsonParse, SettingsFileTooDeepLoadsEmpty)
{
    // Fifty thousand nested arrays inside one member put the text far past the depth limit.
    const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("deep.json");
    ASSERT_TRUE (file.replaceWithText ("{\"x\":" + nested (50000, "[", "]") + "}"));

    // A refused file still yields an object, only an empty one, so callers need not test the data
    // for void.
    Tavro::JsonFile json (file);
    ASSERT_NE (json.data.getDynamicObject(), nullptr);
    EXPECT_EQ (json.data.getDynamicObject()->getProperties().size(), 0);
}
TEST (JsonParse, TheGuardReadsStringsNumbersAndCharactersAsTheParserDoes)
{
    // Each hostile text must fail both the guard and the parser with the result reset to void, and
    // isValidUtf8 must agree with the case's own verdict on its raw bytes.
    for (const auto& c : tavrotest::hostileJsonTexts())
    {
        SCOPED_TRACE (c.name);
        const auto text = c.text();
        EXPECT_FALSE (Tavro::jsonNestingWithin (text));

        juce::var result (42);
        EXPECT_TRUE (Tavro::parseJson (text, result).failed());
        EXPECT_TRUE (result.isVoid());
        EXPECT_EQ (Tavro::isValidUtf8 (c.bytes.data(), c.bytes.size()), c.validUtf8);
    }

    // A final minus would have the parser read past the end of the text.
    for (const char* text : { "[-", "[- ", "{\"a\":-" })
    {
        // Each text ends right after the minus, with or without a trailing blank, inside an
        // unclosed array or object.
        EXPECT_FALSE (Tavro::jsonNestingWithin (text)) << text;
        EXPECT_TRUE (Tavro::parseJson (text).isVoid()) << text;
    }

    // What the program reads and writes still passes, parsed as JUCE parses it.
    const char* const fine[] = {
        R"({"a":[-1, - 2, -0.5e-3, 1E+2], "b":"x-y", "c":"it's [[["})",
        R"(['[[[', "'", '\'[', "\"{"])",
        R"({"x":{"y":[{"z":-0}]}})",
    };

    // Every text must pass the guard and parse through both parsers. The trees are compared
    // through their serialised text, and single quotes and escaped quotes are included because
    // JUCE's parser accepts them too.
    for (const char* text : fine)
    {
        EXPECT_TRUE (Tavro::jsonNestingWithin (juce::String::fromUTF8 (text))) << text;
        juce::var ours, theirs;
        EXPECT_TRUE (Tavro::parseJson (juce::String::fromUTF8 (text), ours).wasOk()) << text;
        EXPECT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (text), theirs).wasOk()) << text;
        EXPECT_EQ (juce::JSON::toString (ours), juce::JSON::toString (theirs));
    }
}

// Well-formed UTF-8 only: what JUCE's decoder and its stepping read alike.
TEST (JsonParse, OnlyWellFormedUtf8IsDecoded)
{
    const struct
    {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        { "ASCII", "[\"a\"]", true },
        { "two, three and four bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9", true },
        { "the last code point", "\xf4\x8f\xbf\xbf", true },
        { "empty", "", true },
        { "a cut-off two-byte character", "a\xc3", false },
        { "a cut-off three-byte character before a quote", "\xe0\xa0\"", false },
        { "a cut-off four-byte character", "\xf0\x9f\x8e", false },
        { "a stray follow-on byte", "a\x80" "b", false },
        { "an over-long slash", "\xc0\xaf", false },
        { "an over-long three-byte form", "\xe0\x80\xaf", false },
        { "an over-long four-byte form", "\xf0\x80\x80\xaf", false },
        { "a surrogate", "\xed\xa0\x80", false },
        { "past U+10FFFF", "\xf4\x90\x80\x80", false },
        { "a five-byte start", "\xf8\x88\x80\x80\x80", false },
        { "a byte that never appears", "\xff", false },
    };

    // Each case is checked twice: isValidUtf8 on the raw bytes, and textFromUtf8, which must give
    // the bytes back unchanged when they are valid and an empty string otherwise.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (Tavro::isValidUtf8 (c.bytes.data(), c.bytes.size()), c.valid);

        juce::MemoryBlock block (c.bytes.data(), c.bytes.size());
        const auto text = Tavro::textFromUtf8 (block);
        EXPECT_EQ (text.toStdString(), c.valid ? c.bytes : std::string());
    }
}

TEST (JsonParse, HostileSettingsAndRegistryFilesLoadAsNothing)
{
    // The registry file lives in the test's home folder; setRegistryFileForTesting points
    // readRegistryValue at it until it is reset with an empty File at the end.
    const auto home = juce::File (tavrotest::homeFolder());
    const auto registry = home.getChildFile ("hostile-registry/registry.json");
    ASSERT_TRUE (registry.getParentDirectory().createDirectory());
    Tavro::platform::testing::setRegistryFileForTesting (registry);

    for (const auto& c : tavrotest::hostileJsonTexts())
    {
        SCOPED_TRACE (c.name);

        // The settings reader strips comments first; what it hands on is judged.
        for (const auto& text : { c.bytes, "// '\n" + c.bytes, "/* \" */" + c.bytes, "{\"a\": /* ' */ " + c.bytes + "}" })
        {
            // A quote or apostrophe inside each comment must not be taken as the start of a
            // string. After stripping, the hostile bytes are still what gets parsed, and the file
            // must come up as an empty object.
            const auto file = home.getChildFile ("hostile.json");
            ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));

            Tavro::JsonFile json (file);
            ASSERT_NE (json.data.getDynamicObject(), nullptr);
            EXPECT_EQ (json.data.getDynamicObject()->getProperties().size(), 0);
        }

        // The registry file holds the hostile bytes directly, and reading any value from it must
        // give nothing.
        ASSERT_TRUE (registry.replaceWithData (c.bytes.data(), c.bytes.size()));
        EXPECT_FALSE (Tavro::platform::readRegistryValue (Tavro::platform::RegistryHive::currentUser, "Software\\Tavro\\Vintrel\\", "ContentPath").has_value());
    }

    Tavro::platform::testing::setRegistryFileForTesting ({});
}
// Every JSON text the program reads goes through the guarded parser; JUCE's own parser is called in one
// place only.
TEST (JsonParse, NoOtherPartOfTheProgramCallsJucesParser)
{
    // The check on JsonParse.cpp stops the test early if TAVRO_SOURCE_DIR does not name this
    // source tree, because otherwise the scan would look at nothing.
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

                // Blanks and tabs are removed first, so a call written with spaces around "::"
                // still matches. Text after "//" is cut off, so a name mentioned in a comment is
                // allowed.
                for (const auto& call : calls)
                    EXPECT_FALSE (code.contains (call)) << file.getRelativePathFrom (root) << ":" << lineNumber << ": " << line;
            }
        }
    }

    // More than 100 files must have been scanned, so a wrong folder list cannot let the test pass
    // on too few files.
    EXPECT_GT (scanned, 100);
}
} // namespace
