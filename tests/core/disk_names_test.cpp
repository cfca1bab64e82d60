#include <gtest/gtest.h>

#include <core/DiskNames.h>
#include <core/DiskWalker.h>
#include <core/Logging.h>
#include <core/platform/Drives.h>

#include "support/ByteNames.h"

#include <set>
#include <unistd.h>

namespace names = Tavro::names;
namespace walk = Tavro::walk;
using tavrotest::byteNames;
using tavrotest::printable;

namespace
{
juce::File namesHome() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

// The escaped form a person reads for each name of the table.
const std::map<std::string, std::string> shownForms {
    { std::string ("\x80") + std::string (240, 'a'), "\\x80" + std::string (240, 'a') },
    { "a\xC0\xAF" "b.vxs", "a\\xC0\\xAFb.vxs" },
    { "x\xC0\xAE" "vxs", "x\\xC0\\xAEvxs" },
    { "\xFF", "\\xFF" },
    { "caf\xE9", "caf\\xE9" },
    { "\xB0", "\\xB0" },
    { "\x80\x81\xBF", "\\x80\\x81\\xBF" },
    { "dir\xE0\xA0", "dir\\xE0\\xA0" },
};
} // namespace

TEST (DiskNames, OnlyWellFormedNamesBecomeText)
{
    for (const auto& [what, name] : byteNames())
    {
        EXPECT_FALSE (names::decode (name).has_value()) << what;
        EXPECT_FALSE (names::fileOf ("/home/" + name + "/x").has_value()) << what;
        ASSERT_EQ (shownForms.count (name), 1u) << what;
        EXPECT_EQ (names::shown (name).toStdString(), shownForms.at (name)) << what;
    }

    EXPECT_FALSE (names::decode (tavrotest::cutOffFolderName()).has_value());
    EXPECT_EQ (names::shown (tavrotest::cutOffFolderName()).toStdString(), "dir\\xE0\\xA0");

    // Well-formed names read back as the same bytes; so do their files.
    for (const std::string good : { "caf\xC3\xA9", "\xC2\xB0", "plain.vxs", "\xF0\x9F\x8E\xB5 notes" })
    {
        ASSERT_TRUE (names::decode (good).has_value()) << printable (good);
        EXPECT_EQ (names::decode (good)->toStdString(), good);
        ASSERT_TRUE (names::fileOf ("/home/" + good).has_value());
        EXPECT_EQ (names::bytesOf (*names::fileOf ("/home/" + good)), "/home/" + good);
        EXPECT_EQ (names::shown (good).toStdString(), good);
    }

    // Paths the framework would tidy into another file are not files.
    EXPECT_FALSE (names::fileOf ("/home/a/../b").has_value());
    EXPECT_FALSE (names::fileOf ("/home/a/").has_value());
    EXPECT_FALSE (names::fileOf ("relative").has_value());
    EXPECT_EQ (names::shown ("line\nbreak").toStdString(), "line\\x0Abreak");
}

TEST (DiskWalker, KeepsEveryNameAsItsBytesAndNeverFollowsALink)
{
    const auto root = tavrotest::pathOf (namesHome().getChildFile ("walk"));
    const auto outside = tavrotest::pathOf (namesHome().getChildFile ("outside"));
    ASSERT_TRUE (tavrotest::writeBytesFile (outside + "/secret", "s"));

    for (const auto& [what, name] : byteNames())
        ASSERT_TRUE (tavrotest::writeBytesFile (root + "/" + name, name)) << what;

    ASSERT_TRUE (tavrotest::writeBytesFile (root + "/" + tavrotest::cutOffFolderName() + "/inner.vxs", "inner"));
    ASSERT_EQ (::symlink (outside.c_str(), (root + "/link").c_str()), 0);

    walk::Fd folder = walk::openFolder (root);
    ASSERT_TRUE (folder.valid());

    std::vector<std::string> seen;
    ASSERT_TRUE (walk::walkTree (folder.get(), [&seen] (const std::string& relative, const walk::Entry& entry)
    {
        seen.push_back (relative);
        return true;
    }));

    std::vector<std::string> expected;

    for (const auto& [path, kind] : tavrotest::byteTree (root))
        expected.push_back (path);

    EXPECT_EQ (seen, expected);
    EXPECT_TRUE (std::find (seen.begin(), seen.end(), "link/secret") == seen.end());

    // A link where a folder is asked for is not opened.
    EXPECT_FALSE (walk::openFolder (root + "/link").valid());
}

