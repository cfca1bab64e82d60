#include "MoveJournal.h"
#include "ProductManagerSupport.h"

#include <core/DiskNames.h>
#include <core/DiskWalker.h>
#include <core/JsonFile.h>
#include <core/Utilities.h>
#include <core/JsonParse.h>
#include <core/SafeFiles.h>
#include <core/StoredFile.h>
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
namespace names = Tavro::names;

bool present (const std::string& path)
{
    struct stat st {};
    return ::lstat (path.c_str(), &st) == 0;
}

// A child's name as the journal holds it: its text where the bytes are UTF-8 (as every build wrote it),
// else { "bytes": base64 of the bytes }, so that every name reads back byte for byte.
juce::var childToVar (const std::string& name)
{
    if (const auto text = names::decode (name))
        return *text;

    auto* object = new juce::DynamicObject();
    object->setProperty ("bytes", juce::Base64::toBase64 (name.data(), name.size()));
    return juce::var (object);
}

std::optional<std::string> childFromVar (const juce::var& value)
{
    if (value.isString())
        return value.toString().toStdString();

    if (auto* object = value.getDynamicObject(); object != nullptr && object->getProperties().size() == 1 && value["bytes"].isString())
    {
        bool ok = false;
        auto bytes = base64Decode (value["bytes"].toString().toStdString(), &ok);

        if (ok)
            return bytes;
    }

    return std::nullopt;
}

juce::File movesFolder() { return getDataFolder().getChildFile ("moves"); }

// A journal names a few folders and names; anything much bigger is not one of ours.
constexpr juce::int64 maxJournalBytes = 1 << 20;

