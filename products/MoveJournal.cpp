#include "MoveJournal.h"
#include "ProductManagerSupport.h"

#include <core/JsonFile.h>
#include <core/JsonParse.h>
#include <core/SafeFiles.h>
#include <core/platform/FileAccess.h>
#include <core/platform/PathUtils.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace product::support;

namespace product
{
namespace
{
juce::String toJuce (const std::string& text) { return juce::String::fromUTF8 (text.c_str(), (int) text.size()); }

bool present (const juce::File& file)
{
    struct stat st {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &st) == 0;
}

juce::File movesFolder() { return getDataFolder().getChildFile ("moves"); }

// A journal names a few folders and names; anything much bigger is not one of ours.
constexpr juce::int64 maxJournalBytes = 1 << 20;

std::optional<MoveJournal> parse (const juce::var& root)
{
    const auto* children = root["children"].getArray();
    const auto source = root["source"].toString();
    const auto destination = root["destination"].toString();

    if (children == nullptr || root["family"].toString().isEmpty() || ! juce::File::isAbsolutePath (source)
        || ! juce::File::isAbsolutePath (destination))
        return std::nullopt;

    MoveJournal journal;
    journal.family = root["family"].toString();
    journal.source = juce::File (source);
    journal.destination = juce::File (destination);
    journal.createdDestination = (bool) root["createdDestination"];
    journal.transferred = (bool) root["transferred"];

    for (const auto& child : *children)
    {
        const auto name = child.toString().toStdString();

        // Only bare names: a journal never leads a deletion outside the two folders.
        if (name.empty() || name == "." || name == ".." || name.find ('/') != std::string::npos)
            return std::nullopt;

        journal.children.push_back (name);
    }

    return journal;
}
} // namespace

juce::File MoveJournal::fileFor (const juce::String& family)
{
    return movesFolder().getChildFile (family.toLowerCase() + ".json");
}

std::optional<juce::var> readJournalFile (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! file.existsAsFile() || file.getSize() > maxJournalBytes || ! file.loadFileAsData (bytes) || bytes.isEmpty())
        return std::nullopt;

    // Invalid UTF-8 is no journal of ours: read leniently, it could name another folder than was written.
    const auto* text = static_cast<const char*> (bytes.getData());
    const auto size = bytes.getSize();

    if (std::memchr (text, 0, size) != nullptr || ! juce::CharPointer_UTF8::isValidString (text, (int) size))
        return std::nullopt;

    juce::var parsed;

    if (! Tavro::parseJson (juce::String::fromUTF8 (text, (int) size), parsed).wasOk())
        return std::nullopt;

    return parsed;
}

juce::String keepJournalAside (const juce::File& file)
{
    const auto kept = Tavro::platform::keepAside (file.getFullPathName().toStdString());

    if (kept.empty())
    {
        logError ("The journal " + file.getFullPathName() + " could not be read, nor moved aside; it stays");
        return "Its record stays in " + file.getFullPathName() + ".";
    }

    const auto keptAs = juce::String::fromUTF8 (kept.c_str());
    logError ("The journal " + file.getFullPathName() + " could not be read; it was kept as " + keptAs);
    return "Its record was kept as " + keptAs + ".";
}

namespace
{
// What the user reads about a library move whose journal could not be read: what is known of it, where
// the content may be, and where its record went.
juce::String unreadableMoveText (const juce::File& file, const juce::var& root)
{
    const auto named = root["family"].toString();
    const auto family = product::isSafeBareName (named) ? named : file.getFileNameWithoutExtension().toUpperCase();
    const auto source = root["source"].toString(), destination = root["destination"].toString();
    const bool known = juce::File::isAbsolutePath (source) && juce::File::isAbsolutePath (destination);

    return "The move of the " + family + " content was interrupted, and it could not be finished or undone: its record could not be read. "
           + (known ? "The content may be in " + source + ", in " + destination + ", or partly in both. "
                    : juce::String ("The content is in the library folder that the settings name, and parts of it may still be in the folder it was being moved to. "))
           + keepJournalAside (file);
}

std::optional<MoveJournal> readOrKeepAside (const juce::File& file, juce::StringArray* unreadable)
{
    const auto root = readJournalFile (file);

    if (auto journal = root ? parse (*root) : std::nullopt)
        return journal;

    const auto text = unreadableMoveText (file, root.value_or (juce::var()));

    if (unreadable != nullptr)
        unreadable->add (text);

    return std::nullopt;
}
} // namespace

std::optional<MoveJournal> MoveJournal::read (const juce::String& family, juce::StringArray* unreadable)
{
    const auto file = fileFor (family);

    if (! file.existsAsFile())
        return std::nullopt;

    return readOrKeepAside (file, unreadable);
}

std::vector<MoveJournal> MoveJournal::readAll (juce::StringArray* unreadable)
{
    std::vector<MoveJournal> journals;

    if (! movesFolder().isDirectory())
        return journals;

    for (const auto& entry : juce::RangedDirectoryIterator (movesFolder(), false, "*.json", juce::File::findFiles))
        if (auto journal = readOrKeepAside (entry.getFile(), unreadable))
            journals.push_back (std::move (*journal));

    return journals;
}