// Byte names in the log folder, a foreign file whose name decodes like a log's, and a log whose text is
// not UTF-8: a start prunes only its own logs, and the support report holds only their text.
TEST (DiskNamesLog, StartAndSupportReportTouchOnlyOurOwnLogs)
{
    Tavro::Logging::deleteInstance();
    const auto folder = namesHome().getChildFile ("log");
    const auto root = tavrotest::pathOf (folder);

    for (const auto& [what, name] : byteNames())
        ASSERT_TRUE (tavrotest::writeBytesFile (root + "/" + name, "foreign " + name)) << what;

    ASSERT_TRUE (tavrotest::writeBytesFile (root + "/" + tavrotest::cutOffFolderName() + "/20200101T000000.000Z.txt", "sub"));

    // Read by a decoder, "\xC0\xAE" is a dot: these would pass for the oldest logs of all.
    const std::string lookalike = "20200101T000000.000Z\xC0\xAE" "txt";
    const std::string lookalikeZone = "20200101T000000.000\xC0\x9A.txt";
    ASSERT_TRUE (tavrotest::writeBytesFile (root + "/" + lookalike, "foreign lookalike"));
    ASSERT_TRUE (tavrotest::writeBytesFile (root + "/" + lookalikeZone, "foreign zone"));

    // Six of our own, one of them not text.
    for (int day = 1; day <= 6; ++day)
        ASSERT_TRUE (tavrotest::writeBytesFile (root + "/2024010" + std::to_string (day) + "T000000.000Z.txt",
                                                day == 5 ? std::string ("bad \xFF\x80 text\r\n") : "ours " + std::to_string (day) + "\r\n"));

    auto before = tavrotest::byteTree (root);
    auto* log = Tavro::Logging::getInstance();
    log->setLogFolder (folder);

    auto after = tavrotest::byteTree (root);

    // The three oldest of ours went, and a fresh one came; nothing else changed.
    for (int day = 1; day <= 3; ++day)
        before.erase ("2024010" + std::to_string (day) + "T000000.000Z.txt");

    std::string fresh;

    for (const auto& [path, content] : after)
        if (before.count (path) == 0)
            fresh = path;

    EXPECT_TRUE (Tavro::isLogFileName (fresh)) << printable (fresh);
    after.erase (fresh);
    EXPECT_EQ (after, before) << printable (after) << "----\n" << printable (before);

    const auto support = log->getSupportInfo();
    EXPECT_TRUE (support.contains ("ours 4\r\n"));
    EXPECT_TRUE (support.contains ("ours 6\r\n"));
    EXPECT_TRUE (support.contains ("20240105T000000.000Z.txt is not UTF-8 text"));
    EXPECT_FALSE (support.contains ("foreign"));
    Tavro::Logging::deleteInstance();
}

TEST (DiskNamesLog, LogNamesMatchByBytes)
{
    EXPECT_TRUE (Tavro::isLogFileName ("20240101T000000.000Z.txt"));
    EXPECT_TRUE (Tavro::isLogFileName ("20240101T000000.000-0930.txt"));

    for (const std::string bad : { "20240101T000000.000Z\xC0\xAE" "txt", "20240101T000000.000\xC0\x9A.txt",
                                   "2024010\xD9\xA1T000000.000Z.txt", "20240101T000000.000Z.txt\x80",
                                   "20240101T000000.000+01\xC0\xB0" "0.txt" })
        EXPECT_FALSE (Tavro::isLogFileName (bad)) << printable (bad);
}

// A mount point whose escaped bytes are not text names no drive, and the lines after it still count.
TEST (DiskNamesMounts, AMountPointThatIsNotTextIsSkipped)
{
    const auto entries = Tavro::platform::parseMountInfo ("36 35 8:1 / /media/u/caf\\351 rw - ext4 /dev/sdb1 rw\n"
                                                          "37 35 8:2 / /media/u/\\200\\201 rw - ext4 /dev/sdb2 rw\n"
                                                          "38 35 8:3 / /media/u/caf\\303\\251 rw - ext4 /dev/sdc1 rw\n");
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].mountPoint.toStdString(), "/media/u/caf\xC3\xA9");
}

