/*
 * Tests stored-path handling against placeholder tables. expandPlaceholders swaps known "$name$"
 * tokens for their folders, and confineStoredPath turns a stored path into a folder path or
 * refuses it with a reason. PlaceholderTable keeps entries that readers take as shared snapshots.
 * isSafeBareName checks single path components. The cases fix which inputs are refused, which come
 * out empty, and that a reader's snapshot stays whole while writers replace or clear the table.
 */
#include <products/StoredPaths.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Three entries shared by the expansion and confinement tests; the "$vintrel$" folder holds a
// space, so results also show spaces pass through.
product::PlaceholderTable::Entries table()
{
    return { { "$tmp$", "/run/user/1000/tavro-pellar" },
             { "$app$", "/home/u/.local/share/Tavro" },
             { "$vintrel$", "/media/data/Tavro/VINTREL library" } };
}
} // namespace

TEST (StoredPaths, ExpandPlaceholders)
{
    struct Case
    {
        const char* stored;
        const char* expanded;
    };

    // A path beginning with an unknown or differently cased placeholder expands to empty, while a
    // "$" that forms no known placeholder stays literal. A known placeholder later in the path is
    // still replaced: "$app$/a/$tmp$" gives the app folder, "/a/", then the tmp folder, hence the
    // double slash.
    const Case cases[] = {
        { "", "" },
        { "/a$b", "/a$b" },                                    // no placeholder in front: unchanged
        { "relative/path", "relative/path" },                  // no "$" at all: unchanged
        { "$vintrel$/Presets/x.fxp", "/media/data/Tavro/VINTREL library/Presets/x.fxp" },
        { "$VINTREL$/x", "" },                                 // placeholders are case-sensitive
        { "$unknown$/x", "" },
        { "$tmp$/Setup.exe", "/run/user/1000/tavro-pellar/Setup.exe" },
        { "$app$/a/$tmp$", "/home/u/.local/share/Tavro/a//run/user/1000/tavro-pellar" },
        { "$vintrel$/price$5", "/media/data/Tavro/VINTREL library/price$5" },
    };

    const auto entries = table();

    for (const auto& c : cases)
        EXPECT_EQ (product::expandPlaceholders (c.stored, entries), juce::String (c.expanded)) << c.stored;
}

TEST (StoredPaths, ConfinementTable)
{
    struct Case
    {
        const char* stored;
        bool refused;
        const char* path;
    };

    // Backslashes come out as forward slashes. Empty input or an unknown placeholder is not
    // refused but gives an empty path. Refused: any ".." that climbs out, paths with no leading
    // placeholder, text glued to the placeholder, a colon, a tab or DEL, and malformed
    // placeholders such as "$$".
    const Case cases[] = {
        { "$vintrel$/Presets/x.fxp", false, "/media/data/Tavro/VINTREL library/Presets/x.fxp" },
        { "$vintrel$\\Presets\\x.fxp", false, "/media/data/Tavro/VINTREL library/Presets/x.fxp" },
        { "$vintrel$", false, "/media/data/Tavro/VINTREL library" },
        { "$vintrel$/", false, "/media/data/Tavro/VINTREL library/" },
        { "", false, "" },                                       // names no place
        { "$unknown$/x", false, "" },                            // names no place here
        { "$vintrel$/../escape.txt", true, "" },
        { "$vintrel$/Presets/../../escape.txt", true, "" },
        { "$vintrel$\\..\\escape.txt", true, "" },
        { "$vintrel$/..", true, "" },
        { "../../escape.txt", true, "" },
        { "/tmp/escape.txt", true, "" },
        { "C:\\Windows\\escape.txt", true, "" },
        { "~/escape.txt", true, "" },
        { "relative.txt", true, "" },
        { "$vintrel$../sibling", true, "" },
        { "$vintrel$/file.txt:stream", true, "" },
        { "$vintrel$/Presets/D:/x", true, "" },
        { "$vintrel$/a\tb", true, "" },
        { "$vintrel$/a\x7f", true, "" },
        { "$$/x", true, "" },
        { "$a/b$/x", true, "" },
    };

    const auto entries = table();

    for (const auto& c : cases)
    {
        const auto confined = product::confineStoredPath (c.stored, entries);
        EXPECT_EQ (confined.refused, c.refused) << c.stored << " " << confined.reason;
        EXPECT_EQ (confined.path, juce::String (c.path)) << c.stored;
        // The reason is filled exactly when the path is refused, so callers can test either one.
        EXPECT_EQ (confined.reason.isNotEmpty(), c.refused) << c.stored;
    }
}

TEST (StoredPaths, ConfinementFollowsTheRootItNames)
{
    // A root that is registered under another placeholder's text still confines to its own folder.
    product::PlaceholderTable::Entries entries { { "$vintrel$", "/lib/vintrel" }, { "$torvane$", "/lib/vintrel/../torvane" } };
    // The "$torvane$" folder itself climbs out through "..", so it is refused even though its text
    // starts under the vintrel folder.
    EXPECT_TRUE (product::confineStoredPath ("$torvane$/x", entries).refused) << "a root that leaves itself is refused";

    product::PlaceholderTable::Entries prefix { { "$vintrel$", "/lib/v" } };
    // The root "/lib/v" is joined as given, so "/lib/v/x" comes back unchanged.
    EXPECT_EQ (product::confineStoredPath ("$vintrel$/x", prefix).path, "/lib/v/x");
    // The double negative asserts that checkStoredPath reports "$vintrel$" as the placeholder it
    // parsed.
    EXPECT_FALSE (product::checkStoredPath ("$vintrel$/x").placeholder != "$vintrel$");
}

