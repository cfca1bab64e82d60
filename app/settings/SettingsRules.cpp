/*
 * Pure decisions for the settings page: turning a chosen folder into the user or library folder,
 * gathering the places a library must avoid, checking a library change in a fixed order, and
 * dividing a drive's space bar into family, other and free segments with their texts.
 * currentPlaces feeds isUnsuitablePlace, which decideLibraryChange calls after its move checks.
 * layoutBar serves both painting and barTooltip, and familyColour gives each family a hue from its
 * place in key order. No state is kept between calls; each call reads its arguments or the
 * filesystem afresh.
 */
#include "SettingsRules.h"

#include <core/Constants.h>
#include <core/DiskNames.h>
#include <core/DiskWalker.h>
#include <core/Utilities.h>
#include <core/platform/Drives.h>
#include <core/platform/Folders.h>

#include <algorithm>
#include <cmath>

namespace SettingsRules
{
juce::File userFolderFromChoice (const juce::File& chosen)
{
    // Example: a chosen "/data/My User Content" is kept as it is, while "/data" gains the fixed
    // sub-folder below.
    if (chosen.getFileName().containsIgnoreCase ("User Content"))
        return chosen;

    return chosen.getChildFile ("Tavro User Content");
}

juce::File libraryFolderFromChoice (const juce::File& chosen, const juce::String& family)
{
    // Example with family "Keys": "/lib/Keys Pack" is kept, while "/lib" becomes "/lib/Keys
    // library". With an empty family the first test cannot pass, so a child " library" is always
    // added.
    if (family.isNotEmpty() && chosen.getFileName().containsIgnoreCase (family))
        return chosen;

    return chosen.getChildFile (family + " library");
}

bool isSameOrInside (const juce::File& folder, const juce::File& other)
{
    // An empty File on either side never counts, so an unset entry in Places (an empty dataFolder,
    // say) refuses nothing.
    if (folder == juce::File() || other == juce::File())
        return false;

    // isAChildOf looks at any depth, so "/usr/share/x" counts as inside "/usr".
    return folder == other || folder.isAChildOf (other);
}

//==============================================================================
Places currentPlaces()
{
    Places places;
    places.home = Tavro::platform::homeFolder();
    places.dataFolder = dataFolder.get();
    places.desktop = Tavro::platform::desktopFolder();

    // Each XDG key is paired with a fallback name; addIfNotAlreadyThere drops a folder already
    // listed, such as one named by two keys.
    for (const auto& [key, fallback] : { std::pair { "XDG_DOCUMENTS_DIR", "Documents" }, std::pair { "XDG_MUSIC_DIR", "Music" },
                                         std::pair { "XDG_VIDEOS_DIR", "Videos" }, std::pair { "XDG_PICTURES_DIR", "Pictures" },
                                         std::pair { "XDG_DESKTOP_DIR", "Desktop" } })
        places.userFolders.addIfNotAlreadyThere (Tavro::platform::xdgUserFolder (key, fallback));

    // User folders are refused only by exact match (see isUnsuitablePlace), so a sub-folder of
    // Documents stays allowed.
    places.userFolders.addIfNotAlreadyThere (Tavro::platform::documentsFolder());
    places.userFolders.addIfNotAlreadyThere (Tavro::platform::commonApplicationDataFolder());
    places.userFolders.addIfNotAlreadyThere (places.home.getChildFile ("Downloads"));

    // Temporary folders are refused together with everything inside them.
    places.temporaryFolders.add (Tavro::platform::temporaryFolder());

    for (auto name : { "/usr", "/etc", "/bin", "/sbin", "/boot", "/proc", "/sys", "/dev", "/var" })
        places.systemFolders.add (juce::File (name));

    // /lib, /lib32, /lib64, /libx32 and whatever else the system keeps there.
    {
        // Listing the root picks up every lib-prefixed folder the system has; if opening or
        // listing fails, this step just adds nothing.
        const auto root = Tavro::walk::openFolder ("/", true);
        std::vector<Tavro::walk::Entry> entries;

        if (root.valid() && Tavro::walk::list (root.get(), entries))
            for (const auto& entry : entries)
                if (const auto name = Tavro::names::decode (entry.name); name && name->startsWith ("lib"))
                    if (const juce::File folder ("/" + *name); folder.isDirectory())   // /lib64 is often a link
                        places.systemFolders.addIfNotAlreadyThere (folder);
    }
    // Added in any case, so /lib stays refused even when the listing above failed; no duplicate
    // results if it was already found.
    places.systemFolders.addIfNotAlreadyThere (juce::File ("/lib"));

    // These areas refuse a folder unless it also lies below a listed drive root.
    for (auto name : { "/run", "/media", "/mnt", "/opt" })
        places.mountAreas.add (juce::File (name));

    // Drive roots are refused exactly, and they also lift the mount-area refusal for the folders
    // below them.
    for (const auto& drive : Tavro::platform::listDrives())
        places.driveRoots.add (drive.root);

    return places;
}

bool isUnsuitablePlace (const juce::File& folder, const Places& places)
{
    // An empty folder or the filesystem root is never accepted.
    if (folder == juce::File() || folder == juce::File ("/"))
        return true;

    // Home matches only exactly, so a folder inside home can still pass this test.
    if (folder == places.home)
        return true;

    for (const auto& userFolder : places.userFolders)
        if (folder == userFolder)
            return true;

    for (const auto& root : places.driveRoots)
        if (folder == root)
            return true;    // a whole drive

    for (const auto& inside : { places.dataFolder, places.desktop })
        if (isSameOrInside (folder, inside))
            return true;

    for (const auto& temporary : places.temporaryFolders)
        if (isSameOrInside (folder, temporary))
            return true;

    for (const auto& system : places.systemFolders)
        if (isSameOrInside (folder, system))
            return true;

    // Example: with /mnt an area and /mnt/disk a drive root, /mnt/disk/libs passes as a child of
    // that root, and /mnt/other is refused. /mnt/disk itself is already refused as a whole drive
    // above, because isAChildOf excludes the root itself.
    for (const auto& area : places.mountAreas)
    {
        if (! isSameOrInside (folder, area))
            continue;

        const auto onDrive = std::any_of (places.driveRoots.begin(), places.driveRoots.end(),
                                          [&] (const juce::File& root) { return folder.isAChildOf (root); });
        if (! onDrive)
            return true;
    }

    return false;
}

//==============================================================================
bool wantsContentMove (const LibraryChange& change)
{
    // Only the user's request, an existing current folder and its name holding the family key (any
    // case) together make a move. A current folder without the key is only repointed.
    return change.currentExists && change.move
        && change.current.getFileName().containsIgnoreCase (change.family);
}

LibraryDecision decideLibraryChange (const LibraryChange& change, const Places& places, bool destinationWritable)
{
    const auto refuse = [] (juce::String text) { return LibraryDecision { LibraryAction::refuse, std::move (text) }; };
    const auto path = change.destination.getFullPathName();
    const bool moving = wantsContentMove (change);

    // The move checks run before the empty-destination test, so moving into the folder itself or
    // into one of its children is refused first. On the same drive the free-space test is skipped.
    if (moving)
    {
        if (change.destination == change.current)
            return refuse ("Content folder is already in this location.");

        if (change.destination.isAChildOf (change.current))
            return refuse ("Destination folder can not be inside source folder.");

        // Example: 5 GB of content and 4 GB free on another drive is refused; the same sizes on
        // the same drive pass this test.
        if (! change.sameDrive && change.destinationFreeBytes < change.contentBytes)
            return refuse ("The destination drive does not have enough free space for the content folder.");
    }

    // An empty destination ends silently as LibraryAction::nothing, the value a default-built
    // decision has.
    if (change.destination == juce::File() || path.isEmpty())
        return {};

    if (isUnsuitablePlace (change.destination, places))
        return refuse ("Unable to set library to: '" + path + "'. Not a suitable location for content.");

    if (! destinationWritable)
        return refuse ("Unable to set library to: '" + path + "'. Unable to write to folder.");

    // These checks apply to both outcomes; the earlier move result picks move or pointAt.
    return { moving ? LibraryAction::move : LibraryAction::pointAt, {} };
}

//==============================================================================
juce::String sizeText (juce::int64 bytes)
{
    // Negative byte counts show as 0.
    return formatSizeShown (std::max<juce::int64> (bytes, 0), 1000, 1, true);
}

juce::String driveEntryText (const DriveEntry& drive)
{
    // A drive with no label is shown as "Local Disk".
    const auto label = drive.label.isEmpty() ? juce::String ("Local Disk") : drive.label;
    return label + " (" + drive.root.getFullPathName() + ") - " + sizeText (drive.freeBytes) + " free";
}

int preselectedDrive (const std::vector<DriveEntry>& drives, const juce::File& folder)
{
    // Starting at 0 makes the first entry the default. Later matches overwrite earlier ones, so
    // with roots "/" then "/mnt/d" a folder in /mnt/d selects 1.
    int selected = 0;

    for (size_t i = 0; i < drives.size(); ++i)
        if (isSameOrInside (folder, drives[i].root))
            selected = (int) i;

    return selected;
}

//==============================================================================
juce::Colour familyColour (int place)
{
    // Six places a sixth of a turn or more apart from each other; further ones fall between them.
    static const float turns[] = { 0.0f, 3.0f / 6.0f, 1.0f / 6.0f, 4.0f / 6.0f, 2.0f / 6.0f, 5.0f / 6.0f };
    // Negative places are treated as place 0.
    const auto p = juce::jmax (0, place);
    const auto base = juce::Colour (0xff01e789);
    // Example: place 6 gets turns[0] plus 1/12, halfway between places 0 and 2; place 7 gets 0.5 +
    // 1/12.
    auto hue = base.getHue() + turns[p % 6] + (float) (p / 6) / 12.0f;
    // Wraps the hue back into [0, 1), since the sum can reach past 1.
    hue -= std::floor (hue);
    return base.withHue (hue);
}

BarLayout layoutBar (juce::int64 totalBytes, juce::int64 freeBytes,
                     const std::map<juce::String, juce::int64>& familySizes, float x, float width)
{
    BarLayout bar;
    juce::int64 familyTotal = 0;
    // Negative family sizes count as 0 toward the total.
    for (const auto& [name, size] : familySizes)
        familyTotal += std::max<juce::int64> (size, 0);

    // With no known size or no width, a single free segment covers the width. The text reads
    // "unknown" only when the total is zero or negative.
    if (totalBytes <= 0 || width <= 0.0f)
    {
        bar.unknown = totalBytes <= 0;
        bar.freeText = bar.unknown ? juce::String ("unknown") : sizeText (freeBytes);
        bar.segments.push_back ({ BarSegment::Kind::free, "Free", juce::Colour (0x1294aac2), x, std::max (width, 0.0f) });
        return bar;
    }

    // Example: total 1000, free 400 and families 700 would give -100, clamped to 0 other bytes.
    bar.otherBytes = std::max<juce::int64> (0, totalBytes - std::max<juce::int64> (freeBytes, 0) - familyTotal);

    // Shares are scaled to the floored width, while the free segment at the end takes whatever
    // remains, fractional pixel included.
    const auto wholeWidth = std::floor (width);
    auto pos = x;
    auto rest = width;
    const auto share = [&] (juce::int64 bytes) { return (float) ((double) bytes * wholeWidth / (double) totalBytes); };

    // Places count every family of the bar, so a family keeps its colour while another installs.
    int place = -1;

    for (const auto& [name, size] : familySizes)
    {
        ++place;

        if (size <= 0)
            continue;

        // Each non-empty family gets at least 2 px so it stays visible, capped by what is left.
        // Example: width 100 and total 1000 GB make a 5 GB family 0.5 px, shown as 2.
        const auto w = std::min (std::max (share (size), 2.0f), rest);
        bar.segments.push_back ({ BarSegment::Kind::family, name, familyColour (place), pos, w });
        pos += w;
        rest -= w;
    }

    // Other is capped by what remains, so it and free can end up 0 px wide when the families have
    // filled the bar.
    const auto otherWidth = std::min (share (bar.otherBytes), rest);
    bar.segments.push_back ({ BarSegment::Kind::other, "Other", juce::Colour (0x5494aac2), pos, otherWidth });
    pos += otherWidth;
    rest -= otherWidth;

    bar.segments.push_back ({ BarSegment::Kind::free, "Free", juce::Colour (0x1294aac2), pos, rest });
    bar.freeText = sizeText (freeBytes);
    return bar;
}

juce::String barTooltip (juce::int64 totalBytes, juce::int64 freeBytes,
                         const std::map<juce::String, juce::int64>& familySizes)
{
    juce::String text;
    for (const auto& [name, size] : familySizes)
        text << name << ": " << sizeText (size) << "\n";

    if (totalBytes <= 0)
        return text + "Other Files: unknown\nFree Space: unknown";

    // A 1-px layout is made only to reuse its clamped otherBytes; its segments are discarded.
    const auto bar = layoutBar (totalBytes, freeBytes, familySizes, 0.0f, 1.0f);
    return text + "Other Files: " + sizeText (bar.otherBytes) + "\nFree Space: " + sizeText (freeBytes);
}

//==============================================================================
RowState familyRowState (const juce::File& folder, const FolderFacts& facts)
{
    const auto path = folder.getFullPathName();

    // The writable test comes first, so a writable folder shows just its path. Otherwise existence
    // decides between the two red texts.
    if (facts.writable)
        return { path, juce::Colour (0x6694aac2) };

    if (facts.exists)
        return { "No write access: " + path, juce::Colour (0xb2ff0000) };

    return { "Folder does not exist: " + path, juce::Colour (0xb2ff0000) };
}

RowState familyRowState (const juce::File& folder, LibraryCheck check)
{
    const auto path = folder.getFullPathName();

    // Only unavailable leaves the switch by break; any other value not handled also falls through
    // to "Not available".
    switch (check)
    {
        case LibraryCheck::checking:    return { "Being checked: " + path, juce::Colour (0x6694aac2) };
        case LibraryCheck::available:   return { path, juce::Colour (0x6694aac2) };
        case LibraryCheck::unavailable: break;
    }

    return { "Not available: " + path, juce::Colour (0xb2ff0000) };
}
} // namespace SettingsRules
