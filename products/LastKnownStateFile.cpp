/*
 * Reads and writes the per-product state file, a JSON array of objects keyed by product id.
 * readLastKnownStates lets Tavro::readStoredOwnFile check the stored text against ownStates, then
 * parseLastKnownStateText splits the array and parses each entry on its own, so a bad entry is
 * refused and reported while the rest still load. formatLastKnownStates writes the mirror image
 * and leaves out members at their defaults, and lastKnownStateWrite hands the same ownStates check
 * to the writer, so reading and writing agree on what counts as the program's own file.
 */
#include "LastKnownStateFile.h"
#include <core/JsonParse.h>
#include <core/StoredFile.h>

namespace product
{
namespace
{
// A folder text of the file; anything but a full path names no folder.
juce::File folderOf (const juce::var& value)
{
    // Relative or empty text gives the empty file, which formatLastKnownStates never writes, so
    // "no folder" survives a write and a read as an absent member.
    const auto text = value.toString();
    return juce::File::isAbsolutePath (text) ? juce::File (text) : juce::File();
}

// Why the entry is not one of the file's, or empty when it is.
juce::String entryProblem (const juce::var& element)
{
    if (element.getDynamicObject() == nullptr)
        return "not a JSON object";

    const auto& id = element["id"];

    // A 64-bit id counts only when the int cast leaves it unchanged: 42 passes, while 5000000000
    // changes under the cast and is refused.
    if (! (id.isInt() || (id.isInt64() && (juce::int64) id == (int) id)))
        return "no integer id";

    const auto present = [&element] (const char* name) { return element.getDynamicObject()->hasProperty (name); };
    const auto& status = element["status"];

    // Status must be an int from product::unknown to product::incompatible inclusive; any other
    // number names no known status.
    if (present ("status") && ! (status.isInt() && (int) status >= product::unknown && (int) status <= product::incompatible))
        return "no known status";

    if (present ("completion") && ! (element["completion"].isDouble() || element["completion"].isInt() || element["completion"].isInt64()))
        return "a completion that is no number";

    for (const auto* name : { "presetFolder", "sampleFolder" })
        if (present (name) && ! element[name].isString())
            return juce::String ("a ") + name + " that is no text";

    if (present ("downloading") && ! element["downloading"].isBool())
        return "a download mark that is no true or false";

    if (present ("deleting") && ! element["deleting"].isBool())
        return "a deletion mark that is no true or false";

    for (const auto* name : { "cancelled", "firstInstall" })
        if (present (name) && ! element[name].isBool())
            return juce::String ("a ") + name + " mark that is no true or false";

    // No problem, so the entry is used; madeFolders and brokenFiles get no check here because the
    // parse below skips a member that is no array and filters their elements one by one.
    return {};
}

// What formatLastKnownStates writes: a user may keep the file elsewhere through a link, which is
// written through only to such a file.
const Tavro::StoredCheck ownStates = Tavro::ownJsonCheck ({ { { "id", Tavro::OwnType::integer },
                                                             { "status", Tavro::OwnType::integer },
                                                             { "completion", Tavro::OwnType::number },
                                                             { "presetFolder", Tavro::OwnType::text },
                                                             { "sampleFolder", Tavro::OwnType::text },
                                                             { "downloading", Tavro::OwnType::boolean },
                                                             { "deleting", Tavro::OwnType::boolean },
                                                             { "madeFolders", Tavro::OwnType::texts },
                                                             { "brokenFiles", Tavro::OwnType::texts },
                                                             { "cancelled", Tavro::OwnType::boolean },
                                                             { "firstInstall", Tavro::OwnType::boolean } },
                                                           true });
} // namespace

ParsedStates parseLastKnownStateText (const juce::String& text)
{
    ParsedStates parsed;
    // Splitting first gives each entry its own parse; no result means the whole text is not an
    // array, and no state is kept.
    const auto elements = Tavro::splitJsonArray (text);

    if (! elements)
    {
        parsed.problem = "not a JSON array of entries";
        return parsed;
    }

    for (int index = 0; index < elements->size(); ++index)
    {
        juce::var element;
        const auto parse = Tavro::parseJson ((*elements)[index], element);
        const auto problem = parse.failed() ? "not JSON: " + parse.getErrorMessage() : entryProblem (element);

        if (problem.isNotEmpty())
        {
            // Entries are numbered from 1 for the log, so a third element without an id gives
            // "entry 3 (no integer id)".
            parsed.refused.add ("entry " + juce::String (index + 1) + " (" + problem + ")");
            continue;
        }

        // An absent member reads from the void var as 0, 0.0 or false, so an entry holding only an
        // id gives status 0, no folders and no marks.
        LastKnownState state;
        state.status = (int) element["status"];
        state.completion = (double) element["completion"];
        state.presetFolder = folderOf (element["presetFolder"]);
        state.sampleFolder = folderOf (element["sampleFolder"]);
        state.downloading = (bool) element["downloading"];

        // Only non-empty text paths are kept, and the set drops repeats: ["a", "a", ""] gives the
        // one path "a".
        if (const auto* paths = element["brokenFiles"].getArray())
            for (const auto& path : *paths)
                if (path.isString() && path.toString().isNotEmpty())
                    state.brokenFiles.insert (path.toString().toStdString());

        state.deleting = (bool) element["deleting"];

        // Made folders count only together with the deleting mark, matching the writer, and a
        // relative path among them is dropped.
        if (const auto* folders = element["madeFolders"].getArray(); folders != nullptr && state.deleting)
            for (const auto& folder : *folders)
                if (folder.isString() && juce::File::isAbsolutePath (folder.toString()))
                    state.madeFolders.add (folder.toString());

        state.cancelled = (bool) element["cancelled"];
        // The first-install mark counts only under the cancel mark, just as the writer nests it.
        state.cancelledFirstInstall = state.cancelled && (bool) element["firstInstall"];
        parsed.states[(int) element["id"]] = state;
    }

    return parsed;
}

std::map<int, LastKnownState> parseLastKnownStates (const juce::String& text)
{
    return parseLastKnownStateText (text).states;
}

std::map<int, LastKnownState> readLastKnownStates (const juce::File& file)
{
    auto stored = Tavro::readStoredOwnFile (file, ownStates);

    if (! stored.present)
        return {};

    // A problem from the stored read skips the parse, and a whole-text parse problem is added to
    // it, so both take the same path below: the file goes aside and no states come back.
    auto parsed = stored.problem.isEmpty() ? parseLastKnownStateText (stored.text) : ParsedStates {};

    if (stored.problem.isEmpty())
        stored.problem = parsed.problem;

    if (stored.problem.isNotEmpty())
    {
        Tavro::keepStoredFileAside (file, stored.bytes, stored.problem);
        return {};
    }

    if (! parsed.refused.isEmpty())
    {
        // The rest is used, and the file stays until the next save replaces it: a crash before that
        // must still find the other products' states. A link goes aside, as a link: the next save
        // does not write through it.
        Tavro::keepStoredFileAside (file, stored.bytes, juce::String (parsed.refused.size()) + " of its entries could not be read: "
                                                             + parsed.refused.joinIntoString (", ") + "; their products' states are not restored",
                                    ! stored.link);
    }

    return parsed.states;
}

Tavro::StoredWrite lastKnownStateWrite()
{
    return { ownStates };
}

juce::String formatLastKnownStates (const std::vector<RememberedProduct>& products)
{
    juce::Array<juce::var> array;

    for (const auto& product : products)
    {
        // The var made from it below takes the object into its reference count, so nothing here
        // deletes it.
        auto* object = new juce::DynamicObject();
        object->setProperty ("id", product.id);
        object->setProperty ("status", product.status);
        object->setProperty ("completion", product.completion);

        // Members at their defaults are left out; the reader turns an absent member back into that
        // same default.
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

        if (product.cancelled)
        {
            object->setProperty ("cancelled", true);

            if (product.cancelledFirstInstall)
                object->setProperty ("firstInstall", true);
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

    // false asks for multi-line output; 15 caps the decimal places written for a double such as
    // completion.
    return juce::JSON::toString (juce::var (array), false, 15);
}
} // namespace product
