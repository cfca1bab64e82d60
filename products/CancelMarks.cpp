/*
 * Converts the cancel marks to and from the JSON array that is their file, and reads and writes
 * that file through the stored-file helpers. Reading is lenient per entry: an entry that cannot be
 * read is skipped and named in problem. A file with a problem is kept aside before the next write
 * replaces it.
 */
#include "CancelMarks.h"

#include <core/JsonParse.h>
#include <core/StoredFile.h>

namespace product
{
juce::String formatCancelMarks (const CancelMarks& marks)
{
    juce::Array<juce::var> entries;

    for (const auto& [id, mark] : marks)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("id", id);
        entry->setProperty ("firstInstall", mark.firstInstall);

        // madeFolders is written only with deleting, and parsing keeps it only then, so the two
        // stay paired.
        if (mark.deleting)
        {
            entry->setProperty ("deleting", true);
            entry->setProperty ("madeFolders", juce::var (mark.madeFolders));
        }

        entries.add (juce::var (entry));
    }

    return juce::JSON::toString (juce::var (entries), true);
}

CancelMarks parseCancelMarks (const juce::String& text, juce::String& problem)
{
    juce::var parsed;
    const auto result = Tavro::parseJson (text, parsed);
    const auto* entries = parsed.getArray();

    if (result.failed() || entries == nullptr)
    {
        problem = result.failed() ? "not JSON: " + result.getErrorMessage() : "not a JSON array";
        return {};
    }

    CancelMarks marks;
    juce::StringArray refused;

    for (int index = 0; index < entries->size(); ++index)
    {
        const auto& entry = entries->getReference (index);
        const auto& id = entry["id"];

        // An id stored as a string or a fraction is refused; entries are counted from 1, so a
        // third entry without an id is named "entry 3".
        if (entry.getDynamicObject() == nullptr || ! id.isInt())
        {
            refused.add ("entry " + juce::String (index + 1));
            continue;
        }

        CancelMark mark;
        // Only a JSON true counts; a missing flag, or a non-boolean value such as "yes", reads as
        // false.
        mark.firstInstall = entry["firstInstall"].isBool() && (bool) entry["firstInstall"];
        mark.deleting = entry["deleting"].isBool() && (bool) entry["deleting"];

        // Only string items that are absolute paths are kept; other items are dropped without
        // being named in problem.
        if (const auto* folders = entry["madeFolders"].getArray(); folders != nullptr && mark.deleting)
            for (const auto& folder : *folders)
                if (folder.isString() && juce::File::isAbsolutePath (folder.toString()))
                    mark.madeFolders.add (folder.toString());

        // A repeated id overwrites the earlier entry, so the last one wins.
        marks[(int) id] = mark;
    }

    if (! refused.isEmpty())
        problem = refused.joinIntoString (", ") + " without an integer id";

    return marks;
}

CancelMarks readCancelMarks (const juce::File& file, CancelMarksFile* found)
{
    // Read with a 1 MiB cap and with links refused.
    auto stored = Tavro::readStoredFile (file, Tavro::StoredLinks::refuse, 1024 * 1024);
    const auto tell = [found] (CancelMarksFile what) { if (found != nullptr) *found = what; };

    // The program never writes it empty: what made it so lost the user's cancels.
    if (! stored.present)
    {
        // The reader found nothing present, yet a regular file is there: it is taken as the empty
        // file and set aside. Otherwise the file is missing.
        const bool empty = file.existsAsFile() && ! file.isSymbolicLink();
        tell (empty ? CancelMarksFile::unreadable : CancelMarksFile::missing);

        if (empty)
            Tavro::keepStoredFileAside (file, {}, "empty");

        return {};
    }

    juce::String problem = stored.problem;
    tell (problem.isEmpty() ? CancelMarksFile::read : CancelMarksFile::unreadable);
    auto marks = problem.isEmpty() ? parseCancelMarks (stored.text, problem) : CancelMarks {};

    // Entries that cannot be read cost only themselves; the file stays, since the next write replaces it.
    if (problem.isNotEmpty())
    {
        tell (CancelMarksFile::unreadable);
        // The last argument tells keepStoredFileAside whether some marks were still read from the
        // file.
        Tavro::keepStoredFileAside (file, stored.bytes, problem, ! marks.empty());
    }

    return marks;
}

bool writeCancelMarks (const juce::File& file, const CancelMarks& marks)
{
    return Tavro::writeStoredFile (file, formatCancelMarks (marks));
}
} // namespace product
