#pragma once

#include <core/JsonFile.h>

// The keys of the application settings file "settings.json" with their types and defaults. The main
// window owns the file; every other part reads and writes single keys through these calls, and every
// setter saves the file at once. A missing key reads as its default. Besides these, product management
// keeps the one-time markers of the flagship's migrations under "/merge/", "/rename/" and "/rename_tg/".
namespace AppSettings
{
constexpr const char* windowPos = "/windowPos";                 // text: the window state; empty
constexpr const char* movedUserContent = "/movedUserContent";   // bool: the one-time copy is done; false
constexpr const char* userPath = "/userpath";                   // folder: the user folder
constexpr const char* vst2Path = "/vst2path";                   // folder: the VST2 plug-in folder
constexpr const char* confirmDestructive = "/confirmDestructive"; // bool: ask before destructive actions; true
constexpr const char* notifications = "/notifications";         // bool: a toast after a download batch; true
constexpr const char* autoUpdate = "/autoupdate";               // bool: automatic product updates; true
constexpr const char* selectedFamily = "/ui/selectedFamily";    // text: the family page shown last; empty
constexpr const char* eulaVersion = "/eula_version";            // 32-bit int: hash of the accepted agreement; 0
constexpr const char* lastCrashUpload = "/lastCrashUpload";     // 64-bit int: ms since 1970 of the last upload; 0

// What the program writes in the file, these keys and the markers: a user may keep the file elsewhere
// through a link, which is written through only to such a file (give it to Tavro::JsonFile::setFile).
const Tavro::StoredCheck& ownSettings();

// "User Content" in the maker's folder "Tavro" of the documents folder.
juce::File getDefaultUserFolder();

// The per-user VST2 folder.
juce::File getDefaultVst2Folder();

juce::String getWindowPos (const Tavro::JsonFile&);
bool getMovedUserContent (const Tavro::JsonFile&);
juce::File getUserFolder (const Tavro::JsonFile&);
juce::File getVst2Folder (const Tavro::JsonFile&);
bool getConfirmDestructive (const Tavro::JsonFile&);
bool getNotifications (const Tavro::JsonFile&);
bool getAutoUpdate (const Tavro::JsonFile&);
juce::String getSelectedFamily (const Tavro::JsonFile&);
int getEulaVersion (const Tavro::JsonFile&);
juce::int64 getLastCrashUpload (const Tavro::JsonFile&);

// What the user is told once at start when the settings file could not be read, so that every setting
// is back to its default; empty when it was read.
juce::String describeUnreadable (const Tavro::JsonFile&);

// Each sets its value and saves; false when the file could not be written.
bool setWindowPos (Tavro::JsonFile&, const juce::String&);
bool setMovedUserContent (Tavro::JsonFile&, bool);
bool setUserFolder (Tavro::JsonFile&, const juce::File&);
bool setVst2Folder (Tavro::JsonFile&, const juce::File&);
bool setConfirmDestructive (Tavro::JsonFile&, bool);
bool setNotifications (Tavro::JsonFile&, bool);
bool setAutoUpdate (Tavro::JsonFile&, bool);
bool setSelectedFamily (Tavro::JsonFile&, const juce::String&);
bool setEulaVersion (Tavro::JsonFile&, int);
bool setLastCrashUpload (Tavro::JsonFile&, juce::int64);
} // namespace AppSettings