// The journal read from `file`; none unless it is whole, names a family by a bare name, and is that
// family's own journal (the one an undo would remove).
std::optional<MoveJournal> parse (const juce::var& root, const juce::File& file)
{
    const auto* children = root["children"].getArray();
    const auto source = root["source"].toString();
    const auto destination = root["destination"].toString();
    const auto family = root["family"].toString();

    if (children == nullptr || ! root["family"].isString() || ! product::isSafeBareName (family)
        || MoveJournal::fileFor (family) != file || ! juce::File::isAbsolutePath (source)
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
        const auto name = childFromVar (child);

        // Only bare names: a journal never leads a deletion outside the two folders.
        if (! name || name->empty() || *name == "." || *name == ".." || name->find ('/') != std::string::npos
            || name->find ('\0') != std::string::npos)
            return std::nullopt;

        journal.children.push_back (*name);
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
    // The journal is ours alone: a link in its place is not followed, a pipe never blocks the start.
    // Text that is not valid UTF-8 is no journal of ours: read leniently, it could name another folder
    // than was written.
    const auto stored = Tavro::readStoredFile (file, Tavro::StoredLinks::refuse, maxJournalBytes);
    juce::var parsed;

    if (! stored.present || stored.problem.isNotEmpty() || Tavro::parseStoredJson (stored.text, parsed).failed())
        return std::nullopt;

    return parsed;
}

juce::String keepJournalAside (const juce::File& file)
{
    const auto kept = Tavro::platform::keepAside (file.getFullPathName().toStdString());

    if (kept.empty())
    {
        logError ("The journal " + names::shown (file) + " could not be read, nor moved aside; it stays");
        return "Its record stays in " + Tavro::names::shown (file) + ".";
    }

    const auto keptAs = names::shown (kept);
    logError ("The journal " + names::shown (file) + " could not be read; it was kept as " + keptAs);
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

    if (auto journal = root ? parse (*root, file) : std::nullopt)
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

    // A link to nowhere in its place is told too.
    if (! present (names::bytesOf (file)))
        return std::nullopt;

    return readOrKeepAside (file, unreadable);
}

std::vector<MoveJournal> MoveJournal::readAll (juce::StringArray* unreadable)
{
    std::vector<MoveJournal> journals;

    if (! movesFolder().isDirectory())
        return journals;

    const auto folderPath = names::bytesOf (movesFolder());
    const auto folder = Tavro::walk::openFolder (folderPath);
    std::vector<Tavro::walk::Entry> entries;

    if (folder.valid())
        Tavro::walk::list (folder.get(), entries);

    for (const auto& entry : entries)
    {
        const auto& name = entry.name;

        // A link or a pipe under a journal's name is read (and refused) like one, so that it is told.
        if (entry.kind == Tavro::walk::Kind::folder || name.size() < 5 || name.compare (name.size() - 5, 5, ".json") != 0)
            continue;

        const auto path = names::join (folderPath, name);

        // Every journal is written under a family's name, which is text: any other is not ours to read.
        if (const auto file = names::fileOf (path))
        {
            if (auto journal = readOrKeepAside (*file, unreadable))
                journals.push_back (std::move (*journal));
        }
        else
        {
            const auto kept = Tavro::platform::keepAside (path);
            logError ("The journal " + names::shown (path) + " could not be read"
                      + (kept.empty() ? juce::String ("; it stays") : "; it was kept as " + names::shown (kept)));

            if (unreadable != nullptr)
                unreadable->add ("An interrupted content move could not be finished or undone: its record " + names::shown (path)
                                 + " could not be read. " + (kept.empty() ? juce::String ("It stays there.")
                                                                          : "It was kept as " + names::shown (kept) + "."));
        }
    }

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

    juce::Array<juce::var> childNames;

    for (const auto& child : children)
        childNames.add (childToVar (child));

    object->setProperty ("children", childNames);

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
void removeProbeDebris (int folderFd, int depth = 0)
{
    std::vector<Tavro::walk::Entry> entries;
    Tavro::walk::list (folderFd, entries);

    for (const auto& entry : entries)
    {
        if (entry.kind == Tavro::walk::Kind::link || entry.name.empty() || entry.name[0] == '.')
            continue;

        const auto text = names::decode (entry.name);

        if (text && Tavro::platform::isWriteProbeName (*text))
        {
            Tavro::descriptors::deleteEntryAt (folderFd, entry.name);
        }
        else if (entry.kind == Tavro::walk::Kind::folder && depth < 1)
        {
            if (const auto sub = Tavro::walk::openFolderAt (folderFd, entry.name); sub.valid())
                removeProbeDebris (sub.get(), depth + 1);

            ::unlinkat (folderFd, entry.name.c_str(), AT_REMOVEDIR); // only when empty
        }
    }
}

// Puts every child back at the source: a renamed one is renamed back, a copy (whole or partial) is
// deleted, since the source still has the original.
bool rollBack (const MoveJournal& journal, juce::String& detail)
{
    bool ok = true;
    const auto source = names::bytesOf (journal.source), destination = names::bytesOf (journal.destination);

    for (auto it = journal.children.rbegin(); it != journal.children.rend(); ++it)
    {
        const auto from = names::join (source, *it);
        const auto to = names::join (destination, *it);
        const bool atSource = present (from), atDestination = present (to);

        if (atDestination && atSource)
        {
            if (const auto r = Tavro::deleteWithoutFollowingLinks (to); ! r)
            {
                detail = "Could not delete the partial copy " + names::shown (to) + " (" + r.describe() + ")";
                ok = false;
            }
        }
        else if (atDestination)
        {
            if (::renameat2 (AT_FDCWD, to.c_str(), AT_FDCWD, from.c_str(), RENAME_NOREPLACE) != 0)
            {
                detail = "Could not move " + names::shown (to) + " back to " + journal.source.getFullPathName() + " ("
                         + juce::String (std::strerror (errno)) + ")";
                ok = false;
            }
        }
        else if (! atSource)
        {
            detail = "Neither " + names::shown (from) + " nor " + names::shown (to) + " can be found";
            ok = false;
        }
    }

    // The hidden temporary of a file that was being copied.
    Tavro::removeStaleTemporariesIn (journal.destination, {});

    if (ok && journal.createdDestination && journal.destination.isDirectory())
    {
        if (const auto folder = Tavro::walk::openFolder (destination); folder.valid())
            removeProbeDebris (folder.get());

        ::rmdir (destination.c_str()); // only when empty
    }

    return ok;
}

// Every child is at the destination and checked: the setting is switched (again) and what the source
// still holds of the moved children goes.
bool finish (const MoveJournal& journal, const std::function<bool (const juce::File&)>& storeSetting, juce::String& detail)
{
    const auto source = names::bytesOf (journal.source), destination = names::bytesOf (journal.destination);

    for (const auto& child : journal.children)
    {
        if (! present (names::join (destination, child)))
        {
            detail = names::shown (names::join (destination, child)) + " is missing";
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
        const auto left = names::join (source, child);

        if (present (left))
        {
            if (const auto r = Tavro::deleteWithoutFollowingLinks (left); ! r)
            {
                detail = "Could not delete " + names::shown (left) + " (" + r.describe() + ")";
                ok = false;
            }
        }
    }

    Tavro::removeStaleTemporariesIn (journal.destination, {});
    ::rmdir (source.c_str()); // only when empty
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
