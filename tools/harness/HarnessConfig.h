#pragma once

#include <core/ServiceConfig.h>
#include <core/platform/Drives.h>

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// What the harness applies before the application starts, read from its command line:
//   --config FILE   a JSON object, every key optional:
//       "service": { "contentServiceUrl", "accountServiceUrl", "manualUrl", "caFile" }
//       "drives":  [ { "root", "label", "totalBytes", "freeBytes", "id", "removable" } ]
//       "dumpFile": where the component tree goes
//       "signalFolder": the folder of system-wide signals (plug-in questions), so runs beside each other
//                       never answer each other's questions
//       "minimumConnectTimeoutSeconds": connect time-outs at least this long, for a busy test machine
//       "answeringPlugins": families whose plug-in is known to answer in this run: their questions wait
//                       long enough for an answer from a busy machine
//       "moveGate": a file; every content move waits before its first entry until the file exists, so
//                       that a driver sees the move under way for as long as it needs to
//   --dump FILE     the dump file (wins over the config's)
// Without a dump file the tree goes to "harness-tree.json" in the current folder.
namespace harness
{
struct Config
{
    std::optional<Tavro::ServiceConfig> service;
    std::optional<std::vector<Tavro::platform::Drive>> drives;
    juce::File dumpFile;
    juce::File signalFolder;
    juce::StringArray answeringPlugins;
    juce::File moveGate;
    int minimumConnectTimeoutSeconds = 0;
};

struct ParseResult
{
    Config config;
    juce::String error; // empty when the command line was understood
};

ParseResult parseCommandLine (const juce::StringArray& args);

// The JSON object of a config file; an error for anything that is not what the harness can apply.
ParseResult parseConfigJson (const juce::var& json, const juce::File& relativeTo);

// Applies the service configuration, the drive list and the signal folder through the program's test seams
// (the answering plug-ins and the connect time-outs are the harness program's to apply: product management and the network are not linked here).
void apply (const Config& config);
} // namespace harness
