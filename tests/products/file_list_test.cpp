/*
 * Exercises the file-list parser against JSON fixtures and inline texts. parseUnsigned32 reads
 * numbers the way strtoul with a 32-bit unsigned long does, and addressKey turns those 32 bits
 * into the signed key of the address map. parseFileList yields a shared file list, a shared
 * address map, an optional total length, readable problems and a count of refused entries.
 * isFileList decides whether an answer is a list at all. Instance holds the list and map as
 * replaceable snapshots, and isInstallerPath tells installers by their extension.
 */
#include <products/FileListParser.h>

#include <gtest/gtest.h>


namespace
{
// Reads from the fixtures folder under the source root; a missing or non-object file records a
// failure naming the fixture, but whatever was parsed is still returned.
juce::var loadFixture (const char* name)
{
    const auto file = juce::File (TAVRO_SOURCE_DIR).getChildFile ("tests/products/fixtures").getChildFile (name);
    const auto parsed = juce::JSON::parse (file.loadFileAsString());
    EXPECT_TRUE (parsed.isObject()) << name;
    return parsed;
}

// Keeps list order, so comparisons check order as well as content.
std::vector<std::string> pathsOf (const product::FileList& files)
{
    std::vector<std::string> paths;

    for (const auto& file : files)
        paths.push_back (file.path);

    return paths;
}
} // namespace

// Overflow saturates to all bits set, and a minus negates modulo 2^32. For example, "-4294967295"
// gives 4294967296 − 4294967295 = 1.
TEST (FileListKeys, StrtoulWith32BitUnsignedLong)
{
    struct Case
    {
        const char* text;
        uint32_t expected;
    };

    const Case cases[] = {
        { "0", 0u },
        { "305419896", 305419896u },
        { "4294967295", 0xffffffffu },
        { "4294967296", 0xffffffffu },              // beyond 32 bits: all bits set
        { "99999999999999999999999", 0xffffffffu },
        { "  \t\n42", 42u },                        // leading white space
        { "+42", 42u },
        { "-1", 0xffffffffu },                      // a minus negates modulo 2^32
        { "-4294967295", 1u },
        { "-4294967296", 0xffffffffu },             // overflow wins over the sign
        { "12abc", 12u },                           // reading stops at the first non-digit
        { "abc", 0u },
        { "", 0u },
        { "- 5", 0u },
        { "0004294967295", 0xffffffffu },
    };

    for (const auto& c : cases)
        EXPECT_EQ (product::parseUnsigned32 (c.text), c.expected) << '"' << c.text << '"';

    // The key is the same 32 bits read as a signed int: 0xffffffff gives -1 and 0x80000000 gives
    // the smallest int.
    EXPECT_EQ (product::addressKey (0xffffffffu), -1);
    EXPECT_EQ (product::addressKey (0x80000000u), std::numeric_limits<int>::min());
}

