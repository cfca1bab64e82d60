#include "LastKnownStateFile.h"
#include <core/JsonParse.h>

namespace product
{
namespace
{
// A folder text of the file; anything but a full path names no folder.
juce::File folderOf (const juce::var& value)
{
    const auto text = value.toString();
    return juce::File::isAbsolutePath (text) ? juce::File (text) : juce::File();
}
} // namespace

std::map<int, LastKnownState> parseLastKnownStates (const juce::String& text)
{
    std::map<int, LastKnownState> states;
    const auto parsed = Tavro::parseJson (text);

    if (auto* array = parsed.getArray())
    {
        for (const auto& element : *array)
        {
            LastKnownState state;
            state.status = (int) element["status"];
            state.completion = (double) element["completion"];
            state.presetFolder = folderOf (element["presetFolder"]);
            state.sampleFolder = folderOf (element["sampleFolder"]);
            state.downloading = (bool) element["downloading"];

            if (const auto* paths = element["brokenFiles"].getArray())
                for (const auto& path : *paths)
                    if (path.isString() && path.toString().isNotEmpty())
                        state.brokenFiles.insert (path.toString().toStdString());

            state.deleting = (bool) element["deleting"];

            if (const auto* folders = element["madeFolders"].getArray(); folders != nullptr && state.deleting)
                for (const auto& folder : *folders)
                    if (folder.isString() && juce::File::isAbsolutePath (folder.toString()))
                        state.madeFolders.add (folder.toString());

            states[(int) element["id"]] = state;
        }
    }

    return states;
}

juce::String formatLastKnownStates (const std::vector<RememberedProduct>& products)
{
    juce::Array<juce::var> array;

    for (const auto& product : products)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("id", product.id);
        object->setProperty ("status", product.status);
        object->setProperty ("completion", product.completion);

        if (product.presetFolder != juce::File())
            object->setProperty ("presetFolder", product.presetFolder.getFullPathName());

        if (product.sampleFolder != juce::File())
            object->setProperty ("sampleFolder", product.sampleFolder.getFullPathName());

        if (product.downloading)
            object->setProperty ("downloading", true);

        if (product.deleting)
        {
            object->setProperty ("deleting", true);
            object->setProperty ("madeFolders", juce::var (product.madeFolders));
        }

        if (! product.brokenFiles.empty())
        {
            juce::Array<juce::var> paths;

            for (const auto& path : product.brokenFiles)
                paths.add (juce::String::fromUTF8 (path.c_str(), (int) path.size()));

            object->setProperty ("brokenFiles", paths);
        }

        array.add (juce::var (object));
    }

    return juce::JSON::toString (juce::var (array), false, 15);
}
} // namespace product
