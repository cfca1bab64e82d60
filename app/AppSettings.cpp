/*
 * Reads and writes single keys of the application settings held in a Tavro::JsonFile. Each getter
 * asks the file's typed getter with the key's own default, and each setter goes through store,
 * which gives the file an object root, sets the value at its JSON pointer and saves at once. The
 * folder getters fall back to the platform folders when no absolute path is stored. ownSettings
 * builds the key-and-type check once, and describeUnreadable writes the notice for a file that
 * could not be read.
 */
#include <app/AppSettings.h>

#include <core/DiskNames.h>
#include <core/JsonPointer.h>
#include <core/platform/Folders.h>

namespace AppSettings
{
namespace
{
// Returns false when the pointer set fails, and then the file is not saved, because && stops
// there; otherwise it returns the result of the save.
bool store (Tavro::JsonFile& settings, const char* key, const juce::var& value)
{
    // Data that is not an object, for example void or an array, is replaced by an empty object,
    // and whatever it held is dropped before the key is set.
    if (! settings.data.isObject())
        settings.data = juce::var (new juce::DynamicObject());

    return jsonPointerSet (settings.data, key, value) && settings.save();
}

// An empty or relative stored path gives the fallback. For example "" and "Samples/Tavro" both
// give the fallback, while "/Volumes/Data/Samples" gives that folder.
juce::File folderOrDefault (const Tavro::JsonFile& settings, const char* key, const juce::File& fallback)
{
    const auto path = settings.getString (key, {});
    return juce::File::isAbsolutePath (path) ? juce::File (path) : fallback;
}
} // namespace

const Tavro::StoredCheck& ownSettings()
{
    using Tavro::OwnType;
    // A function-local static, built on the first call and shared by every later call. "ui" is the
    // one nested object, holding selectedFamily, and merge, rename and rename_tg are typed as
    // flags for the product markers.
    static const auto check = Tavro::ownJsonCheck ({ { { "windowPos", OwnType::text },
                                                       { "movedUserContent", OwnType::boolean },
                                                       { "userpath", OwnType::text },
                                                       { "vst2path", OwnType::text },
                                                       { "confirmDestructive", OwnType::boolean },
                                                       { "notifications", OwnType::boolean },
                                                       { "autoupdate", OwnType::boolean },
                                                       { "ui", OwnType::object, { { "selectedFamily", OwnType::text } } },
                                                       { "eula_version", OwnType::integer },
                                                       { "lastCrashUpload", OwnType::integer },
                                                       { "merge", OwnType::flags },
                                                       { "rename", OwnType::flags },
                                                       { "rename_tg", OwnType::flags } },
                                                     false,
                                                     { "movedUserContent", "eula_version", "windowPos" } });
    return check;
}

juce::File getDefaultUserFolder()
{
    return Tavro::platform::documentsFolder().getChildFile ("Tavro").getChildFile ("User Content");
}

juce::File getDefaultVst2Folder()
{
    return Tavro::platform::vst2Folder();
}

juce::String getWindowPos (const Tavro::JsonFile& s)          { return s.getString (windowPos, {}); }
bool getMovedUserContent (const Tavro::JsonFile& s)           { return s.getBool (movedUserContent, false); }
// The default folder is built as an argument on every call, even when an absolute path is stored.
juce::File getUserFolder (const Tavro::JsonFile& s)           { return folderOrDefault (s, userPath, getDefaultUserFolder()); }
juce::File getVst2Folder (const Tavro::JsonFile& s)           { return folderOrDefault (s, vst2Path, getDefaultVst2Folder()); }
bool getConfirmDestructive (const Tavro::JsonFile& s)         { return s.getBool (confirmDestructive, true); }
bool getNotifications (const Tavro::JsonFile& s)              { return s.getBool (notifications, true); }
bool getAutoUpdate (const Tavro::JsonFile& s)                 { return s.getBool (autoUpdate, true); }
juce::String getSelectedFamily (const Tavro::JsonFile& s)     { return s.getString (selectedFamily, {}); }
// 0 is the default, so a file without the key reads as no accepted agreement.
int getEulaVersion (const Tavro::JsonFile& s)                 { return s.getInt (eulaVersion, 0); }
juce::int64 getLastCrashUpload (const Tavro::JsonFile& s)     { return s.getInt64 (lastCrashUpload, 0); }

juce::String describeUnreadable (const Tavro::JsonFile& s)
{
    // A file that was read gives an empty string, which the caller treats as nothing to tell.
    if (! s.wasUnreadable())
        return {};

    const auto kept = s.getKeptAside();
    // Each path is passed through Tavro::names::shown of its bytes before it goes into the text.
    const auto shown = [] (const juce::File& f) { return Tavro::names::shown (Tavro::names::bytesOf (f)); };

    // The defaults named here match the getters: eula_version 0, autoupdate and notifications
    // true, windowPos empty, and the default user folder.
    return "Your settings could not be read, so every setting is back to its default: the licence agreement is asked for "
           "again, automatic updates and notifications are on, the window takes its first place, and the user folder is "
           + shown (getDefaultUserFolder())
           + ". If you had moved your user folder, your files are still in the folder you chose; nothing was moved or deleted.\n\n"
           + (kept != juce::File() ? "The file that could not be read was kept as " + shown (kept) + "."
                                   : "The file that could not be read is left at " + shown (s.getFile()) + " and is not saved over.");
}

bool setWindowPos (Tavro::JsonFile& s, const juce::String& v)       { return store (s, windowPos, v); }
bool setMovedUserContent (Tavro::JsonFile& s, bool v)               { return store (s, movedUserContent, v); }
// A default juce::File has an empty full path, which is stored as "" and reads back through
// folderOrDefault as the default folder.
bool setUserFolder (Tavro::JsonFile& s, const juce::File& v)        { return store (s, userPath, v.getFullPathName()); }
bool setVst2Folder (Tavro::JsonFile& s, const juce::File& v)        { return store (s, vst2Path, v.getFullPathName()); }
bool setConfirmDestructive (Tavro::JsonFile& s, bool v)             { return store (s, confirmDestructive, v); }
bool setNotifications (Tavro::JsonFile& s, bool v)                  { return store (s, notifications, v); }
bool setAutoUpdate (Tavro::JsonFile& s, bool v)                     { return store (s, autoUpdate, v); }
bool setSelectedFamily (Tavro::JsonFile& s, const juce::String& v)  { return store (s, selectedFamily, v); }
bool setEulaVersion (Tavro::JsonFile& s, int v)                     { return store (s, eulaVersion, v); }
bool setLastCrashUpload (Tavro::JsonFile& s, juce::int64 v)         { return store (s, lastCrashUpload, v); }
} // namespace AppSettings
