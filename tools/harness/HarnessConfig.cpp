/*
 * Builds a harness::Config from command-line options and an optional JSON file, checking each key
 * and resolving relative paths against the config file's folder. parseCommandLine reads the
 * options and hands the file's JSON to parseConfigJson, which uses parseService and parseDrives
 * for the nested parts. The first error found is kept in ParseResult.error, and most later checks
 * are skipped once it is set. apply then passes the service, drives and signal folder to the
 * program's test seams.
 */
#include "HarnessConfig.h"

#include <core/JsonParse.h>
#include <core/platform/Broadcast.h>

namespace harness
{
namespace
{
// An absolute path is kept as it is; any other is joined to relativeTo, so "certs/ca.pem" with
// /tmp/run gives /tmp/run/certs/ca.pem.
juce::File resolve (const juce::String& path, const juce::File& relativeTo)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : relativeTo.getChildFile (path);
}

// Returns an empty string on success; out may be partly filled even when it returns an error.
juce::String parseService (const juce::var& v, const juce::File& relativeTo, Tavro::ServiceConfig& out)
{
    if (! v.isObject())
        return "\"service\" must be an object";

    // A missing key reads as an empty string, so only contentServiceUrl has to be present.
    out.contentServiceUrl = v["contentServiceUrl"].toString();
    out.accountServiceUrl = v["accountServiceUrl"].toString();
    out.manualUrl = v["manualUrl"].toString();

    if (out.contentServiceUrl.isEmpty())
        return "\"service\" needs \"contentServiceUrl\"";

    // caFile is optional, but when it is given, the file must exist.
    if (const auto ca = v["caFile"].toString(); ca.isNotEmpty())
    {
        out.caFile = resolve (ca, relativeTo);

        if (! out.caFile.existsAsFile())
            return "the CA file does not exist: " + out.caFile.getFullPathName();
    }

    return {};
}

juce::String parseDrives (const juce::var& v, const juce::File& relativeTo, std::vector<Tavro::platform::Drive>& out)
{
    const auto* list = v.getArray();

    if (list == nullptr)
        return "\"drives\" must be an array";

    // Drives without an id get sequential ids that continue after any explicit one: [{"id":5},
    // "b"] gives 5 and 6, and a first entry without an id gets 1.
    juce::uint64 nextId = 1;

    for (const auto& entry : *list)
    {
        Tavro::platform::Drive d;
        // An entry may be a plain string, used as the root, or an object with a "root" key.
        const auto root = entry.isString() ? entry.toString() : entry["root"].toString();

        if (root.isEmpty())
            return "every drive needs a \"root\"";

        d.root = resolve (root, relativeTo);
        d.label = entry.isObject() && entry.hasProperty ("label") ? entry["label"].toString() : juce::String ("Local Disk");
        d.totalBytes = entry.isObject() && entry.hasProperty ("totalBytes") ? (juce::int64) entry["totalBytes"] : (juce::int64) 100e9;
        // The defaults are 100e9 total bytes and half of the total free, which gives 50e9.
        d.freeBytes = entry.isObject() && entry.hasProperty ("freeBytes") ? (juce::int64) entry["freeBytes"] : d.totalBytes / 2;
        d.id = entry.isObject() && entry.hasProperty ("id") ? (juce::uint64) (juce::int64) entry["id"] : nextId;
        // removable is false for a string entry or an object that lacks the key.
        d.removable = entry.isObject() && (bool) entry["removable"];
        nextId = d.id + 1;

        // A drive root the program could not use would make every test behind it meaningless.
        if (! d.root.isDirectory() && ! d.root.createDirectory())
            return "the drive root cannot be made: " + d.root.getFullPathName();

        out.push_back (d);
    }

    return {};
}
} // namespace

