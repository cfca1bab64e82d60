#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Where the Windows design's well-known folders live here. Every folder is derived from HOME the way
// JUCE derives its own, so a process with its own HOME (every test process) sees only its own tree.
namespace Tavro::platform
{
/** The bytes of the home folder's path: $HOME, or the password database's entry when HOME is unset (as
    the framework reads it). */
std::string homePathBytes();

/** The bytes of this program's own path, from /proc/self/exe. */
std::string executablePathBytes();

/** Why this process cannot start with the paths its folders come from: the home folder and this
    program's own path must be absolute paths of UTF-8 text, since the framework decodes them unchecked;
    so must the data, documents and desktop folders the user's folder settings name, where they name an
    existing folder (any other entry falls back as a missing one does). A text for a person, naming the
    path escaped, with advice that fits it; empty when all can be used. Call it before the framework starts. */
juce::String unusableStartPaths();

/** The home folder, and this program's executable, from the bytes above; juce::File() when they are not
    text (a start refuses such paths first). */
juce::File homeFolder();
juce::File executableFile();

/** A folder of the user's folder settings (XDG_MUSIC_DIR and the like) when it names an existing folder,
    else the fallback below the home folder: the framework's rule, read as bytes. */
juce::File xdgUserFolder (const char* key, const char* fallbackBelowHome);

/** Per-user application data (~/.config): stands for the roaming application data folder. */
juce::File userApplicationDataFolder();

/** The user's documents folder from the XDG user dirs (~/Documents): stands for the public documents.
    JUCE's commonDocumentsDirectory is /opt on Linux and is never used. */
juce::File documentsFolder();

/** ~/.local/share: stands for the machine-wide application data folder ("$app$" is its child "Tavro"). */
juce::File commonApplicationDataFolder();

/** A temporary folder of this user alone on disk (mode 0700, owned by the effective uid, not a link),
    created when missing: $XDG_CACHE_HOME/Tavro/tmp, by default ~/.cache/Tavro/tmp. When a link or a
    folder of someone else stands there, a fresh mkdtemp folder under $TMPDIR or /tmp instead, kept for
    the life of the process. Never the shared temporary folder itself, nor the memory-backed runtime
    folder. An empty File when no private folder can be made. */
juce::File temporaryFolder();

/** Deletes everything in the temporary folder on disk: start-up clears what an earlier run left there.
    Links in it are removed as links, never followed. Call it only while holding the single-instance
    lock, since a running instance keeps its installers there. */
void clearTemporaryFolder();

/** The XDG desktop folder, created when missing. */
juce::File desktopFolder();

/** Per-user plug-in folders: ~/.vst (VST2), ~/.vst3 (VST3), ~/.aax (AAX; no Linux host loads it). */
juce::File vst2Folder();
juce::File vst3Folder();
juce::File aaxFolder();
} // namespace Tavro::platform