// What could end a log line, forge one, or turn the text's direction is escaped where a person reads a
// name; other text stays as it is.
TEST (DiskNames, ShownEscapesEveryControlThatMisleadsAReader)
{
    const struct
    {
        const char* what;
        std::string name;
        std::string shown;
    } cases[] = {
        { "line feed and escape", "a\n\x1B[2Jb", "a\\x0A\\x1B[2Jb" },
        { "delete", "a\x7F" "b", "a\\x7Fb" },
        { "next line (C1)", "a\xC2\x85" "b", "a\\u0085b" },
        { "control sequence introducer (C1)", "a\xC2\x9B" "31m", "a\\u009B31m" },
        { "first and last C1", "\xC2\x80\xC2\x9F", "\\u0080\\u009F" },
        { "line separator", "a\xE2\x80\xA8" "b", "a\\u2028b" },
        { "paragraph separator", "a\xE2\x80\xA9" "b", "a\\u2029b" },
        { "left-to-right embedding", "\xE2\x80\xAA" "x", "\\u202Ax" },
        { "right-to-left override", "evil\xE2\x80\xAEgpj.exe", "evil\\u202Egpj.exe" },
        { "left-to-right isolate", "\xE2\x81\xA6" "x", "\\u2066x" },
        { "pop directional isolate", "x\xE2\x81\xA9", "x\\u2069" },
        { "left-to-right mark", "a\xE2\x80\x8E" "b", "a\\u200Eb" },
        { "right-to-left mark", "a\xE2\x80\x8F" "b", "a\\u200Fb" },
        { "Arabic letter mark", "a\xD8\x9C" "b", "a\\u061Cb" },
        { "zero-width space, non-joiner and joiner", "a\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D" "b", "a\\u200B\\u200C\\u200Db" },
        { "word joiner", "a\xE2\x81\xA0" "b", "a\\u2060b" },
        { "byte order mark inside", "a\xEF\xBB\xBF" "b", "a\\uFEFFb" },
        { "first and last tag character", "a\xF3\xA0\x80\x80\xF3\xA0\x81\xBF" "b", "a\\U000E0000\\U000E007Fb" },
        { "tag letters spelling a hidden word", "ok\xF3\xA0\x81\xA8\xF3\xA0\x81\xA9", "ok\\U000E0068\\U000E0069" },
        { "a backslash doubles", "C:\\dir", "C:\\\\dir" },
        { "the text of an escape reads apart from one", "a\\x0Ab", "a\\\\x0Ab" },
        { "no-break space stays", "a\xC2\xA0" "b", "a\xC2\xA0" "b" },
        { "narrow no-break space stays", "a\xE2\x80\xAF" "b", "a\xE2\x80\xAF" "b" },
        { "soft hyphen", "a\xC2\xAD" "b", "a\\u00ADb" },
        { "combining grapheme joiner", "a\xCD\x8F" "b", "a\\u034Fb" },
        { "Hangul choseong and jungseong fillers", "a\xE1\x85\x9F\xE1\x85\xA0" "b", "a\\u115F\\u1160b" },
        { "Hangul filler", "a\xE3\x85\xA4" "b", "a\\u3164b" },
        { "halfwidth Hangul filler", "a\xEF\xBE\xA0" "b", "a\\uFFA0b" },
        { "Mongolian vowel separator", "a\xE1\xA0\x8E" "b", "a\\u180Eb" },
        { "invisible operators", "a\xE2\x81\xA1\xE2\x81\xA4" "b", "a\\u2061\\u2064b" },
        { "deprecated format characters", "a\xE2\x81\xAA\xE2\x81\xAF" "b", "a\\u206A\\u206Fb" },
        { "interlinear annotation hiding a word", "ok\xEF\xBF\xB9" "evil\xEF\xBF\xBA" "x\xEF\xBF\xBB", "ok\\uFFF9evil\\uFFFAx\\uFFFB" },
        { "Arabic number sign and end of ayah", "\xD8\x80" "1\xDB\x9D", "\\u06001\\u06DD" },
        { "Syriac abbreviation mark", "a\xDC\x8F" "b", "a\\u070Fb" },
        { "Egyptian hieroglyph format controls", "a\xF0\x93\x90\xB0\xF0\x93\x90\xBF" "b", "a\\U00013430\\U0001343Fb" },
        { "shorthand format controls", "a\xF0\x9B\xB2\xA0\xF0\x9B\xB2\xA3" "b", "a\\U0001BCA0\\U0001BCA3b" },
        { "musical format controls", "a\xF0\x9D\x85\xB3\xF0\x9D\x85\xBA" "b", "a\\U0001D173\\U0001D17Ab" },
        { "Kaithi number sign", "a\xF0\x91\x82\xBD" "b", "a\\U000110BDb" },
        { "U+2065 (unassigned between the format characters, kept for more of them)", "a\xE2\x81\xA5" "b", "a\\u2065b" },
        { "U+1D17B past the musical controls stays", "a\xF0\x9D\x85\xBB" "b", "a\xF0\x9D\x85\xBB" "b" },
        { "Hangul letter beside the fillers stays", "\xE1\x85\xA1\xE3\x85\xA3", "\xE1\x85\xA1\xE3\x85\xA3" },
        { "U+E0080 past the tags, kept for more of them", "a\xF3\xA0\x82\x80" "b", "a\\U000E0080b" },
        { "a character past the basic plane stays", "\xF0\x9F\x8E\xB5 notes", "\xF0\x9F\x8E\xB5 notes" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (names::shown (c.name).toStdString(), c.shown) << c.what;
}

// Every code point Unicode says a renderer may draw as nothing (Default_Ignorable_Code_Point) hides
// text as a format character does, and the braille blank draws as nothing too: each is escaped, in
// every form the escape has. Their neighbours are ordinary characters and stay.
TEST (DiskNames, ShownEscapesEveryDefaultIgnorableCodePointAndTheBrailleBlank)
{
    const auto utf8Of = [] (uint32_t code)
    {
        const auto text = juce::String::charToString ((juce::juce_wchar) code);
        return std::string (text.toRawUTF8(), text.getNumBytesAsUTF8());
    };

    const auto escapeOf = [] (uint32_t code)
    {
        return (code > 0xffff ? "\\U" : "\\u") + juce::String::toHexString ((juce::int64) code).toUpperCase()
                   .paddedLeft ('0', code > 0xffff ? 8 : 4).toStdString();
    };

    const std::pair<uint32_t, uint32_t> hidden[] = {
        { 0x00ad, 0x00ad }, { 0x034f, 0x034f }, { 0x061c, 0x061c }, { 0x115f, 0x1160 }, { 0x17b4, 0x17b5 },
        { 0x180b, 0x180f }, { 0x200b, 0x200f }, { 0x202a, 0x202e }, { 0x2060, 0x206f }, { 0x2800, 0x2800 },
        { 0x3164, 0x3164 }, { 0xfe00, 0xfe0f }, { 0xfeff, 0xfeff }, { 0xffa0, 0xffa0 }, { 0xfff0, 0xfff8 },
        { 0x1bca0, 0x1bca3 }, { 0x1d173, 0x1d17a }, { 0xe0000, 0xe0fff },
    };

    for (const auto& [first, last] : hidden)
        for (auto code = first; code <= last; ++code)
            for (const auto keep : { names::Keep::nothing, names::Keep::lineBreaks, names::Keep::markdown })
                ASSERT_EQ (names::shown ("a" + utf8Of (code) + "b", keep).toStdString(), "a" + escapeOf (code) + "b")
                    << std::hex << code << " with keep " << (int) keep;

    const uint32_t ordinary[] = { 0x00ac, 0x00ae, 0x034e, 0x0350, 0x061b, 0x061d, 0x115e, 0x1161, 0x17b3, 0x17b6, 0x180a,
                                  0x1810, 0x200a, 0x2010, 0x205f, 0x2070, 0x27ff, 0x2801, 0x3163, 0x3165, 0xfdff, 0xfe10,
                                  0xff9f, 0xffa1, 0xffef, 0xfffc, 0x1bc9f, 0x1bca4, 0x1d172, 0x1d17b, 0xdffff, 0xe1000 };

    for (const auto code : ordinary)
        EXPECT_EQ (names::shown ("a" + utf8Of (code) + "b").toStdString(), "a" + utf8Of (code) + "b") << std::hex << code;
}

// Texts of several lines keep their line breaks, and Markdown also its tabs and backslashes, which
// it renders itself; every other control is escaped as in a single line.
TEST (DiskNames, ShownKeepsOnlyWhatTheTextsKindNeeds)
{
    const std::string text = "a\\b\r\nc\nd\re\tf\x1B[31mg\xE2\x80\xA8h\xC2\x85";

    const struct
    {
        names::Keep keep;
        std::string shown;
    } cases[] = {
        { names::Keep::nothing, "a\\\\b\\x0D\\x0Ac\\x0Ad\\x0De\\x09f\\x1B[31mg\\u2028h\\u0085" },
        { names::Keep::lineBreaks, "a\\\\b\r\nc\nd\\x0De\\x09f\\x1B[31mg\\u2028h\\u0085" },
        { names::Keep::markdown, "a\\\\b\r\nc\nd\re\tf\\x1B[31mg\\u2028h\\u0085" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (names::shown (text, c.keep).toStdString(), c.shown) << (int) c.keep;
        EXPECT_EQ (names::shownText (juce::String::fromUTF8 (text.data(), (int) text.size()), c.keep).toStdString(), c.shown)
            << (int) c.keep;
    }

    // A text of lines goes into one log line as a single-line text would.
    EXPECT_EQ (names::oneLine (names::shown (text, names::Keep::lineBreaks)), names::shown (text));
}

// Markdown keeps its own escape of punctuation single; every other backslash doubles as elsewhere, so
// that what the text typed never reads like an escape it is not.
TEST (DiskNames, MarkdownKeepsItsEscapesApartFromOurs)
{
    const struct
    {
        std::string text;
        std::string shown;
    } cases[] = {
        { "\\*a\\* \\# \\_ \\[x\\] \\`", "\\*a\\* \\# \\_ \\[x\\] \\`" },
        { "\x1B", "\\x1B" },
        { "\\x1B", "\\\\x1B" },
        { "\\\x1B", "\\\\\\x1B" },
        { "\\\\x1B", "\\\\\\\\x1B" },
        { "\\u202E", "\\\\u202E" },
        { "\xE2\x80\xAE", "\\u202E" },
        { "C:\\dir\\", "C:\\\\dir\\\\" },
        { "\\\xC3\xA9", "\\\\\xC3\xA9" },
    };

    std::set<std::string> seen;

    for (const auto& c : cases)
    {
        EXPECT_EQ (names::shown (c.text, names::Keep::markdown).toStdString(), c.shown) << printable (c.text);
        EXPECT_TRUE (seen.insert (c.shown).second) << printable (c.text) << " reads like another text";
    }
}

// A child named "~" or "~user" is that name inside its folder, never the home folder or a user's.
TEST (DiskNames, AChildIsJoinedAsBytesAndATildeIsJustAName)
{
    const juce::File folder ("/srv/library/Presets");

    for (const char* name : { "~", "~root", "~/", "~nobody", "~x.fxp", "a~" })
    {
        const auto child = names::childOf (folder, juce::String::fromUTF8 (name));

        if (juce::String (name).containsChar ('/'))
        {
            EXPECT_EQ (child, juce::File()) << name;
            continue;
        }

        EXPECT_EQ (names::bytesOf (child), std::string ("/srv/library/Presets/") + name) << name;
    }

    for (const char* refused : { "", ".", "..", "a/b" })
        EXPECT_EQ (names::childOf (folder, refused), juce::File()) << refused;

    // An invalid folder (a setting never made, say) has no child, never one at the root.
    for (const char* name : { "settings.json", "~" })
        EXPECT_EQ (names::childOf (juce::File(), name), juce::File()) << name;

    EXPECT_EQ (names::bytesOf (names::childOf (juce::File ("/"), "~")), "/~");
}
