// The application settings file: every key reads its default when missing, and every setter saves at
// once, so a second reader of the file sees the value.
#include <gtest/gtest.h>

#include <app/AppSettings.h>

#include <core/JsonPointer.h>
#include <core/Logging.h>
#include <core/platform/Folders.h>

#include "support/Files.h"
#include "support/ForeignJson.h"
#include "support/LogLines.h"
#include "support/TestEnvironment.h"

#include <functional>

namespace
{
// One row per settings key: its JSON pointer, a reader and a writer for it, the value read before
// any write and the value read after the write.
struct KeyCase
{
    const char* key;
    // The getter's result is wrapped in a juce::var, so bool, string, int, int64 and path results
    // can all be compared the same way with EXPECT_EQ.
    std::function<juce::var (const Tavro::JsonFile&)> read;
    // Returns the setter's own result. The loop asserts it is true, so each row also checks that
    // its setter reports a successful save.
    std::function<bool (Tavro::JsonFile&)> write;
    juce::var defaultValue;
    juce::var writtenValue;
};

// Both the first and the last test delete this file's parent folder before use, so a run begins
// with no settings file.
juce::File settingsFile()
{
    return juce::File (tavrotest::homeFolder()).getChildFile ("settings-test/settings.json");
}
} // namespace

TEST (AppSettings, EveryKeyWithItsDefaultAndAnImmediateSave)
{
    using namespace AppSettings;
    // These paths are absolute. The second test shows that a stored folder that is not an absolute
    // path reads as the default, so only an absolute path can round-trip here.
    const auto userFolder = juce::File ("/srv/content/user");
    const auto pluginFolder = juce::File ("/srv/plugins/vst");

    // Every written value differs from its default, so each write shows up when read back. The
    // eula value is negative, and the crash-upload time needs more than 32 bits, so a value that
    // lost its sign or its high bits would fail the comparison.
    const KeyCase cases[] = {
        { "/windowPos", [] (auto& s) { return juce::var (getWindowPos (s)); }, [] (auto& s) { return setWindowPos (s, "1 2 300 400"); }, "", "1 2 300 400" },
        { "/movedUserContent", [] (auto& s) { return juce::var (getMovedUserContent (s)); }, [] (auto& s) { return setMovedUserContent (s, true); }, false, true },
        { "/userpath", [] (auto& s) { return juce::var (getUserFolder (s).getFullPathName()); }, [&] (auto& s) { return setUserFolder (s, userFolder); },
          Tavro::platform::documentsFolder().getChildFile ("Tavro/User Content").getFullPathName(), userFolder.getFullPathName() },
        { "/vst2path", [] (auto& s) { return juce::var (getVst2Folder (s).getFullPathName()); }, [&] (auto& s) { return setVst2Folder (s, pluginFolder); },
          Tavro::platform::vst2Folder().getFullPathName(), pluginFolder.getFullPathName() },
        { "/confirmDestructive", [] (auto& s) { return juce::var (getConfirmDestructive (s)); }, [] (auto& s) { return setConfirmDestructive (s, false); }, true, false },
        { "/notifications", [] (auto& s) { return juce::var (getNotifications (s)); }, [] (auto& s) { return setNotifications (s, false); }, true, false },
        { "/autoupdate", [] (auto& s) { return juce::var (getAutoUpdate (s)); }, [] (auto& s) { return setAutoUpdate (s, false); }, true, false },
        { "/ui/selectedFamily", [] (auto& s) { return juce::var (getSelectedFamily (s)); }, [] (auto& s) { return setSelectedFamily (s, "2"); }, "", "2" },
        { "/eula_version", [] (auto& s) { return juce::var (getEulaVersion (s)); }, [] (auto& s) { return setEulaVersion (s, -1234567890); }, 0, -1234567890 },
        { "/lastCrashUpload", [] (auto& s) { return juce::var (getLastCrashUpload (s)); }, [] (auto& s) { return setLastCrashUpload (s, (juce::int64) 1733900000123); },
          (juce::int64) 0, (juce::int64) 1733900000123 },
    };

    // With the folder deleted and made again, the first read of every key finds no file and has to
    // fall back to its default.
    settingsFile().getParentDirectory().deleteRecursively();
    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());

    Tavro::JsonFile settings;
    settings.setFile (settingsFile());

    // The rows run in order against one file. A row's default check therefore happens after all
    // earlier rows have written, so it also shows that writing one key leaves the others unread
    // and at their defaults.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        EXPECT_EQ (c.read (settings), c.defaultValue);

        // This is an ASSERT and not an EXPECT, so a failed save stops the test before the reread
        // can report a misleading value.
        ASSERT_TRUE (c.write (settings));

        // Saved at once: a fresh reader of the file sees it.
        Tavro::JsonFile reread;
        reread.setFile (settingsFile());
        EXPECT_EQ (c.read (reread), c.writtenValue);
        // The object that did the write must hold the new value as well, not only the file on
        // disk.
        EXPECT_EQ (c.read (settings), c.writtenValue);
    }

    // The key names are the file's own.
    const auto json = juce::JSON::parse (settingsFile());
    // The pointer "/ui/selectedFamily" is stored as a "ui" object that holds "selectedFamily", not
    // as a top-level key with a slash in its name.
    EXPECT_EQ (json["ui"]["selectedFamily"].toString(), "2");
    EXPECT_EQ ((juce::int64) json["lastCrashUpload"], (juce::int64) 1733900000123);
    // There are nine top-level keys plus the "ui" object, which makes ten. Any extra or duplicated
    // top-level key written by a setter would change this count.
    EXPECT_EQ (json.getDynamicObject()->getProperties().size(), 10);
}

