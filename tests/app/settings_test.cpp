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
struct KeyCase
{
    const char* key;
    std::function<juce::var (const Tavro::JsonFile&)> read;
    std::function<bool (Tavro::JsonFile&)> write;
    juce::var defaultValue;
    juce::var writtenValue;
};

juce::File settingsFile()
{
    return juce::File (tavrotest::homeFolder()).getChildFile ("settings-test/settings.json");
}
} // namespace

TEST (AppSettings, EveryKeyWithItsDefaultAndAnImmediateSave)
{
    using namespace AppSettings;
    const auto userFolder = juce::File ("/srv/content/user");
    const auto pluginFolder = juce::File ("/srv/plugins/vst");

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

    settingsFile().getParentDirectory().deleteRecursively();
    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());

    Tavro::JsonFile settings;
    settings.setFile (settingsFile());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        EXPECT_EQ (c.read (settings), c.defaultValue);

        ASSERT_TRUE (c.write (settings));

        // Saved at once: a fresh reader of the file sees it.
        Tavro::JsonFile reread;
        reread.setFile (settingsFile());
        EXPECT_EQ (c.read (reread), c.writtenValue);
        EXPECT_EQ (c.read (settings), c.writtenValue);
    }

    // The key names are the file's own.
    const auto json = juce::JSON::parse (settingsFile());
    EXPECT_EQ (json["ui"]["selectedFamily"].toString(), "2");
    EXPECT_EQ ((juce::int64) json["lastCrashUpload"], (juce::int64) 1733900000123);
    EXPECT_EQ (json.getDynamicObject()->getProperties().size(), 10);
}

TEST (AppSettings, AStoredFolderThatIsNotAnAbsolutePathReadsAsTheDefault)
{
    Tavro::JsonFile settings;
    settings.data = juce::JSON::parse (R"({ "userpath": "", "vst2path": "relative/vst" })");

    EXPECT_EQ (AppSettings::getUserFolder (settings), AppSettings::getDefaultUserFolder());
    EXPECT_EQ (AppSettings::getVst2Folder (settings), AppSettings::getDefaultVst2Folder());
}

TEST (AppSettings, ASetterWithoutAFileReportsFailure)
{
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
    const auto link = settingsFile();
    const auto outside = link.getSiblingFile ("elsewhere/config.json");
    link.getParentDirectory().deleteRecursively();
    ASSERT_TRUE (outside.getParentDirectory().createDirectory());

    std::string own;
    {
        Tavro::JsonFile settings;
        settings.setFile (outside, ownSettings());
        ASSERT_TRUE (setWindowPos (settings, "fs 1 2 300 400") && setMovedUserContent (settings, true) && setUserFolder (settings, juce::File ("/srv/user"))
                     && setVst2Folder (settings, juce::File ("/srv/vst")) && setConfirmDestructive (settings, false) && setNotifications (settings, false)
                     && setSelectedFamily (settings, "VINTREL") && setEulaVersion (settings, -1234567890) && setLastCrashUpload (settings, (juce::int64) 1733900000123));
        for (const auto* marker : { "/merge/vintrel", "/rename/vintrel", "/rename_tg/vintrel" })
            jsonPointerSet (settings.data, marker, true);
        ASSERT_TRUE (setAutoUpdate (settings, true));
        own = tavrotest::bytesOf (outside);
    }

    std::vector<tavrotest::LinkTarget> targets = { { "settings as the program writes them", own } };

    for (auto& target : tavrotest::foreignJsonTargets (own, R"({ "windowPos": { "x": 10, "y": 20 }, "autoupdate": true })",
                                                       R"({ "lastCrashUpload": 12345678901234567890 })"))
        targets.push_back (target);

    for (const auto& target : targets)
    {
        SCOPED_TRACE (target.name);
        const bool through = &target == &targets.front();
        ASSERT_TRUE (outside.replaceWithData (target.bytes.data(), target.bytes.size()));
        link.deleteFile();

        for (auto& kept : tavrotest::keptAsideOf (link))
            kept.deleteFile();

        ASSERT_TRUE (outside.createSymbolicLink (link, true));
        const auto firstEntry = Tavro::Logging::getInstance()->getEntries().size();

        Tavro::JsonFile settings;
        settings.setFile (link, ownSettings());
        EXPECT_EQ (describeUnreadable (settings).isEmpty(), through);
        ASSERT_TRUE (setAutoUpdate (settings, false));

        EXPECT_EQ (link.isSymbolicLink(), through);
        EXPECT_EQ (tavrotest::linesLoggedWith (firstEntry, { link.getFullPathName() + " could not be read" }), through ? 0 : 1);

        if (through)
        {
            EXPECT_FALSE (getAutoUpdate (Tavro::JsonFile (outside)));
            EXPECT_EQ (getEulaVersion (Tavro::JsonFile (outside)), -1234567890);
            continue;
        }

        EXPECT_EQ (tavrotest::bytesOf (outside), target.bytes);
        const auto kept = tavrotest::keptAsideOf (link);
        ASSERT_EQ (kept.size(), 1);
        EXPECT_EQ (kept[0].getLinkedTarget(), outside);
        EXPECT_NE (describeUnreadable (settings).indexOf (kept[0].getFileName()), -1) << describeUnreadable (settings);
        EXPECT_FALSE (getAutoUpdate (Tavro::JsonFile (link)));
    }
}
