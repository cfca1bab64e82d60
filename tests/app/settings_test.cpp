// The application settings file: every key reads its default when missing, and every setter saves at
// once, so a second reader of the file sees the value.
#include <gtest/gtest.h>

#include <app/AppSettings.h>

#include <core/platform/Folders.h>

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