TEST (AppSettings, AStoredFolderThatIsNotAnAbsolutePathReadsAsTheDefault)
{
    Tavro::JsonFile settings;
    // The data is set directly and no file is bound, so only the getters' checks are tested: one
    // value is empty and the other is a relative path.
    settings.data = juce::JSON::parse (R"({ "userpath": "", "vst2path": "relative/vst" })");

    EXPECT_EQ (AppSettings::getUserFolder (settings), AppSettings::getDefaultUserFolder());
    EXPECT_EQ (AppSettings::getVst2Folder (settings), AppSettings::getDefaultVst2Folder());
}

TEST (AppSettings, ASetterWithoutAFileReportsFailure)
{
    // No setFile call has been made, so the setter has nowhere to save and must return false.
    Tavro::JsonFile unbound;
    EXPECT_FALSE (AppSettings::setAutoUpdate (unbound, false));
}

// A link in place of the settings is written through only to what the program writes there (every key
// of its own, the migration markers included, as its setters write them). Anything else keeps its
// bytes: another program's settings are not loaded as these, the link is kept aside as a link, the user
// is told, and the setters write a fresh file in its place.
TEST (AppSettings, ALinkIsWrittenThroughOnlyToSettingsAsTheProgramWritesThem)
{
    using namespace AppSettings;
    // The link stands at the settings path. Its target lives in a sibling folder named
    // "elsewhere".
    const auto link = settingsFile();
    const auto outside = link.getSiblingFile ("elsewhere/config.json");
    // Deleting the folder removes the link, its target and any files kept aside by an earlier run.
    link.getParentDirectory().deleteRecursively();
    ASSERT_TRUE (outside.getParentDirectory().createDirectory());

    std::string own;
    {
        Tavro::JsonFile settings;
        settings.setFile (outside, ownSettings());
        // Every setter is given a value that is not its default, so the captured bytes contain
        // every key the program writes.
        ASSERT_TRUE (setWindowPos (settings, "fs 1 2 300 400") && setMovedUserContent (settings, true) && setUserFolder (settings, juce::File ("/srv/user"))
                     && setVst2Folder (settings, juce::File ("/srv/vst")) && setConfirmDestructive (settings, false) && setNotifications (settings, false)
                     && setSelectedFamily (settings, "VINTREL") && setEulaVersion (settings, -1234567890) && setLastCrashUpload (settings, (juce::int64) 1733900000123));
        // These markers are placed in the data directly. The setAutoUpdate call that follows saves
        // the file with them included.
        for (const auto* marker : { "/merge/vintrel", "/rename/vintrel", "/rename_tg/vintrel" })
            jsonPointerSet (settings.data, marker, true);
        ASSERT_TRUE (setAutoUpdate (settings, true));
        own = tavrotest::bytesOf (outside);
    }

    // Replaces the first occurrence of `from` in the program's own bytes. If `from` is missing,
    // the expectation fails and names it, and the bytes come back unchanged.
    const auto edited = [&own] (const std::string& from, const std::string& to)
    {
        auto text = own;
        const auto at = text.find (from);
        EXPECT_NE (at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace (at, from.size(), to);
    };

    // The program's own settings as another version, an editor or a person leaves them: used as they
    // are, written through, keys of other versions kept.
    struct OwnForm
    {
        std::string name, bytes;
        int eulaVersion = -1234567890;
        juce::String userFolder = "/srv/user";
        // Pointers and values from other versions that must still be in the target file after the
        // program has written through it.
        std::vector<std::pair<const char*, juce::var>> kept = {};
    };

    const std::vector<OwnForm> ownForms = {
        { "settings as the program writes them", own },
        { "keys of a newer or older version", edited ("{", R"({ "checkForBetaVersions": true, "language": "de", "theme": "dark",)"), -1234567890, "/srv/user",
          { { "/checkForBetaVersions", true }, { "/language", "de" }, { "/theme", "dark" } } },
        { "a key of another version under \"ui\"", edited (R"("ui": {)", R"("ui": { "sidebarWidth": 240,)"), -1234567890, "/srv/user", { { "/ui/sidebarWidth", 240 } } },
        { "an editor's byte-order mark", "\xef\xbb\xbf" + own },
        { "a literal letter and \\/ escapes", edited (R"("/srv/user")", "\"\\/srv\\/J\xc3\xbcrgen\""), -1234567890, juce::String::fromUTF8 ("/srv/J\xc3\xbcrgen") },
        { "a whole number written with a fraction", edited ("-1234567890", "3.0"), 3 },
    };

    std::vector<tavrotest::LinkTarget> targets;

    for (const auto& form : ownForms)
        targets.push_back ({ form.name, form.bytes });

    // The two foreign texts put an object where windowPos holds a string, and a number beyond the
    // int64 range where lastCrashUpload goes.
    for (auto& target : tavrotest::foreignJsonTargets (own, R"({ "windowPos": { "x": 10, "y": 20 }, "autoupdate": true })",
                                                       R"({ "lastCrashUpload": 12345678901234567890 })"))
        targets.push_back (target);

    targets.push_back ({ "a key written twice", edited (R"("autoupdate": true)", R"("autoupdate": false, "autoupdate": true)") });
    targets.push_back ({ "a fraction where a whole number goes", edited ("-1234567890", "3.5") });
    // The value has more digits than a double can hold, so it cannot be read back as it was
    // written.
    targets.push_back ({ "a number not held as written", edited ("1733900000123", "1733900000123.00000000000000000001") });
    // This text lacks keys the program always writes, such as windowPos, userpath and
    // eula_version.
    targets.push_back ({ "none of the keys it always writes", R"({ "autoupdate": false, "notifications": true, "theme": "dark" })" });

    for (const auto& target : targets)
    {
        SCOPED_TRACE (target.name);
        // The loop iterates the vector by reference, so the element's address minus data() gives
        // its position in the list.
        const auto index = (size_t) (&target - targets.data());
        const bool through = index < ownForms.size();
        // The target gets this case's bytes. The deleteFile call then removes whatever the
        // previous case left at the settings path, whether a link or a fresh file.
        ASSERT_TRUE (outside.replaceWithData (target.bytes.data(), target.bytes.size()));
        link.deleteFile();

        for (auto& kept : tavrotest::keptAsideOf (link))
            kept.deleteFile();

        ASSERT_TRUE (outside.createSymbolicLink (link, true));
        const auto firstEntry = Tavro::Logging::getInstance()->getEntries().size();

        Tavro::JsonFile settings;
        settings.setFile (link, ownSettings());
        // The unreadable description is empty exactly for the forms that should be used as they
        // are.
        EXPECT_EQ (describeUnreadable (settings).isEmpty(), through);
        // The setter must succeed either way: by writing through the link, or by writing a fresh
        // file in its place.
        ASSERT_TRUE (setAutoUpdate (settings, false));

        EXPECT_EQ (link.isSymbolicLink(), through);
        EXPECT_EQ (tavrotest::linesLoggedWith (firstEntry, { link.getFullPathName() + " could not be read" }), through ? 0 : 1);

        if (through)
        {
            // Used as the user left them: no licence asked again, no option back to its default.
            const auto& form = ownForms[index];
            // The notifications setting was false in every form, so reading false shows the user's
            // setting was kept rather than reset to its true default.
            EXPECT_EQ (getEulaVersion (settings), form.eulaVersion);
            EXPECT_FALSE (getNotifications (settings));
            EXPECT_EQ (getUserFolder (settings).getFullPathName(), form.userFolder);

            // The target is read directly to prove that the write went through the link and not
            // into a new file.
            const Tavro::JsonFile written (outside);
            EXPECT_FALSE (getAutoUpdate (written));
            EXPECT_EQ (getEulaVersion (written), form.eulaVersion);
            EXPECT_EQ (getUserFolder (written).getFullPathName(), form.userFolder);

            for (const auto& [key, value] : form.kept)
                EXPECT_EQ (jsonPointerGet (written.data, key, {}), value) << key;

            EXPECT_TRUE (tavrotest::keptAsideOf (link).isEmpty());
            continue;
        }

        // The foreign target keeps its exact bytes: none of them were rewritten.
        EXPECT_EQ (tavrotest::bytesOf (outside), target.bytes);
        const auto kept = tavrotest::keptAsideOf (link);
        ASSERT_EQ (kept.size(), 1);
        // The file kept aside is still a link, and it still points at the original target.
        EXPECT_EQ (kept[0].getLinkedTarget(), outside);
        // The message shown to the user names the kept-aside file, so they can find their old
        // settings.
        EXPECT_NE (describeUnreadable (settings).indexOf (kept[0].getFileName()), -1) << describeUnreadable (settings);
        EXPECT_FALSE (getAutoUpdate (Tavro::JsonFile (link)));
    }
}
