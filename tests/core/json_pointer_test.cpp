/*
 * Tests jsonPointerGet and jsonPointerSet, which follow a slash-separated path through a juce::var
 * whose segments write "/" as ~1 and "~" as ~0. A read returns the given default for anything
 * absent or unreachable. A write creates missing objects along the way, replaces existing members,
 * and appends to an array at its size or at "-". When a write's path cannot be followed, it
 * returns false and leaves the data as it was.
 */
#include <gtest/gtest.h>

#include <core/JsonPointer.h>

namespace
{
// parse builds the test data with JUCE's parser, and text serialises on one line so whole trees
// can be compared as strings.
juce::var parse (const char* json) { return juce::JSON::parse (juce::String (json)); }
juce::String text (const juce::var& v) { return juce::JSON::toString (v, true); }
} // namespace

TEST (JsonPointerGet, Table)
{
    const auto data = parse (R"({"a":{"b":1,"c/d":2,"e~f":3,"~1":4,"n":null},"list":[10,{"x":"y"}],"s":"text"})");
    const juce::var def ("default");

    struct Case { const char* path; juce::var expected; };

    // Array segments must be plain decimal indices within the size: a leading zero, "-", an empty
    // segment or an index past the end gives the default, as does descending into a string.
    for (const auto& c : { Case { "/a/b", 1 },
                           Case { "/a/c~1d", 2 },        // ~1 is "/"
                           Case { "/a/e~0f", 3 },        // ~0 is "~"
                           Case { "/a/~01", 4 },         // ~01 is "~1", not "/"
                           Case { "/list/0", 10 },
                           Case { "/list/1/x", "y" },
                           Case { "/a/missing", def },
                           Case { "/list/2", def },
                           Case { "/list/01", def },
                           Case { "/list/-", def },
                           Case { "/s/deeper", def },    // a string has no members
                           Case { "", def },             // empty path: the default
                           Case { "/", def },            // the member "", which JUCE cannot hold
                           Case { "/a/", def },          // the member "" of "a"
                           Case { "//b", def },
                           Case { "/list/", def },       // "" is no index
                           Case { "a/b", juce::var() } }) // no leading "/": an empty value
    {
        const auto got = jsonPointerGet (data, c.path, def);
        // equalsWithSameType keeps, say, the int 1 from matching a double or a string with the
        // same value.
        EXPECT_TRUE (got.equalsWithSameType (c.expected)) << c.path << " gave " << got.toString();
    }

    EXPECT_TRUE (jsonPointerGet (data, "/a/n", def).isVoid()); // an existing null is not the default
    // A found object comes back whole, with its members.
    EXPECT_EQ (text (jsonPointerGet (data, "/list/1")), R"({"x": "y"})");
}

TEST (JsonPointerSet, CreatesMissingObjectsOnTheWay)
{
    // Starts from an empty object; each set returns true when it stored the value.
    juce::var data (new juce::DynamicObject());

    ASSERT_TRUE (jsonPointerSet (data, "/ui/selectedFamily", "vintrel"));
    EXPECT_EQ (text (data), R"({"ui": {"selectedFamily": "vintrel"}})");

    ASSERT_TRUE (jsonPointerSet (data, "/ui/deep/er/value", 5));
    ASSERT_TRUE (jsonPointerSet (data, "/ui/selectedFamily", "other")); // replaces
    EXPECT_EQ (text (data), R"({"ui": {"selectedFamily": "other", "deep": {"er": {"value": 5}}}})");

    // Escapes are decoded when the member is named, so the stored keys are "a/b" and "t~".
    ASSERT_TRUE (jsonPointerSet (data, "/a~1b", 1));
    ASSERT_TRUE (jsonPointerSet (data, "/t~0", 2));
    EXPECT_EQ ((int) jsonPointerGet (data, "/a~1b"), 1);
    EXPECT_EQ ((int) data.getProperty ("a/b", {}), 1);
    EXPECT_EQ ((int) data.getProperty ("t~", {}), 2);
}

TEST (JsonPointerSet, ArraysByIndex)
{
    auto data = parse (R"({"list":[1,{"x":1}]})");

    EXPECT_TRUE (jsonPointerSet (data, "/list/0", 7));
    EXPECT_TRUE (jsonPointerSet (data, "/list/1/y", 2));
    EXPECT_TRUE (jsonPointerSet (data, "/list/2", 3));  // the size appends
    EXPECT_TRUE (jsonPointerSet (data, "/list/-", 4));  // so does "-"
    EXPECT_FALSE (jsonPointerSet (data, "/list/9", 5)); // beyond the end
    EXPECT_FALSE (jsonPointerSet (data, "/list/x", 5));
    EXPECT_FALSE (jsonPointerSet (data, "/list/9/x", 5));
    // Only the accepted writes show: index 9 and "x" were refused, so the array holds four items.
    EXPECT_EQ (text (data), R"({"list": [7, {"x": 1, "y": 2}, 3, 4]})");
}

TEST (JsonPointerSet, RefusesAndChangesNothing)
{
    auto data = parse (R"({"s":"text","n":{"k":1}})");
    const auto before = text (data);

    // The refused paths are empty ones, ones without a leading slash, ones that go through a
    // string or a number, and ones with empty segments.
    for (const char* path : { "", "s", "ui/selectedFamily", "/s/inner", "/s/inner/deeper", "/n/k/x", "/", "/n/", "//k" })
        EXPECT_FALSE (jsonPointerSet (data, path, 1)) << path;

    // The unchanged text shows that no refused path created intermediate objects before it failed.
    EXPECT_EQ (text (data), before);

    // A void root is no object, so nothing can be created in it, and it stays void.
    juce::var nothing;
    EXPECT_FALSE (jsonPointerSet (nothing, "/a", 1));
    EXPECT_TRUE (nothing.isVoid());
}