TEST (FileListParse, DownloadAnswer)
{
    const auto parsed = product::parseFileList (loadFixture ("filelist_download.json"));
    const auto& files = *parsed.files;

    // .nksf in any case and "$nks_system$" (exact case) are no files of the product; a non-object
    // element gives an empty entry.
    EXPECT_EQ (pathsOf (files), (std::vector<std::string> { "$vintrel$/Presets/Factory/Init.fxp",
                                                            "$vintrel$/Samples/Factory/Wave 1.wav",
                                                            "$vintrel$/Presets/$NKS_SYSTEM$/kept.fxp",
                                                            "$tmp$/Vintrel Setup.exe",
                                                            "" }));

    EXPECT_EQ (files[0].size, 1200);
    EXPECT_EQ (files[0].crc32c, 305419896u);
    EXPECT_EQ (files[0].mtime, juce::Time (2024, 1, 1, 10, 0, 0, 0, false).toMilliseconds());
    EXPECT_EQ (files[1].mtime, 0);
    EXPECT_EQ (files[1].crc32c, 0xffffffffu);
    EXPECT_EQ (files[2].crc32c, 43u);
    EXPECT_EQ (files[3].crc32c, 42u) << "CRC32C is read as 64 bits and keeps its low 32";
    EXPECT_EQ (files[4].size, 0);
    EXPECT_EQ (files[4].crc32c, 0u);

    // A freshly parsed entry starts unverified: not ok, with no bytes verified, and in batch 0.
    for (const auto& file : files)
    {
        EXPECT_FALSE (file.ok);
        EXPECT_EQ (file.bytesVerified, 0);
        EXPECT_EQ (file.batch, 0);
    }

    ASSERT_TRUE (parsed.totalLength.has_value());
    EXPECT_EQ (*parsed.totalLength, 9221);

    // The map is keyed by addressKey of each checksum, so an address for all bits set sits under
    // -1, the key files[1] would look up.
    const auto& urls = *parsed.urls;
    EXPECT_EQ (urls.size(), 4u);
    EXPECT_EQ (urls.at (-1), "https://127.0.0.1/content/all-bits.bin") << "all bits set meet under the same key";
    EXPECT_EQ (urls.at (product::addressKey (files[0].crc32c)), "https://127.0.0.1/content/init.fxp");
    EXPECT_EQ (urls.at (0), "https://127.0.0.1/content/zero.bin");
    EXPECT_EQ (urls.at (42), "https://127.0.0.1/content/forty-two.bin");
    EXPECT_TRUE (parsed.problems.isEmpty()) << parsed.problems.joinIntoString ("\n");
}

// Wrongly typed members still give non-null, empty containers. A missing total stays an empty
// optional, while an explicit 0 is kept as a value.
TEST (FileListParse, MembersOfTheWrongTypeCountAsAbsent)
{
    const auto parsed = product::parseFileList (juce::JSON::parse (R"({ "urls": [1, 2], "files": { "NAME": "x" } })"));
    EXPECT_TRUE (parsed.files->empty());
    EXPECT_TRUE (parsed.urls->empty());
    EXPECT_FALSE (parsed.totalLength.has_value()) << "no total: the product keeps its previous one";

    const auto zero = product::parseFileList (juce::JSON::parse (R"({ "total_length": 0 })"));
    ASSERT_TRUE (zero.totalLength.has_value());
    EXPECT_EQ (*zero.totalLength, 0);
}

// Only a top-level object whose "files" is an array passes; error answers, an empty object, a
// non-array "files", an array, a string and a void var all fail.
TEST (FileListParse, OnlyAnObjectWithAFilesArrayIsAList)
{
    EXPECT_TRUE (product::isFileList (loadFixture ("filelist_download.json")));

    for (const auto* text : { R"({ "files": [] })", R"({ "files": [], "total_length": 0 })" })
        EXPECT_TRUE (product::isFileList (juce::JSON::parse (text))) << text;

    for (const auto* text : { R"({ "status": "error", "message": "Session expired" })", R"({ "status": "error", "total_length": 0 })",
                              R"({})", R"({ "files": {} })", R"({ "files": null, "urls": {} })", R"([ { "files": [] } ])", R"("files")" })
        EXPECT_FALSE (product::isFileList (juce::JSON::parse (text))) << text;

    EXPECT_FALSE (product::isFileList ({}));
}

// Only the one good path survives the hostile fixture, and each of the ten refusals is reported
// with the same prefix and with control characters kept out.
TEST (FileListParse, HostilePathsAreRefusedAndReported)
{
    const auto parsed = product::parseFileList (loadFixture ("filelist_hostile.json"));

    EXPECT_EQ (pathsOf (*parsed.files), (std::vector<std::string> { "$vintrel$/Presets/good.fxp" }));
    EXPECT_EQ (parsed.problems.size(), 10) << parsed.problems.joinIntoString ("\n");

    for (const auto& problem : parsed.problems)
    {
        EXPECT_TRUE (problem.startsWith ("Refused path in file list")) << problem;
        EXPECT_FALSE (problem.containsChar ((juce::juce_wchar) 1)) << "control characters never reach the log";
    }
}