bool MoveJournal::save() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("family", family);
    object->setProperty ("source", source.getFullPathName());
    object->setProperty ("destination", destination.getFullPathName());
    object->setProperty ("createdDestination", createdDestination);
    object->setProperty ("transferred", transferred);

    juce::Array<juce::var> names;

    for (const auto& child : children)
        names.add (toJuce (child));

    object->setProperty ("children", names);

    const auto folder = movesFolder();

    if (! folder.isDirectory() && ! folder.createDirectory())
        return false;

    return writeFileInPlace (fileFor (family), juce::JSON::toString (juce::var (object), false, 15));
}

void MoveJournal::remove() const
{
    Tavro::deleteWithoutFollowingLinks (fileFor (family));
}

//==============================================================================
namespace
{
// What the write checks of the folder a move made leave when killed: their probe files and folders, and
// the empty folders they were made in. Nothing else is touched.
void removeProbeDebris (const juce::File& folder, int depth = 0)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
    {
        const auto item = entry.getFile();

        if (item.isSymbolicLink())
            continue;

        if (Tavro::platform::isWriteProbeName (item.getFileName()))
            Tavro::deleteWithoutFollowingLinks (item);
        else if (item.isDirectory() && depth < 1)
            removeProbeDebris (item, depth + 1);
    }

    if (depth > 0)
        ::rmdir (folder.getFullPathName().toRawUTF8()); // only when empty
}

// Puts every child back at the source: a renamed one is renamed back, a copy (whole or partial) is
// deleted, since the source still has the original.
bool rollBack (const MoveJournal& journal, juce::String& detail)
{
    bool ok = true;

    for (auto it = journal.children.rbegin(); it != journal.children.rend(); ++it)
    {
        const auto from = journal.source.getChildFile (toJuce (*it));
        const auto to = journal.destination.getChildFile (toJuce (*it));
        const bool atSource = present (from), atDestination = present (to);

        if (atDestination && atSource)
        {
            if (const auto r = Tavro::deleteWithoutFollowingLinks (to); ! r)
            {
                detail = "Could not delete the partial copy " + to.getFullPathName() + " (" + r.describe() + ")";
                ok = false;
            }
        }
        else if (atDestination)
        {
            if (::renameat2 (AT_FDCWD, to.getFullPathName().toRawUTF8(), AT_FDCWD, from.getFullPathName().toRawUTF8(),
                             RENAME_NOREPLACE) != 0)
            {
                detail = "Could not move " + to.getFullPathName() + " back to " + journal.source.getFullPathName() + " ("
                         + juce::String (std::strerror (errno)) + ")";
                ok = false;
            }
        }
        else if (! atSource)
        {
            detail = "Neither " + from.getFullPathName() + " nor " + to.getFullPathName() + " can be found";
            ok = false;
        }
    }

    // The hidden temporary of a file that was being copied.
    Tavro::removeStaleTemporariesIn (journal.destination);

    if (ok && journal.createdDestination && journal.destination.isDirectory())
    {
        removeProbeDebris (journal.destination);
        ::rmdir (journal.destination.getFullPathName().toRawUTF8()); // only when empty
    }

    return ok;
}

// Every child is at the destination and checked: the setting is switched (again) and what the source
// still holds of the moved children goes.
bool finish (const MoveJournal& journal, const std::function<bool (const juce::File&)>& storeSetting, juce::String& detail)
{
    for (const auto& child : journal.children)
    {
        if (! present (journal.destination.getChildFile (toJuce (child))))
        {
            detail = journal.destination.getChildFile (toJuce (child)).getFullPathName() + " is missing";
            return false;
        }
    }

    if (! storeSetting (journal.destination))
    {
        detail = "The library folder setting could not be changed";
        return false;
    }

    bool ok = true;

    for (const auto& child : journal.children)
    {
        const auto left = journal.source.getChildFile (toJuce (child));

        if (present (left))
        {
            if (const auto r = Tavro::deleteWithoutFollowingLinks (left); ! r)
            {
                detail = "Could not delete " + left.getFullPathName() + " (" + r.describe() + ")";
                ok = false;
            }
        }
    }

    Tavro::removeStaleTemporariesIn (journal.destination);
    ::rmdir (journal.source.getFullPathName().toRawUTF8()); // only when empty
    return ok;
}
} // namespace

MoveRecovery recoverMove (const MoveJournal& journal, const std::function<bool (const juce::File&)>& storeSetting)
{
    MoveRecovery result;
    juce::String detail;
    const auto what = "The move of the " + journal.family + " content from " + journal.source.getFullPathName() + " to "
                      + journal.destination.getFullPathName() + " was interrupted";

    if (journal.transferred)
    {
        const bool done = finish (journal, storeSetting, detail);

        // Once the setting names the destination, the library is there: leftovers of the source are
        // reported, not tried again at every start.
        if (done || ProductManager::getLibraryFolder (journal.family) == journal.destination)
        {
            result.outcome = MoveRecovery::Outcome::finished;
            result.message = what + ". It has now been finished: the content is in " + journal.destination.getFullPathName() + "."
                             + (done ? juce::String() : "\n" + detail);
            journal.remove();
            return result;
        }
    }
    else if (rollBack (journal, detail))
    {
        result.outcome = MoveRecovery::Outcome::rolledBack;
        result.message = what + ". It was undone: the content stays in " + journal.source.getFullPathName() + ".";
        journal.remove();
        return result;
    }

    result.outcome = MoveRecovery::Outcome::failed;
    result.message = what + " and could not be " + (journal.transferred ? "finished" : "undone") + " yet: \n" + detail;
    return result;
}
} // namespace product
