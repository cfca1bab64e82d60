#pragma once

#include <juce_core/juce_core.h>

// Where the Windows design's well-known folders live here. Every folder is derived from HOME the way
// JUCE derives its own, so a process with its own HOME (every test process) sees only its own tree.
namespace Tavro::platform
{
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