// Clashes are reported but nothing is removed. "7" and "007" both read as key 7, and the later
// address wins.
TEST (FileListParse, TwoFilesOnOneAddressAreDetected)
{
    const auto parsed = product::parseFileList (loadFixture ("filelist_clash.json"));

    ASSERT_EQ (parsed.problems.size(), 2) << parsed.problems.joinIntoString ("\n");
    EXPECT_EQ (parsed.problems[0], "Two download addresses share the key 7: 7 and 007");
    EXPECT_EQ (parsed.problems[1], "Two files share one download address: $vintrel$/a.wav and $vintrel$/b.wav");

    // Nothing is dropped: the download checks size and checksum of what it receives.
    EXPECT_EQ (parsed.files->size(), 4u);
    EXPECT_EQ (parsed.urls->at (7), "https://127.0.0.1/content/other.bin") << "a later member replaces an earlier one";
}

// getFiles hands out a shared snapshot, so replacing the list later leaves the holder's copy
// whole. After setUrls (nullptr), getUrls still returns an empty map.
TEST (FileListRecords, SnapshotsOutliveTheirReplacement)
{
    product::Instance record;
    const auto parsed = product::parseFileList (loadFixture ("filelist_download.json"));
    record.setFiles (parsed.files);
    record.setUrls (parsed.urls);

    // A job walking the list keeps it while a newer list is installed.
    const auto walking = record.getFiles();
    record.setFiles (std::make_shared<const product::FileList>());
    record.setUrls (nullptr);

    EXPECT_EQ (walking->size(), 5u);
    (*walking)[0].ok = true; // job-side marks stay possible on the snapshot
    EXPECT_TRUE ((*walking)[0].ok);
    EXPECT_TRUE (record.getFiles()->empty());
    EXPECT_TRUE (record.getUrls()->empty());
}

// Only a path ending in ".exe", in any case, counts as an installer; a bare "exe", an underscore
// form or ".exe" in the middle do not.
TEST (FileListParse, InstallersAreNamedByTheirExtensionInAnyCase)
{
    const std::pair<const char*, bool> cases[] = {
        { "$tmp$/Vintrel 5.4.0 Setup.exe", true },
        { "$tmp$/SETUP.EXE", true },
        { "$vintrel$/Tools/run.Exe", true },
        { "$tmp$/setup.exe.txt", false },
        { "$tmp$/exe", false },
        { "$tmp$/setup_exe", false },
        { "", false },
    };

    for (const auto& [path, installer] : cases)
        EXPECT_EQ (product::isInstallerPath (path), installer) << path;
}

// The six entries split into 2 kept (Init.fxp and the nameless one), 3 refused (the two escapes
// and the absolute path) and 1 skipped (.nksf), and 2 + 3 + 1 = 6.
TEST (FileListParse, EveryEntryLeftOutForItsPathIsCountedAsRefused)
{
    const auto root = juce::JSON::parse (R"({ "files": [
        { "NAME": "$vintrel$/Presets/Init.fxp" },
        { "NAME": "../../escape.txt" },
        { "NAME": "/tmp/escape.txt" },
        { "NAME": "$vintrel$/Presets/../../../escape.txt" },
        { "NAME": "$vintrel$/Kits/Kit.nksf" },
        { "SIZE": 4 }
    ] })");

    // An entry without a name is kept (the download finds no place for it and fails that file).
    const auto parsed = product::parseFileList (root);
    const auto kept = (int) parsed.files->size();
    const auto skipped = 1; // the service's own tool file, no file of the product

    EXPECT_EQ (kept, 2);
    EXPECT_EQ (parsed.refusedEntries, 3) << "the parse counts what it leaves out, so a download reads its list once";
    EXPECT_EQ (product::countRefusedEntries (root), 3);
    EXPECT_EQ (kept + product::countRefusedEntries (root) + skipped, (int) root["files"].getArray()->size());
    EXPECT_EQ (product::countRefusedEntries (juce::JSON::parse (R"({ "files": [] })")), 0);
    // A list without entries, or a void var, counts zero refusals.
    EXPECT_EQ (product::countRefusedEntries (juce::var()), 0);
}