TEST (StoredPaths, BareNames)
{
    // "..." and non-ASCII letters pass; only "." and ".." are refused as dot names.
    for (const auto* good : { "VINTREL", "Torvane 2", "Ünïcode", "a.b", "..." })
        EXPECT_TRUE (product::isSafeBareName (juce::String::fromUTF8 (good))) << good;

    // Refused: empty names, separators of either kind, a drive colon, and control characters
    // including DEL.
    for (const auto* bad : { "", ".", "..", "a/b", "a\\b", "C:", "a\nb", "a\x01", "\x7f" })
        EXPECT_FALSE (product::isSafeBareName (bad)) << bad;
}

TEST (StoredPaths, TableIgnoresEmptyFoldersAndReplacesInPlace)
{
    product::PlaceholderTable placeholders;
    // set returns false for an empty folder and adds nothing.
    EXPECT_FALSE (placeholders.set ("$vintrel$", ""));
    EXPECT_TRUE (placeholders.snapshot()->empty()) << "an empty folder would expand to the root";

    EXPECT_TRUE (placeholders.set ("$vintrel$", "/v"));
    EXPECT_TRUE (placeholders.set ("$torvane$", "/t"));
    // Setting an existing name replaces its entry where it stands, so "$vintrel$" stays first with
    // "/v2".
    EXPECT_TRUE (placeholders.set ("$vintrel$", "/v2"));
    const auto entries = placeholders.snapshot();
    ASSERT_EQ (entries->size(), 2u);
    EXPECT_EQ ((*entries)[0].first, "$vintrel$");
    EXPECT_EQ ((*entries)[0].second, "/v2");
    EXPECT_EQ (placeholders.lookup ("$torvane$"), "/t");
    EXPECT_EQ (placeholders.lookup ("$none$"), "");

    placeholders.clear();
    // The snapshot taken earlier still holds both entries after clear.
    EXPECT_EQ (entries->size(), 2u) << "a reader's snapshot survives a clearing";
    EXPECT_TRUE (placeholders.snapshot()->empty());
}

TEST (StoredPaths, FixedPlaceholdersCannotBeRedefined)
{
    product::PlaceholderTable placeholders;

    // Only the program registers these, and only once.
    EXPECT_FALSE (placeholders.setFixed ("$vintrel$", "/v")) << "not a fixed name";
    EXPECT_FALSE (placeholders.setFixed ("$tmp$", ""));
    EXPECT_TRUE (placeholders.setFixed ("$tmp$", "/home/u/.cache/Tavro/tmp"));
    EXPECT_TRUE (placeholders.setFixed ("$app$", "/home/u/.local/share/Tavro"));
    EXPECT_FALSE (placeholders.setFixed ("$tmp$", "/elsewhere"));

    // What a family called "TMP" or "App" would register.
    for (const auto* placeholder : { "$tmp$", "$app$" })
    {
        EXPECT_TRUE (product::PlaceholderTable::isFixed (placeholder));
        // set refuses a fixed name, so a family called "TMP" or "App" cannot shadow it.
        EXPECT_FALSE (placeholders.set (placeholder, "/home/u/Tavro/TMP library")) << placeholder;
    }

    EXPECT_FALSE (product::PlaceholderTable::isFixed ("$TMP$")) << "placeholders are case-sensitive";
    EXPECT_TRUE (placeholders.set ("$vintrel$", "/v"));

    EXPECT_EQ (placeholders.lookup ("$tmp$"), "/home/u/.cache/Tavro/tmp");
    EXPECT_EQ (product::expandPlaceholders ("$app$/x", *placeholders.snapshot()), "/home/u/.local/share/Tavro/x");

    // A clearing takes the catalogue's entries and leaves the fixed ones.
    placeholders.clear();
    // clear leaves the fixed entries in the order they were registered.
    const auto left = placeholders.snapshot();
    ASSERT_EQ (left->size(), 2u);
    EXPECT_EQ ((*left)[0].first, "$tmp$");
    EXPECT_EQ ((*left)[1].first, "$app$");
    EXPECT_EQ (placeholders.lookup ("$vintrel$"), "");
}

TEST (StoredPaths, ReadersNeverSeeAHalfReplacedTable)
{
    product::PlaceholderTable placeholders;
    placeholders.set ("$vintrel$", "/old/lib");
    std::atomic<bool> stop { false };
    std::atomic<int> bad { 0 };

    std::vector<std::thread> readers;

    for (int i = 0; i < 2; ++i)
    {
        // Each reader expands through its own snapshot; any result that is neither the old folder
        // nor the new one counts as a torn read.
        readers.emplace_back ([&]
        {
            while (! stop)
            {
                const auto path = product::expandPlaceholders ("$vintrel$/Presets/x.fxp", *placeholders.snapshot());

                if (path != "/old/lib/Presets/x.fxp" && path != "/new/lib/Presets/x.fxp")
                    ++bad;
            }
        });
    }

    // 2000 alternating writes replace the one entry while both readers run.
    for (int i = 0; i < 2000; ++i)
        placeholders.set ("$vintrel$", (i % 2) == 0 ? "/new/lib" : "/old/lib");

    stop = true;

    for (auto& reader : readers)
        reader.join();

    EXPECT_EQ (bad.load(), 0);
}
