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

/** A temporary folder of this user alone (mode 0700, owned by the effective uid), created when missing:
    "tavro-pellar" in $XDG_RUNTIME_DIR when that is a private folder, otherwise a fresh mkdtemp folder
    under $TMPDIR or /tmp, kept for the life of the process. Never the shared temporary folder itself.
    An empty File when no private folder can be made. */
juce::File temporaryFolder();

/** The XDG desktop folder, created when missing. */
juce::File desktopFolder();

/** Per-user plug-in folders: ~/.vst (VST2), ~/.vst3 (VST3), ~/.aax (AAX; no Linux host loads it). */
juce::File vst2Folder();
juce::File vst3Folder();
juce::File aaxFolder();
} // namespace Tavro::platform
