#include "RenameList.h"
#include "LibraryMove.h"
#include "ProductManagerSupport.h"
#include "TreeSnapshot.h"

#include <core/DiskNames.h>
#include <core/JsonFile.h>
#include <core/SafeFiles.h>
#include <core/StoredFile.h>

#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace product::support;

namespace
{
// The text a user list knows a preset by: its path after the last "/Presets/", without ".fxp", closed by
// the list's quote.
juce::String presetKey (const juce::String& path)
{
    const auto presets = path.toLowerCase().lastIndexOf ("/presets/");
    auto key = presets >= 0 ? path.substring (presets + 9) : path;

    if (const auto extension = key.toLowerCase().indexOf (".fxp"); extension >= 0)
        key = key.substring (0, extension);

    return key + "\"";
}

// Replaces the key where it starts a name: right after a quote or a "/", so that "Old/Bass" never
// rewrites "MyOld/Bass". Bytes: a line is changed only where the key stands, every other byte stays.
bool replaceKey (std::string& line, const std::string& oldKey, const std::string& newKey)
{
    std::string result;
    bool changed = false;
    size_t from = 0;

    for (auto at = line.find (oldKey); at != std::string::npos; at = line.find (oldKey, at + 1))
    {
        if (at < from || at == 0 || (line[at - 1] != '"' && line[at - 1] != '/'))
            continue;

        result.append (line, from, at - from);
        result += newKey;
        from = at + oldKey.size();
        changed = true;
    }

    if (changed)
        line = result + line.substr (from);

    return changed;
}

bool isRegular (const std::string& path)
{
    struct stat st {};
    return ::lstat (path.c_str(), &st) == 0 && S_ISREG (st.st_mode);
}

bool isRegular (const juce::File& f) { return isRegular (f.getFullPathName().toStdString()); }

bool isPresentPath (const std::string& path)
{
    struct stat st {};
    return ::lstat (path.c_str(), &st) == 0;
}
} // namespace

//==============================================================================
namespace product
{
void moveContentAndFixLists (const juce::String& oldPath, const juce::String& newPath, const juce::String& from,
                             const juce::String& to, const juce::String& family)
{
    std::vector<std::pair<juce::String, juce::String>> moves;

    // An existing target wins and the old copy goes; the pair still counts, since the lists must then
    // name the file that is kept.
    // Paths are bytes: a file whose name is not text moves as it is, and only text names reach the lists.
    const auto moveOne = [&moves] (const std::string& source, const std::string& target)
    {
        const auto record = [&moves, &source, &target]
        {
            const auto from = Tavro::names::decode (source), to = Tavro::names::decode (target);

            if (from && to)
                moves.emplace_back (*from, *to);
        };

        if (isRegular (target))
        {
            if (auto r = Tavro::deleteWithoutFollowingLinks (source); ! r)
                logError ("Failed to delete " + Tavro::names::shown (source) + " (" + r.describe() + ")");
            else
                record();

            return;
        }

        if (isPresentPath (target))
        {
            logError ("Not renamed, something else is in the way: " + Tavro::names::shown (target));
            return;
        }

        if (const auto slash = target.rfind ('/'); slash != std::string::npos && slash > 0)
            Tavro::createFolderPath (target.substr (0, slash));

        if (auto r = Tavro::moveSafely (source, target, Tavro::ExistingTarget::refuse); r)
            record();
        else
            logError ("Failed to move " + Tavro::names::shown (source) + " to " + Tavro::names::shown (target) + " (" + r.describe() + ")");
    };

    if (from.endsWithChar ('/'))
    {
        const juce::File oldFolder (from), newFolder (to);
        struct stat st {};

        if (::lstat (oldFolder.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISDIR (st.st_mode))
            return;

        if (LibraryMove::refusalFor (oldFolder, newFolder).isNotEmpty())
        {
            logError ("Refused rename of a folder into itself: " + Tavro::names::shownText (oldPath) + " > " + Tavro::names::shownText (newPath));
            return;
        }

        if (const auto tree = snapshotTree (oldFolder))
            for (const auto& [relative, entry] : *tree)
                if (entry.kind == 'f')
                    moveOne (Tavro::names::join (oldFolder.getFullPathName().toStdString(), relative),
                             Tavro::names::join (newFolder.getFullPathName().toStdString(), relative));

        for (const auto* name : { ".DS_Store", "Thumbs.db" })
            if (isRegular (oldFolder.getChildFile (name)))
                oldFolder.getChildFile (name).deleteFile();

        ::rmdir (oldFolder.getFullPathName().toRawUTF8()); // only when empty
    }
    else if (isRegular (juce::File (from)))
    {
        moveOne (juce::File (from).getFullPathName().toStdString(), juce::File (to).getFullPathName().toStdString());
    }

    const auto userFolder = family.isNotEmpty() ? FamilyFolders::getUserFolder (family) : juce::File();

    if (userFolder == juce::File() || moves.empty())
        return;

    for (const auto* name : { "likes.csv", "history.csv", "bookmarks.csv" })
    {
        const auto list = userFolder.getChildFile (name);

        if (! isRegular (list))
            continue;

        // The list is the user's: read and written as bytes, so a line that is not UTF-8, its line
        // ends and everything not renamed keep their bytes.
        const auto data = Tavro::readStoredBytes (list, Tavro::StoredLinks::refuse, Tavro::maxStoredFileBytes);

        if (data.problem.isNotEmpty())
        {
            logError ("Failed to read " + Tavro::names::shown (list) + " (" + data.problem + ")");
            continue;
        }

        std::string bytes (static_cast<const char*> (data.bytes.getData()), data.bytes.getSize());
        bool changed = false;

        for (const auto& [oldFile, newFile] : moves)
        {
            if (! juce::File (oldFile).hasFileExtension ("fxp"))
                continue;

            const auto oldKey = presetKey (oldFile).toStdString(), newKey = presetKey (newFile).toStdString();

            // A key names one line's entry; one with a line break would join two.
            if (oldKey.find_first_of ("\r\n") == std::string::npos && newKey.find_first_of ("\r\n") == std::string::npos)
                changed = replaceKey (bytes, oldKey, newKey) || changed;
        }

        if (changed && ! writeFileInPlace (list, bytes.data(), bytes.size()))
            logError ("Failed to write " + Tavro::names::shown (list));
    }
}
} // namespace product

//==============================================================================
std::function<void()> ProductManager::moveContentAndFixUserLists (juce::String oldPath, juce::String newPath)
{
    const auto from = folders.expandConfinedPath (oldPath);
    const auto to = folders.expandConfinedPath (newPath);

    if (from.isEmpty() || to.isEmpty())
        return {};

    // The lists of a known family with a user folder of its own.
    const auto first = oldPath.indexOfChar ('$');
    const auto second = first >= 0 ? oldPath.indexOfChar (first + 1, '$') : -1;
    const auto placeholderFamily = second > first ? oldPath.substring (first + 1, second) : juce::String();
    juce::String family;

    for (const auto& known : catalogue.getFamilies())
        if (placeholderFamily.isNotEmpty() && known.equalsIgnoreCase (placeholderFamily))
            family = known;

    return [oldPath, newPath, from, to, family] { product::moveContentAndFixLists (oldPath, newPath, from, to, family); };
}