ParseResult parseConfigJson (const juce::var& json, const juce::File& relativeTo)
{
    ParseResult r;

    if (! json.isObject())
    {
        r.error = "the config is not a JSON object";
        return r;
    }

    if (json.hasProperty ("service"))
    {
        Tavro::ServiceConfig service;
        // service is stored even when parseService fails; the caller is expected to check error
        // first.
        r.error = parseService (json["service"], relativeTo, service);
        r.config.service = service;
    }

    // This and the later checks run only while no error is set, so the first error is kept;
    // dumpFile and signalFolder are resolved either way.
    if (r.error.isEmpty() && json.hasProperty ("drives"))
    {
        std::vector<Tavro::platform::Drive> drives;
        r.error = parseDrives (json["drives"], relativeTo, drives);
        r.config.drives = std::move (drives);
    }

    if (json.hasProperty ("dumpFile"))
        r.config.dumpFile = resolve (json["dumpFile"].toString(), relativeTo);

    if (json.hasProperty ("signalFolder"))
        r.config.signalFolder = resolve (json["signalFolder"].toString(), relativeTo);

    if (r.error.isEmpty() && json.hasProperty ("moveGate"))
    {
        if (! json["moveGate"].isString() || json["moveGate"].toString().isEmpty())
            r.error = "moveGate is not a file name";
        else
            r.config.moveGate = resolve (json["moveGate"].toString(), relativeTo);
    }

    if (r.error.isEmpty() && json.hasProperty ("minimumConnectTimeoutSeconds"))
    {
        const auto seconds = json["minimumConnectTimeoutSeconds"];

        // Only whole numbers from 0 to 3600 pass; a double such as 3.5 is refused.
        if (! (seconds.isInt() || seconds.isInt64()) || (int) seconds < 0 || (int) seconds > 3600)
            r.error = "minimumConnectTimeoutSeconds is not a number of seconds";
        else
            r.config.minimumConnectTimeoutSeconds = (int) seconds;
    }

    if (r.error.isEmpty() && json.hasProperty ("answeringPlugins"))
    {
        const auto* families = json["answeringPlugins"].getArray();

        if (families == nullptr)
            r.error = "answeringPlugins is not a list";
        else
            for (const auto& f : *families)
                if (f.isString() && f.toString().isNotEmpty())
                    r.config.answeringPlugins.add (f.toString().toLowerCase());
                else
                    r.error = "answeringPlugins holds a family that is not a name";
    }

    return r;
}

// Options are read in order, and a later --config replaces the whole config from an earlier one.
ParseResult parseCommandLine (const juce::StringArray& args)
{
    ParseResult r;
    juce::File dump;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // The option's value is checked before ++i consumes it, so a trailing --config or --dump
        // gives an error instead of reading past the end.
        if ((arg == "--config" || arg == "--dump") && i + 1 >= args.size())
        {
            r.error = arg + " needs a file";
            return r;
        }

        if (arg == "--config")
        {
            // The path is relative to the working directory; paths inside the config are then
            // relative to the config's own folder.
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
            juce::var json;
            const auto parsed = Tavro::parseJson (file.loadFileAsString(), json);

            // A missing file and a JSON parse error both end in this one error.
            if (! file.existsAsFile() || parsed.failed())
            {
                r.error = "cannot read the config " + file.getFullPathName() + " " + parsed.getErrorMessage();
                return r;
            }

            auto fromFile = parseConfigJson (json, file.getParentDirectory());

            if (fromFile.error.isNotEmpty())
                return fromFile;

            r.config = fromFile.config;
        }
        else if (arg == "--dump")
        {
            dump = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
        }
        else
        {
            r.error = "unknown option " + arg;
            return r;
        }
    }

    // --dump wins over the config's dumpFile wherever it appears; with neither, the dump goes to
    // harness-tree.json in the working directory.
    if (dump != juce::File())
        r.config.dumpFile = dump;

    if (r.config.dumpFile == juce::File())
        r.config.dumpFile = juce::File::getCurrentWorkingDirectory().getChildFile ("harness-tree.json");

    return r;
}

// Only the parts that were set are applied; an empty optional or a default File leaves the
// program's own setting in place.
void apply (const Config& config)
{
    if (config.service)
        Tavro::testing::setServiceConfigForTesting (*config.service);

    if (config.drives)
        Tavro::platform::testing::setDrivesForTesting (*config.drives);

    if (config.signalFolder != juce::File())
        Tavro::platform::testing::setBroadcastFolderForTesting (config.signalFolder);
}
} // namespace harness
